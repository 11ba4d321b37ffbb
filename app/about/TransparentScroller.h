#pragma once

#include <QScrollBar>

// A scroll bar that draws its knob and nothing else, so it can float over the text it scrolls.
class TransparentScroller : public QScrollBar {
    Q_OBJECT
public:
    explicit TransparentScroller(Qt::Orientation orientation, QWidget* parent = nullptr);

    // Where the knob is drawn, in the scroller's coordinates; empty when there is nothing to scroll.
    QRect knobRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
