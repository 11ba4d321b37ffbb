/*
 * Runs Repository::check over real git repositories in hard states and over watched directories
 * that are deleted, replaced, made unreadable, moved or recreated. Each test checks the resulting
 * status, error reason, log lines, watches, bookmark and ageing timers. The fixture points one
 * RepositoryServices at a manual clock, libgit2 access, file events delivered by hand, an inline
 * work runner and a notification center. Two parameterised suites run one setup lambda per case
 * from a table. Standalone tests cover an error clearing, moving back and forth, an event-queue
 * overflow and a commit in a linked worktree.
 */
#include "app/Repository.h"
#include "platform/Bookmark.h"
#include "platform/NotificationCenter.h"
#include "platform/git/LibGit2Access.h"
#include "support/FakeFileEvents.h"
#include "support/GitFixtures.h"
#include "support/InlineWorkRunner.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TempGitRepo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Repositories in hard states over real git and the real file system; file events are fed by hand
// and the clock stands three hours after every file was written, so settled work is no longer fresh.
class RepositoryHardStatesTest : public ::testing::Test {
protected:
    // The services hold pointers to fixture members, which outlive every Repository a test makes,
    // since those are locals of the test body.
    void SetUp() override {
        m_services.clock = &m_clock;
        m_services.git = &m_git;
        m_services.fileEvents = &m_events;
        m_services.worker = &m_worker;
        m_services.center = &m_center;
        // The reminder callback only counts calls; nothing is reminded for real.
        m_services.remind = [this](Repository&) {
            ++m_reminders;
        };
    }

    // The name is the directory's last path component, so /tmp/x/api gives api. The bookmark is
    // made from the path at call time, so the directory must already exist.
    std::unique_ptr<Repository> make(const QString& path) {
        return std::make_unique<Repository>(QFileInfo(path).fileName(), Bookmark::create(path).value(),
                                            m_services);
    }

    ManualClock m_clock{QDateTime::currentDateTime().addSecs(qint64{3} * 3600)};
    LibGit2Access m_git;
    FakeFileEvents m_events;
    InlineWorkRunner m_worker;
    NotificationCenter m_center;
    RepositoryServices m_services;
    // The log capture holds the lines that GitStateTest filters for check failures.
    LogCapture m_log;
    int m_reminders = 0;
};

bool isRoot() {
    // An effective user id of 0 ignores permission bits, so cases that rely on an unreadable file
    // are skipped for it.
    return ::geteuid() == 0;
}

// Overwrites the index file's last 20 bytes, where git keeps the index checksum, with zeros. The
// index must already exist, and the bytes are written out when the QFile is closed at the end of
// scope.
void zeroChecksum(TempGitRepo& repo) {
    QFile index(repo.filePath(QStringLiteral(".git/index")));
    ASSERT_TRUE(index.open(QIODevice::ReadWrite));
    ASSERT_TRUE(index.seek(index.size() - 20));
    ASSERT_EQ(index.write(QByteArray(20, '\0')), 20);
}

// One set-up of a repository and what a check must make of it.
struct GitStateCase {
    const char* name;
    std::function<void(TempGitRepo&, Scratch&)> setup;
    // The status expected after two checks in a row.
    RepositoryStatus status;
    // For `error`: what the reason must say.
    const char* reason = "";
    // Permissions do not hold for root.
    bool needsNonRoot = false;
};

// Lets googletest print a case by its name instead of dumping the struct's bytes in failure
// messages.
void PrintTo(const GitStateCase& c, std::ostream* out) {
    *out << c.name;
}

// A clone of one commit of a three-commit history, with one commit of its own on top.
void shallowAhead(TempGitRepo& repo, Scratch& scratch) {
    // origin is a second repository taken from scratch, with three commits to f.txt.
    TempGitRepo& origin = scratch.another();
    origin.init();
    for (const char* content : {"1\n", "2\n", "3\n"})
        origin.write(QStringLiteral("f.txt"), content).commitAll();
    TempGitRepo::gitIn(repo.path(),
                       {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--depth"),
                        QStringLiteral("1"), QStringLiteral("file://") + origin.path(), QStringLiteral(".")});
    // A fourth commit on top of the one-commit history leaves the clone one ahead of its upstream,
    // hence toPush.
    repo.write(QStringLiteral("f.txt"), "4\n").commitAll();
}

