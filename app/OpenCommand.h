#pragma once

class Repository;

// Opens a repository in the user's git client, asking for one the first time.
class OpenCommand {
public:
    static constexpr const char* kClientKey = "gitApp2";

    // Returns at once; when a client has to be chosen first, the opening follows the chooser.
    void run(const Repository& repository);
};
