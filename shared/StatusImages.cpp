/*
 * Builds the status icon for a repository status. The status picks the ring colour through
 * ringColor, and the appearance picks a white or black glyph. The appearance is either given
 * directly or worked out from the user's stored interface style, then from the desktop's
 * preference. TrellingStyleKit::imageOfIcona does the drawing.
 */
#include "shared/StatusImages.h"

#include "platform/Appearance.h"
#include "platform/Services.h"
#include "platform/UserDefaults.h"
#include "shared/TrellingStyleKit.h"

QIcon StatusImages::forStatus(RepositoryStatus status, const Services& services) {
    return forStatus(status, isDark(services));
}

QIcon StatusImages::forStatus(RepositoryStatus status, bool dark) {
    return TrellingStyleKit::imageOfIcona(dark ? QColor(Qt::white) : QColor(Qt::black), ringColor(status));
}

// Several statuses share a colour: ok and working both give green, and toCommit and error both
// give red.
const QColor& StatusImages::ringColor(RepositoryStatus status) {
    switch (status) {
    case RepositoryStatus::ok:
    case RepositoryStatus::working:
        return TrellingStyleKit::green();
    case RepositoryStatus::toPush:
        return TrellingStyleKit::orange();
    case RepositoryStatus::toCommit:
    case RepositoryStatus::error:
        return TrellingStyleKit::red();
    case RepositoryStatus::unavailable:
        return TrellingStyleKit::statusUnavailble();
    case RepositoryStatus::notGit:
        return TrellingStyleKit::statusNotGit();
    }
    // Reached when the status matches none of the cases above; red is then the answer.
    return TrellingStyleKit::red();
}

bool StatusImages::isDark(const Services& services) {
    // When the defaults service is missing, this counts the same as having no stored value.
    const std::optional<QString> interfaceStyle =
        services.defaults ? services.defaults->string(interfaceStyleKey) : std::nullopt;
    // The desktop is only asked when the user has no value of their own.
    if (interfaceStyle)
        return TrellingStyleKit::isDark(interfaceStyle, std::nullopt);
    return TrellingStyleKit::isDark(std::nullopt,
                                    services.appearance ? services.appearance->prefersDark() : std::nullopt);
}

bool StatusImages::isDark(const QPalette& palette) {
    // A window lightness below 0.5 counts as dark. For example, a background of lightness 0.3
    // gives true, so glyphs on it are drawn white.
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}
