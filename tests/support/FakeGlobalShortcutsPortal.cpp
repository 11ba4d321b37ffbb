/*
 * Serves the portal's GlobalShortcuts object on a given connection. CreateSession and
 * BindShortcuts each return a Request path at once and later send that Request's Response signal.
 * press and changeInSettings send the interface's own signals for the session created last.
 * Session creation can be left unanswered, and bindings can end as cancelled.
 */
#include "support/FakeGlobalShortcutsPortal.h"

#include <QDBusMetaType>
#include <QTimer>

namespace {
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
} // namespace

FakeGlobalShortcutsPortal::FakeGlobalShortcutsPortal(const QDBusConnection& connection, QObject* parent)
    : QObject(parent), m_connection(connection) {
    // Registers the struct and its list so they can be received as arguments and sent back in
    // results.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    m_registered = m_connection.registerObject(
                       kPath, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
                   m_connection.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

QString FakeGlobalShortcutsPortal::requestPath(const QVariantMap& options) const {
    // Builds the Request path the caller derives itself: a sender ':1.42' with token 't' gives
    // .../request/1_42/t.
    QString sender = message().service().mid(1);
    sender.replace(u'.', u'_');
    return kPath + QStringLiteral("/request/") + sender + u'/' +
           options.value(QStringLiteral("handle_token")).toString();
}

void FakeGlobalShortcutsPortal::respond(const QString& path, uint code, const QVariantMap& results) {
    // After the method's own reply, as the portal does.
    QTimer::singleShot(10, this, [this, path, code, results] {
        QDBusMessage signal = QDBusMessage::createSignal(
            path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        signal << code << results;
        m_connection.send(signal);
    });
}

QDBusObjectPath FakeGlobalShortcutsPortal::CreateSession(const QVariantMap& options) {
    const QString path = requestPath(options);
    if (m_silent) {
        // The kept message is never replied to, so the caller waits until its own timeout.
        setDelayedReply(true);
        m_unanswered << message();
        return {};
    }
    // Numbered from one per fake, so the first session is .../session/test/s1. press and
    // changeInSettings address the latest one.
    m_session = kPath + QStringLiteral("/session/test/s%1").arg(++m_sessions);
    respond(path, 0, {{QStringLiteral("session_handle"), m_session}});
    return QDBusObjectPath(path);
}

QDBusObjectPath FakeGlobalShortcutsPortal::BindShortcuts(const QDBusObjectPath&,
                                                         const QList<PortalShortcut>& shortcuts,
                                                         const QString&, const QVariantMap& options) {
    const QString path = requestPath(options);
    m_bound = shortcuts;
    QList<PortalShortcut> given;
    for (PortalShortcut shortcut : shortcuts) {
        // Each returned shortcut carries the trigger currently set, while lastBound() keeps the
        // list as it was sent.
        shortcut.properties.insert(QStringLiteral("trigger_description"), m_trigger);
        given << shortcut;
    }
    // Response code 1 is the cancelled answer, and the shortcuts are sent back either way.
    respond(path, m_cancel ? 1 : 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(given)}});
    return QDBusObjectPath(path);
}

void FakeGlobalShortcutsPortal::press(const QString& id) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("Activated"));
    signal << QVariant::fromValue(QDBusObjectPath(m_session)) << id << qulonglong(0) << QVariantMap();
    m_connection.send(signal);
}

void FakeGlobalShortcutsPortal::changeInSettings(const QString& description) {
    QList<PortalShortcut> changed;
    for (PortalShortcut shortcut : m_bound) {
        shortcut.properties.insert(QStringLiteral("trigger_description"), description);
        changed << shortcut;
    }
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ShortcutsChanged"));
    signal << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariant::fromValue(changed);
    m_connection.send(signal);
}
