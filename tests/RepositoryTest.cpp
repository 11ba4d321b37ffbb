/*
 * Tests a Repository that watches one directory, asks git about it and turns the answers into a
 * status and an age. The fixture wires each Repository to FakeServices: a manual clock whose
 * advance fires due timers, scripted git answers per path, hand-delivered file events and a
 * notification center. A RecordingDelegate and the reminder callback record what the repository
 * reports. Most tests set a tree, make the repository, call check(), then advance the clock or
 * deliver events and compare counts of delegate calls, posts, reminders and log lines. A
 * parameterised table pins the status and age decision, and the last tests move git work onto a
 * thread pool.
 */
#include "app/Repository.h"
#include "app/RepositoryDelegate.h"
#include "platform/Bookmark.h"
#include "platform/NotificationCenter.h"
#include "platform/ThreadPoolWorkRunner.h"
#include "support/LogCapture.h"
#include "support/app/FakeServices.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

// Counts delegate callbacks and keeps the status seen at each one, so a test can assert how many
// reports a step produced and in what state.
class RecordingDelegate : public QObject, public RepositoryDelegate {
public:
    void didUpdateRepository(Repository* repository) override {
        ++calls;
        statuses.push_back(repository->status());
        // thread() is the thread this QObject lives on, the test's main thread; once one call
        // arrives on another thread the flag stays false for the rest of the test.
        onMainThread = onMainThread && QThread::currentThread() == thread();
    }
    int calls = 0;
    std::vector<RepositoryStatus> statuses;
    bool onMainThread = true;
};

// A repository over scripted git answers, virtual time and hand-fed file events; the directory
// itself is real, since existence is asked of the file system.
class RepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // The reminder keeps the status and age as they are when it fires; the ageing test
        // compares these pairs, not the state after the clock moves on.
        m_services.remind = [this](Repository& repository) {
            m_reminded.push_back({repository.status(), repository.age()});
        };
        // Each post of the update notification increments m_posts; tests compare it with delegate
        // calls to show both are sent, and that posts go on when no delegate is left.
        m_center.addObserver(Repository::kUpdateNotification, &m_observer, [this] { ++m_posts; });
    }

    QString path() const { return m_dir.path(); }

    // The bookmark is taken from the real temporary directory; if Bookmark::create gives nothing,
    // empty bytes are passed, which yields a repository with no url, as the first test shows.
    std::unique_ptr<Repository> make(const QString& name = QStringLiteral("api")) {
        auto repository =
            std::make_unique<Repository>(name, Bookmark::create(path()).value_or(QByteArray()), m_services);
        repository->setDelegate(&m_delegate);
        return repository;
    }

    // Trees are freshly changed unless a test says otherwise.
    void setTree(FakeGitAccess::Tree tree) {
        // Example: a default Tree has no lastModified, so it gets the current virtual time and the
        // repository starts fresh; a Tree set 45 minutes back keeps that time.
        if (!tree.lastModified)
            tree.lastModified = m_clock.now();
        m_git.set(path(), tree);
    }

    QTemporaryDir m_dir;
    FakeServices m_fake;
    // These references, and m_services below, read m_fake, so they must stay declared after it to
    // be initialised after it.
    ManualClock& m_clock = m_fake.clock;
    FakeGitAccess& m_git = m_fake.git;
    FakeFileEvents& m_events = m_fake.events;
    NotificationCenter& m_center = m_fake.center;
    QObject m_observer;
    // A copy of the fake's services; SetUp sets its reminder and one test swaps in a thread pool
    // as worker, both before make(), because the Repository is built from this value.
    RepositoryServices m_services = m_fake.services();
    RecordingDelegate m_delegate;
    LogCapture m_log;
    int m_posts = 0;
    std::vector<std::pair<RepositoryStatus, RepositoryAge>> m_reminded;
};

TEST_F(RepositoryTest, ConstructionFromEmptyBytesHasNoUrlAndSaysInvalidDataOnce) {
    Repository repository(QStringLiteral("api"), QByteArray(), m_services);
    EXPECT_FALSE(repository.url().has_value());
    EXPECT_EQ(repository.status(), RepositoryStatus::ok);
    EXPECT_EQ(repository.age(), RepositoryAge::fresh);
    // With no url the last modification falls back to the moment of construction; the manual clock
    // has not moved, so that equals now().
    EXPECT_EQ(repository.lastModified(), m_clock.now());
    EXPECT_EQ(m_log.count(QStringLiteral("invalid data")), 1);

    // Never watched, never evaluated: a check keeps the status and only logs.
    repository.check();
    EXPECT_EQ(repository.status(), RepositoryStatus::ok);
    EXPECT_FALSE(repository.watching());
    EXPECT_EQ(m_posts, 0);
    // The check's log line reads "> name is status and age", here with the untouched ok status and
    // the fresh age.
    EXPECT_TRUE(m_log.lines().contains(QStringLiteral("> api is ok and fresh")));
}

