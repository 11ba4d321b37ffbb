#include "app/Repository.h"
#include "platform/Bookmark.h"
#include "platform/NotificationCenter.h"
#include "platform/ThreadPoolWorkRunner.h"
#include "platform/files/InotifyFileEvents.h"
#include "platform/git/LibGit2Access.h"
#include "support/GitFixtures.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TempGitRepo.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A repository over real git, real inotify (with a short coalescing window) and the real worker pool;
// only the repository's own timers run on virtual time.
class RepositoryIntegrationTest : public ::testing::Test {
protected:
    RepositoryIntegrationTest() : m_events(150ms) {
        m_services.clock = &m_clock;
        m_services.git = &m_git;
        m_services.fileEvents = &m_events;
        m_services.worker = &m_worker;
        m_services.center = &m_center;
        m_services.remind = [this](Repository& repository) {
            m_reminded.push_back({repository.status(), repository.age()});
        };
    }

    std::unique_ptr<Repository> make(const QString& path) {
        return std::make_unique<Repository>(QFileInfo(path).fileName(), Bookmark::create(path).value(),
                                            m_services);
    }

    // Runs the check, or lets a timer's check finish, and waits for its findings.
    static void waitForCheck(Repository& repository, const std::function<void()>& start) {
        QSignalSpy finished(&repository, &Repository::checkFinished);
        start();
        ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
    }

    void waitForChange(const QString& name) {
        ASSERT_TRUE(
            waitUntil([&] { return m_log.count(QStringLiteral("change in ") + name) > m_changesSeen; }));
        m_changesSeen = m_log.count(QStringLiteral("change in ") + name);
    }

    ManualClock m_clock{QDateTime::currentDateTime()};
    LibGit2Access m_git;
    InotifyFileEvents m_events;
    ThreadPoolWorkRunner m_worker;
    NotificationCenter m_center;
    RepositoryServices m_services;
    LogCapture m_log;
    int m_changesSeen = 0;
    std::vector<std::pair<RepositoryStatus, RepositoryAge>> m_reminded;
};

TEST_F(RepositoryIntegrationTest, LifeOfAChangeFromEditToPush) {
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer this process's main-thread locking goes unseen after its inotify and
    // worker set-up (Qt is not instrumented), giving false reports; the same paths
    // are covered under ThreadSanitizer by RepositoriesControllerTest and RepositoryTest.
    GTEST_SKIP() << "false reports under ThreadSanitizer";
#endif
    TempGitRepo upstream;
    TempGitRepo::gitIn(upstream.path(),
                       {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"),
                        QStringLiteral("-b"), QStringLiteral("main")});
    TempGitRepo repo;
    repo.init().write(QStringLiteral("src/a.txt"), "one\n").commitAll();
    repo.git({QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"), upstream.path()});
    repo.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("-u"), QStringLiteral("origin"),
              QStringLiteral("main")});

    auto repository = make(repo.path());
    // Construction: branch and the newest tracked file, before any check.
    EXPECT_EQ(repository->branch(), QStringLiteral("main"));
    EXPECT_EQ(repository->lastModified().toSecsSinceEpoch(),
              QFileInfo(repo.filePath(QStringLiteral("src/a.txt"))).lastModified().toSecsSinceEpoch());

    waitForCheck(*repository, [&] { repository->check(); });
    EXPECT_TRUE(repository->watching());
    EXPECT_EQ(repository->status(), RepositoryStatus::ok);
    ASSERT_TRUE(m_events.waitUntilSettled());

    // An edit: the change arrives as one batch, the re-check five seconds later finds fresh work.
    repo.write(QStringLiteral("src/a.txt"), "two\n");
    waitForChange(repository->name());
    EXPECT_EQ(repository->age(), RepositoryAge::fresh);
    EXPECT_TRUE(repository->isTimerPending());
    waitForCheck(*repository, [&] { m_clock.advance(5s); });
    EXPECT_EQ(repository->status(), RepositoryStatus::working);

    // Left alone: the thirty-minute check still finds it fresh, the two-hour one old.
    waitForCheck(*repository, [&] { m_clock.advance(30min - 5s); });
    waitForCheck(*repository, [&] { m_clock.advance(90min); });
    ASSERT_TRUE(waitUntil([&] { return m_reminded.size() == 2; }));
    EXPECT_EQ(m_reminded[0], std::make_pair(RepositoryStatus::working, RepositoryAge::fresh));
    EXPECT_EQ(m_reminded[1], std::make_pair(RepositoryStatus::toCommit, RepositoryAge::old));

    // A commit in a terminal touches .git: re-checked although toCommit; committed but not pushed.
    repo.commitAll(QStringLiteral("two"));
    waitForChange(repository->name());
    EXPECT_TRUE(repository->isTimerPending());
    waitForCheck(*repository, [&] { m_clock.advance(5s); });
    EXPECT_EQ(repository->status(), RepositoryStatus::working);
    EXPECT_FALSE(repository->isPushed());

    // The push makes it safe: ok, fresh, and no ageing timer left.
    repo.git({QStringLiteral("push"), QStringLiteral("-q")});
    waitForChange(repository->name());
    waitForCheck(*repository, [&] { m_clock.advance(5s); });
    EXPECT_EQ(repository->status(), RepositoryStatus::ok);
    EXPECT_EQ(repository->age(), RepositoryAge::fresh);
    EXPECT_FALSE(repository->isTimerOldPending());
    EXPECT_FALSE(repository->isTimerAntiquePending());
}

