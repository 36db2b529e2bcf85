// Start-up cost of the 68-point landmark model: reading dlib's file against
// reading the compact copy kept beside the user's data, alone and as part of
// building the face analyzer (what the program does before it is ready).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "Tavi/platform/vision/linux/CompactShapePredictor.hpp"
#include "Tavi/platform/vision/linux/OpenCvDlibFaceAnalyzer.hpp"
#include "bench/BenchSupport.hpp"

namespace {

using tavi::platform::CompactShapePredictor;
using tavi::platform::OpenCvDlibFaceAnalyzer;

const std::filesystem::path kModel = OpenCvDlibFaceAnalyzer::kDebianLandmarkModel;

const std::filesystem::path kCacheFolder =
    std::filesystem::temp_directory_path() / ("tavi-bench-landmarks-" + std::to_string(::getpid()));

std::filesystem::path cacheFile() { return kCacheFolder / OpenCvDlibFaceAnalyzer::kLandmarkCacheName; }

std::string fixtureError() {
    if (!std::filesystem::exists(kModel)) return kModel.string() + " missing (Debian package libdlib-data)";
    return {};
}

void BM_LandmarkModelFromDlibFile(benchmark::State& state) {
    if (!tavi::bench::ready(state, fixtureError())) return;
    tavi::bench::timed(state, [] { benchmark::DoNotOptimize(CompactShapePredictor::load(kModel)); });
}
BENCHMARK(BM_LandmarkModelFromDlibFile)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_LandmarkModelFromCompactCopy(benchmark::State& state) {
    if (!tavi::bench::ready(state, fixtureError())) return;
    if (!CompactShapePredictor::load(kModel, cacheFile())) {
        state.SkipWithError("the compact copy could not be made");
        return;
    }
    tavi::bench::timed(state, [] {
        auto loaded = CompactShapePredictor::load(kModel, cacheFile());
        if (!loaded || loaded->cache != CompactShapePredictor::CacheOutcome::used) std::abort();
        benchmark::DoNotOptimize(loaded);
    });
    state.counters["copy_MB"] = static_cast<double>(std::filesystem::file_size(cacheFile())) / 1e6;
    state.counters["dlib_file_MB"] = static_cast<double>(std::filesystem::file_size(kModel)) / 1e6;
}
BENCHMARK(BM_LandmarkModelFromCompactCopy)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// The face analyzer as the program builds it at start (YuNet when the shared
// models hold it), without and with the compact copy.
void BM_FaceAnalyzerCreate(benchmark::State& state) {
    if (!tavi::bench::ready(state, fixtureError())) return;
    const bool cached = state.range(0) != 0;
    auto options = OpenCvDlibFaceAnalyzer::defaultOptions(tavi::bench::sharedModelPaths());
    options.landmarkCache.reset();
    if (cached) {
        options.landmarkCache = cacheFile();
        if (!CompactShapePredictor::load(kModel, cacheFile())) {
            state.SkipWithError("the compact copy could not be made");
            return;
        }
    }
    tavi::bench::timed(state, [&] {
        auto analyzer = OpenCvDlibFaceAnalyzer::create(options);
        if (!analyzer) std::abort();
        benchmark::DoNotOptimize(analyzer);
    });
    state.counters["yunet"] = options.yuNetModel ? 1 : 0;
}
BENCHMARK(BM_FaceAnalyzerCreate)
    ->ArgNames({"cached"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// Leaves no copy behind in the temporary folder.
struct RemoveCopy {
    ~RemoveCopy() {
        std::error_code ignored;
        std::filesystem::remove_all(kCacheFolder, ignored);
    }
} removeCopy;

}  // namespace
