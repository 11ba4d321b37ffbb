/*
 * Exercises RepositoriesController over the real store, kept under a scoped XDG home, while
 * FakeServices scripts git, the clock, file events and defaults, and a real thread pool runs the
 * checks. Each test builds directories with directory(), whose git answers are scripted by path,
 * then creates a registry with start(), which waits for repositoriesLoaded. Persistence is tested
 * by letting a registry die at the end of a scope and starting a new one that can only learn from
 * the store. settle() is the sync point: it waits for the check queue to pause, drains the
 * workers, then runs what they posted to the main thread.
 */
#include "app/RepositoriesController.h"
#include "app/db/DataController.h"
#include "platform/Bookmark.h"
#include "platform/NotificationCenter.h"
#include "platform/SerialOperationQueue.h"
#include "platform/ThreadPoolWorkRunner.h"
#include "platform/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/ScopedXdgHome.h"
#include "support/WaitUntil.h"
#include "support/app/FakeServices.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <map>

#include <gtest/gtest.h>

#include <map>

using namespace std::chrono_literals;

namespace {

// A registry over the real store in a private data directory, with scripted git answers for real
// directories, so the check cycle can be driven without repositories of its own.
class RepositoriesControllerTest : public ::testing::Test {
protected:
    // m_services was copied from m_fake.services() when the fixture was built, so the worker must
    // be set here, before any start() hands the services to a registry.
    void SetUp() override {
        // Checks run on real workers, as the check thread hands them over in production.
        m_services.worker = &m_worker;
    }

    // A directory named `name` that git reports in the given state.
    QString directory(const QString& name, FakeGitAccess::Tree tree = {}, const QString& parent = QString()) {
        // cleanPath folds the double slash left by an empty parent: "api" with no parent gives
        // <home>/work/api, while parent "deep/two" gives <home>/work/deep/two/api.
        QString path =
            QDir::cleanPath(m_home.path() + QStringLiteral("/work/") + parent + QLatin1Char('/') + name);
        QDir().mkpath(path);
        // A tree without a date takes the fake clock's current time;
        // OverallStatusIsTheWorstOfOkToPushAndToCommit sets the date itself to tell working (now)
        // from toCommit (an hour ago).
        if (!tree.lastModified)
            tree.lastModified = m_clock.now();
        // The scripted answers are keyed by this exact path string, so a renamed or linked
        // spelling needs its own set().
        m_git.set(path, tree);
        return path;
    }

    // The one-hour default keeps the cycle paused after its first pass for the rest of a test;
    // MainThreadChangesWhileTheCycleRunsContinuously passes 1 ms so it keeps cycling.
    std::unique_ptr<RepositoriesController> start(std::chrono::milliseconds pause = 1h) {
        auto registry = std::make_unique<RepositoriesController>(m_services, pause);
        // The spy is attached only after construction, so this relies on repositoriesLoaded
        // arriving later through the event loop, which wait() turns for up to 10 s.
        QSignalSpy loaded(registry.get(), &RepositoriesController::repositoriesLoaded);
        EXPECT_TRUE(loaded.wait(10000));
        return registry;
    }

    void add(RepositoriesController& registry, const QString& path) {
        // The name is the folder's last component, so two directories both named "api" collide
        // under one key, as SameNameReplacesInTheMapAndTheLastRecordWinsAfterARestart needs.
        registry.addRepositoryWithName(QFileInfo(path).fileName(), Bookmark::create(path).value());
    }

