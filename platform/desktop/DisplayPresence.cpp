#include "platform/desktop/DisplayPresence.h"

#include <QStringList>

bool DisplayPresence::hasDisplay(const QProcessEnvironment& environment) {
    // QT_QPA_PLATFORM may list fallbacks ("wayland;xcb") and options after a colon
    // ("offscreen:fontengine=freetype"); the first platform named is the one Qt tries.
    const QString platform = environment.value(QStringLiteral("QT_QPA_PLATFORM"))
                                 .section(u';', 0, 0)
                                 .section(u':', 0, 0)
                                 .trimmed();
    if (platform == QStringLiteral("offscreen") || platform == QStringLiteral("minimal"))
        return false;
    return !environment.value(QStringLiteral("DISPLAY")).isEmpty() ||
           !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
}
