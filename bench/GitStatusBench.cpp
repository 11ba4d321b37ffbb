// Times the git queries on generated working trees (1,000, 10,000 and 100,000 tracked files unless
// --sizes says otherwise), clean, with one changed file first or last in index order, clean with
// an index whose every entry is racy (dated in the index's own second), or clean with every file
// dated anew a while ago and the index left as it was (stale: as a copied tree or a restored
// backup, every file's stat data differs from the index's), next to `git status` itself on the same
// trees (GitCli/..., run as a child process; its CPU time is the "cpu_ms" counter). The repeated
// checks also count the files they compared by content ("judged", per check).
//
// IsCommittedFirst is a first check (nothing remembered yet), IsCommitted a repeated check of the
// same tree, IsCommittedGeneral the same question through libgit2's status diffs alone.
// IsCommittedWatched is a repeated check of a tree under a file watch, which lets an answer be kept
// while nothing changes; IsCommittedWatchedEdit/SIZE/clean changes one file between its checks
// (alternately to other content and back), so each check follows one change.
//
//   GitStatusBench [--repo-dir=DIR] [--sizes=N,N,...] [benchmark flags]   run the benchmarks
//   GitStatusBench [--repo-dir=DIR] --prepare=SIZE:STATE
//       generate the tree of SIZE files if needed, put it in STATE (clean, early, last, racy or stale), print
//       its path and exit (to time other tools by hand on the very same trees).
//
// Trees are generated once into DIR (default $TMPDIR/trelling-bench-repos) and reused by later runs.

#include "platform/files/InotifyFileEvents.h"
#include "platform/git/LibGit2Access.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include "platform/git/GitIndexFile.h"

#include <benchmark/benchmark.h>
#include <git2.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <vector>

extern char** environ;

using namespace Qt::StringLiterals;

namespace {

constexpr int kFilesPerDirectory = 100;
constexpr int kDirectoriesPerGroup = 10;
// Every generated file gets this modification date, well before the index is written, so no entry
// is ever racily clean and a clean tree needs no content hashing, for libgit2 or for git.
constexpr time_t kFileDate = 1600000000;
// Bump when the layout changes, so old cached trees are regenerated.
const QByteArray kLayoutVersion = "layout 1\n";

QString repoDirectory = QDir::tempPath() + QStringLiteral("/trelling-bench-repos");

[[noreturn]] void die(const QString& message) {
    std::fprintf(stderr, "GitStatusBench: %s\n", qPrintable(message));
    std::exit(1);
}

void git(const QString& directory, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(directory);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("git"), arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        die(QStringLiteral("git %1 failed in %2").arg(arguments.join(u' '), directory));
}

// "d007/e3/f42.txt": sorted by name, so file 0 comes first in the index and file count-1 last.
QByteArray relativePath(int file) {
    const int directory = file / kFilesPerDirectory;
    char path[64];
    std::snprintf(path, sizeof path, "d%04d/e%d/f%02d.txt", directory / kDirectoriesPerGroup,
                  directory % kDirectoriesPerGroup, file % kFilesPerDirectory);
    return path;
}

QByteArray contentOf(int file) {
    return "Generated file " + QByteArray::number(file) +
           "\nwith a few lines of text,\nso that it is not empty.\n";
}

void writeFile(const QByteArray& path, const QByteArray& content) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, content.constData(), size_t(content.size())) != content.size() ||
        ::close(fd) != 0)
        die(QStringLiteral("cannot write %1: %2")
                .arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(strerror(errno))));
}

void setFileDate(const QByteArray& path) {
    const timespec times[2] = {{kFileDate, 0}, {kFileDate, 0}};
    if (::utimensat(AT_FDCWD, path.constData(), times, 0) != 0)
        die(QStringLiteral("cannot date %1").arg(QString::fromLocal8Bit(path)));
}

enum class TreeState { clean, early, last, racy, stale };
constexpr TreeState kTreeStates[] = {TreeState::clean, TreeState::early, TreeState::last, TreeState::racy,
                                     TreeState::stale};

const char* name(TreeState state) {
    switch (state) {
    case TreeState::clean:
        return "clean";
    case TreeState::early:
        return "early";
    case TreeState::last:
        return "last";
    case TreeState::racy:
        return "racy";
    case TreeState::stale:
        return "stale";
    }
    return "";
}

std::optional<TreeState> stateNamed(const QByteArray& text) {
    for (TreeState state : kTreeStates) {
        if (text == name(state))
            return state;
    }
    return std::nullopt;
}

bool isClean(TreeState state) {
    return state == TreeState::clean || state == TreeState::racy || state == TreeState::stale;
}

