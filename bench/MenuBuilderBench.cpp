#include "app/MenuBuilder.h"
#include "app/UI/RepositoryMenuItem.h"
#include "platform/Log.h"
#include "platform/SystemClock.h"
#include "support/app/RecordingTarget.h"
#include "support/app/ScriptedRegistry.h"

#include <QApplication>
#include <QMenu>

#include <benchmark/benchmark.h>

namespace {

// A registry of `count` repositories spread evenly over working, toCommit, toPush, ok, unavailable and
// notGit, on the real clock so the entries' timers are real timers.
std::unique_ptr<ScriptedRegistry> spreadRegistry(int count) {
    static const RepositoryStatus statuses[] = {RepositoryStatus::working,     RepositoryStatus::toCommit,
                                                RepositoryStatus::toPush,      RepositoryStatus::ok,
                                                RepositoryStatus::unavailable, RepositoryStatus::notGit};
    static SystemClock clock;
    auto repos = std::make_unique<ScriptedRegistry>(&clock);
    for (int i = 0; i < count; ++i)
        repos->add(QStringLiteral("repo-%1").arg(i), statuses[i % std::size(statuses)]);
    return repos;
}

// What the event loop does after a build: deliver what the new entries posted (their polish requests)
// and delete what was discarded. Outside a running loop, deferred deletions must be asked for by type.
void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// One menu refresh as the application runs it after every repository update: the build, and the
// deletion of the previous build's entries that follows on the event loop.
static void BM_Build(benchmark::State& state) {
    auto repos = spreadRegistry(int(state.range(0)));
    RecordingTarget target;
    QMenu menu;
    menu.addAction(QStringLiteral("Add more..."));
    menu.addSeparator();
    menu.addAction(QStringLiteral("Quit"));
    for (auto _ : state) {
        MenuBuilder(&menu, &repos->registry(), &target).build();
        settle();
    }
    state.counters["topLevel"] = double(menu.actions().size());
}
BENCHMARK(BM_Build)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// One repository entry made and dropped: what each repository adds to a build.
static void BM_MenuItem(benchmark::State& state) {
    auto repos = spreadRegistry(1);
    const auto repo = repos->registry().repository(QStringLiteral("repo-0"));
    RecordingTarget target;
    for (auto _ : state) {
        RepositoryMenuItem item(repo, &target, SLOT(didPressRepo()), SLOT(didPressEliminaRepo()));
        benchmark::DoNotOptimize(item.text());
        settle();
    }
}
BENCHMARK(BM_MenuItem)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The checks that bring the repositories into their states write a line each.
    Log::setSink([](const QString&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
