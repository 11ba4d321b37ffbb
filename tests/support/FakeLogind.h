#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QObject>
#include <QStringList>

// logind's manager for tests: owns org.freedesktop.login1 on the connection it is given, hands out
// inhibitors as logind does (the write end of a pipe; the inhibitor ends when every copy of that end
// is closed) and sends PrepareForSleep when the test plays the system. Give it a connection of its
// own, on a bus that passes file descriptors (a private dbus-daemon on a unix socket does).
class FakeLogind : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    explicit FakeLogind(const QDBusConnection& connection, QObject* parent = nullptr);
    ~FakeLogind() override;

    bool isRegistered() const { return m_registered; }

    // The arguments of each Inhibit call: what, who, why, mode.
    QList<QStringList> inhibitCalls() const { return m_inhibitCalls; }
    // Inhibitors handed out whose every copy the caller has closed, and those still held.
    int releasedCount();
    int heldCount();

    // Inhibit answers with an access-denied error from now on.
    void setRefuseInhibit(bool refuse) { m_refuse = refuse; }

    void prepareForSleep(bool start);

public slots:
    // The D-Bus interface. Only this is a public slot, since all public slots are exported.
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode);

private:
    QDBusConnection m_connection;
    bool m_registered = false;
    bool m_refuse = false;
    QList<QStringList> m_inhibitCalls;
    // Read ends of the pipes handed out, -1 once seen released.
    QList<int> m_readEnds;
};
