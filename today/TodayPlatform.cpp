/*
 * Owns the widget's real clock, inotify file events, a ThreadPoolWorkRunner given 2, and a
 * workspace on the session bus. It fills the matching Services fields with raw pointers to them,
 * so services() is valid only while this object lives.
 */
#include "today/TodayPlatform.h"

#include "platform/SystemClock.h"
#include "platform/ThreadPoolWorkRunner.h"
#include "platform/desktop/LinuxWorkspace.h"
#include "platform/files/InotifyFileEvents.h"

#include <QDBusConnection>

TodayPlatform::TodayPlatform()
    : m_clock(std::make_unique<SystemClock>()), m_fileEvents(std::make_unique<InotifyFileEvents>()),
      m_worker(std::make_unique<ThreadPoolWorkRunner>(2)),
      m_workspace(std::make_unique<LinuxWorkspace>(QDBusConnection::sessionBus())) {
    m_services.clock = m_clock.get();
    m_services.fileEvents = m_fileEvents.get();
    m_services.worker = m_worker.get();
    m_services.workspace = m_workspace.get();
}

TodayPlatform::~TodayPlatform() = default;
