// The fast road of the committed query and the last-modification scan, against the status
// enumeration (the answers it must keep) and against git itself. Every case is asked twice on the
// same instance, before and after a change, so the second answers come with what the first ones left
// remembered.

#include "platform/files/InotifyFileEvents.h"
#include "platform/git/GitIndexFile.h"
#include "platform/git/LibGit2Access.h"

#include "support/GitFixtures.h"
#include "support/LogCapture.h"
#include "support/TempGitRepo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Everything the scan reports: its answer and what it told the observer, in order.
struct Scan {
    std::optional<QDateTime> latest;
    std::vector<Newer> newer;
    QStringList failures;
    bool operator==(const Scan&) const = default;
};

void PrintTo(const Scan& s, std::ostream* out) {
    *out << (s.latest ? s.latest->toString(Qt::ISODateWithMs).toStdString() : "none") << ", newer:";
    for (const Newer& n : s.newer) {
        *out << " [";
        PrintTo(n, out);
        *out << "]";
    }
    *out << ", failures: " << s.failures.join(u" | "_s).toStdString();
}

Scan scanOf(GitAccess& git, const QString& path) {
    Scan scan;
    LastModifiedObserver observer;
    observer.newer = [&](int state, const QDateTime& date, const QString& workdirPath) {
        scan.newer.push_back({state, date, workdirPath});
    };
    observer.failure = [&](const QString& error) {
        scan.failures << error;
    };
    scan.latest = git.lastModified(path, observer);
    return scan;
}

