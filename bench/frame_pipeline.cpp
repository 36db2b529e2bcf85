// Per-frame cost of face detection + landmarks + alignment + embedding on a
// 640 x 480 frame holding one face, on one thread, and the resident memory
// the loaded models take. Needs ../shared (models and face photos).
//
//   bench_frame_pipeline --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Tavi/platform/ml/linux/OpenCvDnnRuntime.hpp"
#include "bench/BenchSupport.hpp"
#include "Tavi/platform/vision/linux/OpenCvDlibFaceAnalyzer.hpp"
#include "Tavi/recognition/ArcFaceEmbedder.hpp"
#include "Tavi/recognition/FaceAligner.hpp"
#include "Tavi/recognition/FaceDetection.hpp"

namespace {

using namespace tavi;
namespace fs = std::filesystem;

using bench::residentMegabytes;
using bench::sharedDir;

// Shared inputs and models, plus the memory the models took while loading. The order of
// construction matters: a memory figure is the growth of the whole process between two readings,
// so whatever is allocated in between is charged to that model. As long as error is not empty, the
// pointers may be null.
struct Fixture {
    std::string error;
    platform::Image frame;
    std::shared_ptr<const platform::OpenCvDlibFaceAnalyzer> analyzer;       // YuNet on a reduced image
    std::shared_ptr<const platform::OpenCvDlibFaceAnalyzer> naiveAnalyzer;  // YuNet on the full frame
    std::shared_ptr<const ArcFaceEmbedder> embedder;
    double rssBeforeModels = 0;
    double rssAnalyzer = 0;  // shape predictor + YuNet
    double rssEmbedder = 0;  // ArcFace net (one per concurrent caller)

