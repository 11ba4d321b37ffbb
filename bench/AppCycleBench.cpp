// One steady check cycle through the whole tray application: the controller with its real menu, tray
// item and widget data, the registry and its store, libgit2, inotify and the worker pool, over
// repositories that do not change. The 300-second pause is cut short: once the first cycle (start-up)
// is over and the registry sits in its pause, the pause is ended for one cycle that sees the watches
// in place, then once more, and that cycle is measured, from its first check until its last findings
// are applied and the refresh they cause has run.
//
// Reported per size: CPU of the whole process (getrusage), of the main thread (its CPU clock) and of
// the other threads, the per-thread split as /proc/self/task/*/stat has it, the reports
// ("didUpdateRepos") and menu builds of the cycle, and as reference a shell loop of
// `git status --porcelain -uno` and `git rev-list --count @{u}..HEAD` over the same repositories, run in
// the same process run.
//
// Usage: AppCycleBench [--files N] [--cache DIR] [--extra REPO] [--idle SECONDS] [--perf-control FIFO]
//                      [SIZE...]   (defaults: 200 files, 500 and 1000)
// --extra registers one more repository, such as a very large tree, beside the generated ones. The
// peak RSS reported is the process's so far: run one size per process to read it for that size.
// With --idle, the program then runs on (its 300-second pauses included) until SECONDS after the
// measured cycle began, and the CPU of that whole time is reported: --idle 600 covers two cycles.
// With --perf-control, "enable" and "disable" are written to FIFO around each measured cycle, for
// `perf record -D -1 --control fifo:FIFO` to profile the cycles alone.
// The repositories (~N tracked files in ten folders, every other one with an upstream) are generated
// once under DIR (default $TRELLING_BENCH_DIR or /tmp/trelling-bench-appcycle) and reused.
#include "StoredRepositories.h"
#include "app/AppDelegate.h"
#include "app/AppPlatform.h"
#include "app/RepositoriesController.h"
#include "app/UI/RepositoryMenuItem.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/SerialOperationQueue.h"
#include "platform/SystemClock.h"
#include "platform/UserDefaults.h"
#include "platform/desktop/AutostartLoginItem.h"
#include "platform/desktop/CrashReporter.h"
#include "platform/desktop/TrayStatusItem.h"
#include "shared/Deployment.h"

#include <QActionEvent>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <map>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString cacheRoot(const QString& given) {
    const QString root = !given.isEmpty()
                             ? given
                             : qEnvironmentVariable("TRELLING_BENCH_DIR", u"/tmp/trelling-bench-appcycle"_s);
    QDir().mkpath(root);
    return root;
}

// Makes the repositories that are not there yet, in one shell, and answers all their paths.
QStringList repositories(const QString& root, int count, int files) {
    QStringList paths;
    QStringList missing;
    for (int i = 0; i < count; ++i) {
        const QString path = u"%1/f%2/repo-%3"_s.arg(root).arg(files).arg(i, 4, 10, QLatin1Char('0'));
        paths << path;
        if (!QFile::exists(path + u"/.git/trelling-bench-ready"_s))
            missing << path;
    }
    if (missing.isEmpty())
        return paths;
    std::fprintf(stderr, "generating %lld repositories of %d files under %s...\n",
                 static_cast<long long>(missing.size()), files, qPrintable(root));
    const QString script = uR"(files=$1; shift
for d in "$@"; do
  rm -rf "$d"; mkdir -p "$d"; cd "$d" || exit 1
  n=0; while [ $n -lt "$files" ]; do
    sub=src/m$((n % 10)); mkdir -p "$sub"
    printf 'file %s of %s\nsome content that stays\n' "$n" "$d" > "$sub/f$n.txt"; n=$((n + 1))
  done
  git init -q -b main && git add -A && git -c user.name=b -c user.email=b@b commit -qm init || exit 1
  case "${d##*-}" in *[02468])
    git update-ref refs/remotes/origin/main HEAD
    git config remote.origin.url "https://example.invalid/$(basename "$d").git"
    git config remote.origin.fetch '+refs/heads/*:refs/remotes/origin/*'
    git config branch.main.remote origin
    git config branch.main.merge refs/heads/main;;
  esac
  touch .git/trelling-bench-ready
done)"_s;
    QProcess shell;
    shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    shell.start(u"bash"_s, QStringList{u"-c"_s, script, u"generate"_s, QString::number(files)} + missing);
    shell.waitForFinished(-1);
    if (shell.exitCode() != 0) {
        std::fprintf(stderr, "generating the repositories failed\n");
        std::exit(1);
    }
    return paths;
}

