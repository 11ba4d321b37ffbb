/*
 * Starts a dbus-daemon for tests: the constructor writes a session bus configuration into a fresh
 * temporary directory, starts the daemon on it and reads the bus address from its standard output.
 * Named connections are made with connect() and remembered, so the destructor closes them all
 * before stopping the daemon.
 */
#include "support/PrivateSessionBus.h"

#include "support/ForkedProcess.h"

#include <QDir>
#include <QFile>

namespace {
// Shared by every instance, since Qt connection names must be unique across the whole process.
int nextConnection = 0;
}

// QTemporaryDir replaces the XXXXXX with random characters, so parallel tests get separate
// directories.
PrivateSessionBus::PrivateSessionBus() : m_dir(QDir::tempPath() + QStringLiteral("/trelling-bus-XXXXXX")) {
    // On any failure in set-up the address stays empty, and isValid() returns false.
    if (!m_dir.isValid())
        return;
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // No <servicedir>: nothing is started on demand.
    file.write(
        QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
            .arg(m_dir.path())
            .toUtf8());
    file.close();

    // The modifier must be set before start() to take effect.
    startWithFork(m_daemon);
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    m_daemon.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                           QStringLiteral("--print-address")});
    m_daemon.start();
    QByteArray output;
    // With --print-address the daemon writes its address on one line, so output is read until a
    // newline arrives, each wait lasting up to 10 seconds.
    if (m_daemon.waitForStarted(10000))
        while (!output.contains('\n') && m_daemon.waitForReadyRead(10000))
            output += m_daemon.readAllStandardOutput();
    // trimmed() drops the newline that ends the address.
    m_address = QString::fromUtf8(output).trimmed();
    // Its complaints (it cannot raise the file limit, say) matter only when it did not come up.
    if (m_address.isEmpty())
        qWarning("dbus-daemon did not start: %s %s", qPrintable(m_daemon.errorString()),
                 m_daemon.readAllStandardError().constData());
}

PrivateSessionBus::~PrivateSessionBus() {
    // Connections are closed while the daemon still runs.
    for (const QString& name : std::as_const(m_connectionNames))
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        // A polite stop first, then kill when it has not ended within 5 seconds.
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
}

QDBusConnection PrivateSessionBus::connect(const QString& label) {
    // Example: the third connection of the process, labelled "app", is named
    // "trelling-test-app-3".
    const QString name = QStringLiteral("trelling-test-%1-%2").arg(label).arg(++nextConnection);
    m_connectionNames << name;
    return QDBusConnection::connectToBus(m_address, name);
}

void PrivateSessionBus::disconnect(const QDBusConnection& connection) {
    // Removed from the list so the destructor does not disconnect it a second time.
    m_connectionNames.removeAll(connection.name());
    QDBusConnection::disconnectFromBus(connection.name());
}
