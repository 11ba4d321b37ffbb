#pragma once

#include "platform/Services.h"

class Repository;

// Opens the user's terminal in a repository's directory: the one chosen in the preferences, or the
// desktop's own.
class OpenInTerminalCommand {
public:
    static constexpr const char* kTerminalKey = "terminalAppPath";

    explicit OpenInTerminalCommand(const Services& services) : m_services(services) {}

    void run(const Repository& repository);

private:
    Services m_services;
};
