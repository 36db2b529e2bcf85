/*
 * Checks what a camera frame turns into after face detection, the choice of a face, recognition
 * and the liveness measurements: a face with its result, or a no-face outcome with facts about
 * faces that are too far away. Rig joins the recognition pipeline and the measuring code to stubs
 * for the face detector, the rectangle search and the networks. A test sets what the stubs answer,
 * calls Rig::analyze and compares the outcome, in places with the measuring functions called
 * directly. The Rig and the services share the stubs, so a changed stub counts from the next
 * analysis. Later tests go through task pools, stepped by hand or with threads.
 */
#include "Tavi/unlock/FrameAnalysis.hpp"

#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/base/Task.hpp"
#include "Tavi/base/TaskPool.hpp"
#include "Tavi/liveness/DeviceBezelDetector.hpp"
#include "Tavi/liveness/FaceGlareSample.hpp"
#include "Tavi/recognition/FaceLandmarks.hpp"
#include "Tavi/platform/vision/linux/HogFeaturePrinter.hpp"
#include "Tavi/platform/paths/fake/FakeAppPaths.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <fstream>
#include <stdexcept>

namespace tavi {
namespace {

// ---- doubles: each answers as told, or throws the way a library can ----

class StubFaceAnalyzer final : public platform::FaceAnalyzer {
public:
    // Starts as an empty list, a search that worked and found nobody. A search that failed is the
    // unexpected value instead; both have to end in a no-face outcome.
    std::expected<std::vector<platform::FaceObservation>, platform::VisionError> answer{
        std::vector<platform::FaceObservation>{}};
    bool throws = false;

    std::expected<std::vector<platform::FaceObservation>, platform::VisionError> analyzeFaces(
        const platform::Image&) const override {
        // Comes before the answer is looked at, so a test that sets throws can leave a usable
        // answer in place.
        if (throws) throw cv::Exception(cv::Error::StsError, "detector broke", "analyzeFaces", __FILE__, __LINE__);
        return answer;
    }
};

class StubRectangleDetector final : public platform::RectangleDetector {
public:
    std::vector<platform::RectangleObservation> rectangles;
    bool throws = false;
    // Counts searches, those that throw included. Mutable because detectRectangles is const,
    // atomic because a search may run on a pool's thread.
    mutable std::atomic<int> calls = 0;

    std::expected<std::vector<platform::RectangleObservation>, std::string> detectRectangles(
        const platform::Image&, const platform::RectangleDetectionRequest&) const override {
        ++calls;
        if (throws) throw std::runtime_error("rectangle search broke");
        return rectangles;
    }
};

// A model answering with fixed values, with an error, or by throwing.
class StubModel final : public platform::Model {
public:
    enum class Mode { answer, fail, throwing };
    StubModel(std::vector<platform::TensorInfo> inputs, std::vector<platform::TensorInfo> outputs,
              std::vector<float> values)
        : inputs_(std::move(inputs)), outputs_(std::move(outputs)), values_(std::move(values)) {}

    // Tests switch this after the pipeline or the texture model already holds the object, and the
    // next predict obeys it. Atomic because predict may run on a pool's thread.
    std::atomic<Mode> mode = Mode::answer;