class GitStateTest : public RepositoryHardStatesTest, public ::testing::WithParamInterface<GitStateCase> {};

TEST_P(GitStateTest, CheckGivesTheAnswerOrAnErrorWithTheReasonOnce) {
    const GitStateCase& c = GetParam();
    if (c.needsNonRoot && isRoot())
        GTEST_SKIP() << "permissions do not apply to root";
    TempGitRepo repo;
    Scratch scratch;
    c.setup(repo, scratch);
    // An ASSERT inside a setup helper returns only from that helper, so the test stops here if
    // setup failed.
    ASSERT_FALSE(HasFailure());
    auto repository = make(repo.path());

    // Checking twice lets the test prove that a failure is logged once, not once per check.
    repository->check();
    repository->check();
    EXPECT_EQ(repository->status(), c.status);
    // Each failed check that is logged carries this marker, so the filter counts failure lines
    // alone.
    const QStringList failures = m_log.lines().filter(QStringLiteral(" cannot be checked: "));
    if (c.status == RepositoryStatus::error) {
        ASSERT_TRUE(repository->errorReason());
        EXPECT_TRUE(repository->errorReason()->contains(QLatin1String(c.reason)))
            << repository->errorReason()->toStdString();
        // One line for the reason, not one per check.
        ASSERT_EQ(failures.size(), 1) << m_log.lines().join('\n').toStdString();
        EXPECT_TRUE(failures.front().contains(QLatin1String(c.reason))) << failures.front().toStdString();
        // Nothing is known about its work, so nothing is reminded of, whatever happens in it.
        EXPECT_FALSE(repository->isTimerOldPending());
        EXPECT_FALSE(repository->isTimerAntiquePending());
    } else {
        EXPECT_FALSE(repository->errorReason());
        EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
    }
}

const GitStateCase kGitStates[] = {
    {"Clean", [](TempGitRepo& r, Scratch&) { threeFiles(r); }, RepositoryStatus::ok},
    {"NoUpstreamIsNoFailure",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         // branch.main names a remote called origin that was never added and has no tracking ref,
         // and this must still answer ok rather than fail.
         r.git({QStringLiteral("config"), QStringLiteral("branch.main.remote"), QStringLiteral("origin")});
         r.git({QStringLiteral("config"), QStringLiteral("branch.main.merge"),
                QStringLiteral("refs/heads/main")});
     },
     RepositoryStatus::ok},
    {"NoBranchIsNoFailure", [](TempGitRepo& r, Scratch&) { r.init(); }, RepositoryStatus::ok},
    {"ShallowCloneOneAhead", shallowAhead, RepositoryStatus::toPush},
    {"SplitIndex",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         // With a split index, git keeps part of the index in a shared file beside .git/index, and
         // the check must read through it.
         r.git({QStringLiteral("update-index"), QStringLiteral("--split-index")});
     },
     RepositoryStatus::ok},
    {"SplitIndexWithAStagedChange",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         r.git({QStringLiteral("update-index"), QStringLiteral("--split-index")});
         // The change is staged after splitting, so it lands in the split part of the index.
         r.write(QStringLiteral("a.txt"), "staged\n").git({QStringLiteral("add"), QStringLiteral("a.txt")});
     },
     RepositoryStatus::toCommit}, // the clock runs hours ahead of the files' dates
    {"SparseIndex",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         // A sparse index is turned on and then narrowed to dir, and the check refuses it with a
         // reason naming the sparse index.
         r.git({QStringLiteral("sparse-checkout"), QStringLiteral("init"), QStringLiteral("--cone"),
                QStringLiteral("--sparse-index")});
         r.git({QStringLiteral("sparse-checkout"), QStringLiteral("set"), QStringLiteral("dir")});
     },
     RepositoryStatus::error, "sparse index"},
    {"IndexWithoutChecksum",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         zeroChecksum(r);
     },
     RepositoryStatus::ok},
    {"CorruptIndex",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         // Plain text over .git/index must end in an error whose reason mentions the index.
         r.write(QStringLiteral(".git/index"), "not an index at all\n");
     },
     RepositoryStatus::error, "index"},
    {"UnreadableIndex",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         // Only the owner's write bit is left, so the index cannot be read; this case needs a
         // non-root user.
         QFile::setPermissions(r.filePath(QStringLiteral(".git/index")), QFileDevice::WriteOwner);
     },
     RepositoryStatus::error, "index", true},
    {"UnreadableConfig",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         QFile::setPermissions(r.filePath(QStringLiteral(".git/config")), QFileDevice::WriteOwner);
     },
     RepositoryStatus::error, "config", true},
    {"Sha256Objects",
     [](TempGitRepo& r, Scratch&) {
         // git init runs with the SHA-256 object format directly in repo, and the check must
         // report that format as unsupported.
         r.git({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--object-format=sha256")});
     },
     RepositoryStatus::error, "object format not supported"},
};

// Each case's name becomes its test name, so names must stay letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, GitStateTest, ::testing::ValuesIn(kGitStates),
                         [](const auto& instance) { return std::string(instance.param.name); });