// The scan worked out from the status enumeration alone: the newest date among the entries with an
// index side that is not deleted or ignored.
Scan scanByEnumeration(GitAccess& git, const QString& path) {
    Scan scan;
    const QString root = QFileInfo(path).canonicalFilePath() + u'/';
    qint64 latest = 0;
    git.enumerateFileStatus(path, [&](const GitStatusEntry& entry, bool&) {
        const auto& index = entry.headToIndex;
        if (!index || index->status == 2 || index->status == 6 || !index->newFilePath)
            return;
        const QString file = root + *index->newFilePath;
        struct stat info;
        if (::lstat(QFile::encodeName(file).constData(), &info) != 0) {
            scan.failures << QStringLiteral("Cannot read the modification date of %1: %2")
                                 .arg(file, QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        const qint64 modified = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
        if (modified > latest) {
            latest = modified;
            const auto& workdir = entry.indexToWorkdir;
            scan.newer.push_back({index->status, QDateTime::fromMSecsSinceEpoch(modified, Qt::UTC),
                                  workdir ? workdir->newFilePath.value_or(QString()) : QString()});
        }
    });
    scan.latest = QDateTime::fromMSecsSinceEpoch(latest, Qt::UTC);
    return scan;
}

// The scan worked out from git's own lists, for indexes libgit2 cannot read: the tracked files in
// index order, with their state between the last commit and the index.
Scan scanByGit(const TempGitRepo& repo) {
    QHash<QString, int> states;
    const QStringList diff =
        repo.git({u"diff"_s, u"--cached"_s, u"--name-status"_s, u"--no-renames"_s, u"-z"_s})
            .split(QChar(0), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 1 < diff.size(); i += 2)
        states.insert(diff[i + 1], diff[i] == u"A"_s ? 1 : diff[i] == u"T"_s ? 8 : diff[i] == u"M"_s ? 3 : 0);
    Scan scan;
    const QString root = QFileInfo(repo.path()).canonicalFilePath() + u'/';
    qint64 latest = 0;
    for (const QString& path : repo.git({u"ls-files"_s, u"-z"_s}).split(QChar(0), Qt::SkipEmptyParts)) {
        struct stat info;
        if (::lstat(QFile::encodeName(root + path).constData(), &info) != 0) {
            scan.failures << QStringLiteral("Cannot read the modification date of %1: %2")
                                 .arg(root + path, QString::fromLocal8Bit(std::strerror(errno)));
            continue;
        }
        const qint64 modified = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
        if (modified > latest) {
            latest = modified;
            scan.newer.push_back(
                {states.value(path), QDateTime::fromMSecsSinceEpoch(modified, Qt::UTC), path});
        }
    }
    scan.latest = QDateTime::fromMSecsSinceEpoch(latest, Qt::UTC);
    return scan;
}

QString porcelain(const TempGitRepo& repo) {
    // No optional locks: git must not refresh the index between the two answers.
    return repo.git({u"--no-optional-locks"_s, u"status"_s, u"--porcelain"_s, u"--untracked-files=no"_s});
}

// ownReader: the fast road answers where libgit2 cannot read the index (split, no checksum).
enum class Road { fast, general, unreadable, ownReader };

// What one case expects at one point: the committed answer, whether git says the same, and which road
// answers.
struct Expected {
    bool committed;
    bool gitAgrees = true;
    Road road = Road::fast;
};

struct FastCase {
    const char* name;
    std::function<void(TempGitRepo&, Scratch&)> setup;
    Expected before;
    std::function<void(TempGitRepo&)> change;
    Expected after;
    // For an unreadable index: what the diagnostic line must mention.
    const char* why = "";
};

void PrintTo(const FastCase& c, std::ostream* out) {
    *out << c.name;
}

void zeroIndexChecksum(TempGitRepo& repo) {
    QFile index(repo.filePath(u".git/index"_s));
    ASSERT_TRUE(index.open(QIODevice::ReadWrite));
    ASSERT_TRUE(index.seek(index.size() - 20));
    ASSERT_EQ(index.write(QByteArray(20, '\0')), 20);
}

class FastStatusTest : public ::testing::TestWithParam<FastCase> {
protected:
    // Both answers of the fast instance against the enumeration's and git's, at one point.
    void expectSameAnswers(LibGit2Access& git, TempGitRepo& repo, const Expected& expected,
                           const char* when) {
        SCOPED_TRACE(when);
        LibGit2Access general(LibGit2Access::Options{.fastStatus = false});
        const bool libgit2Reads = expected.road != Road::unreadable && expected.road != Road::ownReader;
        bool enumerated = false;
        const bool committedByLibgit2 = committedByEnumeration(general, repo.path(), &enumerated);
        EXPECT_EQ(enumerated, libgit2Reads);
        if (expected.road != Road::ownReader) {
            EXPECT_EQ(committedByLibgit2, expected.committed) << "enumeration";
        }

        const size_t fastBefore = git.fastAnswers();
        LogCapture log;
        const GitAnswer committed = git.committed(repo.path());
        if (expected.road == Road::unreadable) {
            // No answer, with the reason.
            ASSERT_TRUE(committed.failure);
            EXPECT_TRUE(committed.failure->contains(QString::fromUtf8(GetParam().why)))
                << committed.failure->toStdString();
        } else {
            EXPECT_EQ(committed, GitAnswer::of(expected.committed)) << "committed";
        }
        EXPECT_EQ(scanOf(git, repo.path()), expected.road == Road::ownReader
                                                ? scanByGit(repo)
                                                : scanByEnumeration(general, repo.path()))
            << "lastModified";
        EXPECT_EQ(git.fastAnswers() - fastBefore, expected.road == Road::general ? 0u : 2u)
            << "answers by the fast road";
        if (expected.road == Road::unreadable) {
            // The scan says why in a line of its own; the committed query says it in its answer.
            ASSERT_EQ(log.lines().size(), 1);
            EXPECT_TRUE(log.lines().at(0).startsWith(u"Cannot read the git index of "_s))
                << log.lines().at(0).toStdString();
        } else {
            EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();
        }

        const QString gitSays = porcelain(repo);
        EXPECT_EQ(gitSays.isEmpty() == expected.committed, expected.gitAgrees) << gitSays.toStdString();
    }
};

TEST_P(FastStatusTest, AnswersBeforeAndAfterAChange) {
    const FastCase& c = GetParam();
    TempGitRepo repo;
    Scratch scratch;
    c.setup(repo, scratch);
    ASSERT_FALSE(HasFailure());
    LibGit2Access git;
    expectSameAnswers(git, repo, c.before, "before the change");
    c.change(repo);
    ASSERT_FALSE(HasFailure());
    expectSameAnswers(git, repo, c.after, "after the change");
}

void plain(TempGitRepo& r, Scratch&) {
    threeFiles(r);
}

// a.txt is recorded with a date the index file itself also gets, so git cannot tell a same-size edit
// that keeps the date from the stat data; ctime does not count, as on file systems that fake it.
void racyEntry(TempGitRepo& r, Scratch&) {
    r.init().write(u"a.txt"_s, "alpha\n").write(u"dir/b.txt"_s, "bravo\n");
    setModified(r.filePath(u"a.txt"_s), kBase);
    r.commitAll();
    r.git({u"config"_s, u"core.trustctime"_s, u"false"_s});
    setModified(r.filePath(u".git/index"_s), kBase);
}

const FastCase kCases[] = {
    {"TouchWithoutContentChange",
     plain,
     {true},
     [](TempGitRepo& r) {
         r.write(u"a.txt"_s, "alpha\n");
         setModified(r.filePath(u"a.txt"_s), kBase);
     },
     {true}},
    // The content is compared after the line-ending conversion the attributes ask for.
    {"TouchedFileWithLineEndingConversion",
     [](TempGitRepo& r, Scratch&) {
         r.init()
             .write(u".gitattributes"_s, "*.txt text eol=crlf\n")
             .write(u"a.txt"_s, "alpha\nbeta\n")
             .commitAll();
         QFile::remove(r.filePath(u"a.txt"_s));
         r.git({u"checkout"_s, u"--"_s, u"a.txt"_s});
     },
     {true},
     [](TempGitRepo& r) {
         QFile file(r.filePath(u"a.txt"_s));
         ASSERT_TRUE(file.open(QIODevice::ReadOnly));
         ASSERT_EQ(file.readAll(), "alpha\r\nbeta\r\n");
         setModified(r.filePath(u"a.txt"_s), kBase);
     },
     {true}},
    {"SameSecondEditAfterTheIndexWasWritten",
     racyEntry,
     {true},
     [](TempGitRepo& r) {
         r.write(u"a.txt"_s, "ALPHA\n");
         setModified(r.filePath(u"a.txt"_s), kBase);
     },
     {false}},
    {"ModeOnlyChange",
     plain,
     {true},
     [](TempGitRepo& r) {
         ASSERT_TRUE(QFile::setPermissions(r.filePath(u"a.txt"_s),
                                           QFile::permissions(r.filePath(u"a.txt"_s)) | QFile::ExeOwner));
     },
     {false}},
    {"ModeOnlyChangeWithFileModeOff",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         r.git({u"config"_s, u"core.fileMode"_s, u"false"_s});
     },
     {true},
     [](TempGitRepo& r) {
         ASSERT_TRUE(QFile::setPermissions(r.filePath(u"a.txt"_s),
                                           QFile::permissions(r.filePath(u"a.txt"_s)) | QFile::ExeOwner));
     },
     {true}},
    {"FileReplacedByDirectory",
     plain,
     {true},
     [](TempGitRepo& r) {
         QFile::remove(r.filePath(u"a.txt"_s));
         r.write(u"a.txt/inner.txt"_s, "x\n");
     },
     {false}},
    {"FileReplacedBySymlink",
     plain,
     {true},
     [](TempGitRepo& r) {
         QFile::remove(r.filePath(u"a.txt"_s));
         makeSymlink(u"dir/b.txt"_s, r.filePath(u"a.txt"_s));
     },
     {false}},
    // Files below a link are not the tracked files, though a lookup by full path finds them.
    {"DirectoryReplacedBySymlink",
     plain,
     {true},
     [](TempGitRepo& r) {
         ASSERT_TRUE(QDir().rename(r.filePath(u"dir"_s), r.filePath(u"elsewhere"_s)));
         makeSymlink(u"elsewhere"_s, r.filePath(u"dir"_s));
     },
     {false}},
    {"DeletedOnlyInWorkingTree",
     plain,
     {true},
     [](TempGitRepo& r) { QFile::remove(r.filePath(u"dir/b.txt"_s)); },
     {false}},
    {"StagedDeletion",
     plain,
     {true},
     [](TempGitRepo& r) {
         r.git({u"rm"_s, u"-q"_s, u"dir/b.txt"_s});
     },
     {false}},
    {"StagedNewFile",
     plain,
     {true},
     [](TempGitRepo& r) {
         r.write(u"new.txt"_s, "new\n").git({u"add"_s, u"new.txt"_s});
     },
     {false}},
    {"StagedTypeChange",
     plain,
     {true},
     [](TempGitRepo& r) {
         QFile::remove(r.filePath(u"a.txt"_s));
         makeSymlink(u"dir/b.txt"_s, r.filePath(u"a.txt"_s));
         r.git({u"add"_s, u"a.txt"_s});
     },
     {false}},
    {"RenamedFile",
     plain,
     {true},
     [](TempGitRepo& r) {
         r.git({u"mv"_s, u"a.txt"_s, u"renamed.txt"_s});
     },
     {false}},
    {"RenamedOnlyInWorkingTree",
     plain,
     {true},
     [](TempGitRepo& r) {
         ASSERT_TRUE(QFile::rename(r.filePath(u"dir/sub/c.txt"_s), r.filePath(u"c.txt"_s)));
     },
     {false}},
    {"SubmoduleWithChangesInside",
     withSubmodule,
     {true},
     [](TempGitRepo& r) { r.write(u"sub/inside.txt"_s, "changed\n"); },
     {false}},
    // The scan lists a gitlink like a file, with its directory's date, even when the submodule's
    // changes are ignored.
    {"IgnoredSubmoduleIsTheNewestEntry",
     [](TempGitRepo& r, Scratch& s) {
         withSubmodule(r, s);
         r.git({u"config"_s, u"-f"_s, u".gitmodules"_s, u"submodule.sub.ignore"_s, u"all"_s});
         r.commitAll(u"ignore the submodule"_s);
     },
     {true},
     [](TempGitRepo& r) {
         r.write(u"sub/inside.txt"_s, "changed\n");
         setModified(r.filePath(u"sub"_s), QDateTime::currentMSecsSinceEpoch() + 86400000);
     },
     {true}},
    {"StagedChangeThenCommitted",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         r.write(u"a.txt"_s, "staged\n").git({u"add"_s, u"a.txt"_s});
     },
     {false},
     [](TempGitRepo& r) {
         r.git({u"commit"_s, u"-q"_s, u"-m"_s, u"staged"_s});
     },
     {true}},
    // HEAD moves while the index file stays as it was: what was remembered about the index against
    // the old commit must not answer for the new one.
    {"HeadMovesWithoutTouchingTheIndex",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         r.write(u"a.txt"_s, "second\n").commitAll(u"second"_s);
     },
     {true},
     [](TempGitRepo& r) {
         r.git({u"reset"_s, u"-q"_s, u"--soft"_s, u"HEAD~1"_s});
     },
     {false}},
    {"EmptyRepository",
     [](TempGitRepo& r, Scratch&) { r.init().write(u"untracked.txt"_s, "x\n"); },
     {true},
     [](TempGitRepo& r) { r.write(u"another.txt"_s, "y\n"); },
     {true}},
    {"EmptyRepositoryThenFirstAdd",
     [](TempGitRepo& r, Scratch&) { r.init(); },
     {true},
     [](TempGitRepo& r) {
         r.write(u"first.txt"_s, "x\n").git({u"add"_s, u"first.txt"_s});
     },
     {false}},
    {"IndexVersion4",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         r.git({u"update-index"_s, u"--index-version"_s, u"4"_s});
     },
     {true},
     [](TempGitRepo& r) { r.write(u"dir/sub/c.txt"_s, "changed\n"); },
     {false}},
    // Written by a newer git than libgit2 1.5 can read: read here, and answered as git answers.
    {"SplitIndex",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         r.git({u"update-index"_s, u"--split-index"_s});
     },
     {true, true, Road::ownReader},
     [](TempGitRepo& r) { r.write(u"a.txt"_s, "changed\n"); },
     {false, true, Road::ownReader}},
    {"SplitIndexStagedChangeThenCommitted",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         r.git({u"update-index"_s, u"--split-index"_s});
         r.write(u"dir/b.txt"_s, "staged\n").git({u"add"_s, u"dir/b.txt"_s});
     },
     {false, true, Road::ownReader},
     [](TempGitRepo& r) {
         r.git({u"commit"_s, u"-q"_s, u"-m"_s, u"staged"_s});
     },
     {true, true, Road::ownReader}},
    {"SplitIndexDeletedEntryThenCommitted",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         r.git({u"update-index"_s, u"--split-index"_s});
         r.git({u"rm"_s, u"-q"_s, u"dir/b.txt"_s});
     },
     {false, true, Road::ownReader},
     [](TempGitRepo& r) {
         r.git({u"commit"_s, u"-q"_s, u"-m"_s, u"removed"_s});
     },
     {true, true, Road::ownReader}},
    {"SplitIndexWithSubmoduleChangedInside",
     [](TempGitRepo& r, Scratch& s) {
         withSubmodule(r, s);
         r.git({u"update-index"_s, u"--split-index"_s});
     },
     {true, true, Road::ownReader},
     [](TempGitRepo& r) { r.write(u"sub/inside.txt"_s, "changed\n"); },
     {false, true, Road::ownReader}},
    {"IndexWithoutChecksum",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         zeroIndexChecksum(r);
     },
     {true, true, Road::ownReader},
     [](TempGitRepo& r) { r.write(u"a.txt"_s, "changed\n"); },
     {false, true, Road::ownReader}},
    {"IndexWithoutChecksumStagedChange",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         r.write(u"a.txt"_s, "staged\n").git({u"add"_s, u"a.txt"_s});
         zeroIndexChecksum(r);
     },
     {false, true, Road::ownReader},
     [](TempGitRepo& r) {
         r.git({u"commit"_s, u"-q"_s, u"-m"_s, u"staged"_s});
     },
     {true}},
    // What neither this reader nor libgit2 reads: the failure, with the reason.
    {"SparseIndex",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         r.git({u"sparse-checkout"_s, u"init"_s, u"--cone"_s, u"--sparse-index"_s});
         r.git({u"sparse-checkout"_s, u"set"_s, u"dir"_s});
     },
     {true, true, Road::unreadable},
     [](TempGitRepo& r) { r.write(u"dir/b.txt"_s, "changed\n"); },
     {true, false, Road::unreadable},
     "sparse index"},
    // What the fast road leaves to libgit2's status.
    {"IntentToAdd",
     plain,
     {true},
     [](TempGitRepo& r) {
         r.write(u"new.txt"_s, "new\n").git({u"add"_s, u"-N"_s, u"new.txt"_s});
     },
     {false, true, Road::general}},
    {"CaseInsensitiveRepository",
     [](TempGitRepo& r, Scratch&) {
         threeFiles(r);
         r.git({u"config"_s, u"core.ignorecase"_s, u"true"_s});
     },
     {true, true, Road::general},
     [](TempGitRepo& r) { r.write(u"a.txt"_s, "changed\n"); },
     {false, true, Road::general}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FastStatusTest, ::testing::ValuesIn(kCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

// Enough files for several scanning threads, each judging its own suspects with its own handle.
TEST(FastStatusLargeTreeTest, SeveralThreadsAgreeWithTheStatus) {
    constexpr int kFiles = 9000;
    TempGitRepo repo;
    repo.init();
    // So many loose objects would start a detached `git gc` that outlives the directory.
    repo.git({u"config"_s, u"gc.auto"_s, u"0"_s});
    repo.git({u"config"_s, u"maintenance.auto"_s, u"false"_s});
    for (int i = 0; i < kFiles; ++i)
        repo.write(QStringLiteral("d%1/f%2.txt").arg(i / 100, 3, 10, QChar(u'0')).arg(i % 100),
                   QByteArray::number(i) + '\n');
    repo.commitAll();
    const auto file = [](int i) {
        return QStringLiteral("d%1/f%2.txt").arg(i / 100, 3, 10, QChar(u'0')).arg(i % 100);
    };

    LibGit2Access git;
    LibGit2Access general(LibGit2Access::Options{.fastStatus = false});
    EXPECT_TRUE(git.isCommitted(repo.path()));

    // A change in each half of the index.
    repo.write(file(10), "changed\n").write(file(kFiles - 10), "changed\n");
    EXPECT_FALSE(git.isCommitted(repo.path()));
    EXPECT_EQ(scanOf(git, repo.path()), scanByEnumeration(general, repo.path()));

    // Thousands of suspects that all turn out unchanged.
    repo.write(file(10), QByteArray::number(10) + '\n')
        .write(file(kFiles - 10), QByteArray::number(kFiles - 10) + '\n');
    for (int i = 0; i < kFiles; i += 3)
        setModified(repo.filePath(file(i)), kBase + i);
    EXPECT_TRUE(git.isCommitted(repo.path()));
    EXPECT_EQ(scanOf(git, repo.path()), scanByEnumeration(general, repo.path()));
    EXPECT_EQ(git.fastAnswers(), 5u);
}

// Several workers ask about the same repository while it changes between clean and dirty.
TEST(FastStatusConcurrencyTest, ConcurrentQueriesOnAChangingTree) {
    TempGitRepo repo;
    threeFiles(repo);
    LibGit2Access git;
    std::atomic<bool> done = false;
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    threads.reserve(3);
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            while (!done) {
                git.isCommitted(repo.path());
                failures += !git.lastModified(repo.path(), {}).has_value();
            }
        });
    }
    for (int i = 0; i < 10; ++i) {
        repo.write(u"a.txt"_s, i % 2 ? "alpha\n" : "other\n");
        repo.git({u"add"_s, u"a.txt"_s});
    }
    done = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    repo.write(u"a.txt"_s, "alpha\n").git({u"add"_s, u"a.txt"_s});
    EXPECT_TRUE(git.isCommitted(repo.path()));
    repo.write(u"a.txt"_s, "changed\n");
    EXPECT_FALSE(git.isCommitted(repo.path()));
}

