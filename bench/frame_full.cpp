// The whole per-frame analysis as the unlock engine runs it: the frame
// analysis (face detection with landmarks, primary-face choice, alignment and
// ArcFace embedding, with the device-bezel check, the glare measurement and
// the two texture classifiers beside the embedding), then scoring against
// enrolled identities, on a 640 x 480 frame holding one face with a
// 1280 x 960 source. Needs ../shared.
//
//   bench_frame_full --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Tavi/base/RunLoop.hpp"
#include "Tavi/base/Task.hpp"
#include "Tavi/base/TaskPool.hpp"
#include "Tavi/liveness/DeviceBezelDetector.hpp"
#include "Tavi/liveness/TextureLivenessModel.hpp"
#include "Tavi/platform/ml/linux/OpenCvDnnRuntime.hpp"
#include "Tavi/platform/vision/linux/OpenCvDlibFaceAnalyzer.hpp"
#include "Tavi/platform/vision/RectangleDetector.hpp"
#include "Tavi/recognition/FaceDetection.hpp"
#include "Tavi/recognition/FaceRecognitionPipeline.hpp"
#include "Tavi/platform/vision/linux/HogFeaturePrinter.hpp"
#include "Tavi/platform/vision/linux/OpenCvRectangleDetector.hpp"
#include "Tavi/unlock/FrameAnalysis.hpp"
#include "bench/BenchSupport.hpp"

namespace {

using namespace tavi;
namespace fs = std::filesystem;
using bench::millisecondsSince;
using bench::percentile90;
using bench::sharedDir;
using Clock = bench::SteadyClock;

// Shared set-up for the benchmarks below. An empty error means the constructor got to its end;
// otherwise it stopped early and later members are still null or empty, so ready() has to be
// checked before they are used. Members are destroyed in reverse order, so the runtime and the
// paths outlive the pipeline and the texture model built from them.
struct Fixture {
    std::string error;
    platform::Image frame;       // the face in front of a blurred backdrop
    CameraFrame cameraFrame;     // that frame as the camera delivers it, with a source of twice its size
    platform::Image phoneFrame;  // the same face shown on a phone held up to the camera
    Rect phoneFace;
    platform::OpenCvDnnRuntime runtime;
    std::unique_ptr<platform::XdgAppPaths> paths;
    std::shared_ptr<const platform::OpenCvDlibFaceAnalyzer> analyzer;
    std::shared_ptr<FaceRecognitionPipeline> pipeline;
    std::shared_ptr<const TextureLivenessModel> texture;
    platform::OpenCvRectangleDetector rectangles;
    std::shared_ptr<FrameAnalysisServices> services;
    std::vector<FaceIdentity> identities;