    // Registers `path` as the user adds a directory, and waits for the outcome.
    static RepositoriesController::Registration addDirectory(RepositoriesController& registry,
                                                             const QString& path) {
        std::optional<RepositoriesController::Registration> outcome;
        registry.addDirectory(path,
                              [&outcome](const RepositoriesController::Registration& r) { outcome = r; });
        // waitUntil turns the event loop until the callback has stored an outcome.
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); })) << path.toStdString();
        // On a timeout the default Registration is returned, so the caller's checks still run and
        // report against it.
        return outcome.value_or(RepositoriesController::Registration{});
    }

    // Lets the check thread reach its pause, then runs what it handed to the main thread.
    void settle(RepositoriesController& registry) {
        // Being in a void helper, a failed ASSERT returns only from settle, not from the calling
        // test.
        ASSERT_TRUE(registry.checkQueue().waitUntilPaused(30s));
        m_worker.waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // The counts kept as repositories report and come and go are those of a look at every repository.
    static void expectCountsAsRecounted(const RepositoriesController& registry) {
        // Statuses no repository has are read through operator[] below and count as 0, which is
        // what count() must report for them.
        std::map<RepositoryStatus, int> recounted;
        for (const auto& repository : registry.repos())
            ++recounted[repository->status()];
        for (const RepositoryStatus status :
             {RepositoryStatus::ok, RepositoryStatus::toPush, RepositoryStatus::toCommit,
              RepositoryStatus::working, RepositoryStatus::unavailable, RepositoryStatus::notGit,
              RepositoryStatus::error})
            EXPECT_EQ(registry.count(status), recounted[status]) << toString(status).toStdString();
    }

    ScopedXdgHome m_home;
    FakeServices m_fake;
    ManualClock& m_clock = m_fake.clock;
    FakeGitAccess& m_git = m_fake.git;
    FakeFileEvents& m_events = m_fake.events;
    NotificationCenter& m_center = m_fake.center;
    ThreadPoolWorkRunner m_worker;
    RepositoryServices m_services = m_fake.services();
    LogCapture m_log;
};

// An empty registry still reports ok and, with nothing to check, reaches its pause.
TEST_F(RepositoriesControllerTest, FirstStartCreatesTheStoreAndAnEmptyRegistryThatPauses) {
    auto registry = start();
    EXPECT_TRUE(QFile::exists(DataController::storeLocation()));
    EXPECT_TRUE(registry->repos().isEmpty());
    EXPECT_EQ(registry->overallStatus(), RepositoryStatus::ok);
    EXPECT_TRUE(registry->checkQueue().waitUntilPaused(30s));
}

// Each braced block destroys its registry, so the next start() sees only what the store kept.
TEST_F(RepositoriesControllerTest, RepositoriesSurviveARestartUntilRemoved) {
    const QString api = directory(QStringLiteral("api"));
    const QString web = directory(QStringLiteral("web"));
    {
        auto registry = start();
        add(*registry, api);
        add(*registry, web);
        EXPECT_EQ(registry->repos().size(), 2);
    }
    {
        auto registry = start();
        ASSERT_EQ(registry->repos().size(), 2);
        EXPECT_EQ(*registry->repository(QStringLiteral("api"))->url(), api);
        registry->deleteWithName(QStringLiteral("api"));
        registry->deleteWithName(QStringLiteral("unknown")); // nothing happens
        EXPECT_EQ(registry->repos().keys(), QList<QString>{QStringLiteral("web")});
    }
    auto registry = start();
    EXPECT_EQ(registry->repos().keys(), QList<QString>{QStringLiteral("web")});
}

// Both directories are named "api": the map keeps the second, the store holds both records, and
// after a restart the later record still wins.
TEST_F(RepositoriesControllerTest, SameNameReplacesInTheMapAndTheLastRecordWinsAfterARestart) {
    const QString first = directory(QStringLiteral("api"), {}, QStringLiteral("one"));
    const QString second = directory(QStringLiteral("api"), {}, QStringLiteral("two"));
    {
        auto registry = start();
        add(*registry, first);
        add(*registry, second);
        ASSERT_EQ(registry->repos().size(), 1);
        EXPECT_EQ(*registry->repository(QStringLiteral("api"))->url(), second);
        EXPECT_EQ(registry->dataCtrl()->moc()->fetchAll().records.size(), 2u);
        expectCountsAsRecounted(*registry);
    }
    auto registry = start();
    EXPECT_EQ(*registry->repository(QStringLiteral("api"))->url(), second);
    expectCountsAsRecounted(*registry);
}

