// Start-up of a registry of stored repositories (construction includes each repository's scan of its
// tracked files) and one full check cycle over them, with the real git, inotify and worker pool, and
// the peak resident memory of the process. The repositories are generated once, small and clean, under
// $TRELLING_BENCH_DIR (default /tmp/trelling-bench-registry), and reused.
#include "StoredRepositories.h"
#include "app/RepositoriesController.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/SerialOperationQueue.h"
#include "platform/SystemClock.h"
#include "platform/ThreadPoolWorkRunner.h"
#include "platform/UserDefaults.h"
#include "platform/files/InotifyFileEvents.h"
#include "platform/git/LibGit2Access.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

QString benchRoot() {
    QString root = qEnvironmentVariable("TRELLING_BENCH_DIR", QStringLiteral("/tmp/trelling-bench-registry"));
    QDir().mkpath(root);
    return root;
}

void git(const QString& dir, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(dir);
    process.start(QStringLiteral("git"), arguments);
    process.waitForFinished(-1);
}

// `count` clean repositories of 20 tracked files each.
QStringList repositories(int count) {
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = QStringLiteral("%1/repo-%2").arg(benchRoot()).arg(i, 4, 10, QLatin1Char('0'));
        paths << path;
        if (QFile::exists(path + QStringLiteral("/.git/HEAD")))
            continue;
        QDir().mkpath(path + QStringLiteral("/src"));
        for (int f = 0; f < 20; ++f) {
            QFile file(QStringLiteral("%1/src/file%2.txt").arg(path).arg(f));
            file.open(QIODevice::WriteOnly);
            file.write("content\n");
        }
        git(path,
            {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
        git(path, {QStringLiteral("add"), QStringLiteral("-A")});
        git(path, {QStringLiteral("-c"), QStringLiteral("user.name=b"), QStringLiteral("-c"),
                   QStringLiteral("user.email=b@b"), QStringLiteral("commit"), QStringLiteral("-qm"),
                   QStringLiteral("init")});
    }
    return paths;
}

// A private data directory whose store holds one record per repository.
std::unique_ptr<QTemporaryDir> storeWith(const QStringList& paths) {
    auto home = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", home->path().toUtf8() + "/data");
    qputenv("XDG_CONFIG_HOME", home->path().toUtf8() + "/config");
    storeRepositories(paths);
    return home;
}

// The program's own clock, git, inotify, workers, notices and defaults (in the current config home).
struct RealServices {
    SystemClock clock;
    LibGit2Access git;
    InotifyFileEvents events;
    ThreadPoolWorkRunner worker{2};
    NotificationCenter center;
    UserDefaults defaults{UserDefaults::standardPath()};

    RepositoryServices services() {
        RepositoryServices services;
        services.clock = &clock;
        services.git = &git;
        services.fileEvents = &events;
        services.worker = &worker;
        services.center = &center;
        services.defaults = &defaults;
        return services;
    }
};

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void waitFor(const std::function<bool()>& condition) {
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
}

} // namespace

// From construction until every stored repository is in the map.
static void BM_StartUp(benchmark::State& state) {
    const QStringList paths = repositories(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto home = storeWith(paths);
        RealServices real;
        state.ResumeTiming();
        RepositoriesController registry(real.services(), std::chrono::hours(1));
        bool loaded = false;
        QObject::connect(&registry, &RepositoriesController::repositoriesLoaded, [&] { loaded = true; });
        waitFor([&] { return loaded; });
        state.PauseTiming();
        registry.checkQueue().shutdown();
        state.ResumeTiming();
    }
    state.counters["peakMB"] = peakMegabytes();
}
BENCHMARK(BM_StartUp)->Arg(200)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One full check cycle after start-up: every repository checked, watched and its findings applied.
static void BM_CheckCycle(benchmark::State& state) {
    const QStringList paths = repositories(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto home = storeWith(paths);
        RealServices real;
        RepositoriesController registry(real.services(), std::chrono::hours(1));
        bool loaded = false;
        QObject::connect(&registry, &RepositoriesController::repositoriesLoaded, [&] { loaded = true; });
        waitFor([&] { return loaded; });
        state.ResumeTiming();
        // The cycle starts by itself once the repositories are in; it ends in its pause, and the last
        // findings are applied on the main thread right after.
        const auto repos = registry.repos();
        waitFor([&] {
            return std::all_of(repos.begin(), repos.end(), [](const auto& r) { return r->watching(); });
        });
        state.PauseTiming();
        registry.checkQueue().shutdown();
        state.ResumeTiming();
    }
    state.counters["peakMB"] = peakMegabytes();
}
BENCHMARK(BM_CheckCycle)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MainThread::initialize();
    Log::setSink([](const QString&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
