#include "today/TodayRepoViewController.h"

#include "shared/StatusImages.h"
#include "today/TodayRepoDelegate.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QUrl>

TodayRepoViewController::TodayRepoViewController(QWidget* parent)
    : QWidget(parent), m_titolo(new QLabel(this)), m_imgStatus(new QLabel(this)),
      m_icnMore(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 6, 6);
    layout->setSpacing(8);
    m_imgStatus->setFixedSize(iconSize, iconSize);
    layout->addWidget(m_imgStatus);
    // Plain text, so a repository name holding markup characters is shown literally.
    m_titolo->setTextFormat(Qt::PlainText);
    layout->addWidget(m_titolo, 1);

    // m_icnMore was created as a QToolButton, so the cast gives back that type for its button-only
    // setters.
    auto* more = static_cast<QToolButton*>(m_icnMore);
    more->setArrowType(Qt::RightArrow);
    more->setAutoRaise(true);
    more->setFocusPolicy(Qt::NoFocus);
    more->setAccessibleName(tr("Open"));
    more->hide();
    layout->addWidget(more);
    // The marker is only a hint that the row opens something; pressing it does what the row does.
    connect(more, &QToolButton::clicked, this, &TodayRepoViewController::didTap);

    // Hover events make the widget repaint when the pointer enters or leaves, so the highlight in
    // paintEvent follows the pointer.
    setAttribute(Qt::WA_Hover);
}

void TodayRepoViewController::setItem(const TodayItem& item) {
    m_item = item;
    m_titolo->setText(item.title);
    m_icnMore->setVisible(!item.path.isEmpty());
    // The rows sit on a light surface, so they always take the black glyph.
    m_imgStatus->setPixmap(
        StatusImages::forStatus(item.status, false).pixmap(QSize(iconSize, iconSize), devicePixelRatioF()));
    // When the path is a file: URL, the tooltip shows it as a local path; any other path is shown
    // as it stands.
    const QUrl directory(item.path);
    setToolTip(directory.isLocalFile() ? directory.toLocalFile() : item.path);
    setCursor(item.path.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // Tab focus is granted only once an item exists, so the keyboard can reach rows that can act.
    setFocusPolicy(Qt::TabFocus);
}

void TodayRepoViewController::setDelegate(TodayRepoDelegate* delegate) {
    m_delegate = delegate;
    // The delegate is also tracked as a QObject in a QPointer, which becomes null when that object
    // is destroyed; a null delegate leaves both null.
    m_delegateObject = dynamic_cast<QObject*>(delegate);
    Q_ASSERT_X(!delegate || m_delegateObject, "TodayRepoViewController", "the delegate must be a QObject");
}

TodayRepoDelegate* TodayRepoViewController::delegate() const {
    // Once the delegate's QObject has been destroyed, the stale raw pointer is no longer handed
    // out.
    return m_delegateObject ? m_delegate : nullptr;
}

void TodayRepoViewController::didTap() {
    // Does nothing before setItem or without a live delegate.
    if (m_item && delegate())
        delegate()->didTapItem(*m_item);
}

void TodayRepoViewController::mousePressEvent(QMouseEvent* event) {
    // Only a left press arms a click; any other button disarms it.
    m_pressed = event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void TodayRepoViewController::mouseReleaseEvent(QMouseEvent* event) {
    // A click is a press and a release on the row; dragging off it cancels, as with a button.
    const bool click =
        m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    // Disarmed before didTap, so one press never yields two clicks.
    m_pressed = false;
    QWidget::mouseReleaseEvent(event);
    if (click)
        didTap();
}

void TodayRepoViewController::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        didTap();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TodayRepoViewController::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // No highlight before setItem, or while the row is neither hovered nor focused.
    if (!m_item || (!underMouse() && !hasFocus()))
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor highlight = palette().color(QPalette::Highlight);
    // Hover draws stronger (alpha 40) than keyboard focus alone (alpha 25).
    highlight.setAlpha(underMouse() ? 40 : 25);
    painter.setPen(Qt::NoPen);
    painter.setBrush(highlight);
    // The rectangle is inset by 2 px at the sides and 1 px at the top and bottom, with 6 px
    // corners.
    painter.drawRoundedRect(QRectF(rect()).adjusted(2, 1, -2, -1), 6, 6);
}
