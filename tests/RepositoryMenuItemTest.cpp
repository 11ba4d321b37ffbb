/*
 * Tests the menu entry for one repository: its title, icon and tag, the submenu it fills on first
 * use, the actions that reach a recording target or workspace, and its date and relative-time
 * texts. A scripted registry supplies the repositories, fake git, file events and a manual clock,
 * so each test moves time and tree state by hand and reads the submenu back as lines. The agoText
 * and dateText cases at the end call the static formatters directly with fixed dates and locales.
 */
#include "app/UI/RepositoryMenuItem.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "shared/StatusImages.h"
#include "support/LogCapture.h"
#include "support/RecordingWorkspace.h"
#include "support/app/RecordingTarget.h"
#include "support/app/ScriptedRegistry.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMenu>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using S = RepositoryStatus;

// The submenu as lines (filled as if it opened once): "(title)" for an entry shown disabled, "---" for
// the separator.
QStringList submenu(RepositoryMenuItem& entry) {
    // Each action becomes one line: a separator as "---", an enabled entry by its text, a disabled
    // one wrapped in parentheses, so one list comparison checks both the labels and their enabled
    // state.
    QStringList lines;
    for (QAction* sub : entry.filledSubmenu()->actions())
        lines << (sub->isSeparator() ? QStringLiteral("---")
                  : sub->isEnabled() ? sub->text()
                                     : QStringLiteral("(") + sub->text() + QStringLiteral(")"));
    return lines;
}

// Returns the first submenu action whose text matches exactly, or nullptr; callers trigger the
// result without checking it, so every title they pass must be one the submenu holds.
QAction* submenuEntry(RepositoryMenuItem& entry, const QString& title) {
    for (QAction* sub : entry.filledSubmenu()->actions())
        if (sub->text() == title)
            return sub;
    return nullptr;
}

// Entries of scripted repositories on virtual time (10 March 2026, 10:00 local), in the en_US locale,
// with a workspace that records what it is asked to open.
class RepositoryMenuItemTest : public ::testing::Test {
protected:
    // The expected date and relative texts are written for en_US; TearDown puts the system locale
    // back so later tests see their usual default.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    // The entry gets the recording target and two slot signatures; the tests read m_target.opened
    // and m_target.removed to see which of the two each action reached.
    std::unique_ptr<RepositoryMenuItem> entry(const std::shared_ptr<Repository>& repo) {
        return std::make_unique<RepositoryMenuItem>(repo, &m_target, SLOT(didPressRepo()),
                                                    SLOT(didPressEliminaRepo()));
    }

    void setClient(const std::optional<QString>& client) {
        // An empty QVariant leaves the setting without a client, which the noClient case below
        // shows as "Choose Git Client...".
        m_repos.fake().defaults.set(QStringLiteral("gitApp2"), client ? QVariant(*client) : QVariant());
    }

    LogCapture m_log;
    ScriptedRegistry m_repos;
    RecordingTarget m_target;
    // A reference into the registry's fake services, so it records every open request any entry
    // makes.
    RecordingWorkspace& m_workspace = m_repos.fake().workspace;
};

TEST_F(RepositoryMenuItemTest, EntryShowsNameBranchAndStatus) {
    auto item = entry(m_repos.add(QStringLiteral("api"), S::toCommit));
    // The title is the name followed by the branch in brackets.
    EXPECT_EQ(item->text(), QStringLiteral("api [main]"));
    EXPECT_EQ(RepositoryMenuItem::tag(item.get()), RepositoryMenuItem::kTag);
    EXPECT_EQ(RepositoryMenuItem::representedObject(item.get()), QStringLiteral("api"));
    // The icon is compared pixel by pixel with the status image for the same status, both rendered
    // at 20x20.
    EXPECT_EQ(item->icon().pixmap(20, 20).toImage(),
              StatusImages::forStatus(S::toCommit, m_repos.services()).pixmap(20, 20).toImage());

    // A repository without a branch still shows the brackets, left empty, and an ampersand is
    // doubled so the menu shows it literally instead of taking it as a mnemonic.
    EXPECT_EQ(entry(m_repos.add(QStringLiteral("bare"), S::ok, std::nullopt))->text(),
              QStringLiteral("bare []"));
    EXPECT_EQ(entry(m_repos.add(QStringLiteral("R&D"), S::ok))->text(), QStringLiteral("R&&D [main]"));
}