// "cafe" plus a combining acute and the precomposed "café" are canonically equivalent; lookup,
// sleep and delete by the composed form all reach the repository added under the decomposed one.
TEST_F(RepositoriesControllerTest, NamesAreOneKeyUnderCanonicalEquivalence) {
    const QString decomposed = QStringLiteral("cafe\u0301");
    const QString path = directory(decomposed);
    auto registry = start();
    add(*registry, path);
    EXPECT_TRUE(registry->repository(QStringLiteral("caf\u00e9")));
    registry->sleepOneHourWithName(QStringLiteral("caf\u00e9"));
    // Sleeping one hour sets the wake time to the fake clock's now plus 3600 s.
    EXPECT_EQ(registry->repository(decomposed)->sleep(), m_clock.now().addSecs(3600));
    registry->deleteWithName(QStringLiteral("caf\u00e9"));
    EXPECT_TRUE(registry->repos().isEmpty());
    EXPECT_TRUE(registry->dataCtrl()->moc()->fetchAll().records.empty());
}

TEST_F(RepositoriesControllerTest, LegacyListIsImportedOnceAndRemoved) {
    const QString api = directory(QStringLiteral("api"));
    const QString web = directory(QStringLiteral("web"));
    // Four entries: two valid bookmarks, bytes that resolve to nothing and a string; only the two
    // bookmarks become records, and one "invalid data" line is logged.
    m_fake.defaults.set(QStringLiteral("dpaths"),
                        QVariantList{Bookmark::create(api).value(), QByteArray("no longer resolves"),
                                     QStringLiteral("a string, not data"), Bookmark::create(web).value()});
    auto registry = start();
    EXPECT_EQ(m_log.count(QStringLiteral("invalid data")), 1);
    EXPECT_EQ(registry->dataCtrl()->moc()->fetchAll().records.size(), 2u);
    EXPECT_EQ(registry->repos().size(), 2);
    // The imported list is removed from the defaults.
    EXPECT_FALSE(m_fake.defaults.object(QStringLiteral("dpaths")).has_value());
}

// Registering a directory keeps every name for one directory: the same directory again is not a
// second repository, and a different directory whose folder name is taken gets a name of its own.
TEST_F(RepositoriesControllerTest, DirectoriesGetDistinctNamesThatSurviveRemovalAndRestart) {
    // Three folders named "api" under one, two and deep/two: the second gets its parent's name in
    // brackets, and the third, whose parent is also "two", gets a further " 2".
    const QString one = directory(QStringLiteral("api"), {}, QStringLiteral("one"));
    const QString two = directory(QStringLiteral("api"), {}, QStringLiteral("two"));
    const QString three = directory(QStringLiteral("api"), {}, QStringLiteral("deep/two"));
    {
        auto registry = start();
        struct Case {
            QString directory;
            QString name;
            bool added;
        };
        const Case cases[] = {
            {one, QStringLiteral("api"), true},
            {two, QStringLiteral("api (two)"), true},
            {three, QStringLiteral("api (two) 2"), true},
            {one + QStringLiteral("/"), QStringLiteral("api"), false},
            {two, QStringLiteral("api (two)"), false},
        };
        for (const Case& c : cases) {
            const auto registration = addDirectory(*registry, c.directory);
            EXPECT_EQ(registration.name, c.name) << c.directory.toStdString();
            EXPECT_EQ(registration.added(), c.added) << c.directory.toStdString();
        }
        EXPECT_EQ(m_log.count(QStringLiteral("Already watching api")), 1);
        EXPECT_EQ(m_log.count(QStringLiteral("Already watching api (two)")), 1);
        EXPECT_EQ(registry->repos().size(), 3);
        EXPECT_EQ(registry->dataCtrl()->moc()->fetchAll().records.size(), 3u);

        // Removing the middle name leaves the others as they were; nothing is renamed to fill the
        // gap.
        registry->deleteWithName(QStringLiteral("api (two)"));
        EXPECT_EQ(*registry->repository(QStringLiteral("api"))->url(), one);
        EXPECT_EQ(*registry->repository(QStringLiteral("api (two) 2"))->url(), three);
    }
    auto registry = start();
    ASSERT_EQ(registry->repos().size(), 2);
    EXPECT_EQ(*registry->repository(QStringLiteral("api"))->url(), one);
    EXPECT_EQ(*registry->repository(QStringLiteral("api (two) 2"))->url(), three);
}