    const std::filesystem::path& file() const override { return file_; }
    const std::vector<platform::TensorInfo>& inputs() const override { return inputs_; }
    const std::vector<platform::TensorInfo>& outputs() const override { return outputs_; }
    std::expected<std::vector<platform::Tensor>, platform::MLError> predict(
        std::span<const platform::NamedTensor>, std::span<const std::string>) const override {
        if (mode == Mode::throwing)
            throw cv::Exception(cv::Error::StsError, "net broke", "forward", __FILE__, __LINE__);
        if (mode == Mode::fail) return std::unexpected(platform::MLError{"prediction failed"});
        // One row holding all the values: 512 of them give the shape {1, 512}, three logits give
        // {1, 3}. The inputs are ignored, so repeated calls return equal numbers.
        return std::vector<platform::Tensor>{{{1, static_cast<std::int64_t>(values_.size())}, values_}};
    }

private:
    std::filesystem::path file_ = "stub.onnx";
    std::vector<platform::TensorInfo> inputs_, outputs_;
    std::vector<float> values_;
};

class StubRuntime final : public platform::Runtime {
public:
    explicit StubRuntime(std::shared_ptr<const platform::Model> model) : model_(std::move(model)) {}
    std::expected<std::shared_ptr<const platform::Model>, platform::MLError> load(
        const std::filesystem::path&) const override {
        // Whatever the path, the same shared object comes back. The model the Rig keeps as arcFace
        // is therefore the one the pipeline gets, and a change of its mode reaches the pipeline.
        return model_;
    }

private:
    std::shared_ptr<const platform::Model> model_;
};

// One large component and 511 small ones: the length is the root of 1 + 511 x 0.0001, about 1.025,
// so the vector has a direction but is not of unit length. The 512 has to match the output shape
// the Rig declares for arcFace.
std::vector<float> embeddingValues() {
    std::vector<float> v(512, 0.01f);
    v[0] = 1;
    return v;
}

// ---- the frame: 640 x 480 analysis image, a 1280 x 960 source ----

constexpr Size kImage{640, 480};
// The face's normalised box (bottom-left origin) and its pixel box (224, 144, 192, 192).
const Rect kFaceBox{0.35, 0.3, 0.3, 0.4};

// Draws the source first and shrinks it, so both images show one scene at a scale of exactly two.
// The white patch at (560, 420), 40 x 30 in the source, lands at (280, 210), 20 x 15 in the
// analysis image. That is inside the face's pixel box, x 224 to 416 and y 144 to 336, and gives
// the glare measurement a bright spot on the face.
CameraFrame makeFrame() {
    cv::Mat source(960, 1280, CV_8UC4, cv::Scalar(120, 150, 200, 255));
    cv::rectangle(source, cv::Rect(560, 420, 40, 30), cv::Scalar(255, 255, 255, 255), cv::FILLED);
    cv::Mat image;
    cv::resize(source, image, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
    CameraFrame frame;
    frame.id = 7;
    frame.image = *platform::Image::fromRGBA(image);
    frame.source = *platform::Image::fromRGBA(source);
    frame.sourceSize = frame.source.size();
    return frame;
}

// Turns pixels counted from the top left into normalised points counted from the bottom left, as
// the observations' boxes are. Pixel (280, 206) becomes (280 / 640, 274 / 480), about (0.4375,
// 0.5708).
platform::FaceLandmarkRegion2D region(std::vector<Point> pixels) {
    for (Point& p : pixels) p = {p.x / kImage.width, (kImage.height - p.y) / kImage.height};
    return platform::FaceLandmarkRegion2D(std::move(pixels));
}

// Eyes, brows, nose and lips in pixels of the analysis image. Without the
// nose and the lips only two-point alignment is possible.
std::shared_ptr<const platform::FaceLandmarks2D> landmarks(bool complete, bool pupils = false) {
    platform::FaceLandmarks2D::Regions r;
    // The outline spans 20 pixels across and 10 down (206 to 216), an aspect ratio of 0.5, with a
    // mean x of 280. The right eye is the same shape moved by 80 pixels. The exact distances and
    // ratios in the tests rest on these points.
    r.leftEye = region({{270, 212}, {280, 206}, {290, 212}, {280, 216}});
    r.rightEye = region({{350, 212}, {360, 206}, {370, 212}, {360, 216}});
    r.leftEyebrow = region({{266, 196}, {280, 192}, {294, 196}});
    r.rightEyebrow = region({{346, 196}, {360, 192}, {374, 196}});
    if (pupils) {
        // Two pixels right of each outline's mean x, so the nose ratio shows whether the pupils or
        // the outlines gave the eye centres.
        r.leftPupil = region({{282, 211}});
        r.rightPupil = region({{362, 211}});
    }
    if (complete) {
        // The mean x is (316 + 326 + 324) / 3 = 322, two pixels off the midpoint 320 of the eye
        // outlines.
        r.nose = region({{316, 250}, {326, 250}, {324, 256}});
        r.outerLips = region({{292, 290}, {320, 284}, {348, 290}, {320, 300}});
    }
    return std::make_shared<const platform::FaceLandmarks2D>(r);
}

// Without marks the landmarks stay null, a face that was found without any. The yaw of 0.12 is
// looked for again in the liveness frame.
platform::FaceObservation observation(Rect box, std::shared_ptr<const platform::FaceLandmarks2D> marks = nullptr) {
    platform::FaceObservation o;
    o.boundingBox = box;
    o.captureQuality = 0.6f;
    o.yaw = 0.12f;
    o.pitch = -0.05f;
    o.landmarks = std::move(marks);
    return o;
}

// A bezel around the face: 280 x 340 pixels at (180, 80), covering all of it.
platform::RectangleObservation bezelAroundFace() {
    // A normalised box gives its bottom edge, measured from below. The bezel ends at pixel row 80
    // + 340 = 420, so its y is (480 - 420) / 480 = 0.125.
    return {{180.0 / 640, (480.0 - 420) / 480, 280.0 / 640, 340.0 / 480}, 0.9f};
}

// Holds what one analysis needs, built anew for each test or case so that call counts and modes do
// not carry over. The services keep a bare pointer to the clock, so a Rig has to outlive the
// analyses started with it; the clock is declared before the services and is destroyed after them.
struct Rig {
    test::TempDir root;
    platform::FakeAppPaths paths{root.path()};
    std::shared_ptr<StubModel> arcFace = std::make_shared<StubModel>(
        std::vector<platform::TensorInfo>{{"input_image", platform::ElementType::float32, {1, 3, 112, 112}}},
        std::vector<platform::TensorInfo>{{"embedding", platform::ElementType::float32, {1, 512}}}, embeddingValues());
    std::shared_ptr<StubModel> textureNet = std::make_shared<StubModel>(
        std::vector<platform::TensorInfo>{{"bgr", platform::ElementType::float32, {1, 3, 80, 80}}},
        std::vector<platform::TensorInfo>{{"logits", platform::ElementType::float32, {1, 3}}},
        std::vector<float>{0, 2, 0});
    std::shared_ptr<StubFaceAnalyzer> faces = std::make_shared<StubFaceAnalyzer>();
    std::shared_ptr<StubRectangleDetector> rectangles = std::make_shared<StubRectangleDetector>();
    // Stands still unless a test moves it, which lets a timestamp be compared for equality.
    ManualMonotonicClock clock{MonoTime{std::chrono::seconds(42)}};
    std::shared_ptr<const FaceRecognitionPipeline> pipeline;
    std::shared_ptr<FrameAnalysisServices> services = std::make_shared<FrameAnalysisServices>();
    CameraFrame frame = makeFrame();

    Rig() {
        std::filesystem::create_directories(root / "models");
        // The content does not matter, as StubRuntime ignores the path and returns arcFace. The
        // first test asserts that the pipeline took this model and not its fallback embedder.
        std::ofstream(root / "models" / "ArcFace.onnx") << "stub";
        const StubRuntime runtime(arcFace);
        pipeline = std::make_shared<const FaceRecognitionPipeline>(FaceRecognitionPipeline::Dependencies{
            paths, runtime, std::make_shared<platform::HogFeaturePrinter>(), nullptr, {}});
        services->faceAnalyzer = faces;
        services->rectangleDetector = rectangles;
        services->texture = std::make_shared<const TextureLivenessModel>(
            std::vector<TextureLivenessModel::Classifier>{{textureNet, 2.7}});
        // A function rather than a number, so the limit can change between two frames of the same
        // Rig.
        services->minimumFaceWidth = [] { return 0.19; };
        services->clock = &clock;
        rectangles->rectangles = {bezelAroundFace()};
    }

    // Returns once the outcome is complete. Without a pool the measurements stay on the calling
    // thread; with one they may be handed over. The frame is copied into the input, so the Rig's
    // own stays as it was for comparisons afterwards.
    FrameOutcome analyze(std::optional<Rect> preferred = std::nullopt, bool measureBezel = true,
                         TaskPool* pool = nullptr) {
        return FrameAnalysis::analyzeNow({frame, preferred, measureBezel}, *pipeline, *services, pool);
    }
};

TEST(FrameAnalysis, AProcessedFaceCarriesItsResultLivenessFrameAndBezel) {
    Rig s;
    // The checks on the embedding rest on this: with the fallback embedder, the answer would not
    // come from the stub model.
    ASSERT_FALSE(s.pipeline->usingFallbackEmbedder().get());
    s.faces->answer = std::vector{observation(kFaceBox, landmarks(true))};
    const FrameOutcome outcome = s.analyze();

    const FrameOutcome::Face* face = outcome.face();
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->result.alignmentTier, AlignmentTier::fivePoint);
    EXPECT_EQ(face->result.embedding.size(), 512u);
    EXPECT_EQ(face->result.face.boundingBox, (Rect{224, 144, 192, 192}));

    // Each measurement saw the face box in the image it is specified for.
    const Rect pixelBox = face->result.face.boundingBox;
    const DeviceBezelObservation bezel = detectDeviceBezel(*s.rectangles, s.frame.image, pixelBox);
    // Needed before the comparison, since two observations without a rectangle would be equal as
    // well and prove nothing.
    ASSERT_TRUE(bezel.rectangle);
    EXPECT_EQ(face->bezel, bezel);
    const auto glare = faceGlareSample(s.frame.image, s.frame.source, face->result.face, s.frame.sourceSize);
    ASSERT_TRUE(glare);
    EXPECT_EQ(glare->cropPixelWidth, 384) << "measured on the source, at twice the analysis size";

    const LivenessFrame& live = face->liveness;
    EXPECT_EQ(live.timestamp, s.clock.now());
    EXPECT_EQ(live.yaw, 0.12f);
    const auto& marks = *face->result.face.landmarks;
    EXPECT_EQ(live.landmarks, landmarkPoints(marks, kImage));
    EXPECT_FALSE(live.landmarks.empty());
    // Exact because both eye outlines have the same mean y: the centres (280, 211.5) and (360,
    // 211.5) are 80 pixels apart.
    EXPECT_DOUBLE_EQ(*live.interocularDistance, 80);
    EXPECT_DOUBLE_EQ(*live.leftEyeAspectRatio, 10.0 / 20);
    EXPECT_DOUBLE_EQ(*live.rightEyeAspectRatio, 10.0 / 20);
    // Nose centroid x 322 against the eye midpoint 320, in eye distances.
    EXPECT_DOUBLE_EQ(*live.noseOffsetRatio, 2.0 / 80);
    EXPECT_TRUE(live.hasReliableLandmarks);
    EXPECT_EQ(live.deviceOverlapFraction, bezel.faceOverlapFraction);
    EXPECT_EQ(live.glare, glare);
    EXPECT_EQ(live.textureScore, s.services->texture->liveScore(s.frame.image, pixelBox));
    // Rules out that the two scores just compared were equal because both were empty.
    ASSERT_TRUE(live.textureScore);
}

TEST(FrameAnalysis, FramesWithoutAUsableFace) {
    // Each case ends without a usable face and differs in what is reported about distant ones. The
    // width is expected as soon as detection gave a face; the candidate also needs 0.9 of the
    // minimum width, here 0.9 x 0.19 = 0.171.
    struct Case {
        const char* name;
        std::vector<platform::FaceObservation> faces;
        bool detectionFails;
        std::optional<double> farFaceWidth;
        std::optional<Rect> candidate;
    };
    // In pixels this is 115.2 x 115.2 against 112 x 96 for the next one, so it wins by width and
    // by area.
    const Rect small{0.1, 0.2, 0.18, 0.24};    // at least 0.9 of 0.19
    const Rect smaller{0.6, 0.2, 0.175, 0.2};  // also, but smaller in pixels
    const Rect tiny{0.5, 0.5, 0.1, 0.1};       // under 0.9 of 0.19
    // In the third case the expected candidate comes last in the list, so taking the first face,
    // or the first one wide enough, would fail.
    const Case cases[] = {
        {"no faces", {}, false, std::nullopt, std::nullopt},
        {"a failed detection", {observation(kFaceBox)}, true, std::nullopt, std::nullopt},
        {"all too narrow", {observation(tiny), observation(smaller), observation(small)}, false, 0.18, small},
        {"too narrow to follow", {observation(tiny)}, false, 0.1, std::nullopt},
    };
    for (const Case& c : cases) {
        Rig s;
        if (c.detectionFails) {
            // The error replaces the whole answer, so this case's face, wide enough by itself,
            // does not reach the analysis and leaves no far-face facts.
            s.faces->answer = std::unexpected(platform::VisionError{"request failed"});
        } else {
            s.faces->answer = c.faces;
        }
        const FrameOutcome outcome = s.analyze();
        const FrameOutcome::NoFace* none = outcome.noFace();
        ASSERT_NE(none, nullptr) << c.name;
        EXPECT_EQ(none->farFaceWidth, c.farFaceWidth) << c.name;
        EXPECT_EQ(none->farFaceCandidate, c.candidate) << c.name;
        EXPECT_EQ(s.rectangles->calls, 0) << c.name << ": nothing is measured without a face";
    }
}

TEST(FrameAnalysis, AFaceExactlyAtTheMinimumWidthIsProcessed) {
    Rig s;
    s.services->minimumFaceWidth = [] { return 0.25; };
    s.faces->answer = std::vector{observation({0.3, 0.3, 0.25, 0.3})};
    EXPECT_NE(s.analyze().face(), nullptr);
    // The limit itself is included, as 0.25 against 0.25 just passed. One ten-millionth more and
    // the same face is too narrow, with no new Rig or pipeline.
    s.services->minimumFaceWidth = [] { return 0.2500001; };
    EXPECT_NE(s.analyze().noFace(), nullptr) << "the width is read at each frame";
}

TEST(FrameAnalysis, ThePreferredBoxKeepsFollowingASlightlySmallFace) {
    Rig s;
    const Rect followed{0.1, 0.3, 0.17, 0.25};  // under 0.19, over 0.8 of it
    s.faces->answer = std::vector{observation(followed)};
    // Without a preferred box the full minimum of 0.19 counts, and 0.17 falls short.
    EXPECT_NE(s.analyze().noFace(), nullptr);
    // The preferred box is shifted by 0.02 and 0.01, so the face has to be recognised as the
    // followed one without an exact match. The result then carries the detected box, not the
    // preferred one.
    const FrameOutcome outcome = s.analyze(Rect{0.12, 0.31, 0.17, 0.25});
    ASSERT_NE(outcome.face(), nullptr);
    EXPECT_EQ(outcome.face()->result.face.normalizedBoundingBox, followed);
}

TEST(FrameAnalysis, LandmarkFieldsFollowWhatTheFaceHas) {
    // The cases differ in how many landmarks the face has. Eyes alone already give the eye
    // distance and both aspect ratios; the nose ratio and the reliable flag are expected once nose
    // and lips are there too.
    struct Case {
        const char* name;
        std::shared_ptr<const platform::FaceLandmarks2D> marks;
        AlignmentTier tier;
        bool reliable;
        bool noseRatio;
    };
    const Case cases[] = {
        {"no landmarks", nullptr, AlignmentTier::paddedCrop, false, false},
        {"eyes only", landmarks(false), AlignmentTier::twoPoint, false, false},
        {"pupils", landmarks(true, true), AlignmentTier::fivePoint, true, true},
    };
    for (const Case& c : cases) {
        Rig s;
        s.faces->answer = std::vector{observation(kFaceBox, c.marks)};
        const FrameOutcome outcome = s.analyze();
        ASSERT_NE(outcome.face(), nullptr) << c.name;
        const LivenessFrame& live = outcome.face()->liveness;
        EXPECT_EQ(outcome.face()->result.alignmentTier, c.tier) << c.name;
        EXPECT_EQ(live.hasReliableLandmarks, c.reliable) << c.name;
        EXPECT_EQ(live.landmarks.empty(), c.marks == nullptr) << c.name;
        EXPECT_EQ(live.interocularDistance.has_value(), c.marks != nullptr) << c.name;
        EXPECT_EQ(live.leftEyeAspectRatio.has_value(), c.marks != nullptr) << c.name;
        EXPECT_EQ(live.rightEyeAspectRatio.has_value(), c.marks != nullptr) << c.name;
        EXPECT_EQ(live.noseOffsetRatio.has_value(), c.noseRatio) << c.name;
        // What does not depend on landmarks is always there.
        EXPECT_EQ(live.yaw, 0.12f) << c.name;
        EXPECT_TRUE(live.glare) << c.name;
        EXPECT_TRUE(live.textureScore) << c.name;
        // The face lies wholly inside the bezel, x 224 to 416 within 180 to 460 and y 144 to 336
        // within 80 to 420, hence exactly 1.
        EXPECT_EQ(live.deviceOverlapFraction, 1.0) << c.name;
    }
    // With pupils the eye centres are the pupils: (282 + 362) / 2 = 322, the nose's x.
    Rig s;
    s.faces->answer = std::vector{observation(kFaceBox, landmarks(true, true))};
    // The temporary outcome lives to the end of this statement, so the pointer from face() can be
    // followed here but must not be kept.
    EXPECT_DOUBLE_EQ(*s.analyze().face()->liveness.noseOffsetRatio, 0.0);
}

TEST(FrameAnalysis, WithoutTheBezelCheckNothingIsSearched) {
    Rig s;
    s.faces->answer = std::vector{observation(kFaceBox, landmarks(true))};
    const FrameOutcome outcome = s.analyze(std::nullopt, false);
    ASSERT_NE(outcome.face(), nullptr);
    EXPECT_EQ(outcome.face()->bezel, DeviceBezelObservation{});
    // Empty, not zero: a bezel that was not looked for has to stay distinct from one that covers
    // nothing of the face.
    EXPECT_FALSE(outcome.face()->liveness.deviceOverlapFraction);
    EXPECT_EQ(s.rectangles->calls, 0);

    // Without texture models there is no texture score.
    s.services->texture = nullptr;
    EXPECT_FALSE(s.analyze().face()->liveness.textureScore);
}

TEST(FrameAnalysis, GlareIsMissingForAFaceOutsideTheImage) {
    Rig s;
    DetectedFace outside;
    // The box begins at x 700 while the image ends at 640, so there is nothing to crop. The second
    // call below passes a frame without images, which must give no sample either.
    outside.boundingBox = {700, 100, 100, 100};
    outside.imageSize = kImage;
    EXPECT_FALSE(FrameAnalysis::measureFaceGlare(s.frame, outside));
    CameraFrame empty;
    EXPECT_FALSE(FrameAnalysis::measureFaceGlare(empty, outside));
}

// Whatever the libraries underneath throw or fail, the frame gets an outcome.
TEST(FrameAnalysis, FailuresAndExceptionsBecomeTheFramesResult) {
    // A broken detector or embedder leaves no usable face. A broken rectangle search or texture
    // model costs just its own fields, and the face stays.
    enum class Broken { detector, embedderFails, embedderThrows, rectangles, texture };
    for (Broken broken :
         {Broken::detector, Broken::embedderFails, Broken::embedderThrows, Broken::rectangles, Broken::texture}) {
        Rig s;
        s.faces->answer = std::vector{observation(kFaceBox, landmarks(true))};
        switch (broken) {
            case Broken::detector: s.faces->throws = true; break;
            case Broken::embedderFails: s.arcFace->mode = StubModel::Mode::fail; break;
            case Broken::embedderThrows: s.arcFace->mode = StubModel::Mode::throwing; break;
            case Broken::rectangles: s.rectangles->throws = true; break;
            case Broken::texture: s.textureNet->mode = StubModel::Mode::throwing; break;
        }
        // Runs its jobs when told to, so analyze has to finish without waiting for somebody else
        // to run them; such a wait would hang this single thread. Jobs still queued run after the
        // outcome was returned and have to cope with that.
        ManualTaskPool pool;
        const FrameOutcome outcome = s.analyze(std::nullopt, true, &pool);
        pool.runAll();
        const int which = static_cast<int>(broken);
        if (broken == Broken::rectangles || broken == Broken::texture) {
            ASSERT_NE(outcome.face(), nullptr) << which;
            const LivenessFrame& live = outcome.face()->liveness;
            EXPECT_EQ(live.deviceOverlapFraction.has_value(), broken != Broken::rectangles) << which;
            EXPECT_EQ(outcome.face()->bezel.rectangle.has_value(), broken != Broken::rectangles) << which;
            EXPECT_EQ(live.textureScore.has_value(), broken != Broken::texture) << which;
            EXPECT_TRUE(live.glare) << which;
        } else {
            // Faces were detected (or not), but none could be used: no far-face facts.
            ASSERT_NE(outcome.noFace(), nullptr) << which;
            EXPECT_FALSE(outcome.noFace()->farFaceWidth) << which;
            EXPECT_FALSE(outcome.noFace()->farFaceCandidate) << which;
        }
    }
}

// Owned by the test and the coroutine together. An empty outcome means the coroutine has not
// finished.
struct Collected {
    std::optional<FrameOutcome> outcome;
};

// Takes all but the pool by value, so the copies live in the coroutine's frame after the
// temporaries of the spawn statement are gone. The pool is a reference and has to outlive the
// task.
Task<void> analyzeInto(TaskPool& pool, FrameAnalysis::Input input, std::shared_ptr<const FaceRecognitionPipeline> p,
                       std::shared_ptr<const FrameAnalysisServices> services, std::shared_ptr<Collected> into) {
    FrameOutcome outcome =
        co_await FrameAnalysis::analyzeFrame(pool, std::move(input), std::move(p), std::move(services));
    into->outcome = std::move(outcome);
}

TEST(FrameAnalysis, TheAsyncRouteRunsOnThePoolAndSurvivesAThrowingEmbedder) {
    for (bool throwing : {false, true}) {
        Rig s;
        s.faces->answer = std::vector{observation(kFaceBox, landmarks(true))};
        if (throwing) s.arcFace->mode = StubModel::Mode::throwing;
        ManualScheduler scheduler;
        ManualTaskPool pool;
        auto collected = std::make_shared<Collected>();
        spawn(scheduler, analyzeInto(pool, {s.frame, std::nullopt, true}, s.pipeline, s.services, collected));
        // Carries the coroutine to its co_await, which queues the analysis as one job; hence the
        // pending count of 1 below.
        scheduler.runUntilIdle();
        EXPECT_FALSE(collected->outcome) << "nothing happens before the pool runs";
        EXPECT_EQ(pool.pendingCount(), 1u);
        pool.runAll();
        // The analysis is done by now, and this second run lets the coroutine go on and store the
        // outcome.
        scheduler.runUntilIdle();
        ASSERT_TRUE(collected->outcome);
        EXPECT_EQ(collected->outcome->face() != nullptr, !throwing);
    }
}

TEST(FrameAnalysis, MeasurementsOnWorkerThreadsGiveTheSameOutcome) {
    Rig s;
    s.faces->answer = std::vector{observation(kFaceBox, landmarks(true))};
    const FrameOutcome inline_ = s.analyze();
    ThreadTaskPool workers(3);
    // Three workers can finish in a different order each time, so an outcome that depended on the
    // order gets twenty chances to show it.
    for (int round = 0; round < 20; ++round) {
        const FrameOutcome pooled = s.analyze(std::nullopt, true, &workers);
        ASSERT_NE(pooled.face(), nullptr);
        EXPECT_EQ(pooled.face()->bezel, inline_.face()->bezel);
        EXPECT_EQ(pooled.face()->liveness.glare, inline_.face()->liveness.glare);
        EXPECT_EQ(pooled.face()->liveness.textureScore, inline_.face()->liveness.textureScore);
    }
}

TEST(FrameAnalysis, PassiveCueNeedsTheTextureModels) {
    Rig s;
    // The provider is itself a function, hence the second pair of parentheses: the first call
    // builds it, the second asks it.
    EXPECT_TRUE(scanPassiveAvailableProvider(s.services->texture)());
    EXPECT_FALSE(scanPassiveAvailableProvider(nullptr)());
    EXPECT_EQ(scanLivenessModeProvider({})(), LivenessMode::heavy) << "without settings, the strict mode";
}

}  // namespace
}  // namespace tavi