double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double processCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double childrenCpu() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double threadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU seconds of every live thread by thread id, with its name, from /proc (clock-tick resolution).
struct ThreadCpu {
    QString name;
    double cpu = 0;
};
std::map<int, ThreadCpu> threadTable() {
    std::map<int, ThreadCpu> table;
    const double tick = double(sysconf(_SC_CLK_TCK));
    const QDir tasks(u"/proc/self/task"_s);
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid) + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        // After the name: state is field 3, utime and stime fields 14 and 15.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 13)
            continue;
        table[tid.toInt()] = {QString::fromUtf8(line.mid(open + 1, close - open - 1)),
                              (fields[11].toDouble() + fields[12].toDouble()) / tick};
    }
    return table;
}

QString loadAverage() {
    QFile file(u"/proc/loadavg"_s);
    if (!file.open(QIODevice::ReadOnly))
        return u"?"_s;
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Waits in the event loop as the program does (the timed processEvents overload would spin instead of
// sleeping, and the spinning would count as the main thread's CPU). A periodic tick re-tests.
void runUntil(const std::function<bool()>& condition) {
    QTimer tick;
    tick.start(50);
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts builds of the menu's repository part: a build inserts its entries in one go, so tagged
// entries added within one turn of the event loop are one build.
class BuildCounter : public QObject {
public:
    int builds = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ActionAdded &&
            RepositoryMenuItem::tag(static_cast<QActionEvent*>(event)->action()) ==
                RepositoryMenuItem::kTag &&
            !m_inBuild) {
            ++builds;
            m_inBuild = true;
            QTimer::singleShot(0, this, [this] { m_inBuild = false; });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_inBuild = false;
};

struct Figures {
    int repositories = 0;
    double wall = 0;
    double total = 0;
    double main = 0;
    int reports = 0;
    int builds = 0;
    std::map<QString, double> byThread;
    double shellWall = 0;
    double shellCpu = 0;
    QString loadBefore;
    QString loadAfter;
    // With --idle: the CPU of the whole process over that time from the measured cycle's start, and the
    // cycles that ended in it.
    double idleTotal = 0;
    int idleCycles = 0;
    // The most the process held in memory up to the end of this size's run (it never goes down).
    double peakMegabytes = 0;
};

// With --extra PATH: one more repository registered beside the generated ones (a large tree).
QString extraRepository;

// With --idle SECONDS: how long the program is left to run from the measured cycle's start, its own
// pauses between cycles included.
int idleSeconds = 0;

// Where the measured cycles begin and end are told; empty: nobody listens.
QString perfControl;

void tellProfiler(const char* command) {
    if (perfControl.isEmpty())
        return;
    const int fd = ::open(QFile::encodeName(perfControl).constData(), O_WRONLY);
    if (fd < 0)
        return;
    const QByteArray line = QByteArray(command) + '\n';
    [[maybe_unused]] const auto written = ::write(fd, line.constData(), size_t(line.size()));
    ::close(fd);
}

Figures measure(const QStringList& generated) {
    QStringList paths = generated;
    if (!extraRepository.isEmpty())
        paths << extraRepository;
    Figures figures;
    figures.repositories = int(paths.size());
    figures.loadBefore = loadAverage();
    QTemporaryDir home;
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(variable, (home.path() + u"/"_s + QString::fromLatin1(variable)).toUtf8());
    {
        storeRepositories(paths);
        UserDefaults defaults(UserDefaults::standardPath());
        defaults.set(u"alreadyAsked"_s, true);
        defaults.synchronize();
    }

    SystemClock clock;
    const AppPlatform platform(clock, false);
    TrayStatusItem statusItem;
    AutostartLoginItem loginItem(Deployment::loginHelperIdentifier, AutostartLoginItem::runningProgram());
    BuildCounter counter;
    statusItem.menu()->installEventFilter(&counter);
    int reports = 0;
    QObject observing;
    platform.services().center->addObserver(u"didUpdateRepos"_s, &observing, [&reports] { ++reports; });
    int finished = 0;
    {
        AppDelegate delegate(statusItem, loginItem, RepositoryServices{platform.services(), {}, {}});
        delegate.applicationDidFinishLaunching();
        RepositoriesController& registry = *delegate.repos();
        bool loaded = false;
        QObject::connect(&registry, &RepositoriesController::repositoriesLoaded, &observing, [&] {
            loaded = true;
            for (const auto& repository : registry.repos())
                QObject::connect(repository.get(), &Repository::checkFinished, &observing,
                                 [&] { ++finished; });
        });
        runUntil([&] { return loaded && finished >= figures.repositories; });
        registry.checkQueue().waitUntilPaused(std::chrono::seconds(60));
        runFor(500);
        // The start-up checks ran before the watches were in place, so the second cycle still looks
        // at every tree: the steady state begins with the third.
        finished = 0;
        registry.checkQueue().endPause();
        runUntil([&] { return finished >= figures.repositories; });
        registry.checkQueue().waitUntilPaused(std::chrono::seconds(60));
        runFor(500);

        finished = 0;
        reports = 0;
        counter.builds = 0;
        const auto threadsBefore = threadTable();
        const double totalBefore = processCpu();
        const double mainBefore = threadCpu();
        QElapsedTimer wall;
        wall.start();
        tellProfiler("enable");
        registry.checkQueue().endPause();
        runUntil([&] { return finished >= figures.repositories; });
        runFor(100); // the refresh the last reports scheduled
        tellProfiler("disable");
        figures.wall = double(wall.elapsed()) / 1000.0 - 0.1;
        figures.main = threadCpu() - mainBefore;
        figures.total = processCpu() - totalBefore;
        figures.reports = reports;
        figures.builds = counter.builds;
        const auto threadsAfter = threadTable();
        for (const auto& [tid, thread] : threadsAfter) {
            const auto before = threadsBefore.find(tid);
            const double used = thread.cpu - (before != threadsBefore.end() ? before->second.cpu : 0.0);
            const QString name = tid == getpid() ? u"main"_s : thread.name;
            figures.byThread[name] += used;
        }
        if (idleSeconds > 0) {
            finished = 0;
            runFor(int(qMax<qint64>(0, qint64(idleSeconds) * 1000 - wall.elapsed())));
            figures.idleTotal = processCpu() - totalBefore;
            figures.idleCycles = 1 + finished / figures.repositories;
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        figures.peakMegabytes = double(usage.ru_maxrss) / 1024.0;
        registry.checkQueue().shutdown();
    }

    // The reference: what a shell loop of git costs for the same repositories, in the same run.
    const double childBefore = childrenCpu();
    QElapsedTimer shellWall;
    shellWall.start();
    QProcess shell;
    shell.start(u"bash"_s, QStringList{u"-c"_s, uR"(for d in "$@"; do
  git -C "$d" status --porcelain -uno >/dev/null
  git -C "$d" rev-list --count '@{u}..HEAD' >/dev/null 2>&1
done)"_s,
                                       u"reference"_s} +
                               paths);
    shell.waitForFinished(-1);
    figures.shellWall = double(shellWall.elapsed()) / 1000.0;
    figures.shellCpu = childrenCpu() - childBefore;
    figures.loadAfter = loadAverage();
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MainThread::initialize();
    // The log is written as the program writes it, to a place nobody reads.
    FILE* sink = std::fopen("/dev/null", "w");
    Log::setSink([sink](const QString& line) { std::fputs(qPrintable(line + u"\n"_s), sink); });
    CrashReporter::setStarter([](const QString&) {});

    int files = 200;
    QString cache;
    QList<int> sizes;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == u"--files"_s && i + 1 < arguments.size())
            files = arguments[++i].toInt();
        else if (arguments[i] == u"--cache"_s && i + 1 < arguments.size())
            cache = arguments[++i];
        else if (arguments[i] == u"--extra"_s && i + 1 < arguments.size())
            extraRepository = arguments[++i];
        else if (arguments[i] == u"--idle"_s && i + 1 < arguments.size())
            idleSeconds = arguments[++i].toInt();
        else if (arguments[i] == u"--perf-control"_s && i + 1 < arguments.size())
            perfControl = arguments[++i];
        else
            sizes << arguments[i].toInt();
    }
    if (sizes.isEmpty())
        sizes = {500, 1000};
    const QString root = cacheRoot(cache);

    std::printf("%-6s %8s %9s %9s %9s %8s %7s %10s %9s %8s  %s\n", "repos", "wall s", "total ms", "main ms",
                "other ms", "reports", "builds", "git cpu ms", "ratio", "git wall", "load before -> after");
    for (const int size : sizes) {
        const Figures f = measure(repositories(root, size, files));
        std::printf("%-6d %8.2f %9.0f %9.1f %9.0f %8d %7d %10.0f %9.3f %8.2f  %s -> %s\n", f.repositories,
                    f.wall, f.total * 1000, f.main * 1000, (f.total - f.main) * 1000, f.reports, f.builds,
                    f.shellCpu * 1000, f.shellCpu > 0 ? f.total / f.shellCpu : 0.0, f.shellWall,
                    qPrintable(f.loadBefore), qPrintable(f.loadAfter));
        if (idleSeconds > 0)
            std::printf("       over %d s with %d cycles: %.0f ms of CPU, %.4f%% of a core\n", idleSeconds,
                        f.idleCycles, f.idleTotal * 1000, f.idleTotal * 100 / idleSeconds);
        std::printf("       peak RSS of the process so far: %.0f MB\n", f.peakMegabytes);
        std::printf("       per thread (/proc, ms):");
        for (const auto& [name, cpu] : f.byThread)
            if (cpu > 0)
                std::printf(" %s=%.0f", qPrintable(name), cpu * 1000);
        std::printf("\n");
        std::fflush(stdout);
    }
    std::fclose(sink);
    return 0;
}
