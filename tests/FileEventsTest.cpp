/*
 * Tests the change monitoring of InotifyFileEvents. Each test builds a tree under a temporary
 * directory and starts monitors with watch, usually through watchWith with a GitWatchFilter. It
 * then changes files and waits, through the Qt event loop, for the batches of absolute paths
 * delivered to a callback. Batches records every delivered batch so the checks can look for paths
 * afterwards. waitUntilSettled is called between starting a watch, or changing the tree, and the
 * writes a test relies on. The cases cover coalescing within the latency window, directories
 * created, moved or ignored, root changes, several monitors on one instance, monitor teardown,
 * overflow, the watch limit and the journal a monitor exposes.
 */
#include "platform/files/InotifyFileEvents.h"
#include "platform/git/GitWatchFilter.h"

#include "support/LogCapture.h"
#include "support/TempGitRepo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Latency override handed to InotifyFileEvents. As the comment in watchWith says, it replaces the
// 5s each watch requests, so a test's batches arrive within a fraction of a second.
constexpr auto kLatency = 200ms;
// For tests that must not see a window close early even when the machine stalls for a moment.
constexpr auto kLongLatency = 1500ms;
// Generous: sanitizers and a busy machine slow everything down; a passing test never waits this long.
constexpr int kTimeoutMs = 30000;

// QTest::qWaitFor keeps the Qt event loop running while it polls, which is what lets monitor
// callbacks reach Batches at all. It returns false only once kTimeoutMs has passed with the
// condition still false.
bool waitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, kTimeoutMs);
}

// Appends rather than truncating, so writing the same path twice modifies an existing file again.
// An ASSERT_TRUE failure here only leaves this helper; the calling test carries on and is still
// marked as failed.
void writeFile(const QString& path, const QByteArray& content = "x") {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append)) << path.toStdString();
    file.write(content);
}

// Counts this process's inotify instances by reading the link target of every descriptor under
// /proc/self/fd. readlink writes no terminating zero, so the buffer starts zeroed and at most 63
// bytes are read, keeping the last byte zero for strcmp. A longer target is cut short and simply
// does not match.
int inotifyInstances() {
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const ssize_t length =
            ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1);
        // The comparison yields a bool, which adds one for a matching descriptor and zero
        // otherwise.
        count += length > 0 && std::strcmp(target, "anon_inode:inotify") == 0;
    }
    return count;
}

// Every batch one monitor delivered.
struct Batches {
    std::vector<QStringList> list;

    // The lambda keeps a raw pointer to this Batches, so the object must outlive the monitor
    // holding the callback. Each test declares its Batches before the monitor, and locals are
    // destroyed in reverse order.
    std::function<void(const QStringList&)> callback() {
        return [this](const QStringList& paths) {
            list.push_back(paths);
        };
    }
    // True when the exact path appears in any delivered batch, whichever one it is.
    bool contains(const QString& path) const {
        return std::any_of(list.begin(), list.end(),
                           [&](const QStringList& batch) { return batch.contains(path); });
    }
    // Applies the predicate to every path of every batch, stopping at the first match.
    bool any(const std::function<bool(const QString&)>& test) const {
        return std::any_of(list.begin(), list.end(), [&](const QStringList& batch) {
            return std::any_of(batch.begin(), batch.end(), test);
        });
    }
    // The separator is appended so only paths strictly inside dir count. With dir "/t/old",
    // "/t/old/sub/f" matches, while "/t/old" itself (which a move reports) and a sibling such as
    // "/t/older" do not.
    bool anyBelow(const QString& dir) const {
        return any([&](const QString& path) { return path.startsWith(dir + QLatin1Char('/')); });
    }
};

} // namespace

// Each test gets a fresh temporary directory in m_dir and its own m_events with the short latency.
// Tests needing another latency or a watch limit build a separate instance and go through
// watchWith.
class FileEventsTest : public ::testing::Test {
protected:
    std::unique_ptr<FileEventMonitor> watch(const QString& root, Batches& batches) {
        return watchWith(m_events, root, batches);
    }
    static std::unique_ptr<FileEventMonitor> watchWith(InotifyFileEvents& events, const QString& root,
                                                       Batches& batches) {
        // The production latency, replaced by the instance's override, and git's rules as a
        // repository watches.
        auto monitor = events.watch(root, 5s, batches.callback(), std::make_shared<GitWatchFilter>(root));
        // EXPECT rather than ASSERT, since gtest's fatal assertions can only be used in functions
        // returning void. Waiting here before returning means a test's first writes come only
        // after the watch has settled.
        EXPECT_TRUE(events.waitUntilSettled());
        return monitor;
    }
    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    // Declared before m_events, so m_events is destroyed first, before the temporary directory is
    // removed.
    QTemporaryDir m_dir;
    InotifyFileEvents m_events{kLatency};
};

