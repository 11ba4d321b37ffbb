#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The applications the desktop offers to start, read from their desktop entries: the user's data
// directory first, then the XDG data directories; the first entry of a desktop-file id wins, so a
// user's own copy hides (or, marked Hidden, removes) the system's.
class InstalledApplications {
public:
    struct Application {
        // Desktop-file id: the path below applications/ with '/' turned into '-'.
        QString id;
        QString name;
        QString icon;
        QString filePath;
        QStringList categories;
    };

    // Type=Application entries that are meant to be shown (neither NoDisplay nor Hidden) and whose
    // TryExec program exists, sorted by name. OnlyShowIn is not looked at: a terminal of another
    // desktop is still a terminal the user may want.
    static QList<Application> scan();

    // The id of the entry at `path` when it lies in one of the applications directories, else its
    // file name.
    static QString idOf(const QString& path);
};
