#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QStringList>

// Plasma's global shortcut service for tests, on the connection it is given: remembers the keys set per
// action, gives back none for a key another component holds, and plays the desktop (a key pressed, a
// change made in System Settings) when the test asks. It can also be told to leave calls unanswered.
class FakeKGlobalAccel : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.KGlobalAccel")
public:
    explicit FakeKGlobalAccel(const QDBusConnection& connection, QObject* parent = nullptr);

    bool isRegistered() const { return m_registered; }
    // Keys another program holds.
    void reserve(int key) { m_reserved << key; }
    void setSilent(bool silent) { m_silent = silent; }
    QList<QStringList> registered() const { return m_registeredActions; }
    QList<bool> blocks() const { return m_blocks; }

    void press(const QString& component, const QString& action);
    void changeInSettings(const QStringList& actionId, int key);

public slots:
    // The D-Bus interface (all public slots are exported).
    void doRegister(const QStringList& actionId);
    QList<int> setShortcut(const QStringList& actionId, const QList<int>& keys, uint flags);
    void blockGlobalShortcuts(bool block);

signals:
    void yourShortcutGotChanged(const QStringList& actionId, const QList<int>& newKeys);

private:
    QDBusConnection m_connection;
    bool m_registered = false;
    bool m_silent = false;
    QList<int> m_reserved;
    QList<QStringList> m_registeredActions;
    QList<bool> m_blocks;
    // Unanswered calls are kept so the caller sees a timeout, not a closed connection.
    QList<QDBusMessage> m_unanswered;
};
