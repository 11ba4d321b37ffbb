/*
 * Tests LibGit2Access, the libgit2 implementation of GitAccess, against repositories built with
 * TempGitRepo and the git command line. It also tests BoundedGitAccess, which runs the same
 * queries on worker threads under a time bound. Parameterised cases set up one repository state
 * each. They compare isCommitted with a raw status enumeration and with git status --porcelain, or
 * isPushed and currentBranch with an upstream set up beside the repository. Other tests cover
 * leaving the index untouched, the order and sides of enumerated entries, which paths open, how
 * lastModified picks the newest tracked file, heap growth and concurrent use. The BoundedGitAccess
 * tests replace .git/index with a FIFO so that reads block until a writer opens it.
 */
#include "platform/BoundedGitAccess.h"
#include "platform/git/LibGit2Access.h"

#include "support/ForkedProcess.h"

#include "support/GitFixtures.h"
#include "support/TempGitRepo.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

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

using namespace Qt::StringLiterals;

namespace {

// git commands that are expected to fail (a merge with conflicts).
void gitMayFail(const TempGitRepo& repo, const QStringList& arguments) {
    // Runs git without checking its exit status, only that it finishes within a minute;
    // startWithFork from the test support is applied to the process before it starts.
    QProcess process;
    startWithFork(process);
    process.setWorkingDirectory(repo.path());
    process.start(QStringLiteral("git"), arguments);
    ASSERT_TRUE(process.waitForFinished(60000));
}

// One repository state for the committed check: setup builds it in the given repository, taking
// further repositories from Scratch, and committed is the answer isCommitted must give.
struct CommittedCase {
    const char* name;
    std::function<void(TempGitRepo&, Scratch&)> setup;
    bool committed;
    // False where `git status --porcelain --untracked-files=no` legitimately answers otherwise.
    bool gitAgrees = true;
    // False where the raw status enumeration sees a change the query rightly does not.
    bool enumerationAgrees = true;
};

// gtest prints test parameters through this overload; only the case name is printed, since the
// std::function member has nothing useful to show.
void PrintTo(const CommittedCase& c, std::ostream* out) {
    *out << c.name;
}

class CommittedTest : public ::testing::TestWithParam<CommittedCase> {};

TEST_P(CommittedTest, FastAnswerMatchesTheEnumerationAndGit) {
    const CommittedCase& c = GetParam();
    TempGitRepo repo;
    Scratch scratch;
    c.setup(repo, scratch);
    // Assertions inside setup only return from the lambda, so any failure there is caught here,
    // before the queries run on a half-built repository.
    ASSERT_FALSE(HasFailure());
    LibGit2Access git;

    bool enumerated = false;
    // The full status enumeration serves as the reference; enumerated reports whether it ran at
    // all.
    const bool reference = committedByEnumeration(git, repo.path(), &enumerated);
    EXPECT_TRUE(enumerated);
    // When enumerationAgrees is false, the enumeration is required to disagree with committed, so
    // such a case fails as soon as the two begin to agree.
    EXPECT_EQ(reference == c.committed, c.enumerationAgrees) << "enumeration";
    EXPECT_EQ(git.isCommitted(repo.path()), c.committed) << "isCommitted";

    // Untracked files are left out, matching how isCommitted treats them in the cases below; an
    // empty listing means committed.
    const QString porcelain = repo.git({u"status"_s, u"--porcelain"_s, u"--untracked-files=no"_s});
    // The same inverted check as for the enumeration: a case marked gitAgrees false fails once
    // git's answer matches.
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
         // Not staged: only the working tree differs from the index.
         r.write(u"dir/sub/c.txt"_s, "changed\n");
     },
     false},
    {"StagedNewFile",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         // A new file staged but never committed, so the index differs from HEAD.
         r.write(u"new.txt"_s, "new\n").git({u"add"_s, u"new.txt"_s});
     },
     false},
    {"StagedDeletion",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         // git rm removes the file from both the index and the working tree.
         r.git({u"rm"_s, u"-q"_s, u"dir/b.txt"_s});
     },
     false},
    {"DeletedOnlyInWorkingTree",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         // Removed from disk without git, so the index still lists it.
         QFile::remove(r.filePath(u"dir/b.txt"_s));
     },
     false},
    {"UntrackedFileOnly",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         // Untracked files alone, even in new directories, do not count.
         r.write(u"untracked.txt"_s, "x\n").write(u"newdir/deep/file.txt"_s, "x\n");
     },
     true},
    {"IgnoredFiles",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         // The ignore rules are committed first, so .gitignore itself is tracked and clean before
         // the ignored files appear.
         r.write(u".gitignore"_s, "*.log\nbuild/\n").commitAll();
         r.write(u"debug.log"_s, "x\n").write(u"build/out.o"_s, "x\n");
     },
     true},
    {"TrackedFileMatchingIgnorePatternModified",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         r.write(u"keep.log"_s, "one\n").commitAll();
         r.write(u".gitignore"_s, "*.log\n").commitAll();
         // Ignore rules do not cover a file that is already tracked, so editing keep.log is a
         // change.
         r.write(u"keep.log"_s, "two\n");
     },
     false},
    {"TouchedWithoutContentChange",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         // The case name says a.txt keeps its content. The write plus setModified leave its stat
         // data out of step with the index, and the expected answer is still committed.
         r.write(u"a.txt"_s, "alpha\n");
         setModified(r.filePath(u"a.txt"_s), kBase);
     },
     true},
    {"ModeChangeOnly",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         // Only the owner's execute bit is added, which git records as a mode change.
         QFile::setPermissions(r.filePath(u"a.txt"_s),
                               QFile::permissions(r.filePath(u"a.txt"_s)) | QFile::ExeOwner);
     },
     false},
    {"ModeChangeWithFileModeOff",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         // With core.fileMode false, the same execute-bit change is no longer a difference.
         r.git({u"config"_s, u"core.fileMode"_s, u"false"_s});
         QFile::setPermissions(r.filePath(u"a.txt"_s),
                               QFile::permissions(r.filePath(u"a.txt"_s)) | QFile::ExeOwner);
     },
     true},
    {"FileReplacedBySymlink",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         QFile::remove(r.filePath(u"a.txt"_s));
         // A tracked regular file becomes a symbolic link with the same name.
         makeSymlink(u"dir/b.txt"_s, r.filePath(u"a.txt"_s));
     },
     false},
    {"FileReplacedByDirectory",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         QFile::remove(r.filePath(u"a.txt"_s));
         // A tracked file becomes a directory with the same name.
         r.write(u"a.txt/inner.txt"_s, "x\n");
     },
     false},
    {"StagedRename",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         // git mv stages the rename, so the index differs from HEAD.
         r.git({u"mv"_s, u"a.txt"_s, u"renamed.txt"_s});
     },
     false},
    {"MergeConflict",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         r.git({u"checkout"_s, u"-q"_s, u"-b"_s, u"other"_s});
         r.write(u"a.txt"_s, "other\n").commitAll();
         r.git({u"checkout"_s, u"-q"_s, u"main"_s});
         r.write(u"a.txt"_s, "main\n").commitAll();
         // Both branches changed a.txt, so the merge stops with conflicts and exits with an error,
         // which gitMayFail tolerates.
         gitMayFail(r, {u"merge"_s, u"-q"_s, u"other"_s});
     },
     false},
    {"EmptyRepository", [](TempGitRepo& r, Scratch&) { r.init().write(u"untracked.txt"_s, "x\n"); }, true},
    {"EmptyRepositoryWithStagedFile",
     [](TempGitRepo& r, Scratch&) {
         // An unborn branch with a staged file still counts as uncommitted.
         r.init().write(u"staged.txt"_s, "x\n").git({u"add"_s, u"staged.txt"_s});
     },
     false},
    {"CleanSubmodule", [](TempGitRepo& r, Scratch& s) { withSubmodule(r, s); }, true},
    {"SubmoduleWithModifiedFile",
     [](TempGitRepo& r, Scratch& s) {
         withSubmodule(r, s);
         // A tracked file inside the submodule changes, so the submodule is dirty.
         r.write(u"sub/inside.txt"_s, "changed\n");
     },
     false},
    {"SubmoduleOnAnotherCommit",
     [](TempGitRepo& r, Scratch& s) {
         withSubmodule(r, s);
         // A new commit inside the submodule moves its HEAD away from the commit the parent
         // records.
         TempGitRepo::gitIn(r.filePath(u"sub"_s),
                            {u"commit"_s, u"-q"_s, u"--allow-empty"_s, u"-m"_s, u"moved"_s});
     },
     false},
    // Untracked files count nowhere, in the repository or in its submodules, as with git's
    // --untracked-files=no; libgit2's default submodule handling in the raw enumeration still sees one.
    {"SubmoduleWithUntrackedFile",
     [](TempGitRepo& r, Scratch& s) {
         withSubmodule(r, s);
         r.write(u"sub/untracked.txt"_s, "x\n");
     },
     true, true, false},
    {"SubmoduleWithStagedChangeInside",
     [](TempGitRepo& r, Scratch& s) {
         withSubmodule(r, s);
         r.write(u"sub/inside.txt"_s, "staged\n");
         // The change is staged in the submodule's own index, not the parent's.
         TempGitRepo::gitIn(r.filePath(u"sub"_s), {u"add"_s, u"inside.txt"_s});
     },
     false},
    {"SubmoduleDirectoryRemoved",
     [](TempGitRepo& r, Scratch& s) {
         withSubmodule(r, s);
         // The submodule's directory is gone entirely.
         QDir(r.filePath(u"sub"_s)).removeRecursively();
     },
     false},
    {"SubmoduleReplacedByFile",
     [](TempGitRepo& r, Scratch& s) {
         withSubmodule(r, s);
         QDir(r.filePath(u"sub"_s)).removeRecursively();
         // A regular file takes the place where the submodule's directory was.
         r.write(u"sub"_s, "a file now\n");
     },
     false},
    {"SubmoduleIgnoredEntirely",
     [](TempGitRepo& r, Scratch& s) {
         withSubmodule(r, s);
         // ignore=all in .gitmodules, committed, makes changes inside the submodule count for
         // nothing.
         r.git({u"config"_s, u"-f"_s, u".gitmodules"_s, u"submodule.sub.ignore"_s, u"all"_s});
         r.commitAll(u"ignore the submodule"_s);
         r.write(u"sub/inside.txt"_s, "changed\n");
     },
     true},
    {"SubmoduleIgnoringUntrackedWithUntrackedFile",
     [](TempGitRepo& r, Scratch& s) {
         withSubmodule(r, s);
         // ignore=untracked hides only untracked files in the submodule.
         r.git({u"config"_s, u"-f"_s, u".gitmodules"_s, u"submodule.sub.ignore"_s, u"untracked"_s});
         r.commitAll(u"ignore untracked files in the submodule"_s);
         r.write(u"sub/untracked.txt"_s, "x\n");
     },
     true},
    {"SubmoduleNamedUnlikeItsPath",
     [](TempGitRepo& r, Scratch& s) {
         // The submodule's name, vendored, differs from its path, libs/v, and the change written
         // under libs/v must still be detected.
         TempGitRepo& source = s.another();
         source.init().write(u"inside.txt"_s, "inside\n").commitAll();
         threeFiles(r);
         r.git(withFileProtocol(
             {u"submodule"_s, u"add"_s, u"-q"_s, u"--name"_s, u"vendored"_s, source.path(), u"libs/v"_s}));
         r.commitAll(u"add submodule"_s);
         r.write(u"libs/v/inside.txt"_s, "changed\n");
     },
     false},
    {"UninitialisedSubmoduleOfAClone",
     [](TempGitRepo& r, Scratch& s) {
         TempGitRepo& origin = s.another();
         withSubmodule(origin, s);
         // A clone without --recurse-submodules does not initialise the submodule, and that state
         // counts as committed.
         r.git({u"clone"_s, u"-q"_s, origin.path(), u"."_s});
     },
     true},
};

