#pragma once

#include "shared/ResizingBehavior.h"

#include <QColor>
#include <QIcon>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

// The status icon: a git-branch glyph inside a broken ring, drawn as vectors at any size. The ring's
// colour carries the state, the glyph's colour the appearance. Class members only.
class TrellingStyleKit {
public:
    TrellingStyleKit() = delete;

    using ResizingBehavior = ::ResizingBehavior;

    // The drawing is designed on this canvas, origin at the lower left, y upwards.
    static constexpr QRectF canvas() { return QRectF(0, 0, 20, 20); }

    // Created once, on first use from any thread, and kept for the life of the process.
    static const QColor& orange();
    static const QColor& red();
    static const QColor& green();
    static const QColor& statusUnavailble();
    static const QColor& statusNotGit(); // the only translucent one

    // Draws into `painter` (nothing when it is null); `frame` is in the painter's coordinates. A valid,
    // opaque `backing` is laid under the glyph, its node holes included, and a little beyond its
    // outline, so the glyph stays visible on a panel of its own colour; by default there is none.
    static void drawIcona(QPainter* painter, const QRectF& frame = canvas(),
                          ResizingBehavior resizing = ResizingBehavior::aspectFit,
                          const QColor& symbol = Qt::black, const QColor& circle = green(),
                          const QColor& backing = QColor());

    // The backing that sets a glyph of colour `symbol` off from a panel of the same lightness.
    static QColor backingFor(const QColor& symbol);

    // An icon that draws itself, with the backing for `symbol`, at whatever size and pixel ratio it is
    // asked for; nominally 20 x 20. The colours are those given here.
    static QIcon imageOfIcona(const QColor& symbol = Qt::black, const QColor& circle = green());

    // The two shapes on the design canvas, each to be filled under the even-odd rule: the glyph with
    // the holes of its three nodes, and the ring in three segments.
    static QPainterPath glyphPath();
    static QPainterPath ringPath();

    // Whether the dark appearance is in effect. `interfaceStyle` is the user's own "AppleInterfaceStyle"
    // value: only exactly "Light" means light, any other value ("Dark", but also "light") means dark.
    // Without a value of the user's the desktop's colour scheme decides; with neither, light.
    static bool isDark(const std::optional<QString>& interfaceStyle, std::optional<bool> desktopPrefersDark);
};
