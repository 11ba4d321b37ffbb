#include "today/TodayWindow.h"

#include "platform/Clock.h"
#include "platform/FileEvents.h"
#include "platform/Services.h"
#include "platform/UserDefaults.h"
#include "shared/StatusImages.h"
#include "shared/TodayData.h"
#include "today/TodayViewController.h"

#include <QFileInfo>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

constexpr int narrowest = 300;
// Beyond this share of the screen's height the list scrolls instead of growing.
constexpr double maximumHeightShare = 0.6;

} // namespace

TodayWindow::TodayWindow(const Services& services, QWidget* parent)
    : QWidget(parent), m_fileEvents(*services.fileEvents), m_clock(*services.clock),
      m_scroll(new QScrollArea(this)), m_controller(new TodayViewController(services)) {
    setWindowTitle(QStringLiteral("Trelling"));
    setWindowIcon(
        QIcon::fromTheme(QStringLiteral("trelling"), StatusImages::forStatus(RepositoryStatus::ok, false)));

    // The list is drawn on the base colour, like any list, which keeps the black glyphs legible.
    m_controller->setBackgroundRole(QPalette::Base);
    m_controller->setAutoFillBackground(true);
    m_scroll->setWidget(m_controller);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);

    connect(m_controller, &TodayViewController::contentsChanged, this, &TodayWindow::fitToContents);
}

TodayWindow::~TodayWindow() = default;

void TodayWindow::start() {
    refresh();
    if (UserDefaults* suite = TodayData::getUd()) {
        m_watchedDirectory = QFileInfo(suite->filePath()).absolutePath();
        // A batch also names the writer's temporary files and the other settings file beside the
        // suite; a refresh is cheap and the list is only rebuilt when the items differ, so every batch
        // refreshes.
        m_monitor = m_fileEvents.watch(
            m_watchedDirectory, watchLatency, [this](const QStringList&) { refresh(); }, nullptr);
    }
    scheduleRefresh();
}

QSize TodayWindow::sizeHint() const {
    const QSize content = m_controller->sizeHint();
    const int cap = int(screen()->availableGeometry().height() * maximumHeightShare);
    const int width =
        std::max(narrowest, content.width() + m_scroll->verticalScrollBar()->sizeHint().width());
    return {width, std::min(content.height(), cap)};
}

void TodayWindow::refresh() {
    m_controller->widgetPerformUpdate();
}

void TodayWindow::scheduleRefresh() {
    m_periodic = m_clock.singleShot(refreshInterval, [this] {
        refresh();
        scheduleRefresh();
    });
}

void TodayWindow::fitToContents() {
    // The window follows the length of the list; its width stays the user's.
    resize(isVisible() ? width() : sizeHint().width(), sizeHint().height());
}
