#pragma once

#include "shared/RepositoryStatus.h"

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QString>

struct Services;

// The finished status icon for a repository status: the ring in the status's colour, the glyph white in
// the dark appearance and black otherwise.
class StatusImages {
public:
    StatusImages() = delete;

    // With the glyph for the appearance in effect right now (see isDark()).
    static QIcon forStatus(RepositoryStatus status, const Services& services);
    static QIcon forStatus(RepositoryStatus status, bool dark);

    // The ring's colour for a status.
    static const QColor& ringColor(RepositoryStatus status);

    // The appearance in effect: the user's own "AppleInterfaceStyle" string in the standard defaults if
    // there is one, otherwise the desktop's colour scheme, otherwise light. Either service may be unset.
    static bool isDark(const Services& services);
    // Whether glyphs drawn on the palette's window background must be white (a dark background).
    static bool isDark(const QPalette& palette);

    static inline const QString interfaceStyleKey = QStringLiteral("AppleInterfaceStyle");
};