// One generated working tree and the state it was last put in (kept next to it, so the script and
// later runs know it too).
class BenchTree {
public:
    explicit BenchTree(int files)
        : m_files(files), m_path(repoDirectory + QStringLiteral("/files-%1").arg(files)),
          m_marker(m_path + QStringLiteral(".state")) {}

    const QString& path() const { return m_path; }

    void prepare(TreeState state) {
        if (!isGenerated())
            generate();
        const TreeState current = currentState();
        if (current == state)
            return;
        if (current == TreeState::racy)
            dateIndex(false);
        else if (current == TreeState::stale)
            dateFiles(false);
        else if (current != TreeState::clean)
            restore(changedFile(current));
        if (state == TreeState::racy) {
            dateIndex(true);
        } else if (state == TreeState::stale) {
            dateFiles(true);
        } else if (state != TreeState::clean) {
            QFile file(m_path + u'/' + QString::fromLatin1(relativePath(changedFile(state))));
            if (!file.open(QIODevice::Append) || file.write("changed\n") < 0)
                die(QStringLiteral("cannot change %1").arg(file.fileName()));
        }
        writeMarker(state);
    }

private:
    int changedFile(TreeState state) const { return state == TreeState::early ? 0 : m_files - 1; }

    bool isGenerated() const {
        QFile marker(m_marker);
        return marker.open(QIODevice::ReadOnly) && marker.readLine() == kLayoutVersion;
    }

    TreeState currentState() const {
        QFile marker(m_marker);
        marker.open(QIODevice::ReadOnly);
        marker.readLine();
        return stateNamed(marker.readLine().trimmed()).value_or(TreeState::clean);
    }

    // An index dated like the files makes every entry racy: equal stat data proves nothing, so every
    // check compares every file by content. Dated now again, the entries are plainly clean.
    void dateIndex(bool racy) {
        const QByteArray index = QFile::encodeName(m_path) + "/.git/index";
        struct timespec times[2] = {{kFileDate, 0}, {kFileDate, 0}};
        if (!racy)
            times[0].tv_nsec = times[1].tv_nsec = UTIME_NOW;
        if (::utimensat(AT_FDCWD, index.constData(), times, 0) != 0)
            die(QStringLiteral("cannot date %1").arg(QFile::decodeName(index)));
    }

    // Every file dated a day later than the index recorded (stale), or back as generated with the
    // index recording their inode change times again. A stale tree is then left to settle for a few
    // seconds, as a copied tree would be before its first check: stat data observed within a moment
    // of a change proves nothing, and no query takes it as proof.
    void dateFiles(bool stale) {
        const QByteArray root = QFile::encodeName(m_path) + '/';
        const timespec times[2] = {{kFileDate + 86400, 0}, {kFileDate + 86400, 0}};
        for (int file = 0; file < m_files; ++file) {
            const QByteArray path = root + relativePath(file);
            if (!stale)
                setFileDate(path);
            else if (::utimensat(AT_FDCWD, path.constData(), times, 0) != 0)
                die(QStringLiteral("cannot date %1").arg(QString::fromLocal8Bit(path)));
        }
        if (stale)
            std::this_thread::sleep_for(std::chrono::seconds(3));
        else
            git(m_path, {u"update-index"_s, u"-q"_s, u"--refresh"_s});
    }

public:
    // Writes the file changed by `early` in place, with other content or its own again, keeping its
    // size (the edit-after-edit benchmark).
    void edit(bool other) {
        const QByteArray path = QFile::encodeName(m_path) + '/' + relativePath(changedFile(TreeState::early));
        QByteArray content = contentOf(changedFile(TreeState::early));
        if (other)
            content[0] = content[0] == 'X' ? 'Y' : 'X';
        writeFile(path, content);
    }
    // After edits: the file as generated, and the index recording it so.
    void finishEdits() { restore(changedFile(TreeState::early)); }

private:
    void writeMarker(TreeState state) {
        QFile marker(m_marker);
        if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            marker.write(kLayoutVersion + name(state) + '\n') < 0)
            die(QStringLiteral("cannot write %1").arg(m_marker));
    }

    // Puts the original content and date back, then lets git record the new inode change time, so
    // the tree is as clean as freshly generated (nothing to hash on the next status).
    void restore(int file) {
        const QByteArray path = QFile::encodeName(m_path) + '/' + relativePath(file);
        writeFile(path, contentOf(file));
        setFileDate(path);
        git(m_path, {u"update-index"_s, u"-q"_s, u"--refresh"_s});
    }

    // Files written directly, one `git add` and one commit, then packed like any cloned repository.
    void generate() {
        std::fprintf(stderr, "Generating %d files in %s...\n", m_files, qPrintable(m_path));
        QDir(m_path).removeRecursively();
        QFile::remove(m_marker);
        if (!QDir().mkpath(m_path))
            die(QStringLiteral("cannot create %1").arg(m_path));
        git(m_path, {u"init"_s, u"-q"_s, u"-b"_s, u"main"_s});
        const QByteArray root = QFile::encodeName(m_path) + '/';
        for (int file = 0; file < m_files; ++file) {
            const QByteArray path = root + relativePath(file);
            if (file % kFilesPerDirectory == 0)
                QDir().mkpath(QFile::decodeName(path.left(path.lastIndexOf('/'))));
            writeFile(path, contentOf(file));
            setFileDate(path);
        }
        git(m_path, {u"add"_s, u"-A"_s});
        git(m_path,
            {u"-c"_s, u"user.name=Bench"_s, u"-c"_s, u"user.email=bench@example.invalid"_s, u"-c"_s,
             u"commit.gpgsign=false"_s, u"commit"_s, u"-q"_s, u"--no-verify"_s, u"-m"_s, u"generated"_s});
        git(m_path, {u"repack"_s, u"-adq"_s, u"--window=0"_s}); // no delta search: the blobs are unrelated
        // An upstream that is never contacted, at the same commit, so isPushed walks the whole way.
        git(m_path, {u"remote"_s, u"add"_s, u"origin"_s, m_path + u".upstream.invalid"_s});
        git(m_path, {u"update-ref"_s, u"refs/remotes/origin/main"_s, u"HEAD"_s});
        git(m_path, {u"config"_s, u"branch.main.remote"_s, u"origin"_s});
        git(m_path, {u"config"_s, u"branch.main.merge"_s, u"refs/heads/main"_s});
        writeMarker(TreeState::clean);
    }

    int m_files;
    QString m_path;
    QString m_marker;
};

