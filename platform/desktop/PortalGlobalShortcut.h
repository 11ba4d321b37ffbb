#pragma once

#include "platform/GlobalShortcut.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QHash>
#include <QList>
#include <QVariantMap>

#include <functional>

// One shortcut as the portal passes it: an id and its properties (description, preferred_trigger,
// trigger_description).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(PortalShortcut)
Q_DECLARE_METATYPE(QList<PortalShortcut>)
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut);

// The shortcut through the desktop portal's GlobalShortcuts interface, for Wayland desktops that offer
// it: a session, the shortcut bound with the recorded key as the preferred trigger, and its Activated
// signal. The desktop has the last word on the key (it may ask the user, or choose another), so the
// trigger it reports is the one shown. A new key means a new session.
class PortalGlobalShortcut : public GlobalShortcut, protected QDBusContext {
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 3000;
    static constexpr const char* kShortcutId = "popup-menu";

    explicit PortalGlobalShortcut(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                  QObject* parent = nullptr);
    ~PortalGlobalShortcut() override;

    // A Wayland session whose portal has the interface (asked with a short timeout).
    static bool isAvailable(const QDBusConnection& bus = QDBusConnection::sessionBus());
    // The trigger as the portal's BindShortcuts takes it ("CTRL+ALT+t"); empty for keys it cannot name.
    static QString trigger(const QKeySequence& sequence);

    void setShortcut(const QKeySequence& sequence) override;
    // The desktop keeps its shortcuts while a key is recorded: nothing to release.
    void setSuspended(bool) override {}

private slots:
    void response(uint code, const QVariantMap& results);
    void activatedSignal(const QDBusMessage& signal);
    void shortcutsChanged(const QDBusMessage& signal);

private:
    using Answer = std::function<void(uint code, const QVariantMap& results)>;
    void request(const QString& method, const QList<QVariant>& arguments, QVariantMap options, Answer answer);
    void closeSession();
    void bind(quint64 generation);
    void reportBound(const QList<PortalShortcut>& shortcuts, State state);

    QDBusConnection m_bus;
    QKeySequence m_requested;
    QString m_session;
    quint64 m_generation = 0;
    quint64 m_tokens = 0;
    QHash<QString, Answer> m_pending;
};