TEST_F(FileEventsTest, BurstOfWritesIsOneBatchOfAbsolutePathsAndALaterWriteAnother) {
    // The long latency keeps one window open across all twenty writes even if the machine stalls,
    // so they must arrive as a single batch.
    InotifyFileEvents events(kLongLatency);
    Batches batches;
    const auto monitor = watchWith(events, m_dir.path(), batches);

    QStringList written;
    // Each round creates a new file and appends to file0 again, so file0 changes ten times within
    // the window.
    for (int i = 0; i < 10; ++i) {
        written << path(QStringLiteral("file%1.txt").arg(i));
        writeFile(written.last());
        writeFile(written.first());
    }
    ASSERT_TRUE(waitFor([&] { return !batches.list.empty(); }));
    // After the first batch, wait a full long window plus 500 ms, so a wrongly split second batch
    // would have time to show up before the count is checked.
    QTest::qWait(int(kLongLatency.count()) + 500);
    ASSERT_EQ(batches.list.size(), 1u);
    for (const QString& file : written)
        EXPECT_TRUE(batches.list[0].contains(file)) << file.toStdString();
    // Comparing the list's size with the size of its set proves that file0, written ten times, is
    // listed once.
    EXPECT_EQ(batches.list[0].size(), QSet<QString>(batches.list[0].begin(), batches.list[0].end()).size());

    // Written after the first window has closed, so it starts a new batch holding only this one
    // path.
    writeFile(path(QStringLiteral("file3.txt")));
    ASSERT_TRUE(waitFor([&] { return batches.list.size() == 2; }));
    EXPECT_EQ(batches.list[1], QStringList{path(QStringLiteral("file3.txt"))});
}

TEST_F(FileEventsTest, DirectoriesCreatedLaterAreWatchedWithWhatWasWrittenBeforeTheWatch) {
    Batches batches;
    const auto monitor = watch(m_dir.path(), batches);

    // Written at once, before the reader can have added a watch on the new directories.
    ASSERT_TRUE(QDir().mkdir(path(QStringLiteral("new"))));
    writeFile(path(QStringLiteral("new/inside")));
    // mkpath creates three nested levels at once, the deepest form of the race the comment above
    // describes.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("a/b/c"))));
    writeFile(path(QStringLiteral("a/b/c/deep")));
    ASSERT_TRUE(waitFor([&] {
        return batches.contains(path(QStringLiteral("new/inside"))) &&
               batches.contains(path(QStringLiteral("a/b/c/deep")));
    }));

    // Watched themselves, not only listed once.
    writeFile(path(QStringLiteral("a/b/c/later")));
    writeFile(path(QStringLiteral("new/later")));
    EXPECT_TRUE(waitFor([&] {
        return batches.contains(path(QStringLiteral("a/b/c/later"))) &&
               batches.contains(path(QStringLiteral("new/later")));
    }));
}

TEST_F(FileEventsTest, MovedDirectoriesAreFollowedInOutAndWithinTheTree) {
    QTemporaryDir outside;
    // Created before the watch, so old/sub and leaving/sub are already in the tree when watching
    // starts, while incoming/sub comes from an unwatched place and only enters by the rename.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("old/sub"))));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("leaving/sub"))));
    ASSERT_TRUE(QDir().mkpath(outside.filePath(QStringLiteral("incoming/sub"))));
    Batches batches;
    const auto monitor = watch(m_dir.path(), batches);

    ASSERT_TRUE(QDir().rename(path(QStringLiteral("old")), path(QStringLiteral("new"))));
    ASSERT_TRUE(QDir().rename(path(QStringLiteral("leaving")), outside.filePath(QStringLiteral("gone"))));
    ASSERT_TRUE(
        QDir().rename(outside.filePath(QStringLiteral("incoming")), path(QStringLiteral("incoming"))));
    // Written into the tree that left; it may be reported neither under its new path nor under its
    // former one.
    writeFile(outside.filePath(QStringLiteral("gone/sub/f")));
    writeFile(path(QStringLiteral("new/sub/f")));
    writeFile(path(QStringLiteral("incoming/sub/f")));

    ASSERT_TRUE(waitFor([&] {
        return batches.contains(path(QStringLiteral("new/sub/f"))) &&
               batches.contains(path(QStringLiteral("incoming/sub/f")));
    }));
    // Each rename is reported under the name the directory had inside the watched tree.
    EXPECT_TRUE(batches.contains(path(QStringLiteral("old"))));
    EXPECT_TRUE(batches.contains(path(QStringLiteral("leaving"))));
    // The directory that left is no longer ours, under either name.
    EXPECT_FALSE(batches.anyBelow(path(QStringLiteral("leaving"))));
    EXPECT_FALSE(batches.anyBelow(outside.path()));
    // After the rename, changes inside appear under new, never under the stale name old.
    EXPECT_FALSE(batches.anyBelow(path(QStringLiteral("old"))));
}