    Fixture() {
        // Holds OpenCV to one thread so that the stage times measure work and not how well it
        // spreads over cores.
        cv::setNumThreads(1);
        const fs::path shared = sharedDir();
        const auto composed = bench::composeFaceFrame(error);
        if (!composed) return;
        frame = *platform::Image::fromMat(composed->canvas);

        // Read after the frame has been composed, so the picture and what composing it allocated
        // belong to the baseline and not to the analyzer.
        rssBeforeModels = residentMegabytes();
        platform::OpenCvDlibFaceAnalyzer::Options options;
        options.yuNetModel = shared / "models" / platform::OpenCvDlibFaceAnalyzer::kYuNetModelName;
        auto made = platform::OpenCvDlibFaceAnalyzer::create(options);
        if (!made) {
            error = made.error().message;
            return;
        }
        analyzer = *made;
        // Growth since the baseline: with 100 MB before and 160 MB after, the analyzer is charged
        // 60.
        rssAnalyzer = residentMegabytes() - rssBeforeModels;

        // A fresh baseline, so the embedder's share starts from what is resident now, with the
        // analyzer already loaded. The runtime made next falls into the embedder's share.
        const double beforeEmbedder = residentMegabytes();
        const platform::OpenCvDnnRuntime runtime;
        auto arcFace = ArcFaceEmbedder::create(bench::sharedModelPaths(), runtime);
        if (!arcFace) {
            error = description(arcFace.error());
            return;
        }
        embedder = *arcFace;
        // One prediction so the net's buffers are counted too.
        (void)embedder->embed(*platform::Image::filled(112, 112, 128, 128, 128));
        rssEmbedder = residentMegabytes() - beforeEmbedder;

        // Matches the long side of the 640 x 480 frame, so the detector works at full size; the
        // other options stay as they were for the first analyzer. Created after the last memory
        // reading, this second analyzer is in neither figure.
        options.detectionLongSide = 640;
        naiveAnalyzer = *platform::OpenCvDlibFaceAnalyzer::create(options);
    }
};

// The first caller pays for loading the models; later benchmarks get the same instance and the
// same memory figures.
Fixture& fixture() {
    static Fixture f;
    return f;
}

using bench::timed;

// Builds the fixture on first use, before timing starts. A benchmark that gets false must return
// at once, as the models may be missing.
bool ready(benchmark::State& state) { return bench::ready(state, fixture().error); }

// The whole per-frame path of the recognition pipeline, with the median of
// each stage as it runs there (stages evict each other's data from the caches).
void BM_FramePipeline(benchmark::State& state) {
    if (!ready(state)) return;
    Fixture& f = fixture();
    bool ok = true;
    std::vector<double> detectMs;
    std::vector<double> embedMs;
    timed(state, [&] {
        const auto start = std::chrono::steady_clock::now();
        auto faces = detectFaces(*f.analyzer, f.frame);
        // Exactly one face is required, since another count would mean a different amount of work.
        // A failed frame returns before the samples are stored, so the medians come from complete
        // frames.
        if (!faces || faces->size() != 1) {
            ok = false;
            return;
        }
        auto aligned = FaceAligner::align(faces->front(), f.frame);
        // One reading closes the first stage and opens the second, so the two durations add up to
        // the whole span from start to end with no gap.
        const auto embedStart = std::chrono::steady_clock::now();
        auto embedding = f.embedder->embed(aligned->image);
        // Placed before the final reading so the compiler has to have the embedding finished
        // within the measured span.
        benchmark::DoNotOptimize(embedding);
        const auto end = std::chrono::steady_clock::now();
        // Stored after the last reading, so growing the vectors counts in neither stage, though it
        // is part of the iteration's total.
        detectMs.push_back(std::chrono::duration<double, std::milli>(embedStart - start).count());
        embedMs.push_back(std::chrono::duration<double, std::milli>(end - embedStart).count());
    });
    if (!ok) state.SkipWithError("the face was not found in the frame");
    state.counters["detect_align_ms"] = median(detectMs);
    state.counters["embed_ms"] = median(embedMs);
    // The sum of the two counters below it. All three were measured once in set-up and do not
    // change with the iterations.
    state.counters["models_rss_MB"] = f.rssAnalyzer + f.rssEmbedder;
    state.counters["landmarks_yunet_rss_MB"] = f.rssAnalyzer;
    state.counters["arcface_rss_MB"] = f.rssEmbedder;
}
BENCHMARK(BM_FramePipeline)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same with YuNet on the full frame, for comparison.
void BM_FramePipelineFullFrameDetector(benchmark::State& state) {
    if (!ready(state)) return;
    Fixture& f = fixture();
    // Alignment and embedding are the same calls as in BM_FramePipeline, so the difference between
    // the two results comes from the size at which the detector works.
    timed(state, [&] {
        auto faces = detectFaces(*f.naiveAnalyzer, f.frame);
        auto aligned = FaceAligner::align(faces->front(), f.frame);
        benchmark::DoNotOptimize(f.embedder->embed(aligned->image));
    });
}
BENCHMARK(BM_FramePipelineFullFrameDetector)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The stages on their own.
void BM_DetectLandmarksPoseQuality(benchmark::State& state) {
    if (!ready(state)) return;
    // Uses the analyzer with the reduced detection image, as BM_FramePipeline does.
    timed(state, [&] { benchmark::DoNotOptimize(detectFaces(*fixture().analyzer, fixture().frame)); });
}
BENCHMARK(BM_DetectLandmarksPoseQuality)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Align(benchmark::State& state) {
    if (!ready(state)) return;
    // The face is found once beforehand and aligned again in every iteration, so detection stays
    // out of the figure.
    const auto faces = detectFaces(*fixture().analyzer, fixture().frame);
    timed(state, [&] { benchmark::DoNotOptimize(FaceAligner::align(faces->front(), fixture().frame)); });
}
BENCHMARK(BM_Align)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_Embed(benchmark::State& state) {
    if (!ready(state)) return;
    const auto faces = detectFaces(*fixture().analyzer, fixture().frame);
    // Detection and alignment are done ahead of the timing. Embedding the same crop over and over
    // keeps its data in the caches, so the result can be lower than embed_ms in BM_FramePipeline.
    const auto aligned = FaceAligner::align(faces->front(), fixture().frame);
    timed(state, [&] { benchmark::DoNotOptimize(fixture().embedder->embed(aligned->image)); });
}
BENCHMARK(BM_Embed)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
