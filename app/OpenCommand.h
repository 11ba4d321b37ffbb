#pragma once

#include "platform/Services.h"
#include "platform/Workspace.h"

#include <QString>

#include <optional>

class Repository;
class UserDefaults;

// Opens a repository in the user's git client, asking for one the first time.
class OpenCommand {
public:
    static constexpr const char* kClientKey = "gitApp2";
    static constexpr const char* kClientPathKey = "gitAppPath";
    // Posted on the notification centre once a client has been chosen, so the menu
    // offers it at once.
    static constexpr const char* kDidChooseClient = "didChooseClient";

    explicit OpenCommand(const Services& services) : m_services(services) {}

    // Returns at once; when a client has to be chosen first, the opening follows the chooser (and
    // what becomes of it is not known here). Otherwise, whether the client was started.
    Workspace::Launch run(const Repository& repository);

    // The client to open with: its full path when it was recorded for the chosen file name (an
    // entry or program outside the desktop's search paths is found again), else the file name.
    static std::optional<QString> client(UserDefaults& defaults);
    // Remembers a chosen client: its desktop-file id (or file name) and its full path.
    static void storeClient(UserDefaults& defaults, const QString& path);

    Services m_services;
};
