#pragma once

#include "platform/Workspace.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

class DesktopEntry;

// Opens directories the freedesktop way: desktop entries with their Exec lines, the file manager over
// D-Bus (org.freedesktop.FileManager1, else xdg-open), the user's terminal, xdg-open for URLs. Every
// program is started detached, in the directory it is given, and never waited for.
class LinuxWorkspace : public QObject, public Workspace {
    Q_OBJECT
public:
    // `bus` is where the file manager is looked for: the session bus, or a test's own.
    explicit LinuxWorkspace(const QDBusConnection& bus, QObject* parent = nullptr);

    Launch openDirectory(const QString& directory, const QString& application) override;
    Launch openUrl(const QUrl& url) override;
    QString applicationName(const QString& application) const override;

    // The user's terminal: $TERMINAL, x-terminal-emulator, then the first well-known one installed.
    // Program and arguments; empty when there is none.
    static QStringList terminalCommand();

private:
    Launch openInFileManager(const QString& directory);
    Launch openInTerminal(const QString& directory);
    Launch openWithEntry(const DesktopEntry& entry, const QString& directory, const QString& application);
    Launch openWithExecutable(const QString& program, const QString& directory, const QString& application);
    Launch launch(QStringList command, const QString& directory, const QString& application);
    Launch xdgOpen(const QString& target, const QString& application);
    static Launch fail(const QString& directory, const QString& application, const QString& reason);

    QDBusConnection m_bus;
};
