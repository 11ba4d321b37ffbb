#include "shared/StatusIconEngine.h"

#include "shared/TrellingStyleKit.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QThread>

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
// Pictures are kept in Qt's pixmap cache by colours, size and mode, so the icons of one status and
// appearance are drawn once whichever QIcon asks (the cache is only for the GUI thread).
QPixmap StatusIconEngine::scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal) {
    const QCoreApplication* app = QCoreApplication::instance();
    const bool cached = app && QThread::currentThread() == app->thread();
    const QString cacheKey = QStringLiteral("trelling-status:%1:%2:%3x%4:%5")
                                 .arg(m_symbol.rgba())
                                 .arg(m_circle.rgba())
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(int(mode));
    QPixmap pixmap;
    if (cached && QPixmapCache::find(cacheKey, &pixmap))
        return pixmap;
    pixmap = QPixmap(size);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
    }
    if (cached)
        QPixmapCache::insert(cacheKey, pixmap);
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
