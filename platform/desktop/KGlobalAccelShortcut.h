#pragma once

#include "platform/GlobalShortcut.h"

#include <QDBusConnection>
#include <QStringList>

class QDBusPendingCallWatcher;

// The shortcut through Plasma's global shortcut service (org.kde.kglobalaccel), spoken to over D-Bus
// directly: the action is registered under the component "trelling", the key asked for, and the
// component's pressed signal and the service's change notice (a change in System Settings) listened to.
// Works on Plasma's X11 and Wayland sessions alike.
class KGlobalAccelShortcut : public GlobalShortcut {
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 3000;

    explicit KGlobalAccelShortcut(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                  QObject* parent = nullptr);

    // The service runs on this bus (asked with a short timeout).
    static bool isAvailable(const QDBusConnection& bus = QDBusConnection::sessionBus());

    void setShortcut(const QKeySequence& sequence) override;
    void setSuspended(bool suspended) override;

    // Component, action and their names as the service takes them.
    static QStringList actionId();

private slots:
    void globalShortcutPressed(const QString& component, const QString& action, qlonglong timestamp);
    void yourShortcutGotChanged(const QStringList& actionId, const QList<int>& keys);

private:
    QDBusConnection m_bus;
    QKeySequence m_requested;
    // Answers to an earlier request are dropped once a newer one was sent.
    quint64 m_request = 0;
};