BenchTree& tree(int files) {
    static std::map<int, BenchTree> trees;
    return trees.try_emplace(files, files).first->second;
}

// The instance the repeated checks share, so that what it remembers carries over between them.
LibGit2Access& access() {
    static LibGit2Access instance;
    return instance;
}

LibGit2Access& generalAccess() {
    static LibGit2Access instance(LibGit2Access::Options{.fastStatus = false});
    return instance;
}

enum class Check { first, repeated, general };

// Each benchmark first puts its tree in the state it measures and checks that the query sees it.
void isCommitted(benchmark::State& state, int files, TreeState treeState, Check check) {
    BenchTree& t = tree(files);
    t.prepare(treeState);
    LibGit2Access& git = check == Check::general ? generalAccess() : access();
    const bool clean = isClean(treeState);
    if (git.isCommitted(t.path()) != clean) {
        state.SkipWithError("isCommitted gives the wrong answer");
        return;
    }
    const size_t judgedBefore = git.contentJudgements();
    for (auto _ : state) {
        if (check == Check::first) {
            LibGit2Access fresh; // remembers nothing yet
            benchmark::DoNotOptimize(fresh.isCommitted(t.path()));
        } else {
            benchmark::DoNotOptimize(git.isCommitted(t.path()));
        }
    }
    if (check == Check::repeated)
        state.counters["judged"] = benchmark::Counter(double(git.contentJudgements() - judgedBefore),
                                                      benchmark::Counter::kAvgIterations);
    if (check == Check::first) {
        // What remembering this one tree costs.
        LibGit2Access one;
        one.isCommitted(t.path());
        state.counters["cache_bytes"] = double(one.cachedBytes());
    }
}

