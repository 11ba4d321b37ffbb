#pragma once

#include "shared/TodayItem.h"
#include "today/TodayRepoDelegate.h"

#include <QList>
#include <QMargins>
#include <QUrl>
#include <QWidget>

class QLabel;
class QVBoxLayout;
class TodayRepoViewController;
class WorkRunner;
class Workspace;
struct Services;

// The list of repositories that need attention, as the application last published them, one row
// each, or a single row saying that all is safe. A click on a row opens that repository in the
// application.
class TodayViewController : public QWidget, public TodayRepoDelegate {
    Q_OBJECT
public:
    // What a refresh found; it never fails, so failed is never reported.
    enum class UpdateResult { newData = 0, noData = 1, failed = 2 };

    static inline const QString placeholderTitle = QStringLiteral("All repositories are safe");
    static inline const QString urlPrefix = QStringLiteral("trelling://openClient/");
    // Shown above the rows while no Trelling runs: the list is then what it last published, and a
    // click starts it.
    static inline const QString notRunningText = QStringLiteral("Trelling is not running.");

    // The workspace opens the rows' URLs; the worker carries the hand-over to a running application,
    // which waits on its answer.
    explicit TodayViewController(const Services& services, QWidget* parent = nullptr);

    // Reads the published items again and rebuilds the rows when they differ from what is shown, and
    // looks whether Trelling runs. Never fails: at worst the placeholder row is shown.
    UpdateResult widgetPerformUpdate();

    // The list's margins, whatever is proposed: 12 above and below, none at the sides.
    static QMargins widgetMarginInsets(const QMargins& proposed);

    // A new row for the item at `row` of contents(), reporting its clicks here.
    TodayRepoViewController* widgetListViewControllerForRow(int row);

    // What the rows show: the published items in their order, or the placeholder item alone.
    const QList<TodayItem>& contents() const { return m_contents; }
    QList<TodayRepoViewController*> rows() const;
    // The signature of what is shown: "-" and the text form of each item, in order; "-" before the
    // first refresh.
    const QString& latest() const { return m_latest; }
    // The line above the rows saying that no Trelling runs; hidden while one does.
    const QLabel* notRunningLine() const { return m_notRunning; }

    static TodayItem placeholderItem();
    // The URL that opens `item` in the application: the fixed prefix and the title as one path
    // segment, percent-encoded so that any name makes a valid URL.
    static QUrl urlFor(const TodayItem& item);

    // Opens the item's repository: through the desktop's handler for the URL scheme, or, when that
    // cannot be started, by handing the URL to the running application directly.
    void didTapItem(const TodayItem& item) override;

signals:
    // The rows were rebuilt.
    void contentsChanged();

private:
    void setContents(QList<TodayItem> contents);
    void handToInstance(const QString& url);

    WorkRunner& m_runner;
    Workspace& m_workspace;
    QVBoxLayout* m_list;
    QLabel* m_notRunning;
    QList<TodayItem> m_contents;
    bool m_showsPlaceholder = false;
    QString m_latest = QStringLiteral("-");
};
