#pragma once

class Repository;

// Opens the user's terminal in a repository's directory: the one chosen in the preferences, or the
// desktop's own.
class OpenInTerminalCommand {
public:
    static constexpr const char* kTerminalKey = "terminalAppPath";

    void run(const Repository& repository);
};
