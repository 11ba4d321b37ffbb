#include "platform/files/InotifyFileEvents.h"
#include "platform/git/GitWatchFilter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <git2.h>

#include <cmath>

using namespace std::chrono_literals;

namespace {

// A tree of `directories` directories, two levels deep, one file in each.
void makeTree(const QString& root, int directories) {
    const int perLevel = int(std::ceil(std::sqrt(double(directories))));
    for (int i = 0; i < directories; ++i) {
        const QString dir = QStringLiteral("%1/d%2/e%3").arg(root).arg(i / perLevel).arg(i % perLevel);
        QDir().mkpath(dir);
        QFile file(dir + QStringLiteral("/f"));
        if (file.open(QIODevice::WriteOnly))
            file.write("x");
    }
}

bool spinUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10s);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Setting up (and taking down) the recursive watch of a tree: the reader thread's scan. With a second
// argument of 1 the tree is a git repository with ignore rules, which are asked for every directory.
void BM_WatchTree(benchmark::State& state) {
    QTemporaryDir dir;
    makeTree(dir.path(), int(state.range(0)));
    if (state.range(1)) {
        git_libgit2_init();
        git_repository* repo = nullptr;
        git_repository_init(&repo, QFile::encodeName(dir.path()).constData(), 0);
        git_repository_free(repo);
        git_libgit2_shutdown();
        QFile ignore(dir.path() + QStringLiteral("/.gitignore"));
        if (ignore.open(QIODevice::WriteOnly))
            ignore.write("*.o\nbuild/\nnode_modules/\n/d1/\n");
    }
    InotifyFileEvents events(0ms);
    for (auto _ : state) {
        auto monitor = events.watch(
            dir.path(), 5s, [](const QStringList&) {},
            state.range(1) ? std::make_shared<GitWatchFilter>(dir.path()) : nullptr);
        events.waitUntilSettled();
        state.counters["watches"] = double(events.watchCount());
        monitor.reset();
        events.waitUntilSettled();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WatchTree)
    ->ArgsProduct({{100, 1000, 10000}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// From a write to its batch on the main thread, with no coalescing window: the cost of the path
// through the reader thread and the event loop.
void BM_WriteToBatch(benchmark::State& state) {
    QTemporaryDir dir;
    makeTree(dir.path(), 1000);
    InotifyFileEvents events(0ms);
    int batches = 0;
    const auto monitor = events.watch(
        dir.path(), 5s, [&](const QStringList&) { ++batches; }, nullptr);
    events.waitUntilSettled();
    const QString file = dir.path() + QStringLiteral("/d3/e3/f");
    for (auto _ : state) {
        const int before = batches;
        QFile out(file);
        if (out.open(QIODevice::WriteOnly | QIODevice::Append))
            out.write("x");
        out.close();
        if (!spinUntil([&] { return batches > before; }))
            state.SkipWithError("no batch");
        // Let the events of the close reach their own batch before the next round.
        spinUntil([&] { return events.pendingBatches() == 0; });
    }
}
BENCHMARK(BM_WriteToBatch)->Unit(benchmark::kMicrosecond);

// Many changes coalesced into one batch: a checkout touching every file.
void BM_CoalesceBurst(benchmark::State& state) {
    QTemporaryDir dir;
    const int files = int(state.range(0));
    makeTree(dir.path(), files);
    InotifyFileEvents events(20ms);
    QSet<QString> seen;
    const auto monitor = events.watch(
        dir.path(), 5s,
        [&](const QStringList& paths) {
            for (const QString& path : paths)
                seen.insert(path);
        },
        nullptr);
    events.waitUntilSettled();
    const int perLevel = int(std::ceil(std::sqrt(double(files))));
    for (auto _ : state) {
        seen.clear();
        for (int i = 0; i < files; ++i) {
            QFile out(QStringLiteral("%1/d%2/e%3/f").arg(dir.path()).arg(i / perLevel).arg(i % perLevel));
            if (out.open(QIODevice::WriteOnly | QIODevice::Append))
                out.write("x");
        }
        if (!spinUntil([&] { return seen.size() >= files; }))
            state.SkipWithError("batch incomplete");
    }
    state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_CoalesceBurst)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