// A repository that fails stops failing once the cause is gone, and the reason goes with the error.
TEST_F(RepositoryHardStatesTest, ErrorClearsWhenGitAnswersAgain) {
    TempGitRepo repo;
    threeFiles(repo);
    QFile index(repo.filePath(QStringLiteral(".git/index")));
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    // The good index bytes are kept before corruption so that the same repository can be repaired
    // later in the test.
    const QByteArray good = index.readAll();
    index.close();
    repo.write(QStringLiteral(".git/index"), "not an index at all\n");
    auto repository = make(repo.path());
    repository->check();
    ASSERT_EQ(repository->status(), RepositoryStatus::error);
    repo.write(QStringLiteral(".git/index"), good);
    // A single check after the repair must restore ok and drop the reason.
    repository->check();
    EXPECT_EQ(repository->status(), RepositoryStatus::ok);
    EXPECT_FALSE(repository->errorReason());
}

// What becomes of a watched directory that goes away, moves, or comes back.
struct DirectoryCase {
    const char* name;
    // Acts on the watched directory at `path`; returns where the directory is afterwards (empty: gone).
    std::function<QString(const QString& path)> act;
    RepositoryStatus status;
    bool needsNonRoot = false;
};

void PrintTo(const DirectoryCase& c, std::ostream* out) {
    *out << c.name;
}

// Returns a path beside the given one, so /tmp/p/api with old gives /tmp/p/old.
QString sibling(const QString& path, const QString& name) {
    return QFileInfo(path).dir().filePath(name);
}