TEST_F(RepositoryTest, ConstructionScansLastModificationAndBranch) {
    FakeGitAccess::Tree tree;
    // 45 minutes back lies in the old band (31 to 120 whole minutes, see AgeLimits).
    tree.lastModified = m_clock.now().addSecs(qint64{-45} * 60);
    tree.branch = QStringLiteral("feature");
    setTree(tree);
    auto repository = make();
    ASSERT_TRUE(repository->url().has_value());
    EXPECT_EQ(*repository->url(), path());
    EXPECT_EQ(repository->lastModified(), *tree.lastModified);
    EXPECT_EQ(repository->age(), RepositoryAge::old);
    EXPECT_EQ(repository->branch(), QStringLiteral("feature"));
    EXPECT_EQ(repository->status(), RepositoryStatus::ok);
    // Construction alone reads git but neither starts watching nor posts.
    EXPECT_FALSE(repository->watching());
    EXPECT_EQ(m_posts, 0);
}

TEST_F(RepositoryTest, ConstructionOfANonRepositoryKeepsTheMomentOfConstruction) {
    // m_git holds no tree for this path, so git cannot open it; the url still exists because the
    // directory is real, while branch stays empty and lastModified falls back to now.
    auto repository = make(); // the fake does not open unknown paths
    EXPECT_TRUE(repository->url().has_value());
    EXPECT_EQ(repository->lastModified(), m_clock.now());
    EXPECT_FALSE(repository->branch().has_value());
    repository->check();
    EXPECT_EQ(repository->status(), RepositoryStatus::notGit);
}

// One row of the decision table: what the fake git answers, how many minutes ago the tree last
// changed, and the status and age check() must reach.
struct DecisionCase {
    bool committed;
    bool pushed;
    int minutesSinceChange;
    RepositoryStatus status;
    RepositoryAge age;
};

class RepositoryDecisionTest : public RepositoryTest, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(RepositoryDecisionTest, CheckDecidesStatusAndAge) {
    const DecisionCase c = GetParam();
    FakeGitAccess::Tree tree;
    tree.committed = c.committed;
    tree.pushed = c.pushed;
    setTree(tree);
    auto repository = make();
    // The first check starts watching and decides from construction time; event(false) is then
    // called and lastModified is back-dated, so the second check decides by the row's minutes
    // alone.
    repository->check(); // starts watching; status from the construction time
    repository->event(false);
    repository->setLastModified(m_clock.now().addSecs(qint64{-60} * c.minutesSinceChange));
    repository->check();
    EXPECT_EQ(repository->status(), c.status);
    EXPECT_EQ(repository->age(), c.age);
    // Only an ok status leaves the old and antique timers off; every other status in the table
    // keeps both pending.
    const bool safe = c.status == RepositoryStatus::ok;
    EXPECT_EQ(repository->isTimerOldPending(), !safe);
    EXPECT_EQ(repository->isTimerAntiquePending(), !safe);
    EXPECT_TRUE(m_log.lines().contains(
        QStringLiteral("> api is %1 and %2").arg(toString(c.status), toString(c.age))));
}

// Example rows: committed but unpushed at 45 minutes gives toPush and old; any uncommitted or
// unpushed tree at 10 minutes is still working; committed and pushed is ok and fresh even at 500
// minutes.
INSTANTIATE_TEST_SUITE_P(
    Table, RepositoryDecisionTest,
    ::testing::Values(DecisionCase{false, false, 10, RepositoryStatus::working, RepositoryAge::fresh},
                      DecisionCase{false, false, 45, RepositoryStatus::toCommit, RepositoryAge::old},
                      DecisionCase{false, true, 200, RepositoryStatus::toCommit, RepositoryAge::antique},
                      DecisionCase{true, false, 10, RepositoryStatus::working, RepositoryAge::fresh},
                      DecisionCase{true, false, 45, RepositoryStatus::toPush, RepositoryAge::old},
                      DecisionCase{true, false, 121, RepositoryStatus::toPush, RepositoryAge::antique},
                      DecisionCase{true, true, 10, RepositoryStatus::ok, RepositoryAge::fresh},
                      DecisionCase{true, true, 500, RepositoryStatus::ok, RepositoryAge::fresh}));

