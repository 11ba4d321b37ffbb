#pragma once

#include <QScrollArea>

// A scroll area whose content fills its whole bounds: the scroll bars (TransparentScrollers) float
// over the content instead of taking room beside it.
class TransparentScrollView : public QScrollArea {
    Q_OBJECT
public:
    explicit TransparentScrollView(QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // After the base class has laid out its parts: the content over all of it, the scroll bars on top.
    void tile();
};
