#include "app/UI/RepositoryMenuItem.h"

#include "app/OpenCommand.h"
#include "app/OpenInFinderCommand.h"
#include "app/OpenInTerminalCommand.h"
#include "app/Repository.h"
#include "platform/Clock.h"
#include "platform/OneShotTimer.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "shared/StatusImages.h"

#include <QApplication>
#include <QLocale>
#include <QMenu>

namespace {

const char* const kTagProperty = "tag";

// Menus take '&' as the mark of a keyboard mnemonic; a name shows as it is written.
QString menuText(QString text) {
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString title(const Repository& repo) {
    return menuText(repo.name() + QStringLiteral(" [") + repo.branch().value_or(QString()) +
                    QStringLiteral("]"));
}

// The client's name as the desktop calls it, without a bundle suffix left in a file name.
QString clientName(QString fileName) {
    return fileName.remove(QStringLiteral(".app")).remove(QStringLiteral(".desktop"));
}

QAction* addInert(QMenu* menu, const QString& text) {
    QAction* entry = menu->addAction(text);
    entry->setEnabled(false);
    return entry;
}

void connectAction(QAction* entry, QObject* target, const char* action) {
    if (target && action)
        QObject::connect(entry, SIGNAL(triggered(bool)), target, action);
}

// The locale's long time without its zone field, which leaves hours, minutes and seconds as the locale
// writes them: "h:mm:ss AP" for en_US, "HH:mm:ss" for de_DE.
QString mediumTimeFormat(const QLocale& locale) {
    const QString longFormat = locale.timeFormat(QLocale::LongFormat);
    QString format;
    bool quoted = false;
    for (const QChar c : longFormat) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (quoted || c != QLatin1Char('t'))
            format += c;
    }
    format.remove(QStringLiteral("()"));
    return format.simplified();
}

// The largest count n, at most `estimate`, for which stepping n units from `from` does not pass `to`.
template <typename Step>
qint64 wholeUnits(const QDateTime& from, const QDateTime& to, qint64 estimate, Step step) {
    qint64 n = estimate;
    while (n > 0 && step(from, n) > to)
        --n;
    return std::max<qint64>(n, 0);
}

} // namespace

RepositoryMenuItem::RepositoryMenuItem(const std::shared_ptr<Repository>& repo, QObject* target,
                                       const char* action, const char* deleteAction, QObject* parent)
    : QAction(parent), m_repo(repo), m_clock(repo->services().clock) {
    Q_ASSERT(m_clock);
    connectAction(this, target, action);
    // The newest entry is the one to keep current; the entries of earlier builds are on their way out.
    repo->setDelegate(this);
    setTag(this, kTag);
    setRepresentedObject(this, repo->name());
    // The submenu's entries are made when it first opens: a thousand closed submenus would otherwise
    // hold eight thousand actions.
    m_submenu = std::make_unique<QMenu>();
    setMenu(m_submenu.get());
    m_target = target;
    m_action = action;
    m_deleteAction = deleteAction;
    updateMenu(*repo);
    connect(m_submenu.get(), &QMenu::aboutToShow, this, [this] {
        filledSubmenu();
        submenuShown();
    });
    connect(m_submenu.get(), &QMenu::aboutToHide, this, [this] { m_timer.reset(); });
}

QMenu* RepositoryMenuItem::filledSubmenu() {
    if (!m_filled) {
        if (const std::shared_ptr<Repository> repo = m_repo.lock()) {
            m_filled = true;
            buildSubmenu(*repo);
            showDates(repo->lastModified(), true);
        }
    }
    return m_submenu.get();
}

RepositoryMenuItem::~RepositoryMenuItem() {
    // Detach before the menu goes, so neither side is left pointing at the other.
    setMenu(static_cast<QMenu*>(nullptr));
}

void RepositoryMenuItem::buildSubmenu(const Repository& repo) {
    QMenu* menu = m_submenu.get();
    QObject* target = m_target;
    const char* action = m_action;
    const char* deleteAction = m_deleteAction;
    if (repo.status() == RepositoryStatus::notGit) {
        addInert(menu, QStringLiteral("Not a valid repository"));
    } else {
        // Until a client is chosen the entry offers to choose one: the open action asks for it.
        const Services& services = repo.services();
        const auto client = OpenCommand::client(*services.defaults);
        QAction* open =
            menu->addAction(client ? QStringLiteral("Open in ") +
                                         menuText(clientName(services.workspace->applicationName(*client))) +
                                         QStringLiteral("...")
                                   : QStringLiteral("Choose Git Client..."));
        setRepresentedObject(open, repo.name());
        connectAction(open, target, action);
        connect(menu->addAction(QStringLiteral("Open in Finder...")), &QAction::triggered, this,
                &RepositoryMenuItem::didOpenInFinder);
        connect(menu->addAction(QStringLiteral("Open in Terminal...")), &QAction::triggered, this,
                &RepositoryMenuItem::didOpenInTerminal);
        addInert(menu, QStringLiteral("Last modified:"));
        m_dateItem = addInert(menu, QString());
        m_agoItem = addInert(menu, QString());
    }
    menu->addSeparator();
    QAction* remove = menu->addAction(QStringLiteral("Remove reference"));
    setRepresentedObject(remove, repo.name());
    connectAction(remove, target, deleteAction);
}