TEST_F(RepositoryMenuItemTest, SubmenuOffersTheClientWhenOneIsChosen) {
    // The expected lines show the scripted registry dating the toCommit and ok repositories 45
    // minutes before the clock and the working one at the clock itself; the bundle case drops the
    // .app suffix and the desktop-entry case the .desktop suffix in the open label, and a notGit
    // repository gets only the disabled notice, the separator and the removal.
    const struct {
        const char* name;
        std::optional<QString> client;
        S status;
        QStringList lines;
    } cases[] = {
        {"noClient",
         std::nullopt,
         S::toCommit,
         {"Choose Git Client...", "Open in Finder...", "Open in Terminal...", "(Last modified:)",
          "(3/10/26 9:15:00 AM)", "(45 minutes ago)", "---", "Remove reference"}},
        {"bundle",
         QStringLiteral("Branchwork.app"),
         S::working,
         {"Open in Branchwork...", "Open in Finder...", "Open in Terminal...", "(Last modified:)",
          "(3/10/26 10:00:00 AM)", "(less than a minute ago)", "---", "Remove reference"}},
        {"desktopEntry",
         QStringLiteral("org.gnome.gitg.desktop"),
         S::ok,
         {"Open in org.gnome.gitg...", "Open in Finder...", "Open in Terminal...", "(Last modified:)",
          "(3/10/26 9:15:00 AM)", "(45 minutes ago)", "---", "Remove reference"}},
        {"notGit",
         QStringLiteral("Branchwork.app"),
         S::notGit,
         {"(Not a valid repository)", "---", "Remove reference"}},
    };
    // The client is set before each repository is added and its entry built, and SCOPED_TRACE
    // labels any failure with the case name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setClient(c.client);
        auto item = entry(m_repos.add(QString::fromLatin1(c.name), c.status));
        EXPECT_EQ(submenu(*item), c.lines);
    }
}

TEST_F(RepositoryMenuItemTest, ActionsReachTheTargetWithTheName) {
    setClient(QStringLiteral("Branchwork.app"));
    auto repo = m_repos.add(QStringLiteral("api"), S::toPush);
    auto item = entry(repo);

    // Triggering the entry itself and the client entry both land in the open slot, and the remove
    // entry in the remove slot, each carrying the repository's name.
    item->trigger();
    submenuEntry(*item, QStringLiteral("Open in Branchwork..."))->trigger();
    submenuEntry(*item, QStringLiteral("Remove reference"))->trigger();
    EXPECT_EQ(m_target.opened, QStringList({"api", "api"}));
    // Without a client, choosing one goes through the same open action, which asks first.
    setClient(std::nullopt);
    // A new entry over the same repository is built and triggered within one full expression, so
    // the temporary it returns lives until the trigger has run.
    submenuEntry(*entry(repo), QStringLiteral("Choose Git Client..."))->trigger();
    EXPECT_EQ(m_target.opened, QStringList({"api", "api", "api"}));
    EXPECT_EQ(m_target.removed, QStringList({"api"}));

    // Finder and Terminal go to the workspace with the repository's path and the application name,
    // not to the target.
    submenuEntry(*item, QStringLiteral("Open in Finder..."))->trigger();
    submenuEntry(*item, QStringLiteral("Open in Terminal..."))->trigger();
    const QString path = m_repos.path(QStringLiteral("api"));
    EXPECT_EQ(m_workspace.opened(),
              QList<RecordingWorkspace::Opened>({{path, "Finder"}, {path, "Terminal"}}));

    // With the repository gone, its own actions do nothing.
    repo.reset();
    // Dropping the test's shared_ptr and deleting the name from the registry releases the
    // repository, since the entry keeps only a weak hold on it; its later calls then find nothing
    // and the workspace count stays at two.
    m_repos.registry().deleteWithName(QStringLiteral("api"));
    item->didOpenInFinder();
    item->didOpenInTerminal();
    EXPECT_EQ(m_workspace.opened().size(), 2);
}

TEST_F(RepositoryMenuItemTest, RepresentedObjectIsReadOnlyFromEntriesCarryingAName) {
    QAction number;
    number.setData(3);
    QObject notAnEntry;
    EXPECT_EQ(RepositoryMenuItem::representedObject(&number), std::nullopt);
    EXPECT_EQ(RepositoryMenuItem::representedObject(&notAnEntry), std::nullopt);
    EXPECT_EQ(RepositoryMenuItem::representedObject(nullptr), std::nullopt);
    EXPECT_EQ(RepositoryMenuItem::tag(&number), 0);
}

