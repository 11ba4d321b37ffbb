#include "app/about/TransparentScrollView.h"

#include "app/about/TransparentScroller.h"

#include <QEvent>
#include <QScrollBar>

TransparentScrollView::TransparentScrollView(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBar(new TransparentScroller(Qt::Vertical, this));
    setHorizontalScrollBar(new TransparentScroller(Qt::Horizontal, this));
    // The base class lays its parts out again whenever the scroll range changes, not only on resize:
    // following the content's own geometry catches every layout.
    viewport()->installEventFilter(this);
}

void TransparentScrollView::tile() {
    if (viewport()->geometry() != rect())
        viewport()->setGeometry(rect());
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()})
        if (bar->parentWidget() && bar->parentWidget() != this)
            bar->parentWidget()->raise(); // the bar's container
}

bool TransparentScrollView::eventFilter(QObject* watched, QEvent* event) {
    const bool result = QScrollArea::eventFilter(watched, event);
    if (watched == viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        tile();
    return result;
}

void TransparentScrollView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    tile();
}
