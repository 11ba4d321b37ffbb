/*
 * openDirectory sorts the application argument into one case: the names "Finder" and "Terminal",
 * an absolute desktop entry or executable, or a bare name tried first as a desktop-file id and
 * then as a program on PATH. Each case builds a command line and hands it to launch. launch
 * resolves the program, points standard input and output at the null device and starts it detached
 * in the directory. Every failure goes through fail, which logs one line and returns false. The
 * file manager is asked over D-Bus first, with xdg-open as its fallback.
 */
#include "platform/desktop/LinuxWorkspace.h"

#include "platform/Log.h"
#include "platform/desktop/DesktopEntry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

// The two special application values that openDirectory and applicationName check before any
// lookup.
const QString finder = QStringLiteral("Finder");
const QString terminal = QStringLiteral("Terminal");

// The file manager may have to be started by the bus first; a slow answer is still an answer, and
// falling back then would open a second window.
constexpr int fileManagerTimeoutMs = 5000;

// Order matters: terminalCommand takes the first one installed, after $TERMINAL and
// x-terminal-emulator.
const QStringList& knownTerminals() {
    static const QStringList terminals{
        QStringLiteral("kgx"),           QStringLiteral("gnome-terminal"),
        QStringLiteral("konsole"),       QStringLiteral("xfce4-terminal"),
        QStringLiteral("mate-terminal"), QStringLiteral("lxterminal"),
        QStringLiteral("qterminal"),     QStringLiteral("tilix"),
        QStringLiteral("terminator"),    QStringLiteral("alacritty"),
        QStringLiteral("kitty"),         QStringLiteral("foot"),
        QStringLiteral("wezterm"),       QStringLiteral("urxvt"),
        QStringLiteral("xterm"),
    };
    return terminals;
}

// A terminal executable takes no directory argument (it would read it as a command or an option):
// it is started in the directory instead.
bool isTerminalProgram(const QString& program) {
    // Compared by file name, so "/usr/bin/konsole" and "konsole" both match.
    const QString name = QFileInfo(program).fileName();
    if (name == QStringLiteral("x-terminal-emulator") || knownTerminals().contains(name))
        return true;
    // $TERMINAL may carry arguments, as in "kitty --single-instance"; only its program's file name
    // is compared.
    const QStringList configured = QProcess::splitCommand(qEnvironmentVariable("TERMINAL"));
    return !configured.isEmpty() && QFileInfo(configured.first()).fileName() == name;
}

// Many terminals hand a new window to an instance already running, which ignores the directory the
// new process was started in: the directory goes with the terminal's own option. Checked against each
// terminal's documentation; the others are only started in the directory.
QStringList knownDirectoryOption(const QString& name, const QString& directory) {
    // Options ending in '=' are joined with the directory into one argument; the others take it as
    // the next argument.
    if (name == QStringLiteral("gnome-terminal") || name == QStringLiteral("foot"))
        return {QStringLiteral("--working-directory=") + directory};
    if (name == QStringLiteral("alacritty"))
        return {QStringLiteral("--working-directory"), directory};
    if (name == QStringLiteral("konsole"))
        return {QStringLiteral("--workdir"), directory};
    if (name == QStringLiteral("kitty"))
        return {QStringLiteral("--directory"), directory};
    if (name == QStringLiteral("xfce4-terminal"))
        return {QStringLiteral("--default-working-directory=") + directory};
    if (name == QStringLiteral("urxvt"))
        return {QStringLiteral("-cd"), directory};
    // Unknown terminals get no arguments; launch still starts them in the directory.
    return {};
}

// The arguments that open a terminal in `directory`: the option its entry declares (X-TerminalArgDir,
// glued to the directory when it ends in '='), else the known option of the program.
QStringList directoryArguments(const QString& program, const QString& declared, const QString& directory) {
    // For example, a declared "--workdir" gives ["--workdir", dir], and a declared "--cd=" gives
    // ["--cd=dir"].
    if (!declared.isEmpty())
        return declared.endsWith(u'=') ? QStringList{declared + directory} : QStringList{declared, directory};
    // canonicalFilePath is empty when the path does not exist, including when findExecutable found
    // nothing; the name as given is used then.
    QString path = program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
    // Debian's x-terminal-emulator is a link to the chosen terminal.
    const QString target = QFileInfo(path).canonicalFilePath();
    return knownDirectoryOption(QFileInfo(target.isEmpty() ? program : target).fileName(), directory);
}

