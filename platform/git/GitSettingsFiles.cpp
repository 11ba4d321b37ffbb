/*
 * Builds the paths of the user's and the system's git settings and attributes files from the
 * environment as it is now.
 */
#include "platform/git/GitSettingsFiles.h"

#include <QtGlobal>

GitSettingsFiles GitSettingsFiles::ofThisUser() {
    const QByteArray home = qgetenv("HOME");
    QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
    // An unset or empty XDG_CONFIG_HOME falls back to HOME/.config.
    if (xdg.isEmpty())
        xdg = home + "/.config";
    return {home + "/.gitconfig", xdg + "/git/config", QByteArray("/etc/gitconfig"), xdg + "/git/attributes",
            QByteArray("/etc/gitattributes")};
}