TEST_F(FileEventsTest, CommitIsSeenBelowGitWhileIgnoredDirectoriesAndObjectsAreNotWatched) {
    TempGitRepo repo;
    repo.init()
        .write(QStringLiteral(".gitignore"), "build/\nnode_modules/\n")
        .write(QStringLiteral("a.txt"), "a");
    // Files in ignored directories are created before the watch starts, so those directories exist
    // when the filter is first applied.
    repo.write(QStringLiteral("build/obj/out.o"), "o").write(QStringLiteral("node_modules/x/index.js"), "js");
    // A tracked file in an ignored directory keeps it watched.
    repo.write(QStringLiteral("build/keep/tracked.txt"), "t");
    // add -f stages a file the ignore rules would otherwise keep out, making build/keep a tracked
    // path inside an ignored directory.
    repo.git({QStringLiteral("add"), QStringLiteral("-f"), QStringLiteral("build/keep/tracked.txt")});
    repo.commitAll();
    Batches batches;
    const auto monitor = watch(repo.path(), batches);

    writeFile(repo.filePath(QStringLiteral("build/obj/out.o")));
    writeFile(repo.filePath(QStringLiteral("node_modules/x/index.js")));
    writeFile(repo.filePath(QStringLiteral("build/keep/tracked.txt")));
    // A commit rewrites .git/index and a ref under .git/refs, which the checks below expect to
    // see. The objects it writes under .git/objects must not be reported.
    repo.write(QStringLiteral("a.txt"), "changed").commitAll(QStringLiteral("second"));

    ASSERT_TRUE(waitFor([&] {
        return batches.contains(repo.filePath(QStringLiteral(".git/index"))) &&
               batches.contains(repo.filePath(QStringLiteral("build/keep/tracked.txt")));
    }));
    EXPECT_TRUE(batches.contains(repo.filePath(QStringLiteral("a.txt"))));
    EXPECT_TRUE(batches.any([](const QString& path) { return path.contains(QLatin1String("/.git/refs/")); }));
    EXPECT_FALSE(batches.anyBelow(repo.filePath(QStringLiteral("build/obj"))));
    EXPECT_FALSE(batches.anyBelow(repo.filePath(QStringLiteral("node_modules"))));
    EXPECT_FALSE(batches.anyBelow(repo.filePath(QStringLiteral(".git/objects"))));

    // Directories made after the rules were let go are judged by them all the same.
    ASSERT_TRUE(QDir().mkpath(repo.filePath(QStringLiteral("node_modules/y"))));
    ASSERT_TRUE(QDir().mkpath(repo.filePath(QStringLiteral("src/new"))));
    // This watch came from the fixture's m_events, so that is the instance to settle before
    // writing into the new directories.
    ASSERT_TRUE(m_events.waitUntilSettled());
    writeFile(repo.filePath(QStringLiteral("node_modules/y/later.js")));
    writeFile(repo.filePath(QStringLiteral("src/new/later.c")));
    ASSERT_TRUE(waitFor([&] { return batches.contains(repo.filePath(QStringLiteral("src/new/later.c"))); }));
    // node_modules/y is new, yet it still falls under node_modules/ and stays unreported.
    EXPECT_FALSE(batches.anyBelow(repo.filePath(QStringLiteral("node_modules"))));

    // Edited rules uncover what they no longer ignore.
    repo.write(QStringLiteral(".gitignore"), "build/\n");
    // Waiting first for .gitignore itself and then for the instance to settle lets the changed
    // rules take effect before node_modules is written again.
    ASSERT_TRUE(waitFor([&] { return batches.contains(repo.filePath(QStringLiteral(".gitignore"))); }));
    ASSERT_TRUE(m_events.waitUntilSettled());
    writeFile(repo.filePath(QStringLiteral("node_modules/x/index.js")));
    EXPECT_TRUE(
        waitFor([&] { return batches.contains(repo.filePath(QStringLiteral("node_modules/x/index.js"))); }));
}

