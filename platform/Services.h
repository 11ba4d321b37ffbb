#pragma once

class Alerts;
class Appearance;
class Clock;
class FileEvents;
class GitAccess;
class NotificationCenter;
class SleepNotice;
class UserDefaults;
class UserNotificationCenter;
class Workspace;
class WorkRunner;

// Everything the program reaches of the machine and the desktop, built once by each program's main
// and handed down. Nothing here is owned: main owns the real implementations, tests own doubles, and
// both outlive whatever they hand the set to. A program leaves unset what it never uses.
struct Services {
    Clock* clock = nullptr;
    GitAccess* git = nullptr;
    FileEvents* fileEvents = nullptr;
    WorkRunner* worker = nullptr;
    // The in-process notices ("didUpdateRepos").
    NotificationCenter* center = nullptr;
    Workspace* workspace = nullptr;
    Alerts* alerts = nullptr;
    // The desktop's notifications, which the user sees.
    UserNotificationCenter* userNotifications = nullptr;
    SleepNotice* sleep = nullptr;
    // The user's standard settings store.
    UserDefaults* defaults = nullptr;
    Appearance* appearance = nullptr;
};
