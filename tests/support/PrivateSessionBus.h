#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// A session bus of the test's own: a dbus-daemon started for this object and stopped with it. It
// activates no services, so nothing installed on the machine (a real notification server, say)
// answers on it, and the caller's desktop is never reached even outside the test runner.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool isValid() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }

    // A new connection to this bus, with a unique name of its own; closed when the bus goes.
    QDBusConnection connect(const QString& label);
    // Drops one connection early, as a program that quits would.
    void disconnect(const QDBusConnection& connection);

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QStringList m_connectionNames;
};
