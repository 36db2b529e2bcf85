// One frame of the direction sweep on a 1512 x 982 screen, mid-flight: with
// the shared pre-rendered streak sprites, and re-rendering (blurring) every
// streak's layers each frame as a naive drawing would.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdlib>

#include "Tavi/onboarding/EnrollmentDirectionSweep.hpp"

namespace {

QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "bench-sweep";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static auto* app = new QGuiApplication(argc, argv);
    return *app;
}

constexpr double midFlight = 0.6;

void BM_SweepFrameSprites(benchmark::State& state) {
    application();
    QImage screen(1512, 982, QImage::Format_ARGB32_Premultiplied);
    tavi::SweepSprites sprites;
    {
        QPainter warm(&screen);  // the sprites are made once, on the first frame
        tavi::paintSweep(warm, tavi::EnrollmentSweepDirection::down, QSizeF(1512, 982), midFlight, sprites);
    }
    for (auto _ : state) {
        screen.fill(Qt::transparent);
        QPainter p(&screen);
        tavi::paintSweep(p, tavi::EnrollmentSweepDirection::down, QSizeF(1512, 982), midFlight, sprites);
        p.end();
        benchmark::DoNotOptimize(screen.constBits());
    }
    state.counters["sprites"] = static_cast<double>(sprites.count());
}
BENCHMARK(BM_SweepFrameSprites)->Unit(benchmark::kMillisecond);

void BM_SweepFrameBlurEveryStreak(benchmark::State& state) {
    application();
    QImage screen(1512, 982, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        tavi::SweepSprites fresh;  // nothing kept from the last frame
        screen.fill(Qt::transparent);
        QPainter p(&screen);
        tavi::paintSweep(p, tavi::EnrollmentSweepDirection::down, QSizeF(1512, 982), midFlight, fresh);
        p.end();
        benchmark::DoNotOptimize(screen.constBits());
    }
}
BENCHMARK(BM_SweepFrameBlurEveryStreak)->Unit(benchmark::kMillisecond);

}  // namespace
