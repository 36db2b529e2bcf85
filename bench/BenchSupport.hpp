#pragma once

// Helpers shared by the frame benchmarks: where the real models and photos
// are, the test frame they analyse, and the figures they report.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Tavi/base/Statistics.hpp"
#include "Tavi/platform/image/Image.hpp"
#include "Tavi/platform/paths/linux/XdgAppPaths.hpp"

namespace tavi::bench {

using SteadyClock = std::chrono::steady_clock;

inline std::filesystem::path sharedDir() {
    if (const char* env = std::getenv("TAVI_SHARED_DIR"); env && *env) return env;
    return TAVI_SHARED_DIR_DEFAULT;
}

// Model folders as the app searches them, rooted in the shared folder:
// <shared>/models first.
inline platform::XdgAppPaths sharedModelPaths() {
    platform::XdgAppPaths::Environment env;
    env.home = sharedDir().string();
    env.modelsDir = (sharedDir() / "models").string();
    return platform::XdgAppPaths(std::move(env));
}

// Resident set size of this process in megabytes.
inline double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

inline double millisecondsSince(SteadyClock::time_point start, SteadyClock::time_point end = SteadyClock::now()) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

inline double percentile90(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() * 9 / 10];
}

// Runs fn once per iteration and reports the median and 90th percentile in
// milliseconds (Google Benchmark's own figure is a mean, which outliers skew).
template <typename Fn>
void timed(benchmark::State& state, Fn&& fn) {
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        fn();
        ms.push_back(millisecondsSince(start));
    }
    state.counters["median_ms"] = median(ms);
    state.counters["p90_ms"] = percentile90(ms);
}

// False, with the benchmark skipped, when the fixture could not be set up.
inline bool ready(benchmark::State& state, const std::string& fixtureError) {
    if (fixtureError.empty()) return true;
    state.SkipWithError(fixtureError.c_str());
    return false;
}

// The benchmark frame: 640 x 480, a blurred, enlarged photo of one person as a
// busy backdrop, and another person's face at 240 px in the middle.
struct FaceFrame {
    cv::Mat backdrop;  // BGR, the blurred backdrop alone
    cv::Mat canvas;    // BGR, the backdrop with the face
    cv::Mat face;      // BGR, the face photo as loaded
};

inline std::optional<FaceFrame> composeFaceFrame(std::string& error) {
    const std::filesystem::path shared = sharedDir();
    auto face = platform::Image::load(shared / "faces" / "John_Salley" / "000179_02159509.jpg");
    auto back = platform::Image::load(shared / "faces" / "John_Savage" / "000264_01099001.jpg");
    if (!face || !back) {
        error = "face photos not found under " + shared.string() + "/faces";
        return std::nullopt;
    }
    FaceFrame out;
    cv::resize(back->bgr(), out.backdrop, cv::Size(640, 480), 0, 0, cv::INTER_LINEAR);
    cv::GaussianBlur(out.backdrop, out.backdrop, cv::Size(0, 0), 12);
    out.canvas = out.backdrop.clone();
    cv::Mat big;
    cv::resize(face->bgr(), big, cv::Size(240, 240), 0, 0, cv::INTER_CUBIC);
    big.copyTo(out.canvas(cv::Rect(220, 110, 240, 240)));
    out.face = face->bgr();
    return out;
}

}  // namespace tavi::bench
