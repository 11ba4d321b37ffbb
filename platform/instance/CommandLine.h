#pragma once

#include "platform/instance/InstanceRequest.h"

#include <QString>
#include <QStringList>

#include <optional>

// What the program was asked to do on its command line:
//
//   trelling                      run (or, when an instance runs, nothing more)
//   trelling trelling:...         open the repository the URL names, the URL kept as given
//   trelling --add DIR...         watch these directories
//   trelling --add --discover DIR...   watch the working trees found below these directories
//   trelling --remove NAME...     stop watching these repositories
//   trelling --status [--json]    one line per repository, or JSON
//   trelling --status --format=waybar|line [--follow]
//                                 the aggregate for a panel; with --follow, again on each change
//   trelling --popup-menu         show the menu at the mouse pointer
//   trelling --help | --version
//
// Options may come in any order; "--" ends them. Anything else is an error carrying the usage text
// and exit status 2.
class CommandLine {
public:
    enum class Action { run, url, add, remove, status, popupMenu, help, version, error };

    // `arguments` without the program name.
    static CommandLine parse(const QStringList& arguments);

    static QString usage();
    // "Trelling <version>"
    static QString versionText();

    Action action() const { return m_action; }
    // The URL, the directories as they were given, or the names to remove.
    QStringList arguments() const { return m_arguments; }
    bool json() const { return m_json; }
    bool discover() const { return m_discover; }
    // "waybar" or "line" for a panel's status line; empty otherwise.
    QString format() const { return m_format; }
    bool follow() const { return m_follow; }
    // What to print before exiting, for help, version and error (the reason, then the usage); with
    // a final newline. Help and version go to standard output, an error to standard error.
    QString message() const { return m_message; }
    // 0, or 2 for an error.
    int exitCode() const { return m_action == Action::error ? 2 : 0; }

    // The request to hand to the running instance, for url, add, remove, status and popup-menu; nothing
    // otherwise. Relative directories are made absolute against `workingDirectory`, which the
    // request also carries.
    std::optional<InstanceRequest> request(const QString& workingDirectory) const;

private:
    static CommandLine error(const QString& reason);

    Action m_action = Action::run;
    QStringList m_arguments;
    bool m_json = false;
    bool m_discover = false;
    QString m_format;
    bool m_follow = false;
    QString m_message;
};
