#pragma once

#include "platform/Services.h"

#include <QString>

#include <optional>

class Repository;
class UserDefaults;

// Opens a repository in the user's git client, asking for one the first time.
class OpenCommand {
public:
    static constexpr const char* kClientKey = "gitApp2";
    static constexpr const char* kClientPathKey = "gitAppPath";

    explicit OpenCommand(const Services& services) : m_services(services) {}

    // Returns at once; when a client has to be chosen first, the opening follows the chooser.
    void run(const Repository& repository);

private:
    // The client to open with: its full path when it was recorded for the chosen file name (an
    // entry or program outside the desktop's search paths is found again), else the file name.
    static std::optional<QString> client(UserDefaults& defaults);

    Services m_services;
};
