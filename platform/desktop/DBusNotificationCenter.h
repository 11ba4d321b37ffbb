#pragma once

#include "platform/UserNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QDBusMessage;
class QDBusPendingCallWatcher;

// The notification center on org.freedesktop.Notifications. Every call to the server is
// asynchronous, so a slow or hung server never holds up the application. The body click is the
// "default" action and the two buttons are two more actions; the server's ActionInvoked and
// NotificationClosed signals keep the delivered list and the activations in step. Without a bus or
// without a notification server a notification is written to standard output and listed all the
// same.
class DBusNotificationCenter final : public UserNotificationCenter {
    Q_OBJECT
public:
    // Action keys sent with Notify.
    static inline const QString contentsActionKey = QStringLiteral("default");
    static inline const QString actionButtonKey = QStringLiteral("action-button");
    static inline const QString otherButtonKey = QStringLiteral("other-button");

    explicit DBusNotificationCenter(const QDBusConnection& connection, QObject* parent = nullptr);
    ~DBusNotificationCenter() override;

    QString deliver(const UserNotification& notification) override;
    QList<UserNotification> deliveredNotifications() const override;
    void removeDeliveredNotification(const UserNotification& notification) override;
    void removeAllDeliveredNotifications() override;
    void deliverBeforeEnding(const UserNotification& notification, std::chrono::milliseconds bound) override;

    // For a program that is quitting: closes every notification still on screen (their buttons
    // would reach nobody) and waits until the server has them, at most `timeout` in all, so a hung
    // server never holds up the quit. The list is empty afterwards.
    void withdrawAll(std::chrono::milliseconds timeout);

private slots:
    void onActionInvoked(uint id, const QString& key, const QDBusMessage& message);
    void onActivationToken(uint id, const QString& token, const QDBusMessage& message);
    void onNotificationClosed(uint id, uint reason, const QDBusMessage& message);
    void onServerOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    // One delivery. `serial` tells deliveries apart while the server has not given its id yet.
    struct Entry {
        quint64 serial = 0;
        UserNotification notification;
        std::optional<uint> serverId;
        QString server; // unique bus name of the server that gave serverId
        uint replacesId = 0;
        QString activationToken;
    };
    enum class ServerState { unknown, asking, present };

    void askCapabilities();
    void onCapabilities(QDBusPendingCallWatcher* call);
    void send(quint64 serial);
    // The Notify call for a notification; `markup`: the server reads the body as markup.
    static QDBusMessage notifyMessage(const UserNotification& notification, uint replacesId, bool markup);
    void onNotifyAnswered(quint64 serial, QDBusPendingCallWatcher* call);
    void closeOnServer(const QString& server, uint id);
    static void writeToStandardOutput(const UserNotification& notification);

    Entry* entryBySerial(quint64 serial);
    Entry* entryOnServer(const QString& server, uint id);
    void eraseWhere(const std::function<bool(const Entry&)>& predicate);

    QDBusConnection m_connection;
    QDBusServiceWatcher m_serverWatcher;
    std::vector<Entry> m_entries;
    // Deliveries held until the server's capabilities are known.
    std::vector<quint64> m_waiting;
    ServerState m_serverState = ServerState::unknown;
    QStringList m_capabilities;
    quint64 m_nextSerial = 1;
};
