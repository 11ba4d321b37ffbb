#pragma once

#include <QString>
#include <QUrl>

// The desktop's workspace: hands a directory or a URL to another application. Nothing is waited for
// and nothing is shown to the user; failures are written to standard output. Main thread only.
class Workspace {
public:
    // Whether an application was started (or, for the file manager, asked); when not, why not, for
    // whoever asked to report.
    struct Launch {
        QString failure; // empty when started
        explicit operator bool() const { return failure.isEmpty(); }
    };

    virtual ~Workspace() = default;

    // Opens `directory` with `application`:
    //  - "Finder": the user's file manager;
    //  - "Terminal": the user's terminal emulator, started in the directory;
    //  - a desktop-file id ("org.gnome.gitg.desktop") or a program name found in PATH;
    //  - a full path to a desktop entry or to an executable.
    // Started when the application was started (or, for the file manager, asked); the application
    // itself may still fail later.
    virtual Launch openDirectory(const QString& directory, const QString& application) = 0;

    // Opens a URL (https:, mailto:, file:) with the desktop's handler for it.
    virtual Launch openUrl(const QUrl& url) = 0;

    // A name to show for an application as openDirectory() takes it: the entry's Name, else the
    // file name.
    virtual QString applicationName(const QString& application) const = 0;
};
