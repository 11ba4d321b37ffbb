#pragma once

#include "platform/Services.h"

#include <memory>

class InotifyFileEvents;
class LinuxWorkspace;
class SystemClock;
class ThreadPoolWorkRunner;

// The widget's real services: the clock, file events, a worker and the workspace, which is all it
// uses. Made in main after the application object and gone before it.
class TodayPlatform {
public:
    TodayPlatform();
    ~TodayPlatform();
    TodayPlatform(const TodayPlatform&) = delete;
    TodayPlatform& operator=(const TodayPlatform&) = delete;

    const Services& services() const { return m_services; }

private:
    std::unique_ptr<SystemClock> m_clock;
    std::unique_ptr<InotifyFileEvents> m_fileEvents;
    std::unique_ptr<ThreadPoolWorkRunner> m_worker;
    std::unique_ptr<LinuxWorkspace> m_workspace;
    Services m_services;
};