// The desktop entry a bare application name stands for: "client.desktop", or "client" for it.
QString entryNamed(const QString& application) {
    // Either way the id ends in ".desktop"; an empty result means no entry, and openDirectory then
    // tries PATH.
    const bool isId = application.endsWith(QStringLiteral(".desktop"));
    return DesktopEntry::findById(isId ? application : application + QStringLiteral(".desktop"));
}

} // namespace

LinuxWorkspace::LinuxWorkspace(const QDBusConnection& bus, QObject* parent) : QObject(parent), m_bus(bus) {}

bool LinuxWorkspace::openDirectory(const QString& directory, const QString& application) {
    // Checked before every case, "Finder" and "Terminal" included.
    if (!QFileInfo(directory).isDir())
        return fail(directory, application, QStringLiteral("no such directory"));
    if (application == finder)
        return openInFileManager(directory);
    if (application == terminal)
        return openInTerminal(directory);
    if (application.isEmpty())
        return fail(directory, application, QStringLiteral("no application given"));

    // An absolute path is a desktop file or an executable file; directories and anything else are
    // refused.
    if (QFileInfo(application).isAbsolute()) {
        const QFileInfo info(application);
        if (!info.exists())
            return fail(directory, application, QStringLiteral("no such file"));
        if (info.isFile() && info.suffix() == QStringLiteral("desktop")) {
            const auto entry = DesktopEntry::load(application);
            if (!entry)
                return fail(directory, application, QStringLiteral("unreadable desktop entry"));
            return openWithEntry(*entry, directory, application);
        }
        if (info.isFile() && info.isExecutable())
            return openWithExecutable(application, directory, application);
        return fail(directory, application, QStringLiteral("not an application"));
    }
    // Relative paths with '/' are refused rather than resolved against the current directory.
    if (application.contains(u'/'))
        return fail(directory, application, QStringLiteral("not an application"));

    const QString entryPath = entryNamed(application);
    if (!entryPath.isEmpty()) {
        const auto entry = DesktopEntry::load(entryPath);
        if (!entry)
            return fail(directory, application, QStringLiteral("unreadable desktop entry %1").arg(entryPath));
        return openWithEntry(*entry, directory, application);
    }
    // A name ending in ".desktop" that found no entry is not looked for on PATH.
    if (!application.endsWith(QStringLiteral(".desktop"))) {
        const QString program = QStandardPaths::findExecutable(application);
        if (!program.isEmpty())
            return openWithExecutable(program, directory, application);
    }
    return fail(directory, application, QStringLiteral("no such application"));
}

bool LinuxWorkspace::openUrl(const QUrl& url) {
    if (!url.isValid())
        return fail(url.toString(), QStringLiteral("xdg-open"), QStringLiteral("invalid URL"));
    // FullyEncoded percent-encodes spaces and non-ASCII, so the URL travels as one plain argument.
    return xdgOpen(url.toString(QUrl::FullyEncoded), QStringLiteral("xdg-open"));
}

QString LinuxWorkspace::applicationName(const QString& application) const {
    // The special names are shown as they are, with no lookup.
    if (application == finder || application == terminal)
        return application;
    QString path = application;
    // A bare name goes through the id lookup; a path is read directly when it ends in ".desktop".
    if (!application.contains(u'/'))
        path = entryNamed(application);
    if (path.endsWith(QStringLiteral(".desktop"))) {
        if (const auto entry = DesktopEntry::load(path); entry && !entry->name().isEmpty())
            return entry->name();
    }
    // Fallback when no entry name was found: the file name without ".desktop", e.g.
    // "/opt/x/client.desktop" gives "client".
    QString name = QFileInfo(application).fileName();
    if (name.endsWith(QStringLiteral(".desktop")))
        name.chop(int(qstrlen(".desktop")));
    return name;
}

QStringList LinuxWorkspace::terminalCommand() {
    QStringList configured = QProcess::splitCommand(qEnvironmentVariable("TERMINAL"));
    // A $TERMINAL whose program is not found is passed over for the next candidate.
    if (!configured.isEmpty() && !QStandardPaths::findExecutable(configured.first()).isEmpty())
        return configured;
    for (const QString& candidate : QStringList{QStringLiteral("x-terminal-emulator")} + knownTerminals())
        if (!QStandardPaths::findExecutable(candidate).isEmpty())
            return {candidate};
    return {};
}