void RepositoryMenuItem::didUpdateRepository(Repository* repository) {
    if (repository)
        updateMenu(*repository);
}

void RepositoryMenuItem::updateMenu(const Repository& repo) {
    showImage(repo.status());
    setText(title(repo));
    showDates(repo.lastModified(), false);
}

void RepositoryMenuItem::showDates(const QDateTime& modified, bool timeMoved) {
    // Reports come several times per check; the texts only change with the date, or with the time the
    // timer moves on.
    if (!timeMoved && m_datesShow == modified)
        return;
    m_datesShow = modified;
    if (m_agoItem)
        m_agoItem->setText(agoText(modified, m_clock->now()));
    if (m_dateItem)
        m_dateItem->setText(dateText(modified));
}

void RepositoryMenuItem::refreshImage() {
    if (const std::shared_ptr<Repository> repo = m_repo.lock())
        showImage(repo->status());
}

void RepositoryMenuItem::showImage(RepositoryStatus status) {
    const auto* menu = qobject_cast<const QWidget*>(parent());
    const bool dark = StatusImages::isDark(menu ? menu->palette() : QApplication::palette());
    const std::pair<RepositoryStatus, bool> shows{status, dark};
    if (m_imageShows == shows)
        return;
    m_imageShows = shows;
    setIcon(StatusImages::forStatus(status, dark));
}

void RepositoryMenuItem::scheduleTimer() {
    m_timer = m_clock->singleShot(kRefreshInterval, [this] { onTimer(); });
}

void RepositoryMenuItem::onTimer() {
    const std::shared_ptr<Repository> repo = m_repo.lock();
    if (!repo) {
        // The repository was removed: the refreshing ends here.
        m_timer.reset();
        return;
    }
    updateMenu(*repo);
    showDates(repo->lastModified(), true);
    scheduleTimer();
}

void RepositoryMenuItem::submenuShown() {
    if (m_stopped)
        return;
    onTimer();
}

void RepositoryMenuItem::stopTimer() {
    m_stopped = true;
    m_timer.reset();
}

void RepositoryMenuItem::didOpenInFinder() {
    if (const std::shared_ptr<Repository> repo = m_repo.lock())
        OpenInFinderCommand(repo->services()).run(*repo);
}

void RepositoryMenuItem::didOpenInTerminal() {
    if (const std::shared_ptr<Repository> repo = m_repo.lock())
        OpenInTerminalCommand(repo->services()).run(*repo);
}

QString RepositoryMenuItem::agoText(const QDateTime& fromDate, const QDateTime& toDate) {
    const QDateTime from = fromDate.toLocalTime();
    const QDateTime to = toDate.toLocalTime();
    if (!from.isValid() || !to.isValid() || from >= to)
        return QStringLiteral("less than a minute ago");

    // Years, months and days are counted on the local calendar (a day across a daylight-saving change
    // is still one day); hours and minutes are elapsed time.
    const QDate fromDay = from.date();
    const QDate toDay = to.date();
    const qint64 yearEstimate = toDay.year() - fromDay.year();
    const qint64 years =
        wholeUnits(from, to, yearEstimate, [](const QDateTime& d, qint64 n) { return d.addYears(int(n)); });
    if (years >= 1)
        return QString::number(years) + QStringLiteral(" year ago");
    const qint64 monthEstimate = yearEstimate * 12 + toDay.month() - fromDay.month();
    const qint64 months =
        wholeUnits(from, to, monthEstimate, [](const QDateTime& d, qint64 n) { return d.addMonths(int(n)); });
    if (months >= 1)
        return QString::number(months) + QStringLiteral(" months ago");
    const qint64 days = wholeUnits(from, to, fromDay.daysTo(toDay),
                                   [](const QDateTime& d, qint64 n) { return d.addDays(n); });
    if (days >= 7)
        return QString::number(days / 7) + QStringLiteral(" weeks ago");
    if (days >= 1)
        return QString::number(days) + QStringLiteral(" days ago");
    const qint64 seconds = from.secsTo(to);
    if (seconds >= 3600)
        return QString::number(seconds / 3600) + QStringLiteral(" hours ago");
    if (seconds >= 60)
        return QString::number(seconds / 60) + QStringLiteral(" minutes ago");
    return QStringLiteral("less than a minute ago");
}

QString RepositoryMenuItem::dateText(const QDateTime& date) {
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(local.time(), mediumTimeFormat(locale));
}

int RepositoryMenuItem::tag(const QObject* entry) {
    return entry ? entry->property(kTagProperty).toInt() : 0;
}

void RepositoryMenuItem::setTag(QAction* entry, int tag) {
    entry->setProperty(kTagProperty, tag);
}

std::optional<QString> RepositoryMenuItem::representedObject(const QObject* sender) {
    const auto* entry = qobject_cast<const QAction*>(sender);
    if (!entry || entry->data().typeId() != QMetaType::QString)
        return std::nullopt;
    return entry->data().toString();
}

void RepositoryMenuItem::setRepresentedObject(QAction* entry, const QString& name) {
    entry->setData(name);
}