// The generated test names come from each case's name, which gtest requires to be unique and made
// only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CommittedTest, ::testing::ValuesIn(kCommittedCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

// The working tree's stat data differs from the index in this repository, which is exactly when a
// status would like to refresh and save the index; none of the queries may do that.
TEST(GitAccessTest, QueriesNeverWriteTheIndex) {
    TempGitRepo repo;
    threeFiles(repo);
    repo.write(u"a.txt"_s, "alpha\n");
    setModified(repo.filePath(u"a.txt"_s), kBase);
    const QString indexPath = repo.filePath(u".git/index"_s);
    QFile index(indexPath);
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    // The bytes and modification time of the index are recorded before any query, so a rewrite
    // shows in either one.
    const QByteArray before = index.readAll();
    index.close();
    struct stat statBefore;
    ASSERT_EQ(::stat(QFile::encodeName(indexPath).constData(), &statBefore), 0);

    LibGit2Access git;
    EXPECT_TRUE(git.isCommitted(repo.path()));
    EXPECT_TRUE(git.enumerateFileStatus(repo.path(), [](const GitStatusEntry&, bool&) {}));
    // An empty observer: only the returned date matters here, and it must exist.
    EXPECT_TRUE(git.lastModified(repo.path(), {}).has_value());

    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    EXPECT_EQ(index.readAll(), before);
    struct stat statAfter;
    ASSERT_EQ(::stat(QFile::encodeName(indexPath).constData(), &statAfter), 0);
    // Compared to the nanosecond, so even a rewrite with identical bytes would be caught.
    EXPECT_EQ(statAfter.st_mtim.tv_sec, statBefore.st_mtim.tv_sec);
    EXPECT_EQ(statAfter.st_mtim.tv_nsec, statBefore.st_mtim.tv_nsec);
    // No lock file may be left behind either.
    EXPECT_FALSE(QFile::exists(repo.filePath(u".git/index.lock"_s)));
}

