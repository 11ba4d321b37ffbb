/*
 * Draws a scroll bar as a translucent rounded knob, with no background, track or arrows, so the
 * content under a floating bar stays visible.
 */
#include "app/about/TransparentScroller.h"

#include <QPainter>
#include <QStyleOptionSlider>

TransparentScroller::TransparentScroller(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

QRect TransparentScroller::knobRect() const {
    // Equal minimum and maximum leave nothing to scroll, and the empty rect makes paintEvent()
    // draw nothing.
    if (minimum() == maximum())
        return {};
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
}

void TransparentScroller::paintEvent(QPaintEvent*) {
    // The knob is inset by 2 pixels on each side, and a radius of half the short side makes a
    // pill: a 12×80 knob becomes 8×76 with radius 4.
    const QRect knob = knobRect().adjusted(2, 2, -2, -2);
    if (knob.isEmpty())
        return;
    // The style would draw the track and arrows as well; the knob alone is drawn here.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = palette().color(QPalette::WindowText);
    colour.setAlphaF(isSliderDown() ? 0.55 : 0.35);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const qreal radius = qMin(knob.width(), knob.height()) / 2.0;
    painter.drawRoundedRect(QRectF(knob), radius, radius);
}