TEST_F(FileEventsTest, RootChangesAreReportedWithTheRootPathAndARecreatedRootIsWatchedAgain) {
    const QString root = path(QStringLiteral("tree"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/sub")));
    Batches batches;
    const auto monitor = watch(root, batches);

    // Changing the root's permissions touches the root itself, which is reported as the root path.
    ASSERT_TRUE(QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(waitFor([&] { return batches.contains(root); }));

    // Cleared so the next wait can only be satisfied by the removal.
    batches.list.clear();
    ASSERT_TRUE(QDir(root).removeRecursively());
    ASSERT_TRUE(waitFor([&] { return batches.contains(root); }));

    // The root reappears with a subdirectory and a file. Both the first write and a later one must
    // be reported, showing the recreated root and its subdirectory are watched.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/again")));
    writeFile(root + QStringLiteral("/again/f"));
    ASSERT_TRUE(waitFor([&] { return batches.contains(root + QStringLiteral("/again/f")); }));
    writeFile(root + QStringLiteral("/again/later"));
    EXPECT_TRUE(waitFor([&] { return batches.contains(root + QStringLiteral("/again/later")); }));

    // Moved away: reported, and the moved tree is no longer watched.
    batches.list.clear();
    // Renaming the whole root away is reported as the root path, the same as the removal above.
    ASSERT_TRUE(QDir().rename(root, path(QStringLiteral("elsewhere"))));
    ASSERT_TRUE(waitFor([&] { return batches.contains(root); }));
    // This write lands in the moved tree; if it were still watched it would show up under
    // root/again.
    writeFile(path(QStringLiteral("elsewhere/again/f")));
    // The sentinel in a freshly made root gives the test a change to wait for before checking that
    // nothing from the moved tree arrived.
    ASSERT_TRUE(QDir().mkdir(root));
    writeFile(root + QStringLiteral("/sentinel"));
    ASSERT_TRUE(waitFor([&] { return batches.contains(root + QStringLiteral("/sentinel")); }));
    EXPECT_FALSE(batches.anyBelow(root + QStringLiteral("/again")));
    EXPECT_FALSE(batches.anyBelow(path(QStringLiteral("elsewhere"))));
}

TEST_F(FileEventsTest, MonitorsShareOneInotifyInstanceAndEachGetsOnlyItsOwnPaths) {
    const QString one = path(QStringLiteral("one"));
    const QString two = path(QStringLiteral("two"));
    const QString inner = one + QStringLiteral("/inner");
    ASSERT_TRUE(QDir().mkpath(inner));
    ASSERT_TRUE(QDir().mkpath(two));

    // Counted before events exists, so the difference is what the three monitors below open
    // between them.
    const int before = inotifyInstances();
    InotifyFileEvents events(kLatency);
    Batches first, second, nested;
    const auto firstMonitor = watchWith(events, one, first);
    const auto secondMonitor = watchWith(events, two, second);
    // Not const so it can be reset later. inner lies inside one, so both first and nested cover
    // it.
    auto nestedMonitor = watchWith(events, inner, nested);
    EXPECT_EQ(inotifyInstances(), before + 1);

    writeFile(one + QStringLiteral("/a"));
    // One change wanted by two monitors: first and nested must each receive inner/b.
    writeFile(inner + QStringLiteral("/b"));
    writeFile(two + QStringLiteral("/c"));
    ASSERT_TRUE(waitFor([&] {
        return first.contains(one + QStringLiteral("/a")) && first.contains(inner + QStringLiteral("/b")) &&
               second.contains(two + QStringLiteral("/c")) && nested.contains(inner + QStringLiteral("/b"));
    }));
    EXPECT_FALSE(first.anyBelow(two));
    EXPECT_FALSE(second.anyBelow(one));
    EXPECT_FALSE(nested.contains(one + QStringLiteral("/a")));

    // The directory both trees watch stays watched for the one that remains.
    nestedMonitor.reset();
    ASSERT_TRUE(events.waitUntilSettled());
    writeFile(inner + QStringLiteral("/after"));
    EXPECT_TRUE(waitFor([&] { return first.contains(inner + QStringLiteral("/after")); }));
}

TEST_F(FileEventsTest, DestroyedMonitorDeliversNothingAndGivesItsWatchesBack) {
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("a/b"))));
    InotifyFileEvents events(kLongLatency);
    Batches batches;
    auto monitor = watchWith(events, m_dir.path(), batches);
    // Three directories, the root, a and a/b, give three watches.
    EXPECT_EQ(events.watchCount(), 3u);

    writeFile(path(QStringLiteral("a/b/f")));
    // One batch is collected but not yet delivered. The long latency leaves time to destroy the
    // monitor before its window closes.
    ASSERT_TRUE(waitFor([&] { return events.pendingBatches() == 1; }));
    monitor.reset();
    QTest::qWait(int(kLongLatency.count()) + 500);
    // The pending batch is dropped with the monitor, and after settling the watch count falls to
    // zero.
    EXPECT_TRUE(batches.list.empty());
    ASSERT_TRUE(events.waitUntilSettled());
    EXPECT_EQ(events.watchCount(), 0u);
}