// Checks of a watched tree that has not changed are answered from the kept check, without opening the
// repository; an edit made just before a check is seen by that very check, before its batch is even
// delivered.
TEST_F(RepositoryIntegrationTest, ChecksOfAnUnchangedWatchedTreeReuseTheAnswerAndSeeTheNextEdit) {
#if defined(__SANITIZE_THREAD__)
    // The same false reports as above; the journal's threads are covered under ThreadSanitizer by
    // FastStatusTest (watched cases) and FileEventsTest.
    GTEST_SKIP() << "false reports under ThreadSanitizer";
#endif
    TempGitRepo repo;
    repo.init().write(QStringLiteral("src/a.txt"), "one\n").commitAll();
    // Dated well before the index, so that no entry is racy.
    setModified(repo.filePath(QStringLiteral("src/a.txt")), kBase);
    repo.git({QStringLiteral("update-index"), QStringLiteral("-q"), QStringLiteral("--refresh")});

    auto repository = make(repo.path());
    waitForCheck(*repository, [&] { repository->check(); });
    ASSERT_TRUE(repository->watching());
    ASSERT_TRUE(m_events.waitUntilSettled());
    for (int i = 0; i < 3; ++i) {
        waitForCheck(*repository, [&] { repository->check(); });
        EXPECT_EQ(repository->status(), RepositoryStatus::ok);
    }
    EXPECT_GE(m_git.keptChecks(), 1u);

    repo.write(QStringLiteral("src/a.txt"), "two\n");
    waitForCheck(*repository, [&] { repository->check(); });
    EXPECT_NE(repository->status(), RepositoryStatus::ok);
}

TEST_F(RepositoryIntegrationTest, DirectoryThatAppearsLaterIsWatchedOnceItIsARepository) {
    QTemporaryDir parent;
    const QString path = parent.filePath(QStringLiteral("later"));
    QDir().mkdir(path);
    const QByteArray bookmark = Bookmark::create(path).value();
    QDir().rmdir(path);
    Repository repository(QStringLiteral("later"), bookmark, m_services);
    EXPECT_EQ(m_log.count(QStringLiteral("invalid data")), 0);

    waitForCheck(repository, [&] { repository.check(); });
    EXPECT_EQ(repository.status(), RepositoryStatus::unavailable);

    QDir().mkdir(path);
    waitForCheck(repository, [&] { repository.check(); });
    EXPECT_EQ(repository.status(), RepositoryStatus::notGit);

    TempGitRepo::gitIn(
        path, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
    waitForCheck(repository, [&] { repository.check(); });
    EXPECT_TRUE(repository.watching());
    // No commit yet, nothing tracked: committed and, without a branch, pushed.
    EXPECT_EQ(repository.status(), RepositoryStatus::ok);
}

TEST_F(RepositoryIntegrationTest, ConstructionOfAPlainDirectoryKeepsTheMomentOfConstruction) {
    QTemporaryDir plain;
    auto repository = make(plain.path());
    EXPECT_EQ(repository->lastModified(), m_clock.now());
    EXPECT_FALSE(repository->branch().has_value());
    EXPECT_FALSE(repository->isValid());

    TempGitRepo empty;
    empty.init();
    auto fresh = make(empty.path());
    // No tracked file: the scan finds nothing newer than 1970, so the work counts as antique.
    EXPECT_EQ(fresh->lastModified(), QDateTime::fromSecsSinceEpoch(0));
    EXPECT_EQ(fresh->age(), RepositoryAge::antique);
    EXPECT_TRUE(fresh->isValid());
}

} // namespace
