#include "shared/StatusIconEngine.h"

#include "shared/TrellingStyleKit.h"

#include <QPainter>
#include <QPixmap>

StatusIconEngine::StatusIconEngine(const QColor& symbol, const QColor& circle)
    : m_symbol(symbol), m_circle(circle) {}

void StatusIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) {
    if (!painter)
        return;
    painter->save();
    // A disabled menu entry shows its icon faded, as themed icons are.
    if (mode == QIcon::Disabled)
        painter->setOpacity(painter->opacity() * 0.4);
    TrellingStyleKit::drawIcona(painter, rect, TrellingStyleKit::ResizingBehavior::aspectFit, m_symbol,
                                m_circle, TrellingStyleKit::backingFor(m_symbol));
    painter->restore();
}

QPixmap StatusIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    return scaledPixmap(size, mode, state, 1.0);
}

// QIcon asks with the size already in device pixels and sets the pixel ratio on what comes back.
QPixmap StatusIconEngine::scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(), size), mode, state);
    return pixmap;
}

// The sizes a tray commonly wants. Qt's StatusNotifierItem sends one picture per listed size, so every
// size a panel is likely to use gets its own sharp rendering instead of a scaled one.
QList<QSize> StatusIconEngine::availableSizes(QIcon::Mode, QIcon::State) {
    return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48)};
}

QString StatusIconEngine::key() const {
    return QStringLiteral("TrellingStatusIcon");
}

QIconEngine* StatusIconEngine::clone() const {
    return new StatusIconEngine(m_symbol, m_circle);
}