    Fixture() {
        // Keeps OpenCV from splitting work over its own threads, so overlap in
        // BM_FullFrameAnalysis comes from the task pool and the one-thread variant stays on one
        // thread.
        cv::setNumThreads(1);
        const fs::path shared = sharedDir();
        auto composed = bench::composeFaceFrame(error);
        if (!composed) return;
        frame = *platform::Image::fromMat(composed->canvas);
        cv::Mat source;
        // Enlarging the canvas gives the source the pixel count of a bigger camera picture but no
        // extra detail.
        cv::resize(composed->canvas, source, cv::Size(1280, 960), 0, 0, cv::INTER_LINEAR);
        cameraFrame.id = 1;
        cameraFrame.image = frame;
        cameraFrame.source = *platform::Image::fromMat(source);
        cameraFrame.sourceSize = cameraFrame.source.size();
        // A cv::Mat copy shares its pixels, so the backdrop is cloned before the phone is drawn on
        // it.
        cv::Mat phone = composed->backdrop.clone();
        // A dark phone with a lit screen showing the photo.
        cv::rectangle(phone, cv::Rect(220, 90, 200, 270), cv::Scalar(25, 25, 28), cv::FILLED);
        // The screen lies inside the body drawn above, leaving a dark rim of 10 pixels left and
        // right (230 - 220) and 20 at top and bottom (110 - 90, and 360 - 340).
        phone(cv::Rect(230, 110, 180, 230)).setTo(cv::Scalar(235, 235, 235));
        cv::Mat shown;
        cv::resize(composed->face, shown, cv::Size(180, 180), 0, 0, cv::INTER_LINEAR);
        // The region is a view into the phone picture, so the copy lands there. Its size and type
        // must match the photo's; otherwise copyTo would allocate a new buffer for the temporary
        // view and leave the phone unchanged. The photo covers rows 135 to 315, within the
        // screen's 110 to 340.
        shown.copyTo(phone(cv::Rect(230, 135, 180, 180)));
        phoneFrame = *platform::Image::fromMat(phone);
        // The face box is placed by hand relative to the photo's corner at (230, 135), which gives
        // x 266, y 177, width 108 and height 114. Moving or resizing the photo means changing this
        // box too.
        phoneFace = {230 + 36, 135 + 42, 108, 114};

        platform::OpenCvDlibFaceAnalyzer::Options options;
        options.yuNetModel = shared / "models" / platform::OpenCvDlibFaceAnalyzer::kYuNetModelName;
        auto made = platform::OpenCvDlibFaceAnalyzer::create(options);
        if (!made) {
            error = made.error().message;
            return;
        }
        analyzer = *made;
        paths = std::make_unique<platform::XdgAppPaths>(bench::sharedModelPaths());
        pipeline = std::make_shared<FaceRecognitionPipeline>(FaceRecognitionPipeline::Dependencies{
            *paths, runtime, std::make_shared<platform::HogFeaturePrinter>(), analyzer, {}});
        // Timings taken with the fallback embedder would describe a different model, so falling
        // back counts as a failed set-up and its reason becomes the error.
        if (pipeline->usingFallbackEmbedder().get()) {
            error = *pipeline->fallbackReason().get();
            return;
        }
        auto loaded = TextureLivenessModel::load(runtime, *paths);
        if (!loaded) {
            error = "texture models not found under " + shared.string() + "/models";
            return;
        }
        texture = *loaded;
        services = std::make_shared<FrameAnalysisServices>();
        services->faceAnalyzer = analyzer;
        // The services get a detector of their own; the bezel benchmarks call the fixture's
        // rectangles member directly.
        services->rectangleDetector = std::make_shared<platform::OpenCvRectangleDetector>();
        services->texture = texture;
        services->minimumFaceWidth = [] { return 0.19; };
        // Done here, together with the discarded texture score below, so that first-use work is
        // paid during set-up and not in the first timed iteration.
        pipeline->warmUp();
        (void)texture->liveScore(frame, {250, 140, 180, 180});

        // Two enrolled people of nine samples each.
        for (int person = 0; person < 2; ++person) {
            FaceIdentity identity;
            identity.id = Uuid::random();
            identity.name = person == 0 ? "A" : "B";
            // Taken from the embedder in use, so the made-up identities carry the same model
            // identifier as the embeddings they are scored against.
            identity.modelIdentifier = pipeline->embedder().modelIdentifier();
            identity.embeddingDimension = 512;
            for (int i = 0; i < 9; ++i) {
                std::vector<float> e(512);
                // The person sets the frequency and the sample a small phase shift, so one
                // person's samples lie close together and the two people differ. For person 1,
                // sample 3 and k = 10 the value is sin(20.03); the largest shift, at sample 8, is
                // 0.08.
                for (int k = 0; k < 512; ++k) e[k] = static_cast<float>(std::sin(k * (person + 1) + i * 0.01));
                // Samples are scaled to unit length first. The first of the nine is labelled
                // "center", the other eight "left".
                identity.samples.push_back(*FaceSample::make(l2Normalized(e), i == 0 ? "center" : "left",
                                                             std::chrono::system_clock::now(), 0.7f));
            }
            identities.push_back(std::move(identity));
        }
    }
};

// Built on the first call and shared from then on, so the models are loaded once per process,
// however many benchmarks run.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The first call also builds the fixture, which keeps model loading ahead of the timed loops. On
// false the benchmark must return without touching the fixture's other members.
bool ready(benchmark::State& state) { return bench::ready(state, fixture().error); }

using bench::timed;

// One frame through the engine's route: awaited from a task on the main
// loop, analysed on the pool with its measurements on further workers.
Task<void> analyzeOnce(TaskPool& pool, CameraFrame frame, std::shared_ptr<const FaceRecognitionPipeline> pipeline,
                       std::shared_ptr<const FrameAnalysisServices> services, RunLoop* loop, FrameOutcome* out) {
    // Parameters taken by value live in the coroutine's frame across the suspension, so they can
    // be moved from here. The pool, the loop and the outcome are borrowed and must outlive the
    // task.
    FrameAnalysis::Input input{std::move(frame), std::nullopt, true};
    *out = co_await FrameAnalysis::analyzeFrame(pool, std::move(input), std::move(pipeline), std::move(services));
    // Comes after the outcome is stored, so when run() returns in the benchmark the result is
    // ready to read.
    loop->stop();
}

// Everything the unlock engine does with one frame, as it does it.
void BM_FullFrameAnalysis(benchmark::State& state) {
    if (!ready(state)) return;
    Fixture& f = fixture();
    RunLoop loop;
    std::vector<double> total;
    bool ok = true;
    {
        // Made outside the timed loop, so starting its threads is not counted per frame. The inner
        // block ends the pool while the loop is still alive.
        ThreadTaskPool pool;
        for (auto _ : state) {
            const auto start = Clock::now();
            FrameOutcome outcome;
            // The outcome is local to the iteration; that works because run() below does not
            // return until the task has written it and stopped the loop.
            spawn(loop, analyzeOnce(pool, f.cameraFrame, f.pipeline, f.services, &loop, &outcome));
            loop.run();
            const FrameOutcome::Face* face = outcome.face();
            if (!face) {
                ok = false;
                break;
            }
            benchmark::DoNotOptimize(FaceRecognitionPipeline::scoreIdentities(face->result.embedding, f.identities));
            // Covers the camera frame's copy, the spawn, the analysis and the scoring as wall
            // time. A frame without a face leaves the loop earlier and adds no sample.
            total.push_back(millisecondsSince(start));
        }
    }
    if (!ok) state.SkipWithError("the face was not found or processed");
    state.counters["median_ms"] = median(total);
    state.counters["p90_ms"] = percentile90(total);
}
BENCHMARK(BM_FullFrameAnalysis)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same route with every measurement on the calling thread: the cost of
// the work itself, without the overlap.
void BM_FullFrameAnalysisOneThread(benchmark::State& state) {
    if (!ready(state)) return;
    Fixture& f = fixture();
    bool ok = true;
    timed(state, [&] {
        const FrameOutcome outcome =
            FrameAnalysis::analyzeNow({f.cameraFrame, std::nullopt, true}, *f.pipeline, *f.services, nullptr);
        if (!outcome.face()) {
            // The lambda cannot end the benchmark itself, so it notes the failure and the skip is
            // reported once timed() has returned.
            ok = false;
            return;
        }
        benchmark::DoNotOptimize(
            FaceRecognitionPipeline::scoreIdentities(outcome.face()->result.embedding, f.identities));
    });
    if (!ok) state.SkipWithError("the face was not found or processed");
}
BENCHMARK(BM_FullFrameAnalysisOneThread)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_FaceGlare(benchmark::State& state) {
    if (!ready(state)) return;
    Fixture& f = fixture();
    // Detection runs once, ahead of the timing, so the figure is for the glare measurement alone.
    // The same picture is cameraFrame.image, so the face's coordinates fit the frame measured
    // below.
    const auto faces = detectFaces(*f.analyzer, f.frame);
    if (!faces || faces->empty()) {
        state.SkipWithError("the face was not found");
        return;
    }
    const DetectedFace face = faces->front();
    timed(state, [&] { benchmark::DoNotOptimize(FrameAnalysis::measureFaceGlare(f.cameraFrame, face)); });
}
BENCHMARK(BM_FaceGlare)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Scores a fixed 180 x 180 box, the same one used in set-up, so no detection is needed and its
// cost stays out of the figure.
void BM_TextureScore(benchmark::State& state) {
    if (!ready(state)) return;
    timed(state, [] { benchmark::DoNotOptimize(fixture().texture->liveScore(fixture().frame, {250, 140, 180, 180})); });
}
BENCHMARK(BM_TextureScore)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// No phone is drawn in this frame, so the result is the cost of a search over an ordinary picture,
// to be read against BM_BezelCheckPhoneInView.
void BM_BezelCheckNoDevice(benchmark::State& state) {
    if (!ready(state)) return;
    timed(state, [] {
        benchmark::DoNotOptimize(detectDeviceBezel(fixture().rectangles, fixture().frame, {250, 140, 180, 180}));
    });
}
BENCHMARK(BM_BezelCheckNoDevice)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_BezelCheckPhoneInView(benchmark::State& state) {
    if (!ready(state)) return;
    Fixture& f = fixture();
    // Tried once before timing: if the drawn phone went unnoticed, the figure would describe the
    // no-device case under the wrong name.
    if (!detectDeviceBezel(f.rectangles, f.phoneFrame, f.phoneFace).rectangle) {
        state.SkipWithError("the drawn phone was not found");
        return;
    }
    timed(state, [&] { benchmark::DoNotOptimize(detectDeviceBezel(f.rectangles, f.phoneFrame, f.phoneFace)); });
}
BENCHMARK(BM_BezelCheckPhoneInView)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ScoreIdentities(benchmark::State& state) {
    if (!ready(state)) return;
    Fixture& f = fixture();
    // The probe is the fourth stored sample of the first person, so it has an exact match among
    // the enrolled ones. The set holds 2 x 9 = 18 samples of 512 floats.
    const std::vector<float> probe = f.identities[0].samples[3].embedding();
    timed(state, [&] { benchmark::DoNotOptimize(FaceRecognitionPipeline::scoreIdentities(probe, f.identities)); });
}
BENCHMARK(BM_ScoreIdentities)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