class DirectoryTest : public RepositoryHardStatesTest, public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(DirectoryTest, EveryCheckLooksForTheDirectory) {
    const DirectoryCase& c = GetParam();
    if (c.needsNonRoot && isRoot())
        GTEST_SKIP() << "permissions do not apply to root";
    // A temporary parent is used so the repository can be renamed or cloned again next to itself.
    QTemporaryDir parent;
    const QString path = parent.filePath(QStringLiteral("api"));
    TempGitRepo::gitIn(parent.path(), {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"),
                                       QStringLiteral("main"), QStringLiteral("api")});
    QFile file(path + QStringLiteral("/a.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a\n");
    file.close();
    TempGitRepo::gitIn(path, {QStringLiteral("add"), QStringLiteral(".")});
    // The author is set on the command line so the commit does not depend on the user's git
    // configuration.
    TempGitRepo::gitIn(path, {QStringLiteral("-c"), QStringLiteral("user.name=t"), QStringLiteral("-c"),
                              QStringLiteral("user.email=t@t"), QStringLiteral("commit"),
                              QStringLiteral("-qm"), QStringLiteral("a")});

    auto repository = make(path);
    // The spy counts moved signals, which must be emitted only when the directory ends up under
    // another path.
    QSignalSpy moved(repository.get(), &Repository::moved);
    repository->check();
    ASSERT_EQ(repository->status(), RepositoryStatus::ok);
    ASSERT_TRUE(repository->watching());
    // Work left in it arms the ageing timers.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("b\n");
    file.close();
    // The event is delivered by hand for the watched root, naming the changed file, as the watcher
    // would report it.
    ASSERT_TRUE(m_events.deliver(path, {path + QStringLiteral("/a.txt")}));
    ASSERT_TRUE(repository->isTimerAntiquePending());

    const QString now = c.act(path);
    // One check after the change must be enough to find the directory or notice that it is gone.
    repository->check();
    EXPECT_EQ(repository->status(), c.status);
    if (now.isEmpty()) {
        EXPECT_FALSE(repository->watching());
        EXPECT_FALSE(m_events.isWatched(path));
        // Gone: nothing to remind of.
        EXPECT_FALSE(repository->isTimerOldPending());
        EXPECT_FALSE(repository->isTimerAntiquePending());
        // A lost directory keeps its last known path as its url.
        EXPECT_EQ(repository->url(), path);
    } else {
        EXPECT_TRUE(repository->watching());
        EXPECT_TRUE(m_events.isWatched(now));
        EXPECT_EQ(repository->url(), now);
        // The bookmark follows, so a restart finds it there too.
        EXPECT_EQ(Bookmark::resolve(repository->bookmark())->path, now);
        // Recloning at the same path is no move, so moved must stay silent; a rename emits it
        // once.
        EXPECT_EQ(moved.count(), now == path ? 0 : 1);
    }
}

const DirectoryCase kDirectories[] = {
    {"Deleted",
     [](const QString& path) {
         QDir(path).removeRecursively();
         return QString();
     },
     RepositoryStatus::unavailable},
    {"ReplacedByAFile",
     [](const QString& path) {
         QDir(path).removeRecursively();
         // An empty file is created at the directory's old path.
         QFile file(path);
         file.open(QIODevice::WriteOnly);
         return QString();
     },
     RepositoryStatus::unavailable},
    {"MadeUnreadable",
     [](const QString& path) {
         // A directory that can be written but not read cannot be listed.
         QFile::setPermissions(path, QFileDevice::WriteOwner);
         return QString();
     },
     RepositoryStatus::unavailable, true},
    {"RenamedWithinItsFolder",
     [](const QString& path) {
         QString to = sibling(path, QStringLiteral("api-renamed"));
         QDir().rename(path, to);
         return to;
     },
     RepositoryStatus::working},
    {"ReplacedByAnotherRepository",
     [](const QString& path) {
         // Deleted and cloned again: another directory under the same name, watched anew.
         const QString old = sibling(path, QStringLiteral("old"));
         QDir().rename(path, old);
         // The fresh clone has only the committed a.txt, without the uncommitted change, so its
         // status is ok.
         TempGitRepo::gitIn(QFileInfo(path).path(),
                            {QStringLiteral("clone"), QStringLiteral("-q"), old, QStringLiteral("api")});
         QDir(old).removeRecursively();
         return path;
     },
     RepositoryStatus::ok},
};

INSTANTIATE_TEST_SUITE_P(Cases, DirectoryTest, ::testing::ValuesIn(kDirectories),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST_F(RepositoryHardStatesTest, MovedAndMovedBackIsWatchedWhereverItIs) {
    QTemporaryDir parent;
    const QString path = parent.filePath(QStringLiteral("api"));
    const QString away = parent.filePath(QStringLiteral("api-away"));
    TempGitRepo::gitIn(parent.path(), {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("api")});
    auto repository = make(path);
    repository->check();
    ASSERT_TRUE(repository->watching());

    // After each rename, a check must move the watch to the new path and drop the old one.
    ASSERT_TRUE(QDir().rename(path, away));
    repository->check();
    EXPECT_EQ(repository->url(), away);
    EXPECT_TRUE(m_events.isWatched(away));
    EXPECT_FALSE(m_events.isWatched(path));

    ASSERT_TRUE(QDir().rename(away, path));
    repository->check();
    EXPECT_EQ(repository->url(), path);
    EXPECT_TRUE(m_events.isWatched(path));
    EXPECT_FALSE(m_events.isWatched(away));
    EXPECT_EQ(repository->status(), RepositoryStatus::ok);

    // Deleted, then made again at its place: watched again.
    QDir(path).removeRecursively();
    repository->check();
    EXPECT_EQ(repository->status(), RepositoryStatus::unavailable);
    TempGitRepo::gitIn(parent.path(), {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("api")});
    repository->check();
    EXPECT_TRUE(repository->watching());
    EXPECT_EQ(repository->status(), RepositoryStatus::ok);
}

// Missed changes: an overflow of the event queue reports only the root, which may hide a commit.
TEST_F(RepositoryHardStatesTest, OverflowRechecksEvenWhileWaitingToBeCommitted) {
    TempGitRepo repo;
    threeFiles(repo);
    repo.write(QStringLiteral("a.txt"), "changed\n");
    auto repository = make(repo.path());
    repository->check();
    ASSERT_EQ(repository->status(), RepositoryStatus::toCommit);

    // The commit happens with no event for it, so only the overflow report below can reveal it.
    repo.commitAll();
    // Only the root is reported, as after an overflow, and a recheck must still be scheduled
    // although the status is toCommit.
    ASSERT_TRUE(m_events.deliver(repo.path(), {repo.path()}));
    ASSERT_TRUE(repository->isTimerPending());
    // Advancing the manual clock five seconds lets the pending recheck run.
    m_clock.advance(5s);
    // Committed, with no upstream to push to.
    EXPECT_EQ(repository->status(), RepositoryStatus::ok);
}

// A linked worktree keeps its git directory in the main repository's: a commit there changes
// nothing below the worktree itself, so that directory is watched too.
TEST_F(RepositoryHardStatesTest, CommitInALinkedWorktreeIsNoticed) {
    TempGitRepo main;
    threeFiles(main);
    QTemporaryDir parent;
    const QString linked = parent.filePath(QStringLiteral("linked"));
    // The worktree is created on a new branch, side, because main is already checked out in the
    // main repository.
    main.git({QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-q"), QStringLiteral("-b"),
              QStringLiteral("side"), linked});
    QFile file(linked + QStringLiteral("/a.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("changed\n");
    file.close();
    auto repository = make(linked);
    repository->check();
    ASSERT_EQ(repository->status(), RepositoryStatus::toCommit);
    // The worktree's own git directory lives under the main repository's .git/worktrees and must
    // be watched.
    const QString gitDirectory = QDir::cleanPath(main.filePath(QStringLiteral(".git/worktrees/linked")));
    ASSERT_TRUE(m_events.isWatched(gitDirectory));
    EXPECT_TRUE(m_events.isWatched(QDir::cleanPath(main.filePath(QStringLiteral(".git/refs")))));

    TempGitRepo::gitIn(linked, {QStringLiteral("-c"), QStringLiteral("user.name=t"), QStringLiteral("-c"),
                                QStringLiteral("user.email=t@t"), QStringLiteral("commit"),
                                QStringLiteral("-qam"), QStringLiteral("in the worktree")});
    // Committing in the worktree rewrites its index inside that git directory, and the event for
    // it schedules a recheck.
    ASSERT_TRUE(m_events.deliver(gitDirectory, {gitDirectory + QStringLiteral("/index")}));
    ASSERT_TRUE(repository->isTimerPending());
    m_clock.advance(5s);
    // Once the change is committed and no upstream exists, the status is ok.
    EXPECT_EQ(repository->status(), RepositoryStatus::ok);
}

} // namespace