// Adds run on workers and may overlap: one directory under several spellings at once is still one
// repository with one record, names stay distinct, and the main thread neither asks git nor looks at
// a directory for them.
TEST_F(RepositoriesControllerTest, OverlappingAddsOfOneDirectoryMakeOneRecord) {
    const QString one = directory(QStringLiteral("api"), {}, QStringLiteral("one"));
    const QString two = directory(QStringLiteral("api"), {}, QStringLiteral("two"));
    const QString link = m_home.path() + QStringLiteral("/link-to-one");
    // A symlink gives a third spelling of directory one.
    ASSERT_TRUE(QFile::link(one, link));
    FakeGitAccess::Tree stuck;
    // This directory's git never answers, so its add must end as notAnswering rather than hang the
    // others.
    stuck.answering = false;
    const QString hung = directory(QStringLiteral("hung"), stuck);
    auto registry = start();
    settle(*registry);
    // Baseline after the first cycle; later main-thread git queries would mean an add asked git on
    // the main thread.
    const int mainThreadQueries = m_git.mainThreadQueries();

    using Outcome = RepositoriesController::Registration::Outcome;
    const QStringList paths{
        one, link, one + QStringLiteral("/"), two, m_home.path() + QStringLiteral("/missing"), hung};
    std::map<QString, RepositoriesController::Registration> outcomes;
    for (const QString& path : paths)
        registry->addDirectory(path, [&outcomes, path](auto registration) { outcomes[path] = registration; });
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == size_t(paths.size()); }));

    int added = 0;
    for (const QString& same : {one, link, one + QStringLiteral("/")}) {
        EXPECT_EQ(outcomes[same].name, outcomes[one].name) << same.toStdString();
        added += outcomes[same].added() ? 1 : 0;
    }
    // Of the three spellings of one directory exactly one is added, and the other two come back as
    // already, with "Already watching" logged twice.
    EXPECT_EQ(added, 1);
    EXPECT_EQ(outcomes[two].outcome, Outcome::added);
    EXPECT_NE(outcomes[two].name, outcomes[one].name);
    // paths[4] is the missing directory.
    EXPECT_EQ(outcomes[paths[4]].outcome, Outcome::notADirectory);
    EXPECT_EQ(outcomes[hung].outcome, Outcome::notAnswering);
    EXPECT_EQ(m_log.count(QStringLiteral("Already watching ") + outcomes[one].name), 2);
    EXPECT_EQ(registry->repos().size(), 2);
    EXPECT_EQ(registry->dataCtrl()->moc()->fetchAll().records.size(), 2u);
    m_worker.waitForDone();
    EXPECT_EQ(m_git.mainThreadQueries(), mainThreadQueries);

    // Known by its canonical path from then on, also after a restart.
    registry.reset();
    // After a restart the symlinked spelling is still recognised, so the record was stored under
    // the resolved path.
    registry = start();
    EXPECT_EQ(addDirectory(*registry, link).outcome, Outcome::already);
}

// The legacy list stays in the defaults when they cannot be written back; the next start finds it
// again and must not import it twice.
TEST_F(RepositoriesControllerTest, LegacyListLeftInPlaceIsNotImportedAgain) {
    const QString api = directory(QStringLiteral("api"));
    const QVariantList legacy{Bookmark::create(api).value()};
    // The loop counter shadows start(), hence this->start() below.
    for (int start = 0; start < 3; ++start) {
        // The list is put back before each start, as defaults that could not be written back would
        // leave it; it still yields one record, not one per start.
        m_fake.defaults.set(QStringLiteral("dpaths"), legacy);
        auto registry = this->start();
        EXPECT_EQ(registry->dataCtrl()->moc()->fetchAll().records.size(), 1u) << "start " << start;
    }
}

