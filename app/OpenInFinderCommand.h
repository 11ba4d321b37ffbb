#pragma once

class Repository;

// Shows a repository's directory in the user's file manager.
class OpenInFinderCommand {
public:
    void run(const Repository& repository);
};
