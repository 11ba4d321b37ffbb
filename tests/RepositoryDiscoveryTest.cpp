/*
 * Builds a real tree of git clones and, around them, nested clones, a submodule, a linked
 * worktree, dependency and cache folders, trash, an unreadable folder, links and FIFOs, then
 * checks that RepositoryDiscovery::find reports exactly the user's own clones. SetUp makes the
 * whole tree under one temporary directory, plus a second directory outside it that only a link
 * reaches. TearDown gives the locked folder its permissions back. One test checks each path of a
 * table, the total count and the unreadable list. A second covers a working tree and a linked
 * root, and the last covers progress reports and cancellation.
 */
#include "platform/files/RepositoryDiscovery.h"

#include "support/GitFixtures.h"
#include "support/TempGitRepo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Makes an empty repository at `relative` below `root`, with one commit when asked (a worktree or a
// submodule needs one).
void initAt(const QString& root, const QString& relative, bool commit = false) {
    const QString path = root + QLatin1Char('/') + relative;
    ASSERT_TRUE(QDir().mkpath(path));
    // The branch is named main on the command line, so the tree does not depend on the user's
    // default branch name.
    TempGitRepo::gitIn(
        path, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
    if (commit) {
        QFile file(path + QStringLiteral("/a.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("a");
        file.close();
        TempGitRepo::gitIn(path, {QStringLiteral("add"), QStringLiteral("-A")});
        TempGitRepo::gitIn(path, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"),
                                  QStringLiteral("c")});
    }
}

// A ~/src as people have it: clones at several depths, and around them everything the walk must not
// take for a clone of its own or must not get lost in.
class RepositoryDiscoveryTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tree.isValid() && m_outside.isValid());
        const QString root = m_tree.path();
        // top needs a commit because a worktree is added from it and with-submodule takes it as
        // its submodule.
        initAt(root, QStringLiteral("top"), true);
        // This clone sits inside top, so the walk must report top only.
        initAt(root, QStringLiteral("top/nested-clone"));
        initAt(root, QStringLiteral("group/mid"));
        initAt(root, QStringLiteral("host/owner/deep"));
        // Counted from the root, at-limit is six directories down and past-limit seven, so the two
        // together pin where the depth limit falls.
        initAt(root, QStringLiteral("1/2/3/4/5/at-limit"));
        initAt(root, QStringLiteral("1/2/3/4/5/6/past-limit"));
        initAt(root, QStringLiteral("with-submodule"), true);
        // The submodule sub is cloned from top, which gives with-submodule/sub a working tree of
        // its own that still must not be reported.
        TempGitRepo::gitIn(
            root + QStringLiteral("/with-submodule"),
            withFileProtocol({QStringLiteral("submodule"), QStringLiteral("add"), QStringLiteral("-q"),
                              root + QStringLiteral("/top"), QStringLiteral("sub")}));
        // The worktree is placed at root/linked, outside top, so it is found on its own as a
        // directory whose .git is a file.
        TempGitRepo::gitIn(root + QStringLiteral("/top"),
                           {QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-q"),
                            root + QStringLiteral("/linked")});
        initAt(root, QStringLiteral("web/node_modules/left-pad"));
        initAt(root, QStringLiteral("rust/target/debug/build/dep"));
        // The tag file marks rust/target as a cache directory, so the clone under it must be
        // skipped.
        QFile tag(root + QStringLiteral("/rust/target/CACHEDIR.TAG"));
        ASSERT_TRUE(tag.open(QIODevice::WriteOnly));
        tag.write("Signature: 8a477f597d28d172789f06886806bc55\n");
        tag.close();
        initAt(root, QStringLiteral(".local/share/Trash/files/deleted"));
        initAt(root, QStringLiteral("locked/hidden"));
        // All permissions are cleared only after locked/hidden exists, so a non-root walk cannot
        // list locked and must report it as unreadable.
        ASSERT_TRUE(QFile::setPermissions(root + QStringLiteral("/locked"), QFileDevice::Permissions()));
        // This clone is reachable only through the out link made below.
        initAt(m_outside.path(), QStringLiteral("elsewhere"));
        // The first argument is the target and the second the link: group/loop leads back to the
        // root, so following it would find top a second time.
        makeSymlink(root, root + QStringLiteral("/group/loop"));
        makeSymlink(m_outside.path(), root + QStringLiteral("/out"));
        // A .git that is neither a repository nor a gitlink makes no working tree.
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/fake/.git")));
        // A FIFO at the top level is an entry that is neither a directory nor a clone, and the
        // walk must pass over it.
        ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("/fifo-git")).constData(), 0600), 0);
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/pipe")));
        // Opening a FIFO for reading blocks until a writer appears, so a walk that read pipe/.git
        // would hang.
        ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe/.git")).constData(), 0600), 0);
    }
    void TearDown() override {
        // Owner permissions come back so that the temporary directory can remove locked/hidden
        // when it is destroyed.
        QFile::setPermissions(m_tree.path() + QStringLiteral("/locked"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QTemporaryDir m_tree;
    QTemporaryDir m_outside;
};

TEST_F(RepositoryDiscoveryTest, FindsTheClonesOfATreeAndNothingElse) {
    const RepositoryDiscovery::Result result = RepositoryDiscovery::find(m_tree.path());
    // Root reads every directory, so it cannot show what a user sees of an unreadable one.
    const bool asRoot = ::geteuid() == 0;
    // Each row gives a path below the root, whether find must report it, and the reason printed
    // when it fails.
    const struct {
        const char* path;
        bool found;
        const char* why;
    } cases[] = {
        {"top", true, "a clone at the first level"},
        {"group/mid", true, "a clone inside a grouping folder"},
        {"host/owner/deep", true, "a clone three levels down"},
        {"1/2/3/4/5/at-limit", true, "a clone at the depth limit"},
        {"1/2/3/4/5/6/past-limit", false, "a clone past the depth limit"},
        {"linked", true, "a linked worktree (.git is a file)"},
        {"with-submodule", true, "a clone with a submodule"},
        {"with-submodule/sub", false, "the submodule belongs to its repository"},
        {"top/nested-clone", false, "a clone inside a clone belongs to it"},
        {"web/node_modules/left-pad", false, "dependencies are not the user's clones"},
        {"rust/target/debug/build/dep", false, "a directory tagged as a cache"},
        {".local/share/Trash/files/deleted", false, "the trash"},
        {"locked/hidden", false, "an unreadable directory"},
        {"group/loop/top", false, "a link back into the tree is not followed"},
        {"out/elsewhere", false, "a link out of the tree is not followed"},
        {"fake", false, "a .git directory without HEAD"},
        {"pipe", false, "a FIFO named .git is not read"},
    };
    for (const auto& c : cases) {
        // As root, locked is readable, so locked/hidden is found and its row would fail.
        if (asRoot && QLatin1String(c.path) == QLatin1String("locked/hidden"))
            continue;
        const QString path = m_tree.path() + QLatin1Char('/') + QLatin1String(c.path);
        EXPECT_EQ(result.repositories.contains(path), c.found) << c.path << ": " << c.why;
    }
    // Nothing found twice, nothing found beyond the table.
    EXPECT_EQ(result.repositories.size(), asRoot ? 7 : 6)
        << result.repositories.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(result.cancelled);
    if (asRoot)
        GTEST_SKIP() << "running as root, which reads every directory: the unreadable case needs a user";
    // Only the folder that could not be read is listed, not the clone hidden inside it.
    EXPECT_EQ(result.unreadable, QStringList{m_tree.path() + QStringLiteral("/locked")});
}

TEST_F(RepositoryDiscoveryTest, AWorkingTreeIsItsOwnResultAndALinkToAFolderIsWalked) {
    // Given a working tree as the root, find returns that tree alone and not top/nested-clone
    // inside it.
    EXPECT_EQ(RepositoryDiscovery::find(m_tree.path() + QStringLiteral("/top")).repositories,
              QStringList{m_tree.path() + QStringLiteral("/top")});
    EXPECT_TRUE(RepositoryDiscovery::isWorkingTree(m_tree.path() + QStringLiteral("/linked")));
    EXPECT_FALSE(RepositoryDiscovery::isWorkingTree(m_tree.path() + QStringLiteral("/group")));
    // A chosen folder that is itself a link (a ~/src on another disk) is followed, and what is
    // found is spelled through it.
    const QString link = m_outside.path() + QStringLiteral("/src");
    // The link is placed outside the tree and points at host, so the single clone is expected
    // under the link's spelling.
    makeSymlink(m_tree.path() + QStringLiteral("/host"), link);
    EXPECT_EQ(RepositoryDiscovery::find(link).repositories,
              QStringList{link + QStringLiteral("/owner/deep")});
}

TEST_F(RepositoryDiscoveryTest, ReportsProgressAndStopsWhenCancelled) {
    std::atomic<bool> cancel(false);
    std::vector<RepositoryDiscovery::Progress> reports;
    // With a zero interval between reports, the test expects at least two of them. The last must
    // hold the final counts, and directory counts must never go down from one report to the next.
    const auto all = RepositoryDiscovery::find(
        m_tree.path(), cancel, [&](const RepositoryDiscovery::Progress& p) { reports.push_back(p); },
        std::chrono::milliseconds(0));
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.back().found, int(all.repositories.size()));
    EXPECT_EQ(reports.back().directories, all.directories);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end(),
                               [](const auto& a, const auto& b) { return a.directories < b.directories; }));

    // Cancelled from the progress callback, as another thread would: the walk ends at once.
    int calls = 0;
    // cancel is still false after the first walk, so this run starts uncancelled and is stopped
    // only by its own callback.
    const auto stopped = RepositoryDiscovery::find(
        m_tree.path(), cancel,
        [&](const RepositoryDiscovery::Progress&) {
            ++calls;
            cancel = true;
        },
        std::chrono::milliseconds(0));
    EXPECT_TRUE(stopped.cancelled);
    // Stopping after the first report means fewer directories are counted than in the full walk.
    EXPECT_LT(stopped.directories, all.directories);
    EXPECT_EQ(calls, 2); // the first report, then the closing one
}

} // namespace