TEST(GitAccessTest, EnumerationListsTrackedFilesInPathOrderWithBothSides) {
    TempGitRepo repo;
    repo.init()
        .write(u"a.txt"_s, "a\n")
        .write(u"c.txt"_s, "c\n")
        .write(u"d.txt"_s, "d\n")
        .write(u"e.txt"_s, "e\n")
        .commitAll();
    repo.write(u"a.txt"_s, "changed\n");                       // modified in the working tree
    repo.write(u"b.txt"_s, "b\n").git({u"add"_s, u"b.txt"_s}); // staged new file
    repo.git({u"rm"_s, u"-q"_s, u"c.txt"_s});                  // staged deletion
    QFile::remove(repo.filePath(u"e.txt"_s));                  // deleted in the working tree only
    repo.write(u"untracked.txt"_s, "u\n");

    using Row = std::tuple<QString, int, QString, int>; // index path, index state, workdir path, state
    std::vector<Row> rows;
    LibGit2Access git;
    ASSERT_TRUE(git.enumerateFileStatus(repo.path(), [&](const GitStatusEntry& entry, bool&) {
        // A side without a delta becomes ("(absent)", -1), and a delta without a new path shows
        // "(none)".
        const auto side = [](const std::optional<GitStatusDelta>& delta) {
            return delta ? std::pair(delta->newFilePath.value_or(u"(none)"_s), delta->status)
                         : std::pair(QStringLiteral("(absent)"), -1);
        };
        const auto [indexPath, indexState] = side(entry.headToIndex);
        const auto [workdirPath, workdirState] = side(entry.indexToWorkdir);
        rows.emplace_back(indexPath, indexState, workdirPath, workdirState);
    }));
    // Rows come in path order, a to e. untracked.txt never appears, and c.txt, deleted in the
    // index, has no index-to-workdir side.
    const std::vector<Row> expected = {
        {u"a.txt"_s, 0, u"a.txt"_s, 3}, {u"b.txt"_s, 1, u"b.txt"_s, 0}, {u"c.txt"_s, 2, u"(absent)"_s, -1},
        {u"d.txt"_s, 0, u"d.txt"_s, 0}, {u"e.txt"_s, 0, u"e.txt"_s, 2},
    };
    EXPECT_EQ(rows, expected);

    int calls = 0;
    // Setting stop on the first entry ends the enumeration after one call, which still counts as
    // success.
    EXPECT_TRUE(git.enumerateFileStatus(repo.path(), [&](const GitStatusEntry&, bool& stop) {
        ++calls;
        stop = true;
    }));
    EXPECT_EQ(calls, 1);
}