// A directory found renamed is watched there, and the store follows it, so a restart finds it there
// without searching.
TEST_F(RepositoriesControllerTest, StoredRecordFollowsAMovedDirectory) {
    const QString api = directory(QStringLiteral("api"));
    const QString renamed = QFileInfo(api).dir().filePath(QStringLiteral("api-renamed"));
    // The renamed path gets the same scripted tree, so git answers there once the directory is
    // found.
    m_git.set(renamed, m_git.tree(api));
    {
        auto registry = start();
        addDirectory(*registry, api);
        settle(*registry);
        ASSERT_TRUE(QDir().rename(api, renamed));
        QSignalSpy finished(registry->repository(QStringLiteral("api")).get(), &Repository::checkFinished);
        registry->repository(QStringLiteral("api"))->check();
        // count() covers a check that already finished before wait() was called.
        ASSERT_TRUE(finished.count() > 0 || finished.wait(10000));
        EXPECT_EQ(*registry->repository(QStringLiteral("api"))->url(), renamed);
    }
    // A separate DataController opened after the registry is gone reads what actually reached
    // disk.
    DataController store; // owns the fetched records
    const auto records = store.moc()->fetchAll().records;
    ASSERT_EQ(records.size(), 1u);
    const auto resolution = Bookmark::resolve(*records.front()->bookmark());
    ASSERT_TRUE(resolution);
    EXPECT_EQ(resolution->path, renamed);
    EXPECT_FALSE(resolution->stale);
}

// The date a repository was last changed is kept in the store, so a restart that cannot scan its
// directory (gone meanwhile) still shows it. Dates moving by less than a minute are written at quit.
TEST_F(RepositoriesControllerTest, ARestartKeepsTheLastModifiedDateOfAVanishedDirectory) {
    // The directory's scanned date lies three hours before the fake clock's now.
    const QDateTime scanned = m_clock.now().addSecs(-3LL * 3600);
    FakeGitAccess::Tree tree;
    tree.lastModified = scanned;
    const QString api = directory(QStringLiteral("api"), tree);
    // Each call opens the store afresh and yields no value when no record exists.
    const auto storedDate = [] {
        DataController store; // owns the fetched records
        const auto records = store.moc()->fetchAll().records;
        EXPECT_EQ(records.size(), 1u);
        return records.empty() ? std::optional<std::int64_t>() : records.front()->lastModified();
    };
    QDateTime changed;
    {
        auto registry = start();
        add(*registry, api);
        settle(*registry);
        EXPECT_EQ(storedDate(), scanned.toMSecsSinceEpoch());

        m_clock.advance(10min);
        ASSERT_TRUE(m_events.deliver(api, {api + QStringLiteral("/a.txt")}));
        // Ten minutes later, a change moves the date by more than a minute, so it is written at
        // once.
        EXPECT_EQ(storedDate(), m_clock.now().toMSecsSinceEpoch());
        m_clock.advance(20s);
        ASSERT_TRUE(m_events.deliver(api, {api + QStringLiteral("/a.txt")}));
        changed = m_clock.now();
        // Twenty seconds later the next change moves it by under a minute, so the store still
        // holds the previous date, changed minus 20 s.
        EXPECT_EQ(storedDate(), changed.addSecs(-20).toMSecsSinceEpoch()) << "written at once";
        // A check alone writes nothing.
        registry->repository(QStringLiteral("api"))->check();
        settle(*registry);
    }
    // Destroying the registry wrote the pending date.
    EXPECT_EQ(storedDate(), changed.toMSecsSinceEpoch());

    ASSERT_TRUE(QDir(api).removeRecursively());
    // With the directory gone and git unable to open it, nothing can be rescanned; the restart
    // must take the date from the store.
    tree.opens = false; // nothing left for git to open or scan
    m_git.set(api, tree);
    m_clock.advance(1h);
    auto registry = start();
    const auto repository = registry->repository(QStringLiteral("api"));
    ASSERT_TRUE(repository);
    EXPECT_EQ(repository->lastModified(), changed);
    // An hour after the last change the repository counts as old.
    EXPECT_EQ(repository->age(), RepositoryAge::old);
    settle(*registry);
    // The failed check in the cycle leaves the stored date alone.
    EXPECT_EQ(repository->lastModified(), changed);
    EXPECT_EQ(storedDate(), changed.toMSecsSinceEpoch());
}

