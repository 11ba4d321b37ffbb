/*
 * Draws a base icon with a short text in a red rounded badge at its lower right, at whatever size
 * is asked for. icon() hands back the base unchanged when the badge is empty. pixmap() and
 * scaledPixmap() both render through paint() onto a transparent pixmap, and clone() copies the
 * base icon and the text.
 */
#include "platform/desktop/BadgeIconEngine.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

BadgeIconEngine::BadgeIconEngine(QIcon base, QString badge)
    : m_base(std::move(base)), m_badge(std::move(badge)) {}

QIcon BadgeIconEngine::icon(const QIcon& base, const QString& badge) {
    if (badge.isEmpty())
        return base;
    return QIcon(new BadgeIconEngine(base, badge));
}

void BadgeIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) {
    m_base.paint(painter, rect, Qt::AlignCenter, mode, state);
    if (m_badge.isEmpty())
        return;
    // The badge covers the lower right of the glyph; more than two digits show as "99+" would be too
    // wide for a 16-pixel tray, so they are cut to "99".
    const QString text = m_badge.size() > 2 ? QStringLiteral("99") : m_badge;
    // For a 16-pixel-high rect and two characters, side is 9.92 and width 13.39, so the badge
    // spans x 2.61 to 16 and y 6.08 to 16, with a 7-pixel bold font and a 1-pixel outline.
    const qreal side = rect.height() * (text.size() > 1 ? 0.62 : 0.56);
    const qreal width = text.size() > 1 ? side * 1.35 : side;
    // QRect::right() is the last pixel column, so right()+1 puts the badge flush with the far
    // edge.
    const QRectF badge(rect.right() + 1 - width, rect.bottom() + 1 - side, width, side);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(QColor(255, 255, 255), std::max(1.0, side / 10)));
    painter->setBrush(QColor(0xd0, 0x2b, 0x2b));
    painter->drawRoundedRect(badge, side / 2, side / 2);
    QFont font = painter->font();
    font.setBold(true);
    font.setPixelSize(std::max(6, int(side * 0.78)));
    painter->setFont(font);
    painter->setPen(Qt::white);
    painter->drawText(badge, Qt::AlignCenter, text);
    painter->restore();
}

QPixmap BadgeIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    return scaledPixmap(size, mode, state, 1.0);
}

QPixmap BadgeIconEngine::scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) {
    QPixmap pixmap(size * scale);
    pixmap.fill(Qt::transparent);
    {
        // The painter is scoped so that it finishes with the pixmap before the device pixel ratio
        // is set and the pixmap is returned.
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size * scale), mode, state);
    }
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

QList<QSize> BadgeIconEngine::availableSizes(QIcon::Mode mode, QIcon::State state) {
    return m_base.availableSizes(mode, state);
}

QIconEngine* BadgeIconEngine::clone() const {
    return new BadgeIconEngine(m_base, m_badge);
}

QString BadgeIconEngine::key() const {
    return QStringLiteral("trelling-badge");
}