// `git status` on the same tree, as a child process: wall time, and its CPU time as a counter.
void gitCli(benchmark::State& state, int files, TreeState treeState) {
    BenchTree& t = tree(files);
    t.prepare(treeState);
    const QByteArray directory = QFile::encodeName(t.path());
    // --no-optional-locks: git must not refresh and rewrite the index between runs either.
    std::vector<const char*> argv = {"git",    "-C",          directory.constData(),  "--no-optional-locks",
                                     "status", "--porcelain", "--untracked-files=no", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    double cpuMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pid_t child = 0;
        if (posix_spawnp(&child, "git", &actions, nullptr, const_cast<char* const*>(argv.data()), environ) !=
            0) {
            state.SkipWithError("cannot start git");
            break;
        }
        int status = 0;
        rusage usage{};
        if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("git status failed");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpuMs += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    }
    posix_spawn_file_actions_destroy(&actions);
    state.counters["cpu_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
}

// Reading the index: this program's reader against libgit2's (which also sorts and copies).
void indexRead(benchmark::State& state, int files, bool ours) {
    BenchTree& t = tree(files);
    t.prepare(TreeState::clean);
    static_cast<void>(access()); // initialises libgit2
    const QByteArray path = QFile::encodeName(t.path()) + "/.git/index";
    for (auto _ : state) {
        if (ours) {
            const auto index = GitIndexFile::read(path);
            if (index->kind() != GitIndexFile::Kind::plain) {
                state.SkipWithError("the index is not plain");
                break;
            }
            benchmark::DoNotOptimize(index->size());
        } else {
            git_index* index = nullptr;
            if (git_index_open(&index, path.constData()) < 0) {
                state.SkipWithError("libgit2 cannot read the index");
                break;
            }
            benchmark::DoNotOptimize(git_index_entrycount(index));
            git_index_free(index);
        }
    }
}

// The same question answered the plain way: build the whole status list, then look for a change.
void committedByEnumeration(benchmark::State& state, int files, TreeState treeState) {
    BenchTree& t = tree(files);
    t.prepare(treeState);
    for (auto _ : state) {
        bool committed = true;
        access().enumerateFileStatus(t.path(), [&](const GitStatusEntry& entry, bool& stop) {
            for (const auto& delta : {entry.headToIndex, entry.indexToWorkdir}) {
                if (delta && delta->status != GIT_DELTA_UNMODIFIED && delta->status != GIT_DELTA_IGNORED) {
                    committed = false;
                    stop = true;
                }
            }
        });
        benchmark::DoNotOptimize(committed);
    }
}

void isPushed(benchmark::State& state, int files, TreeState treeState) {
    BenchTree& t = tree(files);
    t.prepare(treeState);
    for (auto _ : state)
        benchmark::DoNotOptimize(access().isPushed(t.path()));
}

void lastModified(benchmark::State& state, int files, TreeState treeState, Check check) {
    BenchTree& t = tree(files);
    t.prepare(treeState);
    const LastModifiedObserver observer;
    LibGit2Access& git = check == Check::general ? generalAccess() : access();
    for (auto _ : state) {
        if (check == Check::first) {
            LibGit2Access fresh;
            benchmark::DoNotOptimize(fresh.lastModified(t.path(), observer));
        } else {
            benchmark::DoNotOptimize(git.lastModified(t.path(), observer));
        }
    }
}

InotifyFileEvents& fileEvents() {
    static InotifyFileEvents events;
    return events;
}

// The instance the watched checks share, apart from the one without a watch.
LibGit2Access& watchedAccess() {
    static LibGit2Access instance;
    return instance;
}

// One watch per tree for the whole run, set up (and waited for) by the first benchmark that needs it.
std::shared_ptr<FileChangeJournal> journalOf(const BenchTree& t) {
    static std::map<QString, std::unique_ptr<FileEventMonitor>> monitors;
    std::unique_ptr<FileEventMonitor>& monitor = monitors[t.path()];
    if (!monitor) {
        monitor = fileEvents().watch(
            t.path(), std::chrono::seconds(5), [](const QStringList&) {},
            watchedAccess().watchFilter(t.path()));
        fileEvents().waitUntilSettled(std::chrono::minutes(30));
    }
    return monitor->journal();
}

void isCommittedWatched(benchmark::State& state, int files, TreeState treeState, bool edit) {
    BenchTree& t = tree(files);
    t.prepare(treeState);
    LibGit2Access& git = watchedAccess();
    const auto journal = journalOf(t);
    const bool clean = isClean(treeState);
    if (git.committedWatched(t.path(), journal).value != clean) {
        state.SkipWithError("isCommitted gives the wrong answer");
        return;
    }
    const size_t reusedBefore = git.reusedAnswers();
    bool other = false;
    for (auto _ : state) {
        if (edit) {
            state.PauseTiming();
            other = !other;
            t.edit(other);
            state.ResumeTiming();
        }
        const GitAnswer answer = git.committedWatched(t.path(), journal);
        if (answer.value != (clean && !other)) {
            state.SkipWithError("isCommitted gives the wrong answer");
            break;
        }
    }
    if (edit)
        t.finishEdits();
    state.counters["reused"] =
        benchmark::Counter(double(git.reusedAnswers() - reusedBefore), benchmark::Counter::kAvgIterations);
}

// The two halves of a status on a clean tree, each run to the end: which one is cheaper decides
// the order in which isCommitted runs them.
enum class Half { treeToIndex, indexToWorkdir };

void fullDiff(benchmark::State& state, int files, Half half) {
    BenchTree& t = tree(files);
    t.prepare(TreeState::clean);
    static_cast<void>(access()); // initialises libgit2
    for (auto _ : state) {
        git_repository* repository = nullptr;
        git_index* index = nullptr;
        git_object* head = nullptr;
        git_diff* diff = nullptr;
        git_diff_options options{};
        git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
        options.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
        if (git_repository_open(&repository, QFile::encodeName(t.path()).constData()) < 0 ||
            git_repository_index(&index, repository) < 0 ||
            git_revparse_single(&head, repository, "HEAD^{tree}") < 0) {
            state.SkipWithError("cannot open the tree");
            break;
        }
        if (half == Half::treeToIndex)
            git_diff_tree_to_index(&diff, repository, reinterpret_cast<git_tree*>(head), index, &options);
        else
            git_diff_index_to_workdir(&diff, repository, index, &options);
        benchmark::DoNotOptimize(git_diff_num_deltas(diff));
        git_diff_free(diff);
        git_object_free(head);
        git_index_free(index);
        git_repository_free(repository);
    }
}

// Wall-clock time, as the queries and git status spread their stat calls over threads, and the CPU
// time of all threads of this process.
template <typename... Args> void add(const std::string& name, Args&&... args) {
    benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
}

void registerBenchmarks(const std::vector<int>& sizes) {
    for (int files : sizes) {
        const std::string size = std::to_string(files);
        add("IsCommittedWatchedEdit/" + size + "/clean", isCommittedWatched, files, TreeState::clean, true);
        for (TreeState treeState : kTreeStates) {
            const std::string suffix = "/" + size + "/" + name(treeState);
            benchmark::RegisterBenchmark(("GitCli" + suffix).c_str(), gitCli, files, treeState)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime();
            add("IsCommittedFirst" + suffix, isCommitted, files, treeState, Check::first);
            add("IsCommitted" + suffix, isCommitted, files, treeState, Check::repeated);
            add("IsCommittedGeneral" + suffix, isCommitted, files, treeState, Check::general);
            add("IsCommittedWatched" + suffix, isCommittedWatched, files, treeState, false);
            add("EnumerationCommitted" + suffix, committedByEnumeration, files, treeState);
            add("IsPushed" + suffix, isPushed, files, treeState);
            add("LastModifiedFirst" + suffix, lastModified, files, treeState, Check::first);
            add("LastModified" + suffix, lastModified, files, treeState, Check::repeated);
            add("LastModifiedGeneral" + suffix, lastModified, files, treeState, Check::general);
        }
        add("DiffTreeToIndex/" + size + "/clean", fullDiff, files, Half::treeToIndex);
        add("DiffIndexToWorkdir/" + size + "/clean", fullDiff, files, Half::indexToWorkdir);
        add("IndexRead/" + size + "/clean", indexRead, files, true);
        add("IndexReadLibgit2/" + size + "/clean", indexRead, files, false);
    }
}

} // namespace

