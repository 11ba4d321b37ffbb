#include "platform/desktop/LogindSleepNotice.h"

#include "platform/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QPointer>

namespace {
const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");

// The call is asynchronous; this only bounds how long a hung logind keeps the request open.
constexpr int inhibitTimeoutMs = 10000;
} // namespace

LogindSleepNotice::LogindSleepNotice(const QDBusConnection& bus, QObject* parent)
    : SleepNotice(parent), m_bus(bus),
      m_watcher(
          new QDBusServiceWatcher(logindService, bus, QDBusServiceWatcher::WatchForRegistration, this)) {
    m_bus.connect(logindService, logindPath, managerInterface, QStringLiteral("PrepareForSleep"), this,
                  SLOT(onPrepareForSleep(bool)));
    // logind restarted (its old inhibitor is void) or came up after us.
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        releaseInhibitor();
        if (!m_sleeping)
            takeInhibitor();
    });
    takeInhibitor();
}

LogindSleepNotice::~LogindSleepNotice() = default;

void LogindSleepNotice::onPrepareForSleep(bool start) {
    m_sleeping = start;
    QPointer<LogindSleepNotice> self(this);
    if (start) {
        emit willSleep();
        // The receivers ran during the emission: nothing is left to wait for.
        if (self)
            releaseInhibitor();
    } else {
        emit didWake();
        if (self && !holdsInhibitor())
            takeInhibitor();
    }
}

void LogindSleepNotice::takeInhibitor() {
    if (m_inhibitPending)
        return;
    QDBusMessage inhibit = QDBusMessage::createMethodCall(logindService, logindPath, managerInterface,
                                                          QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("sleep") << QStringLiteral("Trelling")
            << QStringLiteral("Remind of uncommitted work before sleeping") << QStringLiteral("delay");
    m_inhibitPending = true;
    const QDBusPendingCall call = m_bus.asyncCall(inhibit, inhibitTimeoutMs);
    if (call.isFinished()) {
        // Without a bus the call fails at once, and a watcher made after that never reports it.
        QMetaObject::invokeMethod(
            this, [this, call] { finishInhibit(call); }, Qt::QueuedConnection);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        finishInhibit(*done);
    });
}

void LogindSleepNotice::finishInhibit(const QDBusPendingCall& call) {
    m_inhibitPending = false;
    {
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = call;
        if (reply.isError()) {
            reportOnce(QStringLiteral("No delay before sleep: %1").arg(reply.error().message()));
        } else if (!reply.value().isValid()) {
            reportOnce(QStringLiteral("No delay before sleep: logind sent no descriptor"));
        } else if (!m_sleeping) {
            // A copy of our own: the reply's is closed when the reply goes, so only this one holds
            // the inhibitor.
            m_inhibitor.setFileDescriptor(reply.value().fileDescriptor());
        }
    }
    emit inhibitFinished();
}

void LogindSleepNotice::releaseInhibitor() {
    m_inhibitor = QDBusUnixFileDescriptor();
}

void LogindSleepNotice::reportOnce(const QString& text) {
    if (std::exchange(m_reported, true))
        return;
    Log::line(text);
}