TEST(GitAccessTest, OpensOnlyTheWorkingTreeOrItsGitDirectory) {
    TempGitRepo repo;
    threeFiles(repo);
    // plain is written to but never given init(), and the test expects it not to open as a
    // repository.
    TempGitRepo plain;
    plain.write(u"file.txt"_s, "x\n");
    LibGit2Access git;

    EXPECT_TRUE(git.canOpen(repo.path()));
    EXPECT_TRUE(git.canOpen(repo.filePath(u".git"_s)));
    // The git directory counts as the repository too, for queries as well as for opening.
    EXPECT_TRUE(git.isCommitted(repo.filePath(u".git"_s)));

    // A directory inside a repository is not one itself, and every query answers as for a failure.
    for (const QString& path : {repo.filePath(u"dir"_s), repo.filePath(u"dir/sub"_s), plain.path(),
                                plain.filePath(u"file.txt"_s), plain.filePath(u"missing"_s), QString()}) {
        // Tags each failure with the path being tried.
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(git.canOpen(path));
        EXPECT_FALSE(git.isCommitted(path));
        EXPECT_FALSE(git.isPushed(path));
        EXPECT_EQ(git.currentBranch(path), std::nullopt);
        EXPECT_EQ(git.lastModified(path, {}), std::nullopt);
        // FAIL in the callback proves the callback is never called for a path that does not open.
        EXPECT_FALSE(git.enumerateFileStatus(path, [](const GitStatusEntry&, bool&) { FAIL(); }));
    }
}