TEST(FastStatusCacheTest, RemembersWithinItsBoundAndForgetsTheLeastRecentlyAsked) {
    TempGitRepo first;
    threeFiles(first);
    TempGitRepo second;
    threeFiles(second);
    TempGitRepo third;
    threeFiles(third);

    LibGit2Access unbounded;
    EXPECT_TRUE(unbounded.isCommitted(first.path()));
    const size_t one = unbounded.cachedBytes();
    EXPECT_GT(one, 0u);
    EXPECT_TRUE(unbounded.isCommitted(second.path()));
    EXPECT_EQ(unbounded.cachedRepositories(), 2u);

    // Room for two repositories of this size, not three.
    LibGit2Access bounded(LibGit2Access::Options{.cacheBytes = one * 2 + one / 2});
    for (TempGitRepo* repo : {&first, &second, &first, &third}) {
        EXPECT_TRUE(bounded.isCommitted(repo->path()));
        EXPECT_LE(bounded.cachedBytes(), one * 2 + one / 2);
    }
    EXPECT_EQ(bounded.cachedRepositories(), 2u);
    // "second" was forgotten; asked again, it is read again and still answered right.
    second.write(u"a.txt"_s, "changed\n");
    EXPECT_FALSE(bounded.isCommitted(second.path()));
    EXPECT_EQ(bounded.fastAnswers(), 5u);

    // An index larger than the whole bound is used, not kept.
    LibGit2Access tiny(LibGit2Access::Options{.cacheBytes = 16});
    EXPECT_TRUE(tiny.isCommitted(first.path()));
    EXPECT_EQ(tiny.cachedRepositories(), 0u);
}

