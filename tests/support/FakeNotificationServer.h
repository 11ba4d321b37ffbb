#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// A notification server written for tests: it owns org.freedesktop.Notifications on the connection it
// is given, answers the four methods of the interface, records what it was asked, and sends
// ActionInvoked, ActivationToken and NotificationClosed when the test plays the user. Give it its own
// connection, so that what it receives has travelled through the bus.
class FakeNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct NotifyCall {
        QString signature; // of the message as it arrived
        QString sender;    // unique name of the caller
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint id = 0; // the id this server gave it
    };
    struct Image {
        int width = 0;
        int height = 0;
        int rowstride = 0;
        bool hasAlpha = false;
        int bitsPerSample = 0;
        int channels = 0;
        QByteArray data;
    };
    // Broadcast to every listener, or addressed to the caller of Notify alone (as some servers do).
    enum class Addressing { broadcast, toCaller };

    explicit FakeNotificationServer(const QDBusConnection& connection, QObject* parent = nullptr);
    ~FakeNotificationServer() override;

    // False when the name or the object could not be registered.
    bool isRegistered() const { return m_registered; }
    QString uniqueName() const { return m_connection.baseService(); }

    QList<NotifyCall> notifyCalls() const { return m_notifyCalls; }
    QList<uint> closeCalls() const { return m_closeCalls; }
    int capabilityCalls() const { return m_capabilityCalls; }
    // Shown and not closed yet.
    QList<uint> openIds() const { return m_open; }

    // Default: "actions", "body".
    void setCapabilities(const QStringList& capabilities) { m_capabilities = capabilities; }
    // While held, Notify and GetCapabilities get no answer (a hung server); release sends them all.
    void setHoldAnswers(bool hold) { m_holdAnswers = hold; }
    void releaseAnswers();
    void setAddressing(Addressing addressing) { m_addressing = addressing; }

    // The user acts on notification `id`: ActivationToken first when a token is given, then
    // ActionInvoked. Like a resident notification, it stays open until closeNotification().
    void invokeAction(uint id, const QString& key, const QString& activationToken = {});
    // It leaves the screen: 1 expired, 2 dismissed by the user, 3 closed by CloseNotification.
    void closeNotification(uint id, uint reason);

    static std::optional<Image> imageHint(const QVariantMap& hints);

public slots:
    // The D-Bus interface. Only these are public slots, since all public slots are exported.
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities();
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

private:
    void emitSignal(const QString& name, uint id, const QVariant& argument);

    QDBusConnection m_connection;
    bool m_registered = false;
    QList<NotifyCall> m_notifyCalls;
    QList<uint> m_closeCalls;
    int m_capabilityCalls = 0;
    QList<uint> m_open;
    QStringList m_capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    bool m_holdAnswers = false;
    QList<QDBusMessage> m_heldAnswers;
    Addressing m_addressing = Addressing::broadcast;
    uint m_nextId = 1;
};
