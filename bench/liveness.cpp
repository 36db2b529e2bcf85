// Cost of the liveness analyzer's per-frame ingest with a full two-second
// window: the planar-parallax geometry (twice when the texture model is
// available) and the seven cue readings.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>

#include "Tavi/liveness/LivenessAnalyzer.hpp"
#include "tests/liveness/SyntheticFace.hpp"

namespace {

using namespace std::chrono_literals;

// A head swaying +-10 degrees at fps frames per second, with landmark jitter,
// texture scores and glare, for cycles of ingest.
std::vector<tavi::LivenessFrame> swayingHead(int fps, int count) {
    std::mt19937 rng(11);
    const auto model = tavi::test::faceModel();
    const tavi::MonoTime start{std::chrono::seconds(100)};
    std::vector<tavi::LivenessFrame> frames;
    for (int i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / fps;
        const tavi::test::Pose pose{10 * std::sin(2 * t), 4 * std::sin(t), 2 * std::cos(t)};
        auto f = tavi::test::frameFromLandmarks(tavi::test::project(model, pose, false, &rng, 0.3), pose.yawDegrees,
                                                start + std::chrono::microseconds(1'000'000 * i / fps));
        f.textureScore = 0.9f;
        f.glare = tavi::GlareSample{180, 0.01f, 0.2f};
        f.deviceOverlapFraction = 0.0;
        frames.push_back(std::move(f));
    }
    return frames;
}

void BM_LivenessIngestFullWindow(benchmark::State& state) {
    const int fps = static_cast<int>(state.range(0));
    const bool passive = state.range(1) != 0;
    const auto frames = swayingHead(fps, fps * 20);
    tavi::LivenessAnalyzer analyzer(2s);
    analyzer.setModeProvider([] { return tavi::LivenessMode::heavy; });
    analyzer.setPassiveAvailableProvider([passive] { return passive; });
    std::size_t next = 0;
    // Fill the window before measuring.
    for (; next < static_cast<std::size_t>(3 * fps); ++next) analyzer.ingest(frames[next]);
    const auto period = frames.back().timestamp - frames.front().timestamp + std::chrono::microseconds(1'000'000 / fps);
    tavi::Duration shift{0};
    for (auto _ : state) {
        if (next == frames.size()) next = 0, shift += period;
        tavi::LivenessFrame f = frames[next++];
        f.timestamp += shift;
        benchmark::DoNotOptimize(analyzer.ingest(std::move(f)));
    }
    state.counters["window"] = static_cast<double>(analyzer.frames().size());
}
BENCHMARK(BM_LivenessIngestFullWindow)
    ->ArgNames({"fps", "passive"})
    ->Args({15, 0})
    ->Args({15, 1})
    ->Args({30, 0})
    ->Args({30, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
