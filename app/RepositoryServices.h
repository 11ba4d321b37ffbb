#pragma once

#include <functional>

class Clock;
class FileEvents;
class GitAccess;
class NotificationCenter;
class Repository;
class WorkRunner;

// What a repository needs from the platform. Production uses the process-wide services; tests hand
// in virtual time, doubles or a private instance of the real ones.
struct RepositoryServices {
    Clock* clock = nullptr;
    GitAccess* git = nullptr;
    FileEvents* fileEvents = nullptr;
    WorkRunner* worker = nullptr;
    NotificationCenter* center = nullptr;

    // Where the ageing timers hand a repository whose work has been left alone: the reminder command.
    // Unset, the ageing action still checks and reports, but reminds nobody.
    std::function<void(Repository&)> remind;

    // The real clock, git, inotify, worker pool and default notification center, with no reminder.
    static RepositoryServices system();
};
