/*
 * Turns raw integers into behaviours and places a drawing. apply() takes per-axis scales from the
 * size ratio, makes them equal or sets them to 1 according to the behaviour, then centres the
 * scaled rectangle in the target.
 */
#include "shared/ResizingBehavior.h"

#include <algorithm>
#include <cmath>

std::optional<ResizingBehavior> ResizingBehavior::fromRaw(int raw) {
    if (raw < aspectFit || raw > center)
        return std::nullopt;
    return ResizingBehavior(static_cast<Value>(raw));
}

QRectF ResizingBehavior::apply(const QRectF& rect, const QRectF& target) const {
    if (rect == target || target == QRectF())
        return rect;

    // Take rect 100x50 and target 200x200: scaleX is 2 and scaleY is 4. aspectFit uses 2, giving
    // 200x100 placed 50 from the top; aspectFill uses 4, giving 400x200 placed at -100 on the
    // left.
    qreal scaleX = std::abs(target.width() / rect.width());
    qreal scaleY = std::abs(target.height() / rect.height());
    switch (m_value) {
    case aspectFit:
        scaleX = scaleY = std::min(scaleX, scaleY);
        break;
    case aspectFill:
        scaleX = scaleY = std::max(scaleX, scaleY);
        break;
    case stretch:
        break;
    case center:
        scaleX = scaleY = 1.0;
        break;
    }

    // Measured on the standardised rectangles, so a negative width or height places the same way.
    const QRectF from = rect.normalized();
    const QRectF into = target.normalized();
    const qreal width = from.width() * scaleX;
    const qreal height = from.height() * scaleY;
    // Centring splits the leftover space evenly, and a negative leftover means the drawing
    // overflows equally on both sides.
    return QRectF(into.left() + (into.width() - width) * 0.5, into.top() + (into.height() - height) * 0.5,
                  width, height);
}
