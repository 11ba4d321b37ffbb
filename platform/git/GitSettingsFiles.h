#pragma once

#include <QByteArray>

// Where git reads settings and attributes outside any repository: the user's and the system's. The
// watch of a working tree sees none of them, so whatever is kept about a tree must also look at these.
struct GitSettingsFiles {
    QByteArray userConfig;       // ~/.gitconfig
    QByteArray xdgConfig;        // $XDG_CONFIG_HOME/git/config
    QByteArray systemConfig;     // /etc/gitconfig
    QByteArray xdgAttributes;    // $XDG_CONFIG_HOME/git/attributes, core.attributesFile's default
    QByteArray systemAttributes; // /etc/gitattributes

    // From HOME and XDG_CONFIG_HOME as they are now.
    static GitSettingsFiles ofThisUser();
};