TEST_F(RepositoriesControllerTest, OverallStatusIsTheWorstOfOkToPushAndToCommit) {
    struct Case {
        std::vector<RepositoryStatus> statuses;
        RepositoryStatus overall;
    };
    const auto s = [](std::initializer_list<RepositoryStatus> list) {
        return std::vector<RepositoryStatus>(list);
    };
    using S = RepositoryStatus;
    const std::vector<Case> cases = {
        {s({}), S::ok},
        {s({S::ok, S::toPush}), S::toPush},
        {s({S::ok, S::toPush, S::toCommit}), S::toCommit},
        {s({S::working, S::notGit, S::unavailable}), S::ok},
        {s({S::working, S::notGit, S::unavailable, S::toPush}), S::toPush},
    };
    for (const Case& c : cases) {
        // A new scoped home per case, so each case's registry starts from an empty store.
        ScopedXdgHome home;
        auto registry = start();
        int n = 0;
        for (const RepositoryStatus status : c.statuses) {
            const QString name = QStringLiteral("r%1").arg(n++);
            FakeGitAccess::Tree tree;
            // toCommit and working are both uncommitted; the date below tells them apart, now for
            // working and an hour ago otherwise.
            tree.committed = status != S::toCommit && status != S::working;
            tree.pushed = status != S::toPush;
            tree.opens = status != S::notGit;
            tree.lastModified = m_clock.now().addSecs(status == S::working ? 0 : -3600);
            const QString path = directory(name, tree);
            const QByteArray bookmark = Bookmark::create(path).value();
            // The bookmark was made while the directory existed, so the repository is registered
            // but unavailable when checked.
            if (status == S::unavailable)
                QDir(path).removeRecursively(); // gone after it was registered
            registry->addRepositoryWithName(name, bookmark);
        }
        // No settle() here: an added repository is checked at once, and draining the workers and
        // the posted events is enough.
        m_worker.waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        std::vector<RepositoryStatus> seen;
        for (const auto& repository : registry->repos())
            seen.push_back(repository->status());
        // Sorting compares the statuses as multisets, whatever order repos() iterates in.
        std::sort(seen.begin(), seen.end());
        std::vector<RepositoryStatus> wanted = c.statuses;
        std::sort(wanted.begin(), wanted.end());
        ASSERT_EQ(seen, wanted);
        EXPECT_EQ(registry->overallStatus(), c.overall);
        expectCountsAsRecounted(*registry);
    }
}

TEST_F(RepositoriesControllerTest, AnAddedRepositoryIsCheckedAtOnceWithoutASecondCycle) {
    FakeGitAccess::Tree dirty;
    dirty.committed = false;
    // Uncommitted, with a date of now, so its check reports working.
    const QString api = directory(QStringLiteral("api"), dirty);
    auto registry = start();
    ASSERT_TRUE(registry->checkQueue().waitUntilPaused(30s));
    add(*registry, api);
    ASSERT_TRUE(waitUntil(
        [&] { return registry->repository(QStringLiteral("api"))->status() == RepositoryStatus::working; }));
    EXPECT_EQ(m_log.count(QStringLiteral("Checking api...")), 1);
    // The add triggered a single check of its own, and the cycle never left its pause.
    EXPECT_TRUE(registry->checkQueue().waitUntilPaused(1s)); // the cycle still sits in its pause
}

