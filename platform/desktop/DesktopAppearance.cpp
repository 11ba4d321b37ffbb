/*
 * Keeps the desktop's dark-or-light preference from the settings portal without ever blocking.
 * Reads go out through refresh, which runs once, queued, from the constructor and again whenever
 * the portal service registers. finishRead stores a read's answer only if no later read, change
 * signal or unregistration has bumped the generation counter in the meantime. Every value passes
 * through store, which emits changed only when the kept value really differs, while prefersDark
 * reads the atomic value from any thread.
 */
#include "platform/desktop/DesktopAppearance.h"

#include "platform/MainThread.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString schemeKey = QStringLiteral("color-scheme");

// Held in m_value when there is no answer; 0 and 1 stand for light and dark.
constexpr int unknown = -1;
} // namespace

DesktopAppearance::DesktopAppearance(const QDBusConnection& bus, int timeoutMs, QObject* parent)
    : QObject(parent), m_bus(bus), m_timeoutMs(timeoutMs),
      m_watcher(new QDBusServiceWatcher(
          portalService, bus,
          QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this)),
      m_value(unknown) {
    MainThread::assertCurrent();
    // The bus finds the slot's parameter types by name, which QDBusVariant only has once registered.
    qRegisterMetaType<QDBusVariant>();
    m_bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, &DesktopAppearance::refresh);
    // Bumping the generation here means a read still in flight to the vanished portal cannot store
    // its answer afterwards.
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        ++m_generation;
        store(std::nullopt);
    });
    // Queued, so that the read starts in whatever thread the object lives in by then.
    QMetaObject::invokeMethod(this, &DesktopAppearance::refresh, Qt::QueuedConnection);
}

std::optional<bool> DesktopAppearance::prefersDark() const {
    const int value = m_value.load();
    if (value == unknown)
        return std::nullopt;
    return value == 1;
}

std::optional<bool> DesktopAppearance::prefersDarkFrom(const QVariant& value) {
    QVariant inner = value;
    // A loop and not a single unwrap, so a value wrapped twice still comes out:
    // QDBusVariant(QDBusVariant(uint 1)) gives uint 1, then true.
    while (inner.metaType() == QMetaType::fromType<QDBusVariant>())
        inner = qvariant_cast<QDBusVariant>(inner).variant();
    switch (inner.metaType().id()) {
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // Only 1 counts as dark: 0 (no preference) and 2 (light) both give false, so only a
        // non-number gives nothing.
        return inner.toLongLong() == 1;
    default:
        return std::nullopt;
    }
}

void DesktopAppearance::refresh() {
    MainThread::assertCurrent();
    QDBusMessage read =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    read << appearanceGroup << schemeKey;
    // Each read takes a fresh generation, and its answer is kept only if the generation is still
    // the same when it ends.
    const quint64 generation = ++m_generation;
    const QDBusPendingCall call = m_bus.asyncCall(read, m_timeoutMs);
    if (call.isFinished()) {
        // Without a bus the call fails at once, and a watcher made after that never reports it.
        QMetaObject::invokeMethod(
            this, [this, call, generation] { finishRead(call, generation); }, Qt::QueuedConnection);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                finishRead(*done, generation);
            });
}

void DesktopAppearance::finishRead(const QDBusPendingCall& call, quint64 generation) {
    // An outdated read still emits readFinished, so a waiter sees every read end even when its
    // answer is dropped.
    if (generation == m_generation) {
        const QDBusPendingReply<QDBusVariant> reply = call;
        store(reply.isError() ? std::nullopt : prefersDarkFrom(QVariant::fromValue(reply.value())));
    }
    emit readFinished();
}

void DesktopAppearance::onSettingChanged(const QString& group, const QString& key,
                                         const QDBusVariant& value) {
    MainThread::assertCurrent();
    if (group != appearanceGroup || key != schemeKey)
        return;
    ++m_generation;
    store(prefersDarkFrom(QVariant::fromValue(value)));
}

void DesktopAppearance::store(std::optional<bool> value) {
    // True gives 1, false 0 and nothing -1; exchange does the compare and the store as one atomic
    // step for readers on other threads.
    const int next = value ? int(*value) : unknown;
    if (m_value.exchange(next) != next)
        emit changed();
}
