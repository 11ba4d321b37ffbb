#pragma once

#include "shared/TodayItem.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QLabel;
class TodayRepoDelegate;

// One row of the list: the status icon, the repository's name and, when the item has a directory,
// a marker saying the row leads somewhere. A click anywhere on the row goes to the delegate.
class TodayRepoViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr int iconSize = 20;

    explicit TodayRepoViewController(QWidget* parent = nullptr);

    // Fills the row from `item`. Until then the row shows nothing and ignores clicks.
    void setItem(const TodayItem& item);
    const std::optional<TodayItem>& item() const { return m_item; }

    // Held weakly: `delegate` must be a QObject.
    void setDelegate(TodayRepoDelegate* delegate);
    TodayRepoDelegate* delegate() const;

    QLabel* titolo() const { return m_titolo; }
    QLabel* imgStatus() const { return m_imgStatus; }
    QAbstractButton* icnMore() const { return m_icnMore; }

public slots:
    void didTap();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_titolo;
    std::optional<TodayItem> m_item;
    QPointer<QObject> m_delegateObject;
    TodayRepoDelegate* m_delegate = nullptr;
    QLabel* m_imgStatus;
    QAbstractButton* m_icnMore;
    bool m_pressed = false;
};
