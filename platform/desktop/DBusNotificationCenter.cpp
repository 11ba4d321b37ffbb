#include "platform/desktop/DBusNotificationCenter.h"

#include "platform/Log.h"
#include "platform/MainThread.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUuid>

#include <algorithm>
#include <functional>
#include <utility>

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
const QString appName = QStringLiteral("Trelling");
const QString desktopEntry = QStringLiteral("trelling");
// Servers are free not to show the label of the body-click action; those that do (in a context
// menu) show this.
const QString contentsActionLabel = QStringLiteral("Open");

// Long enough for a server that is started on demand by the bus, short enough that a hung server
// gets its notifications written out.
constexpr int capabilitiesTimeoutMs = 5000;
constexpr int notifyTimeoutMs = 10000;
// Servers scale the picture down to an icon anyway; this keeps the message small.
constexpr int largestImageSide = 128;

constexpr uchar urgencyNormal = 1;
// Reminders stay until the user answers them.
constexpr qint32 neverExpire = 0;

bool meansNoServer(const QDBusError& error) {
    return error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::Disconnected ||
           error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

// The "image-data" hint: (iiibiiay) width, height, rowstride, has alpha, bits per sample, channels,
// RGBA bytes.
QVariant imageData(const QImage& source) {
    QImage image = source;
    if (image.width() > largestImageSide || image.height() > largestImageSide)
        image =
            image.scaled(largestImageSide, largestImageSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image = image.convertToFormat(QImage::Format_RGBA8888);
    QDBusArgument argument;
    argument.beginStructure();
    argument << qint32(image.width()) << qint32(image.height()) << qint32(image.bytesPerLine()) << true
             << qint32(8) << qint32(4)
             << QByteArray(reinterpret_cast<const char*>(image.constBits()), qsizetype(image.sizeInBytes()));
    argument.endStructure();
    return QVariant::fromValue(argument);
}

// Servers that announce "body-markup" read the body as markup, so a bare '&' or '<' would break it.
QString escapeMarkup(QString text) {
    return text.replace(u'&', QStringLiteral("&amp;"))
        .replace(u'<', QStringLiteral("&lt;"))
        .replace(u'>', QStringLiteral("&gt;"));
}
} // namespace

DBusNotificationCenter::DBusNotificationCenter(const QDBusConnection& connection, QObject* parent)
    : UserNotificationCenter(parent), m_connection(connection),
      m_serverWatcher(service, connection, QDBusServiceWatcher::WatchForOwnerChange) {
    MainThread::assertCurrent();
    // Any sender: some servers address the signals to the connection that called Notify alone, and
    // naming the service here would make Qt look its owner up with a blocking call. Entries are
    // matched by the server's unique name and id instead.
    m_connection.connect(QString(), path, interface, QStringLiteral("ActionInvoked"), this,
                         SLOT(onActionInvoked(uint, QString, QDBusMessage)));
    m_connection.connect(QString(), path, interface, QStringLiteral("ActivationToken"), this,
                         SLOT(onActivationToken(uint, QString, QDBusMessage)));
    m_connection.connect(QString(), path, interface, QStringLiteral("NotificationClosed"), this,
                         SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
    connect(&m_serverWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &DBusNotificationCenter::onServerOwnerChanged);
}

DBusNotificationCenter::~DBusNotificationCenter() {
    m_connection.disconnect(QString(), path, interface, QStringLiteral("ActionInvoked"), this,
                            SLOT(onActionInvoked(uint, QString, QDBusMessage)));
    m_connection.disconnect(QString(), path, interface, QStringLiteral("ActivationToken"), this,
                            SLOT(onActivationToken(uint, QString, QDBusMessage)));
    m_connection.disconnect(QString(), path, interface, QStringLiteral("NotificationClosed"), this,
                            SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
}

QString DBusNotificationCenter::deliver(const UserNotification& notification) {
    MainThread::assertCurrent();
    Entry entry;
    entry.serial = m_nextSerial++;
    entry.notification = notification;
    entry.notification.setAdditionalActivationAction({});
    entry.notification.setActivationToken({});
    if (entry.notification.identifier().isEmpty())
        entry.notification.setIdentifier(QUuid::createUuid().toString(QUuid::WithoutBraces));
    QString identifier = entry.notification.identifier();

    // A redelivery replaces the earlier notification on screen when the server has already named it;
    // one still on its way is closed as soon as its id comes back (it has no entry then).
    const auto earlier = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
        return e.notification.identifier() == identifier;
    });
    if (earlier != m_entries.end()) {
        entry.replacesId = earlier->serverId.value_or(0);
        m_entries.erase(earlier);
    }
    const quint64 serial = entry.serial;
    m_entries.push_back(std::move(entry));

    if (!m_connection.isConnected()) {
        writeToStandardOutput(m_entries.back().notification);
    } else if (m_serverState == ServerState::present) {
        send(serial);
    } else {
        m_waiting.push_back(serial);
        if (m_serverState == ServerState::unknown)
            askCapabilities();
    }
    return identifier;
}

QList<UserNotification> DBusNotificationCenter::deliveredNotifications() const {
    MainThread::assertCurrent();
    QList<UserNotification> list;
    list.reserve(qsizetype(m_entries.size()));
    for (const Entry& entry : m_entries)
        list.append(entry.notification);
    return list;
}

void DBusNotificationCenter::removeDeliveredNotification(const UserNotification& notification) {
    MainThread::assertCurrent();
    eraseWhere([&](const Entry& e) { return e.notification.identifier() == notification.identifier(); });
}

void DBusNotificationCenter::removeAllDeliveredNotifications() {
    MainThread::assertCurrent();
    eraseWhere([](const Entry&) { return true; });
}

void DBusNotificationCenter::withdrawAll(std::chrono::milliseconds timeout) {
    // Every close is on its way before the first wait, so the waits overlap and the whole takes at
    // most one timeout.
    std::vector<QDBusPendingCall> calls;
    for (const Entry& entry : std::exchange(m_entries, {})) {
        if (!entry.serverId)
            continue;
        QDBusMessage message = QDBusMessage::createMethodCall(entry.server, path, interface,
                                                              QStringLiteral("CloseNotification"));
        message.setAutoStartService(false);
        message << *entry.serverId;
        calls.push_back(m_connection.asyncCall(message, int(timeout.count())));
    }
    m_waiting.clear();
    for (QDBusPendingCall& call : calls)
        call.waitForFinished();
}

void DBusNotificationCenter::eraseWhere(const std::function<bool(const Entry&)>& predicate) {
    auto removed = std::stable_partition(m_entries.begin(), m_entries.end(), std::not_fn(predicate));
    for (auto it = removed; it != m_entries.end(); ++it)
        if (it->serverId)
            closeOnServer(it->server, *it->serverId);
    m_entries.erase(removed, m_entries.end());
}

void DBusNotificationCenter::askCapabilities() {
    m_serverState = ServerState::asking;
    const QDBusMessage message =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    auto* call = new QDBusPendingCallWatcher(m_connection.asyncCall(message, capabilitiesTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &DBusNotificationCenter::onCapabilities);
}

void DBusNotificationCenter::onCapabilities(QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusPendingReply<QStringList> reply = *call;
    const std::vector<quint64> waiting = std::exchange(m_waiting, {});
    const bool noServer = reply.isError() && meansNoServer(reply.error());
    if (reply.isError()) {
        // Asked again with the next delivery: a server may come up in the meantime.
        m_serverState = ServerState::unknown;
        m_capabilities.clear();
    } else {
        m_serverState = ServerState::present;
        m_capabilities = reply.value();
    }
    for (quint64 serial : waiting) {
        if (noServer) {
            if (const Entry* entry = entryBySerial(serial))
                writeToStandardOutput(entry->notification);
        } else {
            // A server that is slow or lacks GetCapabilities may still show it.
            send(serial);
        }
    }
}

void DBusNotificationCenter::send(quint64 serial) {
    const Entry* entry = entryBySerial(serial);
    if (!entry)
        return; // removed while it waited
    auto* call = new QDBusPendingCallWatcher(
        m_connection.asyncCall(notifyMessage(entry->notification, entry->replacesId,
                                             m_capabilities.contains(QStringLiteral("body-markup"))),
                               notifyTimeoutMs),
        this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [this, serial](QDBusPendingCallWatcher* finished) { onNotifyAnswered(serial, finished); });
}

QDBusMessage DBusNotificationCenter::notifyMessage(const UserNotification& notification, uint replacesId,
                                                   bool markup) {
    // A click on the body hands the notification's user info back; one without any (a plain
    // message) leads nowhere, so it offers no click that would do nothing.
    QStringList actions;
    if (!notification.userInfo().isEmpty())
        actions << contentsActionKey << contentsActionLabel;
    if (notification.hasActionButton() && !notification.actionButtonTitle().isEmpty())
        actions << actionButtonKey << notification.actionButtonTitle();
    if (!notification.otherButtonTitle().isEmpty())
        actions << otherButtonKey << notification.otherButtonTitle();

    QVariantMap hints{
        {QStringLiteral("urgency"), QVariant::fromValue(urgencyNormal)},
        {QStringLiteral("desktop-entry"), desktopEntry},
    };
    if (!notification.image().isNull())
        hints.insert(QStringLiteral("image-data"), imageData(notification.image()));

    const QString body =
        markup ? escapeMarkup(notification.informativeText()) : notification.informativeText();
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    message << appName << replacesId << QString() << notification.title() << body << actions << hints
            << neverExpire;
    return message;
}

void DBusNotificationCenter::deliverBeforeEnding(const UserNotification& notification,
                                                 std::chrono::milliseconds bound) {
    // Blocking, with no event loop: nothing else of the program runs while it ends. Whether the
    // server reads markup may not be known yet: the text is escaped unless it is known not to.
    if (m_connection.isConnected()) {
        const bool markup =
            m_serverState != ServerState::present || m_capabilities.contains(QStringLiteral("body-markup"));
        const QDBusMessage message = notifyMessage(notification, 0, markup);
        const QDBusMessage reply = m_connection.call(message, QDBus::Block, int(bound.count()));
        if (reply.type() == QDBusMessage::ReplyMessage)
            return;
    }
    writeToStandardOutput(notification);
}

void DBusNotificationCenter::onNotifyAnswered(quint64 serial, QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusPendingReply<uint> reply = *call;
    Entry* entry = entryBySerial(serial);
    if (reply.isError()) {
        if (meansNoServer(reply.error()) && m_serverState == ServerState::present)
            m_serverState = ServerState::unknown;
        if (entry)
            writeToStandardOutput(entry->notification);
        return;
    }
    const QString server = reply.reply().service();
    if (!entry) {
        closeOnServer(server, reply.value()); // removed or replaced while Notify was on its way
        return;
    }
    entry->serverId = reply.value();
    entry->server = server;
}

void DBusNotificationCenter::closeOnServer(const QString& server, uint id) {
    // Addressed to the server that showed it, so a server that took over the name meanwhile never
    // closes a notification of its own with the same id. Nobody waits for the answer: an id the
    // server has already closed comes back as an error, which changes nothing.
    QDBusMessage message =
        QDBusMessage::createMethodCall(server, path, interface, QStringLiteral("CloseNotification"));
    message.setAutoStartService(false);
    message << id;
    m_connection.send(message);
}

void DBusNotificationCenter::onActionInvoked(uint id, const QString& key, const QDBusMessage& message) {
    Entry* entry = entryOnServer(message.service(), id);
    if (!entry)
        return; // another application's notification, or one already removed
    UserNotification notification = entry->notification;
    ActivationType type;
    if (key == contentsActionKey) {
        type = ActivationType::contentsClicked;
    } else if (key == actionButtonKey) {
        type = ActivationType::actionButtonClicked;
    } else if (key == otherButtonKey) {
        type = ActivationType::additionalActionClicked;
        notification.setAdditionalActivationAction(notification.otherButtonTitle());
    } else {
        return;
    }
    notification.setActivationToken(std::exchange(entry->activationToken, {}));
    emit activated(notification, type);
}

void DBusNotificationCenter::onActivationToken(uint id, const QString& token, const QDBusMessage& message) {
    // Sent just before the ActionInvoked it belongs to.
    if (Entry* entry = entryOnServer(message.service(), id))
        entry->activationToken = token;
}

void DBusNotificationCenter::onNotificationClosed(uint id, uint /*reason*/, const QDBusMessage& message) {
    // Whatever the reason (expired, dismissed, closed on request), it is off the screen now.
    const QString server = message.service();
    std::erase_if(m_entries, [&](const Entry& e) { return e.serverId == id && e.server == server; });
}

void DBusNotificationCenter::onServerOwnerChanged(const QString& /*name*/, const QString& oldOwner,
                                                  const QString& /*newOwner*/) {
    // A server that quits takes its notifications with it, and a new one numbers its own from the
    // start again.
    if (!oldOwner.isEmpty())
        std::erase_if(m_entries, [&](const Entry& e) { return e.serverId && e.server == oldOwner; });
    if (m_serverState == ServerState::present) {
        m_serverState = ServerState::unknown;
        m_capabilities.clear();
    }
}

void DBusNotificationCenter::writeToStandardOutput(const UserNotification& notification) {
    QString line = QStringLiteral("Notification: ") + notification.title();
    if (!notification.informativeText().isEmpty())
        line += QStringLiteral(" — ") + notification.informativeText();
    Log::line(line);
}

DBusNotificationCenter::Entry* DBusNotificationCenter::entryBySerial(quint64 serial) {
    const auto it =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.serial == serial; });
    return it == m_entries.end() ? nullptr : &*it;
}

DBusNotificationCenter::Entry* DBusNotificationCenter::entryOnServer(const QString& server, uint id) {
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& e) { return e.serverId == id && e.server == server; });
    return it == m_entries.end() ? nullptr : &*it;
}
