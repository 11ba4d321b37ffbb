#pragma once

#include <QColor>
#include <QIconEngine>

// Draws the status icon's vectors at whatever size and pixel ratio a QIcon is asked for, so nothing is
// rasterised in advance and a tray gets a sharp picture at its own size.
class StatusIconEngine : public QIconEngine {
public:
    StatusIconEngine(const QColor& symbol, const QColor& circle);

    const QColor& symbol() const { return m_symbol; }
    const QColor& circle() const { return m_circle; }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QString key() const override;
    QIconEngine* clone() const override;

private:
    QColor m_symbol;
    QColor m_circle;
};