bool LinuxWorkspace::openInFileManager(const QString& directory) {
    // Without a bus connection the directory goes straight to xdg-open.
    if (!m_bus.isConnected())
        return xdgOpen(directory, finder);

    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowFolders"));
    // One folder URI in the list; the second argument is left empty.
    call << QStringList{QUrl::fromLocalFile(directory).toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, fileManagerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, directory](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // On success the file manager shows the folder and nothing more is done.
        if (!w->isError())
            return;
        const QDBusError error = w->error();
        // An error reply, such as no file manager owning the name, falls back to xdg-open; a
        // silent one does not, since the file manager may still open its window.
        if (error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout)
            fail(directory, finder, QStringLiteral("the file manager did not answer"));
        else
            xdgOpen(directory, finder);
    });
    // True before any answer; a later failure is only logged.
    return true;
}

bool LinuxWorkspace::openInTerminal(const QString& directory) {
    const QStringList command = terminalCommand();
    if (command.isEmpty())
        return fail(directory, terminal, QStringLiteral("no terminal emulator found"));
    // For example, konsole gives ["konsole", "--workdir", dir], started in dir as well.
    return launch(command + directoryArguments(command.first(), {}, directory), directory, terminal);
}

bool LinuxWorkspace::openWithEntry(const DesktopEntry& entry, const QString& directory,
                                   const QString& application) {
    if (!entry.isApplication())
        return fail(directory, application, QStringLiteral("the desktop entry is not an application"));
    QString error;
    // DesktopEntry expands the Exec line with the directory; on failure the reason comes back in
    // error.
    auto command = entry.command(directory, &error);
    if (!command)
        return fail(directory, application, error);
    if (entry.runsInTerminal()) {
        QStringList wrapped = terminalCommand();
        if (wrapped.isEmpty())
            return fail(directory, application, QStringLiteral("no terminal emulator found"));
        // The GNOME terminals take the command after "--"; the others, and the Debian wrapper, "-e".
        const QString name = QFileInfo(wrapped.first()).fileName();
        wrapped << (name == QStringLiteral("gnome-terminal") || name == QStringLiteral("kgx")
                        ? QStringLiteral("--")
                        : QStringLiteral("-e"));
        // For example, xterm with the entry's command ["htop"] gives ["xterm", "-e", "htop"].
        command = wrapped + *command;
    } else if (const QString declared = entry.value(QStringLiteral("X-TerminalArgDir"));
               !declared.isEmpty() || entry.value(QStringLiteral("Categories"))
                                          .split(u';')
                                          .contains(QStringLiteral("TerminalEmulator"))) {
        *command += directoryArguments(command->first(), declared, directory);
    }
    return launch(*command, directory, application);
}

bool LinuxWorkspace::openWithExecutable(const QString& program, const QString& directory,
                                        const QString& application) {
    QStringList command{program};
    // Other programs get the directory as their last argument, e.g. ["/usr/bin/code", dir].
    if (!isTerminalProgram(program))
        command << directory;
    else
        command << directoryArguments(program, {}, directory);
    return launch(command, directory, application);
}

bool LinuxWorkspace::launch(QStringList command, const QString& directory, const QString& application) {
    const QString program = command.takeFirst();
    // A name with '/' is used as given; a bare name is searched on PATH.
    const QString resolved = program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
    if (resolved.isEmpty())
        return fail(directory, application, QStringLiteral("program %1 not found").arg(program));

    QProcess process;
    process.setProgram(resolved);
    process.setArguments(command);
    // xdgOpen passes a URL or path as the directory; the working directory is set only when it
    // really is a directory.
    if (QFileInfo(directory).isDir())
        process.setWorkingDirectory(directory);
    // Our standard output carries the diagnostic lines; the started program does not write into it.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    // Detached and never waited for; errorString says why a start failed.
    if (!process.startDetached())
        return fail(directory, application,
                    QStringLiteral("cannot start %1: %2").arg(resolved, process.errorString()));
    return true;
}

bool LinuxWorkspace::xdgOpen(const QString& target, const QString& application) {
    // The target doubles as the directory for launch's working directory and for the log line.
    return launch({QStringLiteral("xdg-open"), target}, target, application);
}

bool LinuxWorkspace::fail(const QString& directory, const QString& application, const QString& reason) {
    // For example: "Cannot open /tmp/x with Terminal: no terminal emulator found".
    Log::line(QStringLiteral("Cannot open %1 with %2: %3").arg(directory, application, reason));
    return false;
}