// Answers kept while a watched tree does not change, against git: each case takes a kept answer (or
// is refused one), then changes the tree in a way the watch may not see, and asks again.
struct WatchedCase {
    const char* name;
    std::function<void(TempGitRepo&, Scratch&)> setup;
    // After the watch is in place, before the first answers.
    std::function<void(TempGitRepo&)> afterWatch;
    // Whether the second check before the change is given from what the first one learned.
    bool keeps;
    std::function<void(TempGitRepo&, Scratch&, InotifyFileEvents&)> change;
    bool committedAfter;
    // Run `change` while the watch is still being set up, before any answer is kept.
    bool duringSetUp = false;
    // The number of directories that can be watched, when limited.
    std::optional<std::size_t> watchLimit = {};
    // Whether a kept answer is given without opening the repository at all (else only the files that
    // may have changed unseen are looked at again).
    bool wholeCheckKept = true;
};

void PrintTo(const WatchedCase& c, std::ostream* out) {
    *out << c.name;
}

// threeFiles with dates well before the index, so that no entry is racy.
void settled(TempGitRepo& r, Scratch&) {
    threeFiles(r);
    for (const QString& file : {u"a.txt"_s, u"dir/b.txt"_s, u"dir/sub/c.txt"_s})
        setModified(r.filePath(file), kBase);
    r.git({u"update-index"_s, u"-q"_s, u"--refresh"_s});
}

