/*
 * Times the settings store on the widget's list value in four cases: writing a changed list,
 * writing an identical list, reading an unchanged file, and reading through a second instance
 * after another one rewrote the file. Each benchmark uses its own file in a fresh temporary
 * directory, at 5 and 50 items.
 */
#include "platform/UserDefaults.h"

#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

// What a refresh of the widget data costs: the list of JSON strings written under "todayItems".
namespace {

// Only the status varies with `generation`, as generation % 4, so consecutive generations always
// differ: 3 gives "3", 4 gives "0", 5 gives "1".
QStringList todayItems(int count, int generation) {
    QStringList items;
    for (int i = 0; i < count; ++i)
        items << QStringLiteral("{\n    \"title\": \"repository-%1\",\n    \"path\": \"file:///home/me/src/"
                                "repository-%1/\",\n    \"status\": \"%2\",\n    \"age\": \"1\"\n}")
                     .arg(i)
                     .arg(generation % 4);
    return items;
}

// Lets the file age past the window in which every read goes back to the disk (a rewrite within the
// file system's time granularity could otherwise go unnoticed), as in steady use.
void settle(UserDefaults& store) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    store.object(QStringLiteral("todayItems"));
}

void BM_SetChangedValue(benchmark::State& state) {
    QTemporaryDir dir;
    UserDefaults store(dir.filePath(QStringLiteral("suite.json")));
    int generation = 0;
    for (auto _ : state)
        store.set(QStringLiteral("todayItems"), todayItems(int(state.range(0)), ++generation));
}
BENCHMARK(BM_SetChangedValue)->Arg(5)->Arg(50)->Unit(benchmark::kMicrosecond);

// The list is written and settled before timing, so each timed set hands the store the list it
// already holds.
void BM_SetUnchangedValue(benchmark::State& state) {
    QTemporaryDir dir;
    UserDefaults store(dir.filePath(QStringLiteral("suite.json")));
    const QStringList items = todayItems(int(state.range(0)), 0);
    store.set(QStringLiteral("todayItems"), items);
    settle(store);
    for (auto _ : state)
        store.set(QStringLiteral("todayItems"), items);
}
BENCHMARK(BM_SetUnchangedValue)->Arg(5)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_ReadUnchangedFile(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("suite.json"));
    // A temporary instance writes the file and is gone; the timed reader is a separate instance
    // that never wrote it.
    UserDefaults(path).set(QStringLiteral("todayItems"), todayItems(int(state.range(0)), 0));
    UserDefaults reader(path);
    settle(reader);
    for (auto _ : state)
        benchmark::DoNotOptimize(reader.array(QStringLiteral("todayItems")));
}
BENCHMARK(BM_ReadUnchangedFile)->Arg(5)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_ReadAfterAnotherWriter(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("suite.json"));
    // Only the reader's read is timed, and each untimed write carries a new generation, so every
    // read follows a change made by the other instance, inside the window the settle helper waits
    // out.
    UserDefaults writer(path);
    UserDefaults reader(path);
    int generation = 0;
    for (auto _ : state) {
        state.PauseTiming();
        writer.set(QStringLiteral("todayItems"), todayItems(int(state.range(0)), ++generation));
        state.ResumeTiming();
        benchmark::DoNotOptimize(reader.array(QStringLiteral("todayItems")));
    }
}
BENCHMARK(BM_ReadAfterAnotherWriter)->Arg(5)->Arg(50)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
