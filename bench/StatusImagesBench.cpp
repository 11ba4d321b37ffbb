#include "shared/StatusImages.h"
#include "shared/TrellingStyleKit.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <benchmark/benchmark.h>

// What a tray refresh costs: a new status image, then the pixmap a StatusNotifierItem host is sent
// for one size. Nothing is cached between refreshes, so every iteration draws the vectors afresh.
static void BM_TrayPixmap(benchmark::State& state) {
    const QSize size(int(state.range(0)), int(state.range(0)));
    for (auto _ : state) {
        const QPixmap pixmap = StatusImages::forStatus(RepositoryStatus::toCommit, false).pixmap(size, 1.0);
        benchmark::DoNotOptimize(pixmap.cacheKey());
    }
}
BENCHMARK(BM_TrayPixmap)->Arg(16)->Arg(22)->Arg(48)->Arg(96);

// Every size Qt's StatusNotifierItem sends for one icon.
static void BM_AllTraySizes(benchmark::State& state) {
    for (auto _ : state) {
        const QIcon icon = StatusImages::forStatus(RepositoryStatus::ok, true);
        for (const QSize& size : icon.availableSizes())
            benchmark::DoNotOptimize(icon.pixmap(size, 1.0).cacheKey());
    }
}
BENCHMARK(BM_AllTraySizes);

// The bare vector drawing, without the backing, for comparison.
static void BM_DrawIcona(benchmark::State& state) {
    QImage image(22, 22, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        TrellingStyleKit::drawIcona(&painter, QRectF(0, 0, 22, 22));
    }
}
BENCHMARK(BM_DrawIcona);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