// Same length, other content, written through a shared mapping: no file event at all.
void editThroughMapping(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* data = ::mmap(nullptr, 6, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(data, MAP_FAILED);
    std::memcpy(data, "ALPHA\n", 6);
    ::msync(data, 6, MS_SYNC);
    ::munmap(data, 6);
    ::close(fd);
}

class WatchedStatusTest : public ::testing::TestWithParam<WatchedCase> {
protected:
    // The committed answer of a watched check, its branch and pushed answers checked against git's.
    GitAnswer ask(LibGit2Access& git, const TempGitRepo& repo,
                  const std::shared_ptr<FileChangeJournal>& journal, const char* when) {
        SCOPED_TRACE(when);
        const GitCheck check = git.check(repo.path(), journal);
        EXPECT_TRUE(check.opening.opens());
        GitAnswer answer = check.committed;
        EXPECT_FALSE(answer.failure);
        const QString gitSays = porcelain(repo);
        EXPECT_EQ(answer.value, gitSays.isEmpty()) << gitSays.toStdString();
        const QString branch = repo.git({u"rev-parse"_s, u"--abbrev-ref"_s, u"HEAD"_s}).trimmed();
        EXPECT_EQ(check.branch.value_or(u"HEAD"_s), branch);
        if (answer.yes()) {
            const QString track =
                repo.git({u"for-each-ref"_s, u"--format=%(upstream:track)"_s, u"refs/heads/"_s + branch});
            EXPECT_TRUE(check.pushed && !check.pushed->failure);
            EXPECT_EQ(check.pushed && check.pushed->value, !track.contains(u"ahead"_s))
                << track.toStdString();
        }
        return answer;
    }
};

TEST_P(WatchedStatusTest, KeptAnswersAgreeWithGit) {
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer this process's main-thread locking goes unseen once the inotify reader
    // runs (as in RepositoryIntegrationTest), giving false reports on its mutex-guarded command queue;
    // the reader and its journal are covered under ThreadSanitizer by FileEventsTest.
    GTEST_SKIP() << "false reports under ThreadSanitizer";
#endif
    const WatchedCase& c = GetParam();
    TempGitRepo repo;
    Scratch scratch;
    c.setup(repo, scratch);
    ASSERT_FALSE(HasFailure());
    LibGit2Access git;
    InotifyFileEvents events(std::chrono::milliseconds(50), c.watchLimit);
    if (c.duringSetUp) {
        // The first check of a tree answers before its watch is set up.
        EXPECT_TRUE(ask(git, repo, nullptr, "before the watch").value);
        const auto monitor = events.watch(
            repo.path(), std::chrono::milliseconds(50), [](const QStringList&) {},
            git.watchFilter(repo.path()));
        c.change(repo, scratch, events);
        EXPECT_EQ(ask(git, repo, monitor->journal(), "after the change").value, c.committedAfter);
        EXPECT_EQ(ask(git, repo, monitor->journal(), "again").value, c.committedAfter);
        return;
    }
    const auto monitor = events.watch(
        repo.path(), std::chrono::milliseconds(50), [](const QStringList&) {}, git.watchFilter(repo.path()));
    ASSERT_TRUE(events.waitUntilSettled());
    if (c.afterWatch)
        c.afterWatch(repo);
    const auto journal = monitor->journal();
    ASSERT_TRUE(journal);
    EXPECT_TRUE(ask(git, repo, journal, "first").value);
    const size_t kept = git.keptChecks();
    const size_t reused = git.reusedAnswers();
    EXPECT_TRUE(ask(git, repo, journal, "second").value);
    EXPECT_EQ(git.keptChecks() - kept, c.keeps && c.wholeCheckKept ? 1u : 0u) << "kept checks";
    EXPECT_EQ(git.reusedAnswers() - reused, c.keeps && !c.wholeCheckKept ? 1u : 0u) << "kept answers";
    c.change(repo, scratch, events);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(ask(git, repo, journal, "after the change").value, c.committedAfter);
    EXPECT_EQ(ask(git, repo, journal, "again").value, c.committedAfter);
}

const WatchedCase kWatchedCases[] = {
    {"EditedFile",
     settled,
     {},
     true,
     [](TempGitRepo& r, Scratch&, InotifyFileEvents&) { r.write(u"dir/sub/c.txt"_s, "changed\n"); },
     false},
    {"DirectoryRecreatedWithTheSameContent",
     settled,
     {},
     true,
     [](TempGitRepo& r, Scratch&, InotifyFileEvents&) {
         ASSERT_TRUE(QDir(r.filePath(u"dir"_s)).removeRecursively());
         r.write(u"dir/b.txt"_s, "bravo\n").write(u"dir/sub/c.txt"_s, "charlie\n");
     },
     true},
    {"DeletedDirectory",
     settled,
     {},
     true,
     [](TempGitRepo& r, Scratch&, InotifyFileEvents&) {
         ASSERT_TRUE(QDir(r.filePath(u"dir/sub"_s)).removeRecursively());
     },
     false},
    {"ModeOnlyChange",
     settled,
     {},
     true,
     [](TempGitRepo& r, Scratch&, InotifyFileEvents&) {
         ASSERT_TRUE(QFile::setPermissions(r.filePath(u"dir/b.txt"_s),
                                           QFile::permissions(r.filePath(u"dir/b.txt"_s)) | QFile::ExeOwner));
     },
     false},
    // Nothing reaches the watch but the overflow: the tree must be scanned.
    {"EventsLost",
     settled,
     {},
     true,
     [](TempGitRepo& r, Scratch&, InotifyFileEvents& events) {
         editThroughMapping(r.filePath(u"a.txt"_s));
         events.simulateOverflow();
     },
     false},
    {"WatchLimitReached",
     settled,
     {},
     false,
     [](TempGitRepo& r, Scratch&, InotifyFileEvents&) { editThroughMapping(r.filePath(u"a.txt"_s)); },
     false,
     false,
     2},
    {"EditWhileTheWatchIsSetUp",
     settled,
     {},
     false,
     [](TempGitRepo& r, Scratch&, InotifyFileEvents&) { r.write(u"a.txt"_s, "changed\n"); },
     false,
     true},
    // a.txt is recorded in the index's own second: its stat data cannot tell a same-size edit.
    {"RacyEntry",
     racyEntry,
     {},
     false,
     [](TempGitRepo& r, Scratch&, InotifyFileEvents&) { editThroughMapping(r.filePath(u"a.txt"_s)); },
     false},
    // Added by force after the watch left the ignored directory out.
    {"TrackedFileInAnIgnoredDirectory",
     [](TempGitRepo& r, Scratch& scratch) {
         settled(r, scratch);
         r.write(u".gitignore"_s, "build/\n").write(u"build/out.txt"_s, "out\n").commitAll();
     },
     [](TempGitRepo& r) {
         r.git({u"add"_s, u"-f"_s, u"build/out.txt"_s});
         r.git({u"commit"_s, u"-q"_s, u"-m"_s, u"force"_s});
         setModified(r.filePath(u"build/out.txt"_s), kBase);
         r.git({u"update-index"_s, u"-q"_s, u"--refresh"_s});
     },
     false, [](TempGitRepo& r, Scratch&, InotifyFileEvents&) { r.write(u"build/out.txt"_s, "changed\n"); },
     false},
    {"CheckoutOfAnotherBranch",
     [](TempGitRepo& r, Scratch& scratch) {
         settled(r, scratch);
         r.git({u"checkout"_s, u"-q"_s, u"-b"_s, u"other"_s});
         r.write(u"a.txt"_s, "other\n").commitAll();
         r.git({u"checkout"_s, u"-q"_s, u"main"_s});
         setModified(r.filePath(u"a.txt"_s), kBase);
         r.git({u"update-index"_s, u"-q"_s, u"--refresh"_s});
     },
     {},
     true,
     [](TempGitRepo& r, Scratch&, InotifyFileEvents&) {
         r.git({u"checkout"_s, u"-q"_s, u"other"_s});
     },
     true},
    // git itself no longer looks at the file.
    {"AssumeUnchanged",
     settled,
     {},
     true,
     [](TempGitRepo& r, Scratch&, InotifyFileEvents&) {
         r.git({u"update-index"_s, u"--assume-unchanged"_s, u"a.txt"_s});
         r.write(u"a.txt"_s, "changed\n");
     },
     true},
    // The other name lies outside the tree, where no watch looks.
    {"EditThroughAHardLinkOutsideTheTree",
     [](TempGitRepo& r, Scratch& scratch) {
         settled(r, scratch);
         const QString outside = scratch.another().filePath(u"a-link.txt"_s);
         ASSERT_EQ(::link(QFile::encodeName(r.filePath(u"a.txt"_s)).constData(),
                          QFile::encodeName(outside).constData()),
                   0);
     },
     {},
     true,
     [](TempGitRepo&, Scratch& scratch, InotifyFileEvents&) {
         QFile file(scratch.repos.front()->filePath(u"a-link.txt"_s));
         ASSERT_TRUE(file.open(QIODevice::ReadWrite));
         file.write("ALPHA\n");
     },
     false,
     false,
     {},
     false},
    // The watch sees .git: a moved upstream is counted again.
    {"UpstreamMoved",
     [](TempGitRepo& r, Scratch& scratch) {
         settled(r, scratch);
         r.write(u"d.txt"_s, "delta\n").commitAll();
         setModified(r.filePath(u"d.txt"_s), kBase);
         r.git({u"update-index"_s, u"-q"_s, u"--refresh"_s});
         r.git({u"remote"_s, u"add"_s, u"origin"_s, scratch.another().path()});
         r.git({u"update-ref"_s, u"refs/remotes/origin/main"_s, u"HEAD"_s});
         r.git({u"branch"_s, u"-q"_s, u"--set-upstream-to=origin/main"_s});
     },
     {},
     true,
     [](TempGitRepo& r, Scratch&, InotifyFileEvents&) {
         r.git({u"update-ref"_s, u"refs/remotes/origin/main"_s, u"HEAD~1"_s});
     },
     true},
    // Settings read from a file outside the tree, where the watch does not look: the repository is
    // opened at every check, and a changed setting is seen at once.
    {"SettingsIncludedFromOutside",
     [](TempGitRepo& r, Scratch& scratch) {
         settled(r, scratch);
         const QString extra = scratch.another().filePath(u"extra.config"_s);
         QFile file(extra);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         file.write("[core]\n\tfileMode = false\n");
         file.close();
         r.git({u"config"_s, u"include.path"_s, extra});
         ASSERT_TRUE(QFile::setPermissions(r.filePath(u"a.txt"_s),
                                           QFile::permissions(r.filePath(u"a.txt"_s)) | QFile::ExeOwner));
     },
     {},
     true,
     [](TempGitRepo&, Scratch& scratch, InotifyFileEvents&) {
         QFile file(scratch.repos.front()->filePath(u"extra.config"_s));
         ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
         file.write("[core]\n\tfileMode = true\n");
     },
     false,
     false,
     {},
     false},
};

INSTANTIATE_TEST_SUITE_P(Cases, WatchedStatusTest, ::testing::ValuesIn(kWatchedCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

// An index larger than the whole cache is not kept, but the answer taken from it is, so an unchanged
// tree is not read again at every check.
TEST(WatchedStatusCacheTest, AnIndexTooLargeToKeepKeepsItsAnswer) {
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer this process's main-thread locking goes unseen once the inotify reader
    // runs (as in RepositoryIntegrationTest), giving false reports on its mutex-guarded command queue;
    // the reader and its journal are covered under ThreadSanitizer by FileEventsTest.
    GTEST_SKIP() << "false reports under ThreadSanitizer";
#endif
    TempGitRepo repo;
    Scratch scratch;
    settled(repo, scratch);
    LibGit2Access unbounded;
    EXPECT_TRUE(unbounded.isCommitted(repo.path()));
    const size_t whole = unbounded.cachedBytes();

    LibGit2Access git(LibGit2Access::Options{.cacheBytes = whole - 1});
    InotifyFileEvents events(std::chrono::milliseconds(50));
    const auto monitor = events.watch(
        repo.path(), std::chrono::milliseconds(50), [](const QStringList&) {}, git.watchFilter(repo.path()));
    ASSERT_TRUE(events.waitUntilSettled());
    EXPECT_TRUE(git.committedWatched(repo.path(), monitor->journal()).value);
    EXPECT_EQ(git.cachedRepositories(), 1u);
    EXPECT_LT(git.cachedBytes(), whole);
    EXPECT_TRUE(git.committedWatched(repo.path(), monitor->journal()).value);
    EXPECT_EQ(git.reusedAnswers(), 1u);
    repo.write(u"a.txt"_s, "changed\n");
    EXPECT_FALSE(git.committedWatched(repo.path(), monitor->journal()).value);
    EXPECT_EQ(git.reusedAnswers(), 1u);
}

// Trees whose index holds stale stat data (copied without dates, touched, rewritten with the same
// content): their files are compared by content once, then taken by the stamps they showed until a
// stamp moves or the settings that decide how content compares change. Every answer against git's.
struct StaleCase {
    const char* name;
    // Copy the whole tree without its dates (else: date every tracked file back, index untouched).
    bool copy;
    std::function<void(TempGitRepo&)> setup;
    std::function<void(TempGitRepo&)> change;
    // Whether a second check after the change compares a file by content again.
    bool judgedAgain;
};

void PrintTo(const StaleCase& c, std::ostream* out) {
    *out << c.name;
}

const StaleCase kStaleCases[] = {
    {"CopiedTreeLeftAlone", true, [](TempGitRepo&) {}, [](TempGitRepo&) {}, false},
    {"SameSizeEditKeepingTheDate", false, [](TempGitRepo&) {},
     [](TempGitRepo& r) {
         r.write(u"a.txt"_s, "ALPHA\n");
         setModified(r.filePath(u"a.txt"_s), kBase);
     },
     true},
    // Without trusted inode change times git still compares the stale entry by content.
    {"SameSizeEditKeepingTheDateWithoutTrustctime", false,
     [](TempGitRepo& r) {
         r.git({u"config"_s, u"core.trustctime"_s, u"false"_s});
     },
     [](TempGitRepo& r) {
         r.write(u"a.txt"_s, "ALPHA\n");
         setModified(r.filePath(u"a.txt"_s), kBase);
     },
     true},
    // Written again just now: equal, but too recent to be taken by its stamp next time.
    {"RewrittenWithTheSameContentJustNow", true, [](TempGitRepo&) {},
     [](TempGitRepo& r) { r.write(u"a.txt"_s, "alpha\n"); }, true},
    // The file's stamp stays; how its content compares does not.
    {"AttributesOutsideTheTreeChange", false,
     [](TempGitRepo& r) { r.write(u"crlf.txt"_s, "one\r\ntwo\r\n").commitAll(); },
     [](TempGitRepo& r) {
         QFile attributes(r.filePath(u".git/info/attributes"_s));
         ASSERT_TRUE(attributes.open(QIODevice::WriteOnly));
         attributes.write("crlf.txt text\n");
     },
     true},
};

class StaleStatTest : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StaleStatTest, ComparedByContentOnceAndAgainWhenTheStampMoves) {
    const StaleCase& c = GetParam();
    TempGitRepo original;
    threeFiles(original);
    c.setup(original);
    ASSERT_FALSE(HasFailure());
    TempGitRepo copied;
    TempGitRepo& repo = c.copy ? copied : original;
    if (c.copy) {
        ASSERT_EQ(QProcess::execute(u"cp"_s, {u"-r"_s, original.path() + u"/."_s, copied.path()}), 0);
    } else {
        for (const QString& file : original.git({u"ls-files"_s}).split(u'\n', Qt::SkipEmptyParts))
            setModified(original.filePath(file), kBase);
    }
    // Only files whose last change is older than that are taken by their stamps.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));

    const FileIdentity index = FileIdentity::ofPath(QFile::encodeName(repo.filePath(u".git/index"_s)));
    LibGit2Access git;
    const auto ask = [&](const char* when) {
        SCOPED_TRACE(when);
        const size_t before = git.contentJudgements();
        const GitAnswer answer = git.committed(repo.path());
        const QString gitSays = porcelain(repo);
        EXPECT_EQ(answer, GitAnswer::of(gitSays.isEmpty())) << gitSays.toStdString();
        return git.contentJudgements() - before;
    };
    EXPECT_GT(ask("first"), 0u);
    EXPECT_EQ(ask("again"), 0u);
    c.change(repo);
    ASSERT_FALSE(HasFailure());
    ask("after the change");
    EXPECT_EQ(ask("again after the change") > 0, c.judgedAgain);
    // Nothing was refreshed in the repository.
    EXPECT_EQ(FileIdentity::ofPath(QFile::encodeName(repo.filePath(u".git/index"_s))), index);
}

INSTANTIATE_TEST_SUITE_P(Cases, StaleStatTest, ::testing::ValuesIn(kStaleCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

// An index truncated and written again in place while it is read (as a tool that rewrites it without
// renaming would) must read as whole or as unreadable, and never fault.
TEST(GitIndexFileTest, AnIndexShrunkWhileItIsReadIsWholeOrUnreadable) {
    TempGitRepo repo;
    repo.init();
    for (int i = 0; i < 400; ++i)
        repo.write(QStringLiteral("d%1/file%2.txt").arg(i / 20).arg(i), "x\n");
    repo.commitAll();
    const QByteArray indexPath = QFile::encodeName(repo.filePath(u".git/index"_s));
    QFile original(QString::fromLocal8Bit(indexPath));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray whole = original.readAll();
    const size_t entries = GitIndexFile::read(indexPath)->size();
    ASSERT_EQ(entries, 400u);

    std::atomic<bool> done = false;
    std::thread writer([&] {
        while (!done) {
            const int fd = ::open(indexPath.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0)
                continue;
            // Back in pieces, so readers meet it at every length.
            for (qsizetype at = 0; at < whole.size(); at += 4096)
                if (::write(fd, whole.constData() + at,
                            size_t(std::min<qsizetype>(4096, whole.size() - at))) < 0)
                    break;
            ::close(fd);
        }
    });
    int wholeReads = 0;
    int failed = 0;
    for (int i = 0; i < 3000; ++i) {
        const auto index = GitIndexFile::read(indexPath);
        if (index->kind() == GitIndexFile::Kind::plain && index->size() == entries)
            ++wholeReads;
        else if (index->kind() == GitIndexFile::Kind::unreadable)
            ++failed;
        else
            ADD_FAILURE() << "a torn read was taken for an index of " << index->size() << " entries";
    }
    done = true;
    writer.join();
    EXPECT_EQ(wholeReads + failed, 3000);
}

// Something other than a regular file in place of the index is refused without waiting on it.
TEST(GitIndexFileTest, AFifoAsIndexIsRefusedAtOnce) {
    TempGitRepo repo;
    repo.init();
    const QByteArray indexPath = QFile::encodeName(repo.filePath(u".git/index"_s));
    ASSERT_EQ(::mkfifo(indexPath.constData(), 0600), 0) << std::strerror(errno);
    const auto index = GitIndexFile::read(indexPath);
    EXPECT_EQ(index->kind(), GitIndexFile::Kind::unreadable);
    EXPECT_EQ(index->problem(), QStringLiteral("it is not a regular file"));
}

} // namespace