TEST_F(RepositoryMenuItemTest, EntryFollowsItsRepositoryUntilANewerEntryTakesOver) {
    auto repo = m_repos.add(QStringLiteral("api"), S::toCommit);
    auto item = entry(repo);
    // Index 5 is the relative-time line and index 4 the date line, per the no-client layout.
    ASSERT_EQ(submenu(*item).at(5), QStringLiteral("(45 minutes ago)"));

    // A change in the tree reports at once.
    const QString path = m_repos.path(QStringLiteral("api"));
    // A delivered file event under the path moves the last-modified time to the clock's 10:00, and
    // the next fill shows it without any check.
    ASSERT_TRUE(m_repos.events().deliver(path, {path + QStringLiteral("/main.c")}));
    EXPECT_EQ(submenu(*item).at(4), QStringLiteral("(3/10/26 10:00:00 AM)"));
    EXPECT_EQ(submenu(*item).at(5), QStringLiteral("(less than a minute ago)"));

    // So does a check that finds another branch.
    FakeGitAccess::Tree tree = m_repos.git().tree(path);
    tree.branch = QStringLiteral("dev");
    m_repos.git().set(path, tree);
    repo->check();
    EXPECT_EQ(item->text(), QStringLiteral("api [dev]"));

    // A second entry over the same repository takes over the updates: after the next check only
    // the newer one shows main, while the first keeps dev.
    auto newer = entry(repo);
    tree.branch = QStringLiteral("main");
    m_repos.git().set(path, tree);
    repo->check();
    EXPECT_EQ(newer->text(), QStringLiteral("api [main]"));
    EXPECT_EQ(item->text(), QStringLiteral("api [dev]"));
}

TEST_F(RepositoryMenuItemTest, RelativeTimeRefreshesEveryThirtySecondsWhileOpenUntilTheRepositoryIsGone) {
    // Held weakly so the test can see the registry's deletion release the repository.
    std::weak_ptr<Repository> repo = m_repos.add(QStringLiteral("api"), S::working);
    auto item = entry(repo.lock());
    // Nothing is made in the submenu before it opens.
    EXPECT_TRUE(item->menu()->actions().isEmpty());
    const auto ago = [&] {
        return submenu(*item).at(5);
    };
    ManualClock& clock = m_repos.manualClock();
    EXPECT_EQ(ago(), QStringLiteral("(less than a minute ago)"));
    // Closed, the entry runs no timer and its texts wait.
    EXPECT_EQ(clock.pendingTimers(), 0);
    // The clock is now 60 s past the modification time, but a closed entry keeps the text it had.
    clock.advance(60s);
    EXPECT_EQ(ago(), QStringLiteral("(less than a minute ago)"));
    // Opening brings them up to date, then the timer moves them on until it closes.
    emit item->menu()->aboutToShow();
    // Opening recomputes: 60 s is one whole minute, and a single 30-second timer is armed.
    EXPECT_EQ(ago(), QStringLiteral("(1 minutes ago)"));
    EXPECT_EQ(clock.pendingTimers(), 1);
    clock.advance(30s);
    // At 90 s the timer has fired but the whole minutes are still one; at 120 s they reach two.
    EXPECT_EQ(ago(), QStringLiteral("(1 minutes ago)"));
    clock.advance(30s);
    EXPECT_EQ(ago(), QStringLiteral("(2 minutes ago)"));
    emit item->menu()->aboutToHide();
    EXPECT_EQ(clock.pendingTimers(), 0);

    emit item->menu()->aboutToShow();
    // Deleting the repository while the submenu is open leaves the timer armed; its next firing
    // finds the repository gone, keeps the last text and does not rearm.
    m_repos.registry().deleteWithName(QStringLiteral("api"));
    ASSERT_TRUE(repo.expired());
    EXPECT_TRUE(item->hasTimer()); // until it next fires
    clock.advance(90s);
    EXPECT_EQ(ago(), QStringLiteral("(2 minutes ago)"));
    EXPECT_FALSE(item->hasTimer());
    EXPECT_EQ(clock.pendingTimers(), 0);
}

