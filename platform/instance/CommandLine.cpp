/*
 * Turns the program's arguments into one action with its operands and options, and that action
 * into a request for an instance that is already running. parse first sorts each argument into a
 * flag or a positional and fails at once on an unknown option; only then does it check how the
 * flags combine. Help and version take precedence over every combination check. request gives
 * something only for the actions another instance carries out.
 */
#include "platform/instance/CommandLine.h"
#include "platform/Version.h"

#include <QDir>

namespace {
// Matched regardless of case, so "Trelling:..." also counts as a URL; the argument itself is kept
// as given.
const QString urlScheme = QStringLiteral("trelling:");
// A prefix: the text after the equals sign is the format, checked only after all arguments are
// read.
const QLatin1String formatOption("--format=");
} // namespace

QString CommandLine::usage() {
    return QStringLiteral(
        "Usage: trelling [URL | --add [--discover] DIR... | --remove NAME... | --status [--json] |\n"
        "                 --status --format=waybar|line [--follow] | --popup-menu | --help | --version]\n"
        "\n"
        "Watches git working trees and reminds you of uncommitted or unpushed work.\n"
        "When Trelling already runs, the command is carried out by the running instance.\n"
        "\n"
        "  URL               open the repository a trelling: URL names\n"
        "  --add DIR...      watch these directories\n"
        "  --add --discover DIR...\n"
        "                    watch the git working trees found below these directories\n"
        "  --remove NAME...  stop watching these repositories (names as --status lists them)\n"
        "  --status          one line per repository\n"
        "  --status --json   the same, as JSON\n"
        "  --status --format=waybar\n"
        "                    the overall state for a panel: one JSON object for a Waybar custom module\n"
        "  --status --format=line\n"
        "                    the same as one plain line (polybar, i3blocks, tmux)\n"
        "  --follow          with --format: keep running and print a new line on each change; waits\n"
        "                    for Trelling to start while it is not running\n"
        "  --popup-menu      show the menu at the mouse pointer\n"
        "  -h, --help        show this help\n"
        "  --version         show the version\n");
}

QString CommandLine::versionText() {
    return QStringLiteral("Trelling ") + QLatin1String(Version::number);
}

// The message is the reason followed by the full usage text; exitCode gives 2 for it.
CommandLine CommandLine::error(const QString& reason) {
    CommandLine line;
    line.m_action = Action::error;
    line.m_message = QStringLiteral("trelling: %1\n\n").arg(reason) + usage();
    return line;
}

CommandLine CommandLine::parse(const QStringList& arguments) {
    bool add = false, remove = false, status = false, json = false, popupMenu = false, help = false,
         version = false, discover = false, follow = false;
    std::optional<QString> format;
    bool optionsEnded = false;
    QStringList positional;
    for (const QString& argument : arguments) {
        // After "--" every argument is positional, as is a lone "-" anywhere; "--add -- -x"
        // watches a directory named "-x".
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            positional << argument;
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("--add")) {
            add = true;
        } else if (argument == QLatin1String("--remove")) {
            remove = true;
        } else if (argument == QLatin1String("--status")) {
            status = true;
        } else if (argument == QLatin1String("--json")) {
            json = true;
        } else if (argument == QLatin1String("--discover")) {
            discover = true;
        } else if (argument.startsWith(formatOption)) {
            format = argument.mid(formatOption.size());
        } else if (argument == QLatin1String("--follow")) {
            follow = true;
        } else if (argument == QLatin1String("--popup-menu")) {
            popupMenu = true;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            help = true;
        } else if (argument == QLatin1String("--version")) {
            version = true;
        } else {
            // An unknown option fails at once, even when a --help comes later on the line.
            return error(QStringLiteral("unknown option '%1'").arg(argument));
        }
    }

    CommandLine line;
    // Help, then version, are answered before any combination check, so "--status --help
    // --popup-menu" prints the help.
    if (help) {
        line.m_action = Action::help;
        line.m_message = usage();
        return line;
    }
    if (version) {
        line.m_action = Action::version;
        line.m_message = versionText() + QLatin1Char('\n');
        return line;
    }

    // A URL is recognised only as the sole positional and without --add or --remove; with --add a
    // "trelling:" argument is a directory name.
    const bool url = !add && !remove && positional.size() == 1 &&
                     positional.front().startsWith(urlScheme, Qt::CaseInsensitive);
    // At most one action flag or URL may be given; none at all means run.
    if (int(add) + int(remove) + int(status) + int(popupMenu) + int(url) > 1)
        return error(QStringLiteral("give one of a URL, --add, --remove, --status or --popup-menu"));
    if (json && !status)
        return error(QStringLiteral("--json goes with --status"));
    if (discover && !add)
        return error(QStringLiteral("--discover goes with --add"));
    if (format && !status)
        return error(QStringLiteral("--format goes with --status"));
    if (format && *format != QLatin1String("waybar") && *format != QLatin1String("line"))
        return error(QStringLiteral("unknown format '%1' (waybar or line)").arg(*format));
    if (format && json)
        return error(QStringLiteral("give one of --json and --format"));
    if (follow && !format)
        return error(QStringLiteral("--follow goes with --status --format"));
    if (add && positional.isEmpty())
        return error(QStringLiteral("--add needs at least one directory"));
    if (remove && positional.isEmpty())
        return error(QStringLiteral("--remove needs at least one name"));
    // An empty name would stand for the working directory, and the root has no name to keep it under.
    for (const QString& directory : add ? positional : QStringList()) {
        if (directory.isEmpty())
            return error(QStringLiteral("--add: an empty directory name"));
        if (QDir::cleanPath(directory) == QLatin1String("/"))
            return error(QStringLiteral("--add: the root directory cannot be watched"));
    }
    // Status, popup-menu and a plain run take no positional arguments; only the first stray one is
    // named.
    if (!add && !remove && !url && !positional.isEmpty())
        return error(QStringLiteral("unexpected argument '%1'").arg(positional.front()));

    line.m_arguments = positional;
    line.m_json = json;
    line.m_discover = discover;
    line.m_format = format.value_or(QString());
    line.m_follow = follow;
    // At most one of these flags can be set by now, so the order only matters for falling through
    // to run.
    line.m_action = add         ? Action::add
                    : remove    ? Action::remove
                    : status    ? Action::status
                    : popupMenu ? Action::popupMenu
                    : url       ? Action::url
                                : Action::run;
    return line;
}

// Meaningful only after a successful parse; every request carries the working directory.
std::optional<InstanceRequest> CommandLine::request(const QString& workingDirectory) const {
    InstanceRequest request;
    request.cwd = workingDirectory;
    switch (m_action) {
    case Action::url:
        request.command = InstanceRequest::Command::url;
        request.arguments = m_arguments;
        return request;
    case Action::add:
        request.command = InstanceRequest::Command::add;
        request.discover = m_discover;
        for (const QString& directory : m_arguments)
            request.arguments << QDir::cleanPath(QDir(workingDirectory).absoluteFilePath(directory));
        return request;
    case Action::remove:
        request.command = InstanceRequest::Command::remove;
        request.arguments = m_arguments;
        return request;
    case Action::status:
        request.command = InstanceRequest::Command::status;
        request.json = m_json;
        request.format = m_format;
        request.follow = m_follow;
        return request;
    case Action::popupMenu:
        request.command = InstanceRequest::Command::popupMenu;
        return request;
    // These actions are handled by this process itself, so nothing is sent.
    case Action::run:
    case Action::help:
    case Action::version:
    case Action::error:
        return std::nullopt;
    }
    // Reached only if m_action holds a value outside the enumeration.
    return std::nullopt;
}