int main(int argc, char** argv) {
    // The file watch delivers on an event loop; the benchmarks only read its journal.
    QCoreApplication application(argc, argv);
    std::optional<QByteArray> prepare;
    std::vector<int> sizes = {1000, 10000, 100000};
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("--repo-dir=")) {
            repoDirectory = QFile::decodeName(argument.mid(11));
        } else if (argument.startsWith("--prepare=")) {
            prepare = argument.mid(10);
        } else if (argument.startsWith("--sizes=")) {
            sizes.clear();
            for (const QByteArray& part : argument.mid(8).split(',')) {
                bool ok = false;
                const int files = part.toInt(&ok);
                if (!ok || files < kFilesPerDirectory)
                    die(QStringLiteral("--sizes wants numbers of files of at least %1")
                            .arg(kFilesPerDirectory));
                sizes.push_back(files);
            }
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (!QDir().mkpath(repoDirectory))
        die(QStringLiteral("cannot create %1").arg(repoDirectory));

    if (prepare) {
        const QList<QByteArray> parts = prepare->split(':');
        bool ok = false;
        const int files = parts.value(0).toInt(&ok);
        const std::optional<TreeState> state = stateNamed(parts.value(1));
        if (!ok || files < kFilesPerDirectory || !state)
            die(QStringLiteral("--prepare wants SIZE:clean|early|last|racy|stale"));
        BenchTree& t = tree(files);
        t.prepare(*state);
        std::printf("%s\n", qPrintable(t.path()));
        return 0;
    }

    registerBenchmarks(sizes);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