// A bare repository opens, but has no status to enumerate: the enumeration fails, which leaves the
// committed answer true and the scan at the epoch.
TEST(GitAccessTest, BareRepositoryOpensButHasNoStatus) {
    TempGitRepo bare;
    // init --bare with -b main gives a repository with HEAD on an unborn main and no working tree.
    bare.git({u"init"_s, u"-q"_s, u"--bare"_s, u"-b"_s, u"main"_s});
    LibGit2Access git;
    EXPECT_TRUE(git.canOpen(bare.path()));
    EXPECT_FALSE(git.enumerateFileStatus(bare.path(), [](const GitStatusEntry&, bool&) {}));
    EXPECT_TRUE(git.isCommitted(bare.path()));
    EXPECT_TRUE(git.isPushed(bare.path()));
    // HEAD names a branch with no commit yet, which gives no branch, as in UnbornBranch below.
    EXPECT_EQ(git.currentBranch(bare.path()), std::nullopt);
    EXPECT_EQ(git.lastModified(bare.path(), {}), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
}

// One upstream setup: pushed is the expected isPushed answer and branch the expected
// currentBranch.
struct BranchCase {
    const char* name;
    // Gets the working tree and a bare repository to use as its upstream.
    std::function<void(TempGitRepo&, TempGitRepo&)> setup;
    bool pushed;
    std::optional<QString> branch;
};

// push -u records origin/main as main's upstream.
void committedAndPushed(TempGitRepo& repo, TempGitRepo& upstream) {
    threeFiles(repo);
    repo.git({u"remote"_s, u"add"_s, u"origin"_s, upstream.path()});
    repo.git({u"push"_s, u"-q"_s, u"-u"_s, u"origin"_s, u"main"_s});
}

void PrintTo(const BranchCase& c, std::ostream* out) {
    *out << c.name;
}

class BranchTest : public ::testing::TestWithParam<BranchCase> {};

TEST_P(BranchTest, PushedAndCurrentBranch) {
    TempGitRepo repo;
    TempGitRepo upstream;
    // The bare upstream is created with a main branch before setup runs, whether or not the case
    // uses it.
    upstream.git({u"init"_s, u"-q"_s, u"--bare"_s, u"-b"_s, u"main"_s});
    GetParam().setup(repo, upstream);
    ASSERT_FALSE(HasFailure());
    LibGit2Access git;
    EXPECT_EQ(git.isPushed(repo.path()), GetParam().pushed);
    EXPECT_EQ(git.currentBranch(repo.path()), GetParam().branch);
}

const BranchCase kBranchCases[] = {
    {"NoUpstream", [](TempGitRepo& r, TempGitRepo&) { threeFiles(r); }, true, u"main"_s},
    {"Equal", committedAndPushed, true, u"main"_s},
    {"AheadOne",
     [](TempGitRepo& r, TempGitRepo& u) {
         committedAndPushed(r, u);
         // One local commit that the upstream lacks.
         r.write(u"a.txt"_s, "more\n").commitAll();
     },
     false, u"main"_s},
    {"BehindOnly",
     [](TempGitRepo& r, TempGitRepo& u) {
         committedAndPushed(r, u);
         r.write(u"a.txt"_s, "more\n").commitAll();
         // The extra commit is pushed and then dropped locally, so main is only behind its
         // upstream; having nothing the upstream lacks counts as pushed.
         r.git({u"push"_s, u"-q"_s});
         r.git({u"reset"_s, u"-q"_s, u"--hard"_s, u"HEAD~1"_s});
     },
     true, u"main"_s},
    {"Diverged",
     [](TempGitRepo& r, TempGitRepo& u) {
         committedAndPushed(r, u);
         r.write(u"a.txt"_s, "pushed\n").commitAll();
         r.git({u"push"_s, u"-q"_s});
         r.git({u"reset"_s, u"-q"_s, u"--hard"_s, u"HEAD~1"_s});
         // After pushing one commit and dropping it, a different local commit is made, so each
         // side has a commit the other lacks.
         r.write(u"a.txt"_s, "local\n").commitAll();
     },
     false, u"main"_s},
    {"AheadOnBranchWithSlash",
     [](TempGitRepo& r, TempGitRepo& u) {
         committedAndPushed(r, u);
         // The branch name contains a slash and gets its own upstream before a commit puts it
         // ahead.
         r.git({u"checkout"_s, u"-q"_s, u"-b"_s, u"feature/x"_s});
         r.git({u"push"_s, u"-q"_s, u"-u"_s, u"origin"_s, u"feature/x"_s});
         r.write(u"a.txt"_s, "more\n").commitAll();
     },
     false, u"feature/x"_s},
    // Detached from a commit the upstream lacks: no branch, so nothing counts as unpushed.
    {"DetachedHead",
     [](TempGitRepo& r, TempGitRepo& u) {
         committedAndPushed(r, u);
         r.write(u"a.txt"_s, "more\n").commitAll();
         r.git({u"checkout"_s, u"-q"_s, u"--detach"_s});
     },
     true, std::nullopt},
    {"UnbornBranch", [](TempGitRepo& r, TempGitRepo&) { r.init(); }, true, std::nullopt},
    {"TracksALocalBranch",
     [](TempGitRepo& r, TempGitRepo&) {
         threeFiles(r);
         r.git({u"branch"_s, u"base"_s});
         // The upstream is the local branch base rather than a remote branch; main then gets one
         // commit ahead of it.
         r.git({u"branch"_s, u"--set-upstream-to"_s, u"base"_s});
         r.write(u"a.txt"_s, "more\n").commitAll();
     },
     false, u"main"_s},
    {"UpstreamThroughACustomFetchRefspec",
     [](TempGitRepo& r, TempGitRepo& u) {
         threeFiles(r);
         r.git({u"remote"_s, u"add"_s, u"mirror"_s, u.path()});
         // The fetch refspec maps the remote's branches under refs/remotes/elsewhere, so the
         // upstream ref lives there rather than under the remote's own name.
         r.git({u"config"_s, u"remote.mirror.fetch"_s, u"+refs/heads/*:refs/remotes/elsewhere/*"_s});
         r.git({u"push"_s, u"-q"_s, u"mirror"_s, u"main"_s});
         r.git({u"fetch"_s, u"-q"_s, u"mirror"_s});
         r.git({u"branch"_s, u"--set-upstream-to"_s, u"elsewhere/main"_s});
         r.write(u"a.txt"_s, "more\n").commitAll();
     },
     false, u"main"_s},
    {"UpstreamNeverFetched",
     [](TempGitRepo& r, TempGitRepo& u) {
         threeFiles(r);
         r.git({u"remote"_s, u"add"_s, u"origin"_s, u.path()});
         // The upstream is configured, but no fetch ever created the remote-tracking ref, and the
         // expected answer is pushed.
         r.git({u"config"_s, u"branch.main.remote"_s, u"origin"_s});
         r.git({u"config"_s, u"branch.main.merge"_s, u"refs/heads/main"_s});
     },
     true, u"main"_s},
};

INSTANTIATE_TEST_SUITE_P(Cases, BranchTest, ::testing::ValuesIn(kBranchCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

struct ScanRecord {
    // Builds an observer from two callbacks: one records each newer file with its state, date and
    // path, the other each error message. Both capture this, so the record must outlive the scan.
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

// kBase plus the offset in milliseconds, in UTC, matching the times handed to setModified.
QDateTime at(qint64 offsetMsecs) {
    return QDateTime::fromMSecsSinceEpoch(kBase + offsetMsecs, Qt::UTC);
}

TEST(LastModifiedTest, NewestTrackedFileWinsWithSubSecondPrecision) {
    TempGitRepo repo;
    threeFiles(repo);
    makeSymlink(u"nowhere"_s, repo.filePath(u"dir/link"_s)); // a dangling link is still a tracked file
    repo.commitAll();
    repo.write(u"a.txt"_s, "staged change\n").git({u"add"_s, u"a.txt"_s});
    repo.write(u"new.txt"_s, "new\n").git({u"add"_s, u"new.txt"_s});
    // Untracked and ignored files get the newest times below, yet they do not count.
    repo.write(u"untracked.txt"_s, "u\n").write(u".gitignore"_s, "*.log\n").write(u"x.log"_s, "ignored\n");

    setModified(repo.filePath(u"a.txt"_s), kBase + 1250);
    setModified(repo.filePath(u"dir/b.txt"_s), kBase + 3750);
    setModified(repo.filePath(u"dir/link"_s), kBase + 4000);
    setModified(repo.filePath(u"dir/sub/c.txt"_s), kBase + 2000);
    setModified(repo.filePath(u"new.txt"_s), kBase + 5500);
    setModified(repo.filePath(u"untracked.txt"_s), kBase + 60000);
    setModified(repo.filePath(u"x.log"_s), kBase + 70000);

    ScanRecord record;
    LibGit2Access git;
    // The answer is new.txt at 5500. Newer lists each file that beat the best so far, in
    // enumeration order: a at 1250, b at 3750, the link at 4000, new at 5500. c at 2000 is skipped
    // because 3750 was already seen, and the untracked 60000 and ignored 70000 never enter.
    EXPECT_EQ(git.lastModified(repo.path(), record.observer()), at(5500));
    const std::vector<Newer> expected = {
        {3, at(1250), u"a.txt"_s},
        {0, at(3750), u"dir/b.txt"_s},
        {0, at(4000), u"dir/link"_s},
        {1, at(5500), u"new.txt"_s},
    };
    EXPECT_EQ(record.newer, expected);
    EXPECT_TRUE(record.failures.isEmpty()) << record.failures.join(u'\n').toStdString();
}

TEST(LastModifiedTest, DeletionsAreSkippedAndAMissingFileIsReported) {
    TempGitRepo repo;
    threeFiles(repo);
    repo.git(
        {u"rm"_s, u"-q"_s, u"--cached"_s, u"dir/b.txt"_s}); // staged deletion, the file itself stays behind
    // Newest on disk at 9000, but its staged deletion keeps it out.
    setModified(repo.filePath(u"dir/b.txt"_s), kBase + 9000);
    QFile::remove(repo.filePath(u"a.txt"_s)); // deleted in the working tree only
    setModified(repo.filePath(u"dir/sub/c.txt"_s), kBase + 2000);

    ScanRecord record;
    LibGit2Access git;
    // a.txt is missing, so c.txt at 2000 wins and is the only newer entry, while the missing file
    // produces one failure message.
    EXPECT_EQ(git.lastModified(repo.path(), record.observer()), at(2000));
    // The message names the canonical root, so the expected text is built from it rather than from
    // repo.path(), which may differ.
    const QString root = QFileInfo(repo.path()).canonicalFilePath();
    EXPECT_EQ(record.failures, QStringList{u"Cannot read the modification date of "_s + root +
                                           u"/a.txt: No such file or directory"_s});
    const std::vector<Newer> expected = {{0, at(2000), u"dir/sub/c.txt"_s}};
    EXPECT_EQ(record.newer, expected);
}

TEST(LastModifiedTest, NoTrackedFileGivesTheEpoch) {
    TempGitRepo repo;
    repo.init().write(u"untracked.txt"_s, "u\n");
    ScanRecord record;
    LibGit2Access git;
    // With no tracked file, the result is the epoch and nothing is reported.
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
    upstream.git({u"init"_s, u"-q"_s, u"--bare"_s, u"-b"_s, u"main"_s});
    TempGitRepo repo;
    Scratch scratch;
    withSubmodule(repo, scratch);
    repo.git({u"remote"_s, u"add"_s, u"origin"_s, upstream.path()});
    repo.git({u"push"_s, u"-q"_s, u"-u"_s, u"origin"_s, u"main"_s});
    repo.git({u"config"_s, u"url.https://example.invalid/.insteadOf"_s, u"nowhere:"_s});
    // A dirty submodule makes isCommitted false, so every check looks into the submodule.
    repo.write(u"sub/inside.txt"_s, "changed\n");

    LibGit2Access git;
    const auto check = [&] {
        EXPECT_FALSE(git.isCommitted(repo.path()));
        EXPECT_TRUE(git.isPushed(repo.path()));
        EXPECT_EQ(git.currentBranch(repo.path()), QStringLiteral("main"));
    };
    // Three warm-up rounds come first, so allocations made once and kept are not mistaken for
    // growth.
    for (int i = 0; i < 3; ++i)
        check();
    // mallinfo2's uordblks is the number of bytes glibc has handed out and not yet freed.
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 50; ++i)
        check();
    const size_t after = mallinfo2().uordblks;
    // Growth must stay below 512 KiB over 50 checks. At the 20 KB per unmatched regex above, even
    // one such regex per check would add about 1 MB.
    EXPECT_LT(after > before ? after - before : 0, size_t(512 * 1024));
}

// Several workers query the same repositories at once, as the check queue and the re-check timers do.
TEST(GitAccessTest, ConcurrentQueriesGiveStableAnswers) {
    TempGitRepo clean;
    threeFiles(clean);
    TempGitRepo dirty;
    threeFiles(dirty);
    dirty.write(u"dir/b.txt"_s, "changed\n");
    // clean gets times with dir/b.txt newest, at kBase plus 1000, which every thread must read
    // back as the last modification.
    setModified(clean.filePath(u"a.txt"_s), kBase);
    setModified(clean.filePath(u"dir/b.txt"_s), kBase + 1000);
    setModified(clean.filePath(u"dir/sub/c.txt"_s), kBase + 500);

    LibGit2Access access;
    // The queries go through the GitAccess interface rather than the concrete class.
    GitAccess& git = access;
    std::vector<std::thread> threads;
    threads.reserve(4);
    // Counts wrong answers across threads; each bool adds zero or one.
    std::atomic<int> wrong = 0;
    // Four threads each run ten rounds of five queries against the same two repositories.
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

// A FIFO in place of the index blocks libgit2 in its open until someone writes to it, as a hung
// network mount would: that repository is given up on after the bound, once, and the others go on.
TEST(BoundedGitAccessTest, ARepositoryWhoseReadsBlockHoldsUpOnlyItself) {
    TempGitRepo healthy;
    threeFiles(healthy);
    TempGitRepo blocked;
    threeFiles(blocked);
    const QByteArray fifo = QFile::encodeName(blocked.filePath(u".git/index"_s));
    ASSERT_TRUE(QFile::remove(blocked.filePath(u".git/index"_s)));
    // With no writer, opening a FIFO for reading blocks, so reading the index hangs.
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);

    LibGit2Access libgit2;
    // Calls that take longer than 300 ms are given up on.
    BoundedGitAccess git(libgit2, std::chrono::milliseconds(300));
    QElapsedTimer elapsed;
    elapsed.start();
    // After the 300 ms bound the call gives up and answers false, the failure answer.
    EXPECT_FALSE(git.isCommitted(blocked.path()));
    EXPECT_GE(elapsed.elapsed(), 300);
    EXPECT_FALSE(git.answering(blocked.path()));
    // Given up on: later calls answer at once, and no second thread gets stuck.
    elapsed.restart();
    EXPECT_EQ(git.currentBranch(blocked.path()), std::nullopt);
    EXPECT_FALSE(git.isCommitted(blocked.path()));
    // Under 250 ms, less than the bound, shows neither call waited on the repository.
    EXPECT_LT(elapsed.elapsed(), 250);
    EXPECT_EQ(git.stuckCalls(), 1);
    EXPECT_TRUE(git.isCommitted(healthy.path()));
    EXPECT_TRUE(git.answering(healthy.path()));
    // The stuck thread is not handed calls; one other thread serves them all.
    EXPECT_TRUE(git.isPushed(healthy.path()));
    // Two threads: the stuck one, and the one serving every other call.
    EXPECT_EQ(git.threads(), 2);

    // A writer comes and goes: the stuck call returns, and the repository answers again.
    const int writer = ::open(fifo.constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ::close(writer);
    EXPECT_TRUE(QTest::qWaitFor([&] { return git.answering(blocked.path()); }, 10000));
    EXPECT_EQ(git.stuckCalls(), 0);
    ASSERT_EQ(::unlink(fifo.constData()), 0);
    // reset rewrites the index from HEAD in place of the removed FIFO, after which the repository
    // reads as committed.
    blocked.git({u"reset"_s, u"-q"_s});
    EXPECT_TRUE(git.isCommitted(blocked.path()));
}

// Threads are kept for the next calls and end after a while without any.
TEST(BoundedGitAccessTest, IdleThreadsServeLaterCallsThenEnd) {
    TempGitRepo repo;
    threeFiles(repo);
    LibGit2Access libgit2;
    // A 10 s bound and a 100 ms idle time before an unused thread ends.
    BoundedGitAccess git(libgit2, std::chrono::seconds(10), std::chrono::milliseconds(100));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(git.check(repo.path(), nullptr).committed, GitAnswer::of(true));
    // Twenty sequential calls are all served by one kept thread.
    EXPECT_EQ(git.threads(), 1);
    // After 100 ms without calls that thread ends, and the next call starts one again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return git.threads() == 0; }, 10000));
    EXPECT_EQ(git.currentBranch(repo.path()), u"main"_s);
    EXPECT_EQ(git.threads(), 1);
}

// Quitting waits for nothing: a call in progress gives up at once, and so does every later one.
TEST(BoundedGitAccessTest, StopWaitingReleasesTheWaitingCaller) {
    TempGitRepo blocked;
    threeFiles(blocked);
    const QByteArray fifo = QFile::encodeName(blocked.filePath(u".git/index"_s));
    ASSERT_TRUE(QFile::remove(blocked.filePath(u".git/index"_s)));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    LibGit2Access libgit2;
    // With a ten-minute bound, only stopWaiting can end the wait within the test.
    BoundedGitAccess git(libgit2, std::chrono::minutes(10));
    QElapsedTimer elapsed;
    elapsed.start();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Called from another thread 200 ms in, while the caller below is blocked.
        git.stopWaiting();
    });
    EXPECT_FALSE(git.isCommitted(blocked.path()));
    stopper.join();
    // Well under the bound: the blocked call returned once stopWaiting ran.
    EXPECT_LT(elapsed.elapsed(), 5000);
    // A later call gives up at once too.
    EXPECT_FALSE(git.isCommitted(blocked.path()));
    // Let the stuck thread go before the repository does.
    const int writer = ::open(fifo.constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ::close(writer);
    // The stuck call ends once the FIFO gets its writer, leaving no stuck calls.
    EXPECT_TRUE(QTest::qWaitFor([&] { return git.stuckCalls() == 0; }, 10000));
}

} // namespace