// After stopTimer, later aboutToShow signals neither arm a timer nor refresh the texts: five
// minutes on, the relative line still reads "less than a minute ago".
TEST_F(RepositoryMenuItemTest, StoppedEntryRefreshesNoMore) {
    auto item = entry(m_repos.add(QStringLiteral("api"), S::working));
    emit item->menu()->aboutToShow();
    item->stopTimer();
    EXPECT_EQ(m_repos.manualClock().pendingTimers(), 0);
    m_repos.manualClock().advance(5min);
    emit item->menu()->aboutToShow();
    EXPECT_EQ(m_repos.manualClock().pendingTimers(), 0);
    EXPECT_EQ(submenu(*item).at(5), QStringLiteral("(less than a minute ago)"));
}

// The largest unit with a whole count wins, so 13 days is one whole week and 27 days less a second
// stays under four; zero, reversed and invalid dates all fall to "less than a minute ago".
TEST(RepositoryMenuItemAgoText, LargestWholeCalendarUnit) {
    const QDateTime from(QDate(2026, 3, 10), QTime(10, 0));
    const struct {
        QDateTime to;
        const char* text;
    } cases[] = {
        {from.addSecs(59), "less than a minute ago"},
        {from.addSecs(61), "1 minutes ago"},
        {from.addSecs(59 * 60 + 59), "59 minutes ago"},
        {from.addSecs(qint64{3} * 3600), "3 hours ago"},
        {from.addSecs(23 * 3600 + 59 * 60), "23 hours ago"},
        {from.addDays(1), "1 days ago"},
        {from.addDays(6), "6 days ago"},
        {from.addDays(13), "1 weeks ago"},
        {from.addDays(14), "2 weeks ago"},
        {from.addDays(27).addSecs(-1), "3 weeks ago"},
        {from.addMonths(1), "1 months ago"},
        {from.addDays(400), "1 year ago"},
        {from.addYears(2), "2 year ago"},
        {from.addSecs(-3600), "less than a minute ago"}, // reversed dates
        {from, "less than a minute ago"},
        {QDateTime(), "less than a minute ago"},
    };
    // Streaming the target date names the failing case.
    for (const auto& c : cases)
        EXPECT_EQ(RepositoryMenuItem::agoText(from, c.to), QString::fromLatin1(c.text))
            << c.to.toString().toStdString();
}

// Whether a month or a year has passed is decided on calendar dates, not by a fixed number of
// days, so spans of similar length can fall on either side.
TEST(RepositoryMenuItemAgoText, MonthsAndYearsAreCalendarUnits) {
    const struct {
        QDateTime from;
        QDateTime to;
        const char* text;
    } cases[] = {
        // February is four weeks long and still a month.
        {QDateTime(QDate(2026, 2, 1), QTime(0, 0)), QDateTime(QDate(2026, 3, 1), QTime(0, 0)),
         "1 months ago"},
        // 30 days short of the same day next month are weeks.
        {QDateTime(QDate(2026, 1, 15), QTime(0, 0)), QDateTime(QDate(2026, 2, 14), QTime(0, 0)),
         "4 weeks ago"},
        // A minute short of a year.
        {QDateTime(QDate(2025, 3, 10), QTime(10, 0)), QDateTime(QDate(2026, 3, 10), QTime(9, 59)),
         "11 months ago"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RepositoryMenuItem::agoText(c.from, c.to), QString::fromLatin1(c.text)) << c.text;
}

// dateText follows whatever default locale is set, so each case sets it first, and the system
// locale is put back by hand since this test has no fixture.
TEST(RepositoryMenuItemDateText, ShortDateAndMediumTimeOfTheLocale) {
    const QDateTime date(QDate(2026, 3, 10), QTime(14, 5, 9));
    const struct {
        QLocale locale;
        const char* text;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "3/10/26 2:05:09 PM"},
        {QLocale(QLocale::German, QLocale::Germany), "10.03.26 14:05:09"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "10/03/2026 14:05:09"},
    };
    for (const auto& c : cases) {
        QLocale::setDefault(c.locale);
        EXPECT_EQ(RepositoryMenuItem::dateText(date), QString::fromUtf8(c.text))
            << c.locale.name().toStdString();
    }
    QLocale::setDefault(QLocale::system());
}

} // namespace
