#pragma once

#include "platform/Services.h"

#include <memory>

class DBusNotificationCenter;
class DesktopAppearance;
class InotifyFileEvents;
class LibGit2Access;
class LinuxWorkspace;
class LogindSleepNotice;
class NotificationCenter;
class QtAlerts;
class ThreadPoolWorkRunner;
class UserDefaults;

// The tray application's real services, made once in main after the application object and gone
// before it, so every bus client is closed while the bus connections still stand. The clock is made
// earlier (the instance channel runs before the application object exists) and only lent here.
class AppPlatform {
public:
    // `hasDisplay` is the program's one decision about the display (DisplayPresence): without one,
    // questions get their cancelling answer.
    AppPlatform(Clock& clock, bool hasDisplay);
    ~AppPlatform();
    AppPlatform(const AppPlatform&) = delete;
    AppPlatform& operator=(const AppPlatform&) = delete;

    const Services& services() const { return m_services; }

private:
    // Destroyed bottom-up: the workers are joined while git and the file events they use still exist.
    std::unique_ptr<NotificationCenter> m_center;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<LibGit2Access> m_git;
    std::unique_ptr<InotifyFileEvents> m_fileEvents;
    std::unique_ptr<ThreadPoolWorkRunner> m_worker;
    std::unique_ptr<DesktopAppearance> m_appearance;
    std::unique_ptr<LinuxWorkspace> m_workspace;
    std::unique_ptr<QtAlerts> m_alerts;
    std::unique_ptr<DBusNotificationCenter> m_userNotifications;
    std::unique_ptr<LogindSleepNotice> m_sleep;
    Services m_services;
};