TEST_F(RepositoriesControllerTest, CycleChecksEveryRepositoryAndARemovedOneStillOnce) {
    const QString api = directory(QStringLiteral("api"));
    const QString web = directory(QStringLiteral("web"));
    {
        auto registry = start();
        add(*registry, api);
        add(*registry, web);
    }
    m_log.clear();
    auto registry = start();
    settle(*registry);
    // A fresh start's first cycle checks each stored repository exactly once.
    EXPECT_EQ(m_log.count(QStringLiteral("Checking api...")), 1);
    EXPECT_EQ(m_log.count(QStringLiteral("Checking web...")), 1);
    EXPECT_TRUE(registry->repository(QStringLiteral("web"))->watching());

    // Hold the check thread right after the next cycle is queued, remove web, then let it run.
    std::mutex latch;
    // The test holds the mutex, so the queued operation blocks the check thread until unlock
    // below.
    latch.lock();
    std::atomic<bool> held = false;
    registry->checkQueue().addOperation([&] {
        held = true;
        std::lock_guard wait(latch);
    });
    registry->checkQueue().endPause();
    ASSERT_TRUE(waitUntil([&] { return held.load(); }));
    // web is removed while the thread is held, after the next cycle was queued.
    registry->deleteWithName(QStringLiteral("web"));
    latch.unlock();
    settle(*registry);
    // One check from the first cycle plus one from the cycle queued before removal.
    EXPECT_EQ(m_log.count(QStringLiteral("Checking web...")), 2); // queued before removal: checked once more
    EXPECT_FALSE(registry->repository(QStringLiteral("web")));
    EXPECT_TRUE(registry->dataCtrl()->moc()->fetchAll().records.size() == 1u);

    registry->checkQueue().endPause();
    // api's third check marks the next cycle; web, now gone, is not checked again.
    ASSERT_TRUE(waitUntil([&] { return m_log.count(QStringLiteral("Checking api...")) == 3; }));
    settle(*registry);
    EXPECT_EQ(m_log.count(QStringLiteral("Checking web...")), 2);
}

TEST_F(RepositoriesControllerTest, MainThreadChangesWhileTheCycleRunsContinuously) {
    // With a 1 ms pause the cycle keeps running while the main thread adds and removes.
    auto registry = start(1ms);
    QStringList paths;
    for (int i = 0; i < 6; ++i) {
        FakeGitAccess::Tree tree;
        // i % 3 gives 0 clean, 1 uncommitted, 2 unpushed; the hour-old date makes the uncommitted
        // ones toCommit, not working.
        tree.committed = i % 3 != 1;
        tree.pushed = i % 3 != 2;
        tree.lastModified = m_clock.now().addSecs(-3600);
        paths << directory(QStringLiteral("r%1").arg(i), tree);
    }
    for (int round = 0; round < 20; ++round) {
        // Re-adding a name already present replaces it, so each round starts again from six
        // repositories.
        for (const QString& path : paths)
            add(*registry, path);
        QCoreApplication::processEvents();
        // Removes r0, r2 and r4, leaving r1 (toCommit), r3 (ok) and r5 (toPush), hence three
        // repositories and toCommit overall.
        for (int i = 0; i < paths.size(); i += 2)
            registry->deleteWithName(QFileInfo(paths[i]).fileName());
        QCoreApplication::processEvents();
        (void)registry->overallStatus();
    }
    EXPECT_EQ(registry->repos().size(), 3);
    settle(*registry);
    expectCountsAsRecounted(*registry);
    EXPECT_EQ(registry->overallStatus(), RepositoryStatus::toCommit);
}

// Operations by name on a name that was never added do nothing and add nothing.
TEST_F(RepositoriesControllerTest, ByNameOperationsIgnoreUnknownNames) {
    auto registry = start();
    registry->sleepOneHourWithName(QStringLiteral("nope"));
    registry->sleepTomorrowWithName(QStringLiteral("nope"));
    registry->openRepository(QStringLiteral("nope"));
    EXPECT_TRUE(registry->repos().isEmpty());
}

} // namespace