TEST_F(RepositoryTest, CheckReportsTwiceAndOnceMoreWhenTheStatusChanged) {
    setTree({});
    auto repository = make();
    // Even with the status unchanged, one check gives two delegate calls and two posts.
    repository->check(); // ok -> ok, starts watching
    EXPECT_EQ(m_delegate.calls, 2);
    EXPECT_EQ(m_posts, 2);

    FakeGitAccess::Tree dirty;
    dirty.committed = false;
    setTree(dirty);
    // The change from ok to working adds three more, two for the check and one for the new status,
    // taking both counts from 2 to 5.
    repository->check(); // ok -> working
    EXPECT_EQ(m_delegate.calls, 5);
    EXPECT_EQ(m_posts, 5);
    EXPECT_EQ(repository->status(), RepositoryStatus::working);
}

// A repository whose git calls are stuck shows as an error saying so, without taking the failure
// answers for facts (not a repository, nothing committed); the next check that is answered clears it.
TEST_F(RepositoryTest, ARepositoryNotAnsweringIsAnErrorUntilAnsweredAgain) {
    // Every answer the stuck fake gives looks like a failure; the test shows they are not read as
    // notGit or toCommit but as an error with the reason "not answering".
    FakeGitAccess::Tree stuck;
    stuck.opens = false;
    stuck.committed = false;
    stuck.branch = std::nullopt;
    stuck.answering = false;
    setTree(stuck);
    auto repository = make();
    repository->check();
    EXPECT_EQ(repository->status(), RepositoryStatus::error);
    EXPECT_EQ(repository->errorReason(), QStringLiteral("not answering"));
    EXPECT_TRUE(m_log.lines().contains(QStringLiteral("api: git is not answering")));

    // An empty Tree answers normally, and the next check clears both the error status and its
    // reason.
    setTree({});
    repository->check();
    EXPECT_EQ(repository->status(), RepositoryStatus::ok);
    EXPECT_EQ(repository->errorReason(), std::nullopt);
}

