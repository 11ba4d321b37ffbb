#include "platform/git/LibGit2Access.h"

#include "support/ForkedProcess.h"

#include "support/GitFixtures.h"
#include "support/TempGitRepo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// git commands that are expected to fail (a merge with conflicts).
void gitMayFail(const TempGitRepo& repo, const QStringList& arguments) {
    QProcess process;
    startWithFork(process);
    process.setWorkingDirectory(repo.path());
    process.start(QStringLiteral("git"), arguments);
    ASSERT_TRUE(process.waitForFinished(60000));
}

struct CommittedCase {
    const char* name;
    std::function<void(TempGitRepo&, Scratch&)> setup;
    bool committed;
    // False where `git status --porcelain --untracked-files=no` legitimately answers otherwise.
    bool gitAgrees = true;
};

void PrintTo(const CommittedCase& c, std::ostream* out) {
    *out << c.name;
}

class CommittedTest : public ::testing::TestWithParam<CommittedCase> {};

TEST_P(CommittedTest, FastAnswerMatchesTheEnumerationAndGit) {
    const CommittedCase& c = GetParam();
    TempGitRepo repo;
    Scratch scratch;
    c.setup(repo, scratch);
    ASSERT_FALSE(HasFailure());
    LibGit2Access git;

    bool enumerated = false;
    const bool reference = committedByEnumeration(git, repo.path(), &enumerated);
    EXPECT_TRUE(enumerated);
    EXPECT_EQ(reference, c.committed) << "enumeration";
    EXPECT_EQ(git.isCommitted(repo.path()), c.committed) << "isCommitted";

    const QString porcelain = repo.git({"status", "--porcelain", "--untracked-files=no"});
    if (c.gitAgrees)
        EXPECT_EQ(porcelain.isEmpty(), c.committed) << porcelain.toStdString();
    else
        EXPECT_NE(porcelain.isEmpty(), c.committed) << "git now agrees: " << porcelain.toStdString();
}

