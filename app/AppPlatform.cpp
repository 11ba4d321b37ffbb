#include "app/AppPlatform.h"

#include "platform/BoundedGitAccess.h"
#include "platform/NotificationCenter.h"
#include "platform/ThreadPoolWorkRunner.h"
#include "platform/UserDefaults.h"
#include "platform/desktop/DBusNotificationCenter.h"
#include "platform/desktop/DesktopAppearance.h"
#include "platform/desktop/LinuxWorkspace.h"
#include "platform/desktop/LogindSleepNotice.h"
#include "platform/desktop/QtAlerts.h"
#include "platform/files/InotifyFileEvents.h"
#include "platform/git/LibGit2Access.h"

#include <QCoreApplication>
#include <QDBusConnection>

AppPlatform::AppPlatform(Clock& clock, bool hasDisplay)
    : m_center(std::make_unique<NotificationCenter>()),
      m_defaults(std::make_unique<UserDefaults>(UserDefaults::standardPath())),
      m_git(std::make_unique<LibGit2Access>()),
      // Far beyond what one query of a healthy repository takes, even a large tree on a cold cache:
      // past this the repository is stuck, not slow. Short enough that the rest go on soon.
      m_boundedGit(std::make_unique<BoundedGitAccess>(*m_git, std::chrono::seconds(10))),
      m_fileEvents(std::make_unique<InotifyFileEvents>()),
      // Two workers: this machine class has two cores.
      m_worker(std::make_unique<ThreadPoolWorkRunner>(2)),
      m_appearance(std::make_unique<DesktopAppearance>(QDBusConnection::sessionBus())),
      m_workspace(std::make_unique<LinuxWorkspace>(QDBusConnection::sessionBus())),
      m_alerts(
          std::make_unique<QtAlerts>(hasDisplay ? QtAlerts::Display::Available : QtAlerts::Display::Absent,
                                     QDBusConnection::sessionBus())),
      m_userNotifications(std::make_unique<DBusNotificationCenter>(QDBusConnection::sessionBus())),
      m_sleep(std::make_unique<LogindSleepNotice>(QDBusConnection::systemBus())) {
    m_services.clock = &clock;
    m_services.git = m_boundedGit.get();
    m_services.fileEvents = m_fileEvents.get();
    m_services.worker = m_worker.get();
    m_services.center = m_center.get();
    m_services.workspace = m_workspace.get();
    m_services.alerts = m_alerts.get();
    m_services.userNotifications = m_userNotifications.get();
    m_services.sleep = m_sleep.get();
    m_services.defaults = m_defaults.get();
    m_services.appearance = m_appearance.get();

    // Reminders left on screen would offer buttons that reach nobody once the program is gone.
    DBusNotificationCenter* notifications = m_userNotifications.get();
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, notifications,
                     [notifications] { notifications->withdrawAll(std::chrono::milliseconds(500)); });
}

AppPlatform::~AppPlatform() = default;