TEST_F(FileEventsTest, MonitorMayEndItselfFromItsOwnBatch) {
    // Declared before the watch call so the callback can capture it by reference and reset it.
    std::unique_ptr<FileEventMonitor> monitor;
    int calls = 0;
    monitor = m_events.watch(
        m_dir.path(), 5s,
        [&](const QStringList&) {
            ++calls;
            // Destroys the monitor from inside its own callback.
            monitor.reset();
        },
        nullptr);
    ASSERT_TRUE(m_events.waitUntilSettled());
    writeFile(path(QStringLiteral("f")));
    ASSERT_TRUE(waitFor([&] { return calls == 1; }));
    writeFile(path(QStringLiteral("g")));
    // Three latency windows give a batch for g time to arrive if the ended monitor still
    // delivered.
    QTest::qWait(int(3 * kLatency.count()));
    EXPECT_EQ(calls, 1);
}

TEST_F(FileEventsTest, SymbolicLinksToDirectoriesAreNotFollowed) {
    QTemporaryDir outside;
    // The link inside the watched tree points at a directory outside it.
    ASSERT_TRUE(QFile::link(outside.path(), path(QStringLiteral("link"))));
    Batches batches;
    const auto monitor = watch(m_dir.path(), batches);

    // The target is written directly. The sentinel then marks a change to wait for, after which
    // nothing through link or under outside may have appeared.
    writeFile(outside.filePath(QStringLiteral("through-link")));
    writeFile(path(QStringLiteral("sentinel")));
    ASSERT_TRUE(waitFor([&] { return batches.contains(path(QStringLiteral("sentinel"))); }));
    EXPECT_FALSE(batches.contains(path(QStringLiteral("link/through-link"))));
    EXPECT_FALSE(batches.anyBelow(outside.path()));
}

TEST_F(FileEventsTest, QueueOverflowIsAChangeOfEveryRoot) {
    const QString one = path(QStringLiteral("one"));
    const QString two = path(QStringLiteral("two"));
    ASSERT_TRUE(QDir().mkpath(one));
    ASSERT_TRUE(QDir().mkpath(two));
    Batches first, second;
    const auto firstMonitor = watch(one, first);
    const auto secondMonitor = watch(two, second);

    // One simulated overflow reaches both monitors, each receiving its own root as the changed
    // path.
    m_events.simulateOverflow();
    ASSERT_TRUE(waitFor([&] { return first.contains(one) && second.contains(two); }));
    // Still watching afterwards.
    writeFile(one + QStringLiteral("/f"));
    EXPECT_TRUE(waitFor([&] { return first.contains(one + QStringLiteral("/f")); }));
}