const CommittedCase kCommittedCases[] = {
    {"Clean", [](TempGitRepo& r, Scratch&) { threeFiles(r); }, true},
    {"ModifiedTrackedFile",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         r.write("dir/sub/c.txt", "changed\n");
     },
     false},
    {"StagedNewFile",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         r.write("new.txt", "new\n").git({"add", "new.txt"});
     },
     false},
    {"StagedDeletion",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         r.git({"rm", "-q", "dir/b.txt"});
     },
     false},
    {"DeletedOnlyInWorkingTree",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         QFile::remove(r.filePath("dir/b.txt"));
     },
     false},
    {"UntrackedFileOnly",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         r.write("untracked.txt", "x\n").write("newdir/deep/file.txt", "x\n");
     },
     true},
    {"IgnoredFiles",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         r.write(".gitignore", "*.log\nbuild/\n").commitAll();
         r.write("debug.log", "x\n").write("build/out.o", "x\n");
     },
     true},
    {"TrackedFileMatchingIgnorePatternModified",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         r.write("keep.log", "one\n").commitAll();
         r.write(".gitignore", "*.log\n").commitAll();
         r.write("keep.log", "two\n");
     },
     false},
    {"TouchedWithoutContentChange",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         r.write("a.txt", "alpha\n");
         setModified(r.filePath("a.txt"), kBase);
     },
     true},
    {"ModeChangeOnly",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         QFile::setPermissions(r.filePath("a.txt"),
                               QFile::permissions(r.filePath("a.txt")) | QFile::ExeOwner);
     },
     false},
    {"ModeChangeWithFileModeOff",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         r.git({"config", "core.fileMode", "false"});
         QFile::setPermissions(r.filePath("a.txt"),
                               QFile::permissions(r.filePath("a.txt")) | QFile::ExeOwner);
     },
     true},
    {"FileReplacedBySymlink",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         QFile::remove(r.filePath("a.txt"));
         makeSymlink("dir/b.txt", r.filePath("a.txt"));
     },
     false},
    {"FileReplacedByDirectory",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         QFile::remove(r.filePath("a.txt"));
         r.write("a.txt/inner.txt", "x\n");
     },
     false},
    {"StagedRename",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         r.git({"mv", "a.txt", "renamed.txt"});
     },
     false},
    {"MergeConflict",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         r.git({"checkout", "-q", "-b", "other"});
         r.write("a.txt", "other\n").commitAll();
         r.git({"checkout", "-q", "main"});
         r.write("a.txt", "main\n").commitAll();
         gitMayFail(r, {"merge", "-q", "other"});
     },
     false},
    {"EmptyRepository", [](TempGitRepo& r, Scratch&) { r.init().write("untracked.txt", "x\n"); }, true},
    {"EmptyRepositoryWithStagedFile",
     [](TempGitRepo& r, Scratch&) {
         r.init().write("staged.txt", "x\n").git({"add", "staged.txt"});
     },
     false},
    {"CleanSubmodule", [](TempGitRepo& r, Scratch& s) { withSubmodule(r, s); }, true},
    {"SubmoduleWithModifiedFile",
     [](TempGitRepo& r, Scratch& s) {
         withSubmodule(r, s);
         r.write("sub/inside.txt", "changed\n");
     },
     false},
    {"SubmoduleOnAnotherCommit",
     [](TempGitRepo& r, Scratch& s) {
         withSubmodule(r, s);
         TempGitRepo::gitIn(r.filePath("sub"), {"commit", "-q", "--allow-empty", "-m", "moved"});
     },
     false},
    // The submodule's own untracked file makes it dirty for libgit2's default submodule handling,
    // while git's --untracked-files=no also stops looking for untracked files inside submodules.
    {"SubmoduleWithUntrackedFile",
     [](TempGitRepo& r, Scratch& s) {
         withSubmodule(r, s);
         r.write("sub/untracked.txt", "x\n");
     },
     false, false},
    {"SubmoduleWithStagedChangeInside",
     [](TempGitRepo& r, Scratch& s) {
         withSubmodule(r, s);
         r.write("sub/inside.txt", "staged\n");
         TempGitRepo::gitIn(r.filePath("sub"), {"add", "inside.txt"});
     },
     false},
    {"SubmoduleDirectoryRemoved",
     [](TempGitRepo& r, Scratch& s) {
         withSubmodule(r, s);
         QDir(r.filePath("sub")).removeRecursively();
     },
     false},
    {"SubmoduleReplacedByFile",
     [](TempGitRepo& r, Scratch& s) {
         withSubmodule(r, s);
         QDir(r.filePath("sub")).removeRecursively();
         r.write("sub", "a file now\n");
     },
     false},
    {"SubmoduleIgnoredEntirely",
     [](TempGitRepo& r, Scratch& s) {
         withSubmodule(r, s);
         r.git({"config", "-f", ".gitmodules", "submodule.sub.ignore", "all"});
         r.commitAll("ignore the submodule");
         r.write("sub/inside.txt", "changed\n");
     },
     true},
    {"SubmoduleIgnoringUntrackedWithUntrackedFile",
     [](TempGitRepo& r, Scratch& s) {
         withSubmodule(r, s);
         r.git({"config", "-f", ".gitmodules", "submodule.sub.ignore", "untracked"});
         r.commitAll("ignore untracked files in the submodule");
         r.write("sub/untracked.txt", "x\n");
     },
     true},
    {"SubmoduleNamedUnlikeItsPath",
     [](TempGitRepo& r, Scratch& s) {
         TempGitRepo& source = s.another();
         source.init().write("inside.txt", "inside\n").commitAll();
         threeFiles(r);
         r.git(withFileProtocol({"submodule", "add", "-q", "--name", "vendored", source.path(), "libs/v"}));
         r.commitAll("add submodule");
         r.write("libs/v/inside.txt", "changed\n");
     },
     false},
    {"UninitialisedSubmoduleOfAClone",
     [](TempGitRepo& r, Scratch& s) {
         TempGitRepo& origin = s.another();
         withSubmodule(origin, s);
         r.git({"clone", "-q", origin.path(), "."});
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, CommittedTest, ::testing::ValuesIn(kCommittedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The working tree's stat data differs from the index in this repository, which is exactly when a
// status would like to refresh and save the index; none of the queries may do that.
TEST(GitAccessTest, QueriesNeverWriteTheIndex) {
    TempGitRepo repo;
    threeFiles(repo);
    repo.write("a.txt", "alpha\n");
    setModified(repo.filePath("a.txt"), kBase);
    const QString indexPath = repo.filePath(".git/index");
    QFile index(indexPath);
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    const QByteArray before = index.readAll();
    index.close();
    struct stat statBefore;
    ASSERT_EQ(::stat(QFile::encodeName(indexPath).constData(), &statBefore), 0);

    LibGit2Access git;
    EXPECT_TRUE(git.isCommitted(repo.path()));
    EXPECT_TRUE(git.enumerateFileStatus(repo.path(), [](const GitStatusEntry&, bool&) {}));
    EXPECT_TRUE(git.lastModified(repo.path(), {}).has_value());

    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    EXPECT_EQ(index.readAll(), before);
    struct stat statAfter;
    ASSERT_EQ(::stat(QFile::encodeName(indexPath).constData(), &statAfter), 0);
    EXPECT_EQ(statAfter.st_mtim.tv_sec, statBefore.st_mtim.tv_sec);
    EXPECT_EQ(statAfter.st_mtim.tv_nsec, statBefore.st_mtim.tv_nsec);
    EXPECT_FALSE(QFile::exists(repo.filePath(".git/index.lock")));
}

TEST(GitAccessTest, EnumerationListsTrackedFilesInPathOrderWithBothSides) {
    TempGitRepo repo;
    repo.init()
        .write("a.txt", "a\n")
        .write("c.txt", "c\n")
        .write("d.txt", "d\n")
        .write("e.txt", "e\n")
        .commitAll();
    repo.write("a.txt", "changed\n");                 // modified in the working tree
    repo.write("b.txt", "b\n").git({"add", "b.txt"}); // staged new file
    repo.git({"rm", "-q", "c.txt"});                  // staged deletion
    QFile::remove(repo.filePath("e.txt"));            // deleted in the working tree only
    repo.write("untracked.txt", "u\n");

    using Row = std::tuple<QString, int, QString, int>; // index path, index state, workdir path, state
    std::vector<Row> rows;
    LibGit2Access git;
    ASSERT_TRUE(git.enumerateFileStatus(repo.path(), [&](const GitStatusEntry& entry, bool&) {
        const auto side = [](const std::optional<GitStatusDelta>& delta) {
            return delta ? std::pair(delta->newFilePath.value_or("(none)"), delta->status)
                         : std::pair(QStringLiteral("(absent)"), -1);
        };
        const auto [indexPath, indexState] = side(entry.headToIndex);
        const auto [workdirPath, workdirState] = side(entry.indexToWorkdir);
        rows.emplace_back(indexPath, indexState, workdirPath, workdirState);
    }));
    const std::vector<Row> expected = {
        {"a.txt", 0, "a.txt", 3}, {"b.txt", 1, "b.txt", 0}, {"c.txt", 2, "(absent)", -1},
        {"d.txt", 0, "d.txt", 0}, {"e.txt", 0, "e.txt", 2},
    };
    EXPECT_EQ(rows, expected);

    int calls = 0;
    EXPECT_TRUE(git.enumerateFileStatus(repo.path(), [&](const GitStatusEntry&, bool& stop) {
        ++calls;
        stop = true;
    }));
    EXPECT_EQ(calls, 1);
}

TEST(GitAccessTest, OpensOnlyTheWorkingTreeOrItsGitDirectory) {
    TempGitRepo repo;
    threeFiles(repo);
    TempGitRepo plain;
    plain.write("file.txt", "x\n");
    LibGit2Access git;

    EXPECT_TRUE(git.canOpen(repo.path()));
    EXPECT_TRUE(git.canOpen(repo.filePath(".git")));
    EXPECT_TRUE(git.isCommitted(repo.filePath(".git")));

    // A directory inside a repository is not one itself, and every query answers as for a failure.
    for (const QString& path : {repo.filePath("dir"), repo.filePath("dir/sub"), plain.path(),
                                plain.filePath("file.txt"), plain.filePath("missing"), QString()}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(git.canOpen(path));
        EXPECT_FALSE(git.isCommitted(path));
        EXPECT_FALSE(git.isPushed(path));
        EXPECT_EQ(git.currentBranch(path), std::nullopt);
        EXPECT_EQ(git.lastModified(path, {}), std::nullopt);
        EXPECT_FALSE(git.enumerateFileStatus(path, [](const GitStatusEntry&, bool&) { FAIL(); }));
    }
}

// A bare repository opens, but has no status to enumerate: the enumeration fails, which leaves the
// committed answer true and the scan at the epoch.
TEST(GitAccessTest, BareRepositoryOpensButHasNoStatus) {
    TempGitRepo bare;
    bare.git({"init", "-q", "--bare", "-b", "main"});
    LibGit2Access git;
    EXPECT_TRUE(git.canOpen(bare.path()));
    EXPECT_FALSE(git.enumerateFileStatus(bare.path(), [](const GitStatusEntry&, bool&) {}));
    EXPECT_TRUE(git.isCommitted(bare.path()));
    EXPECT_TRUE(git.isPushed(bare.path()));
    EXPECT_EQ(git.currentBranch(bare.path()), std::nullopt);
    EXPECT_EQ(git.lastModified(bare.path(), {}), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
}

struct BranchCase {
    const char* name;
    // Gets the working tree and a bare repository to use as its upstream.
    std::function<void(TempGitRepo&, TempGitRepo&)> setup;
    bool pushed;
    std::optional<QString> branch;
};

void committedAndPushed(TempGitRepo& repo, TempGitRepo& upstream) {
    threeFiles(repo);
    repo.git({"remote", "add", "origin", upstream.path()});
    repo.git({"push", "-q", "-u", "origin", "main"});
}

void PrintTo(const BranchCase& c, std::ostream* out) {
    *out << c.name;
}

class BranchTest : public ::testing::TestWithParam<BranchCase> {};

TEST_P(BranchTest, PushedAndCurrentBranch) {
    TempGitRepo repo;
    TempGitRepo upstream;
    upstream.git({"init", "-q", "--bare", "-b", "main"});
    GetParam().setup(repo, upstream);
    ASSERT_FALSE(HasFailure());
    LibGit2Access git;
    EXPECT_EQ(git.isPushed(repo.path()), GetParam().pushed);
    EXPECT_EQ(git.currentBranch(repo.path()), GetParam().branch);
}

const BranchCase kBranchCases[] = {
    {"NoUpstream", [](TempGitRepo& r, TempGitRepo&) { threeFiles(r); }, true, "main"},
    {"Equal", committedAndPushed, true, "main"},
    {"AheadOne",
     [](TempGitRepo& r, TempGitRepo& u) {
         committedAndPushed(r, u);
         r.write("a.txt", "more\n").commitAll();
     },
     false, "main"},
    {"BehindOnly",
     [](TempGitRepo& r, TempGitRepo& u) {
         committedAndPushed(r, u);
         r.write("a.txt", "more\n").commitAll();
         r.git({"push", "-q"});
         r.git({"reset", "-q", "--hard", "HEAD~1"});
     },
     true, "main"},
    {"Diverged",
     [](TempGitRepo& r, TempGitRepo& u) {
         committedAndPushed(r, u);
         r.write("a.txt", "pushed\n").commitAll();
         r.git({"push", "-q"});
         r.git({"reset", "-q", "--hard", "HEAD~1"});
         r.write("a.txt", "local\n").commitAll();
     },
     false, "main"},
    {"AheadOnBranchWithSlash",
     [](TempGitRepo& r, TempGitRepo& u) {
         committedAndPushed(r, u);
         r.git({"checkout", "-q", "-b", "feature/x"});
         r.git({"push", "-q", "-u", "origin", "feature/x"});
         r.write("a.txt", "more\n").commitAll();
     },
     false, "feature/x"},
    // Detached from a commit the upstream lacks: no branch, so nothing counts as unpushed.
    {"DetachedHead",
     [](TempGitRepo& r, TempGitRepo& u) {
         committedAndPushed(r, u);
         r.write("a.txt", "more\n").commitAll();
         r.git({"checkout", "-q", "--detach"});
     },
     true, std::nullopt},
    {"UnbornBranch", [](TempGitRepo& r, TempGitRepo&) { r.init(); }, true, std::nullopt},
    {"TracksALocalBranch",
     [](TempGitRepo& r, TempGitRepo&) {
         threeFiles(r);
         r.git({"branch", "base"});
         r.git({"branch", "--set-upstream-to", "base"});
         r.write("a.txt", "more\n").commitAll();
     },
     false, "main"},
    {"UpstreamThroughACustomFetchRefspec",
     [](TempGitRepo& r, TempGitRepo& u) {
         threeFiles(r);
         r.git({"remote", "add", "mirror", u.path()});
         r.git({"config", "remote.mirror.fetch", "+refs/heads/*:refs/remotes/elsewhere/*"});
         r.git({"push", "-q", "mirror", "main"});
         r.git({"fetch", "-q", "mirror"});
         r.git({"branch", "--set-upstream-to", "elsewhere/main"});
         r.write("a.txt", "more\n").commitAll();
     },
     false, "main"},
    {"UpstreamNeverFetched",
     [](TempGitRepo& r, TempGitRepo& u) {
         threeFiles(r);
         r.git({"remote", "add", "origin", u.path()});
         r.git({"config", "branch.main.remote", "origin"});
         r.git({"config", "branch.main.merge", "refs/heads/main"});
     },
     true, "main"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BranchTest, ::testing::ValuesIn(kBranchCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ScanRecord {
    LastModifiedObserver observer() {
        return {[this](int state, const QDateTime& date, const QString& path) {
                    newer.push_back({state, date, path});
                },
                [this](const QString& error) {
                    failures.push_back(error);
                }};
    }
    std::vector<Newer> newer;
    QStringList failures;
};

QDateTime at(qint64 offsetMsecs) {
    return QDateTime::fromMSecsSinceEpoch(kBase + offsetMsecs, Qt::UTC);
}

TEST(LastModifiedTest, NewestTrackedFileWinsWithSubSecondPrecision) {
    TempGitRepo repo;
    threeFiles(repo);
    makeSymlink("nowhere", repo.filePath("dir/link")); // a dangling link is still a tracked file
    repo.commitAll();
    repo.write("a.txt", "staged change\n").git({"add", "a.txt"});
    repo.write("new.txt", "new\n").git({"add", "new.txt"});
    repo.write("untracked.txt", "u\n").write(".gitignore", "*.log\n").write("x.log", "ignored\n");

    setModified(repo.filePath("a.txt"), kBase + 1250);
    setModified(repo.filePath("dir/b.txt"), kBase + 3750);
    setModified(repo.filePath("dir/link"), kBase + 4000);
    setModified(repo.filePath("dir/sub/c.txt"), kBase + 2000);
    setModified(repo.filePath("new.txt"), kBase + 5500);
    setModified(repo.filePath("untracked.txt"), kBase + 60000);
    setModified(repo.filePath("x.log"), kBase + 70000);

    ScanRecord record;
    LibGit2Access git;
    EXPECT_EQ(git.lastModified(repo.path(), record.observer()), at(5500));
    const std::vector<Newer> expected = {
        {3, at(1250), "a.txt"},
        {0, at(3750), "dir/b.txt"},
        {0, at(4000), "dir/link"},
        {1, at(5500), "new.txt"},
    };
    EXPECT_EQ(record.newer, expected);
    EXPECT_TRUE(record.failures.isEmpty()) << record.failures.join('\n').toStdString();
}

TEST(LastModifiedTest, DeletionsAreSkippedAndAMissingFileIsReported) {
    TempGitRepo repo;
    threeFiles(repo);
    repo.git({"rm", "-q", "--cached", "dir/b.txt"}); // staged deletion, the file itself stays behind
    setModified(repo.filePath("dir/b.txt"), kBase + 9000);
    QFile::remove(repo.filePath("a.txt")); // deleted in the working tree only
    setModified(repo.filePath("dir/sub/c.txt"), kBase + 2000);

    ScanRecord record;
    LibGit2Access git;
    EXPECT_EQ(git.lastModified(repo.path(), record.observer()), at(2000));
    const QString root = QFileInfo(repo.path()).canonicalFilePath();
    EXPECT_EQ(record.failures, QStringList{"Cannot read the modification date of " + root +
                                           "/a.txt: No such file or directory"});
    const std::vector<Newer> expected = {{0, at(2000), "dir/sub/c.txt"}};
    EXPECT_EQ(record.newer, expected);
}

TEST(LastModifiedTest, NoTrackedFileGivesTheEpoch) {
    TempGitRepo repo;
    repo.init().write("untracked.txt", "u\n");
    ScanRecord record;
    LibGit2Access git;
    EXPECT_EQ(git.lastModified(repo.path(), record.observer()), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    EXPECT_TRUE(record.newer.empty());
    EXPECT_TRUE(record.failures.isEmpty());
}

// libgit2 1.5 leaks about 20 KB for every configuration regex that does not match, and remote
// lookups and submodule maps run such regexes; the queries every check runs must stay clear of them.
TEST(GitAccessTest, RepeatedChecksDoNotGrowTheHeap) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers keep their own heap";
#endif
    TempGitRepo upstream;
    upstream.git({"init", "-q", "--bare", "-b", "main"});
    TempGitRepo repo;
    Scratch scratch;
    withSubmodule(repo, scratch);
    repo.git({"remote", "add", "origin", upstream.path()});
    repo.git({"push", "-q", "-u", "origin", "main"});
    repo.git({"config", "url.https://example.invalid/.insteadOf", "nowhere:"});
    repo.write("sub/inside.txt", "changed\n");

    LibGit2Access git;
    const auto check = [&] {
        EXPECT_FALSE(git.isCommitted(repo.path()));
        EXPECT_TRUE(git.isPushed(repo.path()));
        EXPECT_EQ(git.currentBranch(repo.path()), QStringLiteral("main"));
    };
    for (int i = 0; i < 3; ++i)
        check();
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 50; ++i)
        check();
    const size_t after = mallinfo2().uordblks;
    EXPECT_LT(after > before ? after - before : 0, size_t(512 * 1024));
}

// Several workers query the same repositories at once, as the check queue and the re-check timers do.
TEST(GitAccessTest, ConcurrentQueriesGiveStableAnswers) {
    TempGitRepo clean;
    threeFiles(clean);
    TempGitRepo dirty;
    threeFiles(dirty);
    dirty.write("dir/b.txt", "changed\n");
    setModified(clean.filePath("a.txt"), kBase);
    setModified(clean.filePath("dir/b.txt"), kBase + 1000);
    setModified(clean.filePath("dir/sub/c.txt"), kBase + 500);

    LibGit2Access access;
    GitAccess& git = access;
    std::vector<std::thread> threads;
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                wrong += !git.isCommitted(clean.path());
                wrong += git.isCommitted(dirty.path());
                wrong += !git.isPushed(clean.path());
                wrong += git.currentBranch(dirty.path()) != QStringLiteral("main");
                wrong += git.lastModified(clean.path(), {}) != at(1000);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace
