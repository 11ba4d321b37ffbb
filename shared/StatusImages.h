#pragma once

#include "shared/RepositoryStatus.h"

#include <QColor>
#include <QIcon>
#include <QString>

#include <functional>
#include <optional>

// The finished status icon for a repository status: the ring in the status's colour, the glyph white in
// the dark appearance and black otherwise.
class StatusImages {
public:
    StatusImages() = delete;

    // With the glyph for the appearance in effect right now (see isDark()).
    static QIcon forStatus(RepositoryStatus status);
    static QIcon forStatus(RepositoryStatus status, bool dark);

    // The ring's colour for a status.
    static const QColor& ringColor(RepositoryStatus status);

    // The appearance in effect: the user's own "AppleInterfaceStyle" value if there is one, otherwise the
    // desktop's colour scheme (DesktopAppearance), otherwise light.
    static bool isDark();

    // Where isDark() gets the user's "AppleInterfaceStyle" string. The application sets this once at
    // start to read that key from the standard user defaults (the store's string value, nothing when
    // the key is absent); until then the user's value counts as absent. Safe to call from any thread.
    using InterfaceStyleSource = std::function<std::optional<QString>()>;
    static void setInterfaceStyleSource(InterfaceStyleSource source);
};