TEST_F(RepositoryTest, WatchStartFailuresAreReportedOnceAndRetriedAtEveryCheck) {
    // Missing directory, then a plain file at the path (no directory either), then a repository there.
    const QString missing = path() + QStringLiteral("/later");
    // The bookmark is made while the directory exists and the directory is then removed, so the
    // repository starts out bookmarked to a missing path.
    QDir().mkdir(missing);
    const QByteArray bookmark = Bookmark::create(missing).value();
    QDir().rmdir(missing);
    Repository repository(QStringLiteral("later"), bookmark, m_services);
    repository.setDelegate(&m_delegate);

    repository.check();
    EXPECT_EQ(repository.status(), RepositoryStatus::unavailable);
    // The failed start reports once and the move from ok to unavailable once more; a second
    // failure below adds no new status.
    EXPECT_EQ(m_delegate.calls, 2); // the failed start, then the changed status
    EXPECT_FALSE(repository.watching());

    // A plain file now sits at the path: something exists there, but not a directory, so watching
    // still fails.
    QFile file(missing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    repository.check();
    EXPECT_EQ(repository.status(), RepositoryStatus::unavailable);
    EXPECT_FALSE(repository.watching());

    QFile::remove(missing);
    QDir().mkdir(missing);
    FakeGitAccess::Tree tree;
    tree.committed = false;
    m_git.set(missing, tree);
    repository.check();
    EXPECT_TRUE(repository.watching());
    EXPECT_TRUE(m_events.isWatched(missing));
    // The watch is expected to ask for a latency of 5000 ms, coalescing file events over five
    // seconds.
    EXPECT_EQ(m_events.lastLatency(), 5000ms);
    EXPECT_EQ(repository.status(), RepositoryStatus::working);
}

TEST_F(RepositoryTest, ChangeMarksFreshRestartsAgeingAndRechecksFiveSecondsLater) {
    setTree({});
    auto repository = make();
    repository->check();
    // Counting restarts here so that only the reports caused by the delivered change are seen.
    m_delegate.calls = 0;
    // Ten virtual minutes pass so that lastModified visibly jumps to the time of the change.
    m_clock.advance(10min);

    ASSERT_TRUE(m_events.deliver(path(), {path() + QStringLiteral("/src/main.cpp")}));
    EXPECT_EQ(m_log.count(QStringLiteral("change in api")), 1);
    EXPECT_EQ(repository->lastModified(), m_clock.now());
    EXPECT_EQ(repository->age(), RepositoryAge::fresh);
    // The change itself makes one delegate call, before any re-check runs.
    EXPECT_EQ(m_delegate.calls, 1);
    EXPECT_TRUE(repository->isTimerPending());
    EXPECT_TRUE(repository->isTimerOldPending());
    EXPECT_TRUE(repository->isTimerAntiquePending());

    FakeGitAccess::Tree dirty;
    dirty.committed = false;
    setTree(dirty);
    m_log.clear();
    // The re-check fires exactly five seconds after the change: at 4999 ms nothing is logged, one
    // more millisecond logs "Checking api..." and picks up the dirty tree.
    m_clock.advance(4999ms);
    EXPECT_TRUE(m_log.lines().isEmpty());
    m_clock.advance(1ms);
    EXPECT_EQ(m_log.lines().first(), QStringLiteral("Checking api..."));
    EXPECT_EQ(repository->status(), RepositoryStatus::working);
}

TEST_F(RepositoryTest, EditingAToCommitTreeSchedulesNoRecheckUnlessGitMetadataChanged) {
    FakeGitAccess::Tree dirty;
    dirty.committed = false;
    setTree(dirty);
    auto repository = make();
    // One hour back puts the uncommitted tree at toCommit and old, per the table.
    repository->setLastModified(m_clock.now().addSecs(-3600));
    repository->check();
    ASSERT_EQ(repository->status(), RepositoryStatus::toCommit);

    m_events.deliver(path(), {path() + QStringLiteral("/README")});
    EXPECT_EQ(repository->age(), RepositoryAge::fresh);
    // While toCommit, an edit of a plain file restarts ageing but schedules no re-check.
    EXPECT_FALSE(repository->isTimerPending());
    EXPECT_TRUE(repository->isTimerOldPending());
    m_clock.advance(1min);
    EXPECT_EQ(repository->status(), RepositoryStatus::toCommit);

    // A commit touches .git, so a re-check follows even while toCommit.
    m_events.deliver(path(), {path() + QStringLiteral("/.git/index"), path() + QStringLiteral("/README")});
    EXPECT_TRUE(repository->isTimerPending());
    setTree({});
    m_clock.advance(5s);
    // The re-check finds the tree committed and pushed, so the status becomes ok and both ageing
    // timers are cancelled.
    EXPECT_EQ(repository->status(), RepositoryStatus::ok);
    EXPECT_FALSE(repository->isTimerOldPending());
    EXPECT_FALSE(repository->isTimerAntiquePending());
}

TEST_F(RepositoryTest, AgeingTimersRecheckAndOfferToTheReminderAtThirtyMinutesAndTwoHours) {
    FakeGitAccess::Tree dirty;
    dirty.committed = false;
    setTree(dirty);
    auto repository = make();
    repository->check();
    m_events.deliver(path(), {path() + QStringLiteral("/a.txt")});
    // The re-check five seconds after the change finds the tree working.
    m_clock.advance(5s);
    ASSERT_EQ(repository->status(), RepositoryStatus::working);

    const int before = m_delegate.calls;
    // 5 s plus 30 min minus 5 s puts the clock exactly 30 minutes after the change, when the first
    // ageing timer fires.
    m_clock.advance(30min - 5s);
    ASSERT_EQ(m_reminded.size(), 1u);
    // Thirty whole minutes is still fresh: the reminder gets a working, fresh tree.
    EXPECT_EQ(m_reminded[0], std::make_pair(RepositoryStatus::working, RepositoryAge::fresh));
    // The ageing action re-checks (two reports) and adds one report of its own.
    EXPECT_EQ(m_delegate.calls - before, 3); // two from the check, one from the ageing action

    // Another 90 minutes gives two hours since the change; the tree is now old, so the same
    // uncommitted tree reads toCommit and not working.
    m_clock.advance(90min);
    ASSERT_EQ(m_reminded.size(), 2u);
    EXPECT_EQ(m_reminded[1], std::make_pair(RepositoryStatus::toCommit, RepositoryAge::old));
    EXPECT_FALSE(repository->isTimerOldPending());
    EXPECT_FALSE(repository->isTimerAntiquePending());
    m_clock.advance(24h);
    // A day later there is still no third reminder, because both timers are one-shot.
    EXPECT_EQ(m_reminded.size(), 2u); // one-shot: nothing more until the next change
}

TEST_F(RepositoryTest, AgeLimits) {
    setTree({});
    auto repository = make();
    const std::vector<std::pair<int, RepositoryAge>> cases = {
        {-5, RepositoryAge::fresh}, {0, RepositoryAge::fresh}, {30, RepositoryAge::fresh},
        {31, RepositoryAge::old},   {120, RepositoryAge::old}, {121, RepositoryAge::antique},
    };
    // Minutes count back from now; -5 puts the change in the future, which still counts as fresh.
    for (const auto& [minutes, age] : cases) {
        repository->setLastModified(m_clock.now().addSecs(qint64{-60} * minutes));
        EXPECT_EQ(repository->computeAge(), age) << minutes;
    }
    // Whole minutes: 30 minutes and 59 seconds is still 30.
    repository->setLastModified(m_clock.now().addSecs(-(30 * 60 + 59)));
    EXPECT_EQ(repository->computeAge(), RepositoryAge::fresh);
}

TEST_F(RepositoryTest, SnoozeUntilTomorrowMorningAndForAnHour) {
    auto repository = make();
    // Late evening, afternoon and the very start of the 10th all snooze to 8:00 on the 11th, so
    // even midnight skips that morning.
    for (const QTime& time : {QTime(23, 30), QTime(15, 0), QTime(0, 0)}) {
        m_clock.setNow(QDateTime(QDate(2026, 3, 10), time));
        repository->sleepTomorrow();
        EXPECT_EQ(repository->sleep(), QDateTime(QDate(2026, 3, 11), QTime(8, 0)))
            << time.toString().toStdString();
    }
    m_clock.setNow(QDateTime(QDate(2026, 3, 10), QTime(9, 15)));
    // From 9:15, then 20 minutes later at 9:35: the second call gives 10:35, one hour from the
    // moment of the call rather than an hour added to the earlier 10:15.
    repository->sleepOneHour();
    m_clock.advance(20min);
    repository->sleepOneHour();
    EXPECT_EQ(repository->sleep(), QDateTime(QDate(2026, 3, 10), QTime(10, 35)));
}

TEST_F(RepositoryTest, AGoneDelegateIsNotCalledAndAGoneRepositoryFiresNothing) {
    setTree({});
    auto repository = make();
    {
        RecordingDelegate shortLived;
        repository->setDelegate(&shortLived);
    }
    // Once the delegate is destroyed, delegate() reads nullptr and the check below calls nothing
    // on it.
    EXPECT_EQ(repository->delegate(), nullptr);
    repository->check();
    // With no delegate the check still posts its two notifications.
    EXPECT_EQ(m_posts, 2);

    // The delivered change schedules a re-check and ageing timers; destroying the repository must
    // stop the watch and keep all of them from firing during the next three hours.
    m_events.deliver(path(), {path() + QStringLiteral("/x")});
    repository.reset();
    EXPECT_FALSE(m_events.isWatched(path()));
    const int posts = m_posts;
    m_clock.advance(3h);
    EXPECT_EQ(m_posts, posts);
    EXPECT_TRUE(m_reminded.empty());
}

TEST_F(RepositoryTest, GitWorkRunsOnAWorkerAndFindingsAreAppliedOnTheMainThread) {
    ThreadPoolWorkRunner pool(2);
    // The pool must be set before make(), since the repository takes its worker from the services
    // it is built with.
    m_services.worker = &pool;
    FakeGitAccess::Tree dirty;
    dirty.committed = false;
    setTree(dirty);
    auto repository = make();
    // Construction may ask git on the main thread; the check below must add no main-thread
    // queries.
    const int constructionQueries = m_git.mainThreadQueries();
    QSignalSpy finished(repository.get(), &Repository::checkFinished);

    repository->check();
    // The findings come back through the event loop, so right after check() the status is still
    // the constructed ok.
    EXPECT_EQ(repository->status(), RepositoryStatus::ok); // nothing is applied before the main loop turns
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(repository->status(), RepositoryStatus::working);
    EXPECT_TRUE(repository->watching());
    EXPECT_EQ(m_git.mainThreadQueries(), constructionQueries);
    EXPECT_TRUE(m_delegate.onMainThread);
    // Three calls: two from the check plus one for the move from ok to working.
    EXPECT_EQ(m_delegate.calls, 3);

    // A repository dropped while its check runs is left alone by the findings.
    repository->check();
    repository.reset();
    pool.waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_delegate.calls, 3);
}

TEST_F(RepositoryTest, MainThreadEntryPointStopsADebugBuildWhenCalledFromAnotherThread) {
#ifdef QT_NO_DEBUG
    GTEST_SKIP() << "release builds compile the check out";
#else
    // The threadsafe style re-runs the test binary in the child, which death tests need once other
    // threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto repository = make();
    // The death message must name check, the reason and a path ending in app/Repository.cpp.
    EXPECT_DEATH(std::thread([&repository] { repository->check(); }).join(),
                 "in check: \"called off the main thread\", file .*app/Repository\\.cpp");
#endif
}

} // namespace
