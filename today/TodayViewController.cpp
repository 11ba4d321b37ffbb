/*
 * Lays out, from top to bottom, a not-running label, one TodayRepoViewController per item, and a
 * stretch. widgetPerformUpdate checks whether an instance runs and rereads TodayData. It rebuilds
 * the rows through setContents only when the items' signature differs from m_latest. A row click
 * reaches didTapItem, which skips the placeholder and builds a URL from the title. didTapItem asks
 * the workspace to open that URL, and if the workspace cannot, hands the URL to the running
 * instance on the worker. contentsChanged is emitted whenever the rows or the label's visibility
 * change.
 */
#include "today/TodayViewController.h"

#include "platform/Log.h"
#include "platform/Services.h"
#include "platform/WorkRunner.h"
#include "platform/Workspace.h"
#include "platform/instance/InstanceChannel.h"
#include "shared/TodayData.h"
#include "today/TodayRepoViewController.h"

#include <QLabel>
#include <QVBoxLayout>

TodayViewController::TodayViewController(const Services& services, QWidget* parent)
    : QWidget(parent), m_runner(*services.worker), m_workspace(*services.workspace),
      m_list(new QVBoxLayout(this)), m_notRunning(new QLabel(notRunningText, this)) {
    // The proposed margins are ignored, so an empty value is passed.
    m_list->setContentsMargins(widgetMarginInsets({}));
    m_list->setSpacing(0);
    m_notRunning->setContentsMargins(8, 0, 8, 6);
    m_notRunning->setEnabled(false); // the palette's muted text: a remark, not a row
    m_notRunning->hide();
    m_list->addWidget(m_notRunning);
    // Rows stay at the top when the window is taller than the list.
    m_list->addStretch(1);
}

TodayViewController::UpdateResult TodayViewController::widgetPerformUpdate() {
    // A lock probe on the runtime directory: no connection, nothing started.
    const bool running = InstanceChannel::isRunning();
    // True when the label must flip: it is hidden while nothing runs, or shown while an instance
    // runs.
    const bool lineChanged = m_notRunning->isHidden() != running;
    if (lineChanged)
        m_notRunning->setHidden(running);
    const QList<TodayItem> items = TodayData::getItems();
    QString signature;
    for (const TodayItem& item : items)
        signature += QLatin1Char('-') + item.toJSON();
    if (signature == m_latest) {
        // The items are unchanged; only a flip of the label counts as new data, and it is
        // announced so the window can resize.
        if (!lineChanged)
            return UpdateResult::noData;
        emit contentsChanged();
        return UpdateResult::newData;
    }
    m_showsPlaceholder = items.isEmpty();
    // With no published items, the single placeholder row is shown.
    setContents(m_showsPlaceholder ? QList<TodayItem>{placeholderItem()} : items);
    m_latest = signature;
    return UpdateResult::newData;
}

QMargins TodayViewController::widgetMarginInsets(const QMargins&) {
    return QMargins(0, 12, 0, 12);
}

TodayRepoViewController* TodayViewController::widgetListViewControllerForRow(int row) {
    auto* controller = new TodayRepoViewController(this);
    controller->setDelegate(this);
    // For a row outside contents(), the row gets no item, so it shows nothing and ignores clicks.
    if (row >= 0 && row < m_contents.size())
        controller->setItem(m_contents.at(row));
    return controller;
}

QList<TodayRepoViewController*> TodayViewController::rows() const {
    QList<TodayRepoViewController*> rows;
    // The label and the stretch are not rows: the stretch has no widget, and qobject_cast gives
    // null for both.
    for (int i = 0; i < m_list->count(); ++i)
        if (auto* row = qobject_cast<TodayRepoViewController*>(m_list->itemAt(i)->widget()))
            rows.append(row);
    return rows;
}

TodayItem TodayViewController::placeholderItem() {
    TodayItem item;
    item.title = placeholderTitle;
    return item;
}

QUrl TodayViewController::urlFor(const TodayItem& item) {
    // The title is one percent-encoded path segment, so "my repo" gives the prefix followed by
    // "my%20repo"; StrictMode makes any malformed result invalid.
    return QUrl(urlPrefix + QString::fromLatin1(QUrl::toPercentEncoding(item.title)), QUrl::StrictMode);
}

void TodayViewController::didTapItem(const TodayItem& item) {
    // The placeholder stands for no repository.
    if (m_showsPlaceholder && item == placeholderItem())
        return;
    const QUrl url = urlFor(item);
    if (!url.isValid())
        return;
    if (m_workspace.openUrl(url)) {
        Log::line(QStringLiteral("NSW ok"));
        return;
    }
    // FullyEncoded keeps the percent escapes, so the instance receives the same segment.
    handToInstance(url.toString(QUrl::FullyEncoded));
}

void TodayViewController::handToInstance(const QString& url) {
    InstanceRequest request;
    request.command = InstanceRequest::Command::url;
    request.arguments = {url};
    // The application answers once it has taken the URL; waiting for that stays off the main thread.
    m_runner.run<bool>(this, std::function<bool()>([request] {
                           const auto reply = InstanceChannel::send(request);
                           // Counts as handed over only when a reply came back with exit code 0.
                           return reply && reply->exitCode == 0;
                       }),
                       std::function<void(bool)>([](bool handed) {
                           Log::line(QStringLiteral("ftto: ") +
                                     (handed ? QStringLiteral("true") : QStringLiteral("false")));
                       }));
}

void TodayViewController::setContents(QList<TodayItem> contents) {
    for (TodayRepoViewController* row : rows()) {
        // The row is taken out of the layout and hidden now, and deleted later, after the current
        // event has been handled.
        m_list->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    m_contents = std::move(contents);
    for (int i = 0; i < m_contents.size(); ++i) {
        TodayRepoViewController* row = widgetListViewControllerForRow(i);
        // The insert goes at i + 1 because index 0 is the not-running label; the stretch stays
        // last.
        m_list->insertWidget(i + 1, row); // below the not-running line
        // Shown now rather than on the layout's later turn, so the list's size hint counts it at once.
        row->show();
    }
    emit contentsChanged();
}