TEST_F(FileEventsTest, RunningOutOfWatchesIsToldOnceAndWatchingGoesOn) {
    LogCapture log;
    for (const char* dir : {"a", "b", "c"})
        ASSERT_TRUE(QDir().mkpath(path(QString::fromLatin1(dir))));
    // A limit of two watches against four directories, the root plus a, b and c, so two of them
    // stay unwatched.
    InotifyFileEvents events(kLatency, /*watchLimit=*/2);
    Batches batches;
    const auto monitor = watchWith(events, m_dir.path(), batches);
    EXPECT_EQ(events.watchCount(), 2u);

    // The root is watched first; more directories keep failing.
    ASSERT_TRUE(QDir().mkdir(path(QStringLiteral("d"))));
    writeFile(path(QStringLiteral("f")));
    ASSERT_TRUE(waitFor([&] { return batches.contains(path(QStringLiteral("f"))); }));
    EXPECT_TRUE(batches.contains(path(QStringLiteral("d"))));

    const auto told = [&] {
        const QStringList lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [](const QString& line) {
            return line.contains(QLatin1String("fs.inotify.max_user_watches"));
        });
    };
    // Several directories fail to get a watch, yet the message naming fs.inotify.max_user_watches
    // is logged once and nothing else is logged.
    EXPECT_EQ(told(), 1);
    EXPECT_EQ(log.lines().size(), 1);
}

// The journal a caller reuses answers by: what it tells after changes, lost events, a watch that
// cannot be had, and the end of the watch.
TEST_F(FileEventsTest, JournalTellsWhatChangedSinceAPointOrThatItCannot) {
    QDir().mkpath(path(QStringLiteral("dir/sub")));
    Batches batches;
    auto monitor = watch(m_dir.path(), batches);
    const auto journal = monitor->journal();
    ASSERT_TRUE(journal);
    const FileChangeJournal::Point start = journal->now(5s);
    EXPECT_TRUE(start.complete);
    // Paths are relative to the root, with an empty string standing for the root itself; a path
    // outside the tree is not watched.
    EXPECT_TRUE(journal->watches({QString(), QStringLiteral("dir"), QStringLiteral("dir/sub")}));
    EXPECT_FALSE(journal->watches({QStringLiteral("elsewhere")}));
    // changedSince returns an optional list. An empty list means nothing changed since the point;
    // no value means it cannot be told.
    EXPECT_EQ(journal->changedSince(start.sequence), QStringList());

    // Read on the spot: no wait for the batch.
    writeFile(path(QStringLiteral("dir/sub/a.txt")));
    // Taken right after the write, the new point already has a higher sequence, and the change is
    // listed without waiting for a batch.
    const FileChangeJournal::Point afterWrite = journal->now(5s);
    EXPECT_GT(afterWrite.sequence, start.sequence);
    const auto changed = journal->changedSince(start.sequence);
    ASSERT_TRUE(changed);
    EXPECT_TRUE(changed->contains(QStringLiteral("dir/sub/a.txt"))) << changed->join(u' ').toStdString();
    // A point taken after the write sees no changes since itself.
    EXPECT_EQ(journal->changedSince(afterWrite.sequence), QStringList());

    // A directory moved out takes its watches along: no longer watched, and a change.
    QTemporaryDir outside;
    ASSERT_TRUE(QDir().rename(path(QStringLiteral("dir")), outside.filePath(QStringLiteral("dir"))));
    const FileChangeJournal::Point afterMove = journal->now(5s);
    EXPECT_TRUE(afterMove.complete);
    EXPECT_FALSE(journal->watches({QStringLiteral("dir/sub")}));
    // The move is reported as the directory itself, by its relative path.
    EXPECT_TRUE(journal->changedSince(afterWrite.sequence)->contains(QStringLiteral("dir")));

    // Lost events: nothing can be told across them.
    m_events.simulateOverflow();
    const FileChangeJournal::Point afterOverflow = journal->now(5s);
    EXPECT_GT(afterOverflow.sequence, afterMove.sequence);
    EXPECT_TRUE(afterOverflow.complete);
    // No value across the overflow, yet an empty list from the point taken after it.
    EXPECT_FALSE(journal->changedSince(afterMove.sequence));
    EXPECT_EQ(journal->changedSince(afterOverflow.sequence), QStringList());

    monitor.reset();
    // The journal is still held here after its monitor is gone, and its points no longer count as
    // complete.
    EXPECT_FALSE(journal->now(5s).complete);
}

TEST_F(FileEventsTest, JournalOfATreeShortOfWatchesIsNeverComplete) {
    LogCapture log;
    QDir().mkpath(path(QStringLiteral("a/b/c")));
    // The same limit of two watches against the root, a, a/b and a/b/c.
    InotifyFileEvents events(kLatency, 2);
    Batches batches;
    const auto monitor = watchWith(events, m_dir.path(), batches);
    EXPECT_FALSE(monitor->journal()->now(5s).complete);
    EXPECT_FALSE(monitor->journal()->watches({QStringLiteral("a/b/c")}));
}
