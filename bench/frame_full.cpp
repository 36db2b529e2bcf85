// The whole per-frame analysis on one thread: face detection with landmarks,
// primary-face choice, alignment and ArcFace embedding, scoring against
// enrolled identities, the two texture classifiers and the device-bezel
// check, on a 640 x 480 frame holding one face. Needs ../shared.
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

#include "Tavi/liveness/DeviceBezelDetector.hpp"
#include "Tavi/liveness/TextureLivenessModel.hpp"
#include "Tavi/platform/ml/linux/OpenCvDnnRuntime.hpp"
#include "Tavi/platform/vision/linux/OpenCvDlibFaceAnalyzer.hpp"
#include "Tavi/platform/vision/RectangleDetector.hpp"
#include "Tavi/recognition/FaceDetection.hpp"
#include "Tavi/recognition/FaceRecognitionPipeline.hpp"
#include "Tavi/platform/vision/linux/HogFeaturePrinter.hpp"
#include "Tavi/platform/vision/linux/OpenCvRectangleDetector.hpp"
#include "bench/BenchSupport.hpp"

namespace {

using namespace tavi;
namespace fs = std::filesystem;
using bench::millisecondsSince;
using bench::percentile90;
using bench::sharedDir;
using Clock = bench::SteadyClock;

struct Fixture {
    std::string error;
    platform::Image frame;       // the face in front of a blurred backdrop
    platform::Image phoneFrame;  // the same face shown on a phone held up to the camera
    Rect phoneFace;
    platform::OpenCvDnnRuntime runtime;
    std::unique_ptr<platform::XdgAppPaths> paths;
    std::shared_ptr<const platform::OpenCvDlibFaceAnalyzer> analyzer;
    std::unique_ptr<FaceRecognitionPipeline> pipeline;
    std::shared_ptr<const TextureLivenessModel> texture;
    platform::OpenCvRectangleDetector rectangles;
    std::vector<FaceIdentity> identities;

    Fixture() {
        cv::setNumThreads(1);
        const fs::path shared = sharedDir();
        auto composed = bench::composeFaceFrame(error);
        if (!composed) return;
        frame = *platform::Image::fromMat(composed->canvas);
        cv::Mat phone = composed->backdrop.clone();
        // A dark phone with a lit screen showing the photo.
        cv::rectangle(phone, cv::Rect(220, 90, 200, 270), cv::Scalar(25, 25, 28), cv::FILLED);
        phone(cv::Rect(230, 110, 180, 230)).setTo(cv::Scalar(235, 235, 235));
        cv::Mat shown;
        cv::resize(composed->face, shown, cv::Size(180, 180), 0, 0, cv::INTER_LINEAR);
        shown.copyTo(phone(cv::Rect(230, 135, 180, 180)));
        phoneFrame = *platform::Image::fromMat(phone);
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
        pipeline = std::make_unique<FaceRecognitionPipeline>(FaceRecognitionPipeline::Dependencies{
            *paths, runtime, std::make_shared<platform::HogFeaturePrinter>(), analyzer, {}});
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
        pipeline->warmUp();
        (void)texture->liveScore(frame, {250, 140, 180, 180});

        // Two enrolled people of nine samples each.
        for (int person = 0; person < 2; ++person) {
            FaceIdentity identity;
            identity.id = Uuid::random();
            identity.name = person == 0 ? "A" : "B";
            identity.modelIdentifier = pipeline->embedder().modelIdentifier();
            identity.embeddingDimension = 512;
            for (int i = 0; i < 9; ++i) {
                std::vector<float> e(512);
                for (int k = 0; k < 512; ++k) e[k] = static_cast<float>(std::sin(k * (person + 1) + i * 0.01));
                identity.samples.push_back(*FaceSample::make(l2Normalized(e), i == 0 ? "center" : "left",
                                                             std::chrono::system_clock::now(), 0.7f));
            }
            identities.push_back(std::move(identity));
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

bool ready(benchmark::State& state) { return bench::ready(state, fixture().error); }

// Everything the unlock engine does with one frame, in order.
void BM_FullFrameAnalysis(benchmark::State& state) {
    if (!ready(state)) return;
    Fixture& f = fixture();
    std::vector<double> total, recognition, textureMs, bezelMs;
    bool ok = true;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto faces = detectFaces(*f.analyzer, f.frame);
        const auto primary = faces ? FaceRecognitionPipeline::selectPrimaryFace(*faces, 0.19, std::nullopt)
                                   : std::nullopt;
        if (!primary) {
            ok = false;
            break;
        }
        const auto result = f.pipeline->process(*primary, f.frame);
        if (!result) {
            ok = false;
            break;
        }
        benchmark::DoNotOptimize(FaceRecognitionPipeline::scoreIdentities(result->embedding, f.identities));
        const auto textureStart = Clock::now();
        benchmark::DoNotOptimize(f.texture->liveScore(f.frame, primary->boundingBox));
        const auto bezelStart = Clock::now();
        benchmark::DoNotOptimize(detectDeviceBezel(f.rectangles, f.frame, primary->boundingBox));
        const auto end = Clock::now();
        recognition.push_back(millisecondsSince(start, textureStart));
        textureMs.push_back(millisecondsSince(textureStart, bezelStart));
        bezelMs.push_back(millisecondsSince(bezelStart, end));
        total.push_back(millisecondsSince(start, end));
    }
    if (!ok) state.SkipWithError("the face was not found or processed");
    state.counters["median_ms"] = median(total);
    state.counters["p90_ms"] = percentile90(total);
    state.counters["recognition_ms"] = median(recognition);
    state.counters["texture_ms"] = median(textureMs);
    state.counters["bezel_ms"] = median(bezelMs);
}
BENCHMARK(BM_FullFrameAnalysis)->Unit(benchmark::kMillisecond)->MinTime(3.0);

using bench::timed;

void BM_TextureScore(benchmark::State& state) {
    if (!ready(state)) return;
    timed(state, [] { benchmark::DoNotOptimize(fixture().texture->liveScore(fixture().frame, {250, 140, 180, 180})); });
}
BENCHMARK(BM_TextureScore)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
    const std::vector<float> probe = f.identities[0].samples[3].embedding();
    timed(state, [&] { benchmark::DoNotOptimize(FaceRecognitionPipeline::scoreIdentities(probe, f.identities)); });
}
BENCHMARK(BM_ScoreIdentities)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
