/*
 * Acts as a notification server on its connection. Notify assigns ids and keeps them open until
 * closed, and each call is recorded with its sender. The user-side signals go either to all
 * listeners or only to the caller that created the notification. Held answers are kept as ready
 * replies until releaseAnswers() sends them.
 */
#include "support/FakeNotificationServer.h"

#include <QDBusArgument>

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

FakeNotificationServer::FakeNotificationServer(const QDBusConnection& connection, QObject* parent)
    : QObject(parent), m_connection(connection) {
    m_registered = m_connection.registerObject(path, this, QDBusConnection::ExportAllSlots) &&
                   m_connection.registerService(service);
}

FakeNotificationServer::~FakeNotificationServer() {
    m_connection.unregisterService(service);
    m_connection.unregisterObject(path);
}

uint FakeNotificationServer::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                    const QString& summary, const QString& body, const QStringList& actions,
                                    const QVariantMap& hints, int expireTimeout) {
    // A replacesId is reused only while it is open. Ids start at 1 and 0 never enters m_open, so
    // replacesId 0, or 5 after it closed, gets the next fresh id.
    const uint id = m_open.contains(replacesId) ? replacesId : m_nextId++;
    if (!m_open.contains(id))
        m_open << id;
    m_notifyCalls << NotifyCall{message().signature(),
                                message().service(),
                                appName,
                                replacesId,
                                appIcon,
                                summary,
                                body,
                                actions,
                                hints,
                                expireTimeout,
                                id};
    if (m_holdAnswers) {
        setDelayedReply(true);
        // The reply is built now with the id, so the value returned below is not what the caller
        // receives.
        m_heldAnswers << message().createReply(id);
    }
    return id;
}

void FakeNotificationServer::CloseNotification(uint id) {
    m_closeCalls << id;
    // Unknown or already closed ids get an InvalidArgs error, but the call is still recorded.
    if (!m_open.contains(id)) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no notification %1").arg(id));
        return;
    }
    closeNotification(id, 3);
}

QStringList FakeNotificationServer::GetCapabilities() {
    ++m_capabilityCalls;
    if (m_holdAnswers) {
        setDelayedReply(true);
        m_heldAnswers << message().createReply(m_capabilities);
    }
    return m_capabilities;
}

QString FakeNotificationServer::GetServerInformation(QString& vendor, QString& version,
                                                     QString& specVersion) {
    vendor = QStringLiteral("Trelling tests");
    version = QStringLiteral("1.0");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("FakeNotificationServer");
}

void FakeNotificationServer::releaseAnswers() {
    m_holdAnswers = false;
    // Hold is cleared first, so calls arriving afterwards are answered directly. exchange empties
    // the list before sending.
    for (const QDBusMessage& answer : std::exchange(m_heldAnswers, {}))
        m_connection.send(answer);
}

void FakeNotificationServer::invokeAction(uint id, const QString& key, const QString& activationToken) {
    if (!activationToken.isEmpty())
        emitSignal(QStringLiteral("ActivationToken"), id, activationToken);
    emitSignal(QStringLiteral("ActionInvoked"), id, key);
}

void FakeNotificationServer::closeNotification(uint id, uint reason) {
    emitSignal(QStringLiteral("NotificationClosed"), id, reason);
    // NotificationClosed is sent before the id leaves openIds().
    m_open.removeAll(id);
}

void FakeNotificationServer::emitSignal(const QString& name, uint id, const QVariant& argument) {
    QString caller;
    // The last Notify call with this id wins, so a replaced notification is addressed to whoever
    // replaced it last.
    for (const NotifyCall& call : std::as_const(m_notifyCalls))
        if (call.id == id)
            caller = call.sender;
    // An id with no recorded caller falls back to a broadcast, even in toCaller mode.
    QDBusMessage signal = m_addressing == Addressing::toCaller && !caller.isEmpty()
                              ? QDBusMessage::createTargetedSignal(caller, path, interface, name)
                              : QDBusMessage::createSignal(path, interface, name);
    signal << id << argument;
    m_connection.send(signal);
}

std::optional<FakeNotificationServer::Image> FakeNotificationServer::imageHint(const QVariantMap& hints) {
    const QVariant value = hints.value(QStringLiteral("image-data"));
    // Over D-Bus the struct arrives unmarshalled as a QDBusArgument. Any other value, or a
    // different signature, yields nothing.
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QStringLiteral("(iiibiiay)"))
        return std::nullopt;
    Image image;
    argument.beginStructure();
    argument >> image.width >> image.height >> image.rowstride >> image.hasAlpha >> image.bitsPerSample >>
        image.channels >> image.data;
    argument.endStructure();
    return image;
}
