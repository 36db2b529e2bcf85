/*
 * Checks the path from detected faces to ranked identities: choosing the face to follow, cropping
 * or aligning it, computing its embedding and scoring that against enrolled samples. Selection and
 * scoring are static functions tested on hand-made boxes and short vectors. Processing and warm-up
 * run against fakes, which force the feature-print fallback and let a test count calls or inject
 * failures. One test uses real models and photos, and is skipped when these are not installed.
 * Failures in processing must come back as a RecognitionError, including those that start as
 * exceptions.
 */
#include "Tavi/recognition/FaceRecognitionPipeline.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "Tavi/platform/ml/linux/OpenCvDnnRuntime.hpp"
#include "Tavi/platform/vision/linux/OpenCvDlibFaceAnalyzer.hpp"
#include "Tavi/recognition/ArcFaceEmbedder.hpp"
#include "Tavi/platform/vision/fake/FakeFaceAnalyzer.hpp"
#include "Tavi/platform/vision/linux/HogFeaturePrinter.hpp"
#include "Tavi/platform/vision/fake/FakeFeaturePrinter.hpp"
#include "Tavi/platform/paths/fake/FakeAppPaths.hpp"
#include "tests/support/TestSupport.hpp"

namespace tavi {
namespace {

namespace fs = std::filesystem;
using Pipeline = FaceRecognitionPipeline;

// A face described by its normalised box on a square 1000 x 1000 image.
DetectedFace faceAt(double x, double y, double width, double height) {
    // The pixel box is derived from the normalised one, so the two cannot disagree. Quality and
    // landmarks keep their defaults.
    DetectedFace face;
    face.imageSize = {1000, 1000};
    face.normalizedBoundingBox = {x, y, width, height};
    face.boundingBox = pixelBoundingBox(face.normalizedBoundingBox, face.imageSize);
    return face;
}

// Centred at (cx, cy), square in normalised units.
DetectedFace faceCentred(double cx, double cy, double width) {
    // For example, centre 0.5 and width 0.2 give a box from 0.4 to 0.6 on both axes.
    return faceAt(cx - width / 2, cy - width / 2, width, width);
}

TEST(FaceSelection, LargestFaceTakesTheLargestPixelAreaAndTheFirstOfEquals) {
    EXPECT_FALSE(Pipeline::largestFace({}));
    // The areas are 40,000, 40,000 and 50,000 square pixels. The tallest box is the second and the
    // widest the third, and only the area is meant to decide.
    const std::vector<DetectedFace> faces{faceAt(0.1, 0.1, 0.2, 0.2), faceAt(0.5, 0.5, 0.1, 0.4),
                                          faceAt(0.6, 0.1, 0.25, 0.2)};
    EXPECT_EQ(Pipeline::largestFace(faces)->normalizedBoundingBox, faces[2].normalizedBoundingBox);
    // 200 x 200 and 100 x 400 pixels are equal in area, so the first one must win.
    const std::vector<DetectedFace> equal{faceAt(0.1, 0.1, 0.2, 0.2), faceAt(0.5, 0.5, 0.1, 0.4)};
    EXPECT_EQ(Pipeline::largestFace(equal)->normalizedBoundingBox, equal[0].normalizedBoundingBox);
}

TEST(FaceSelection, SelectPrimaryFaceTracksAndFallsBackToTheLargest) {
    const Rect previous{0.45, 0.45, 0.1, 0.1};  // centred at (0.5, 0.5)
    struct Case {
        const char* what;
        std::vector<DetectedFace> faces;
        std::optional<Rect> previous;
        std::optional<std::size_t> expected;  // index into faces
    };
    // The minimum size is 0.2 throughout. A tracked face may shrink to 80 % of it, 0.16, so 0.17
    // stays and 0.15 does not. That allowance ends as soon as another face meets the full minimum.
    // Tracking also needs the centre to be near the previous one: 0.05 away is accepted and 0.35
    // is not. In the first area case 0.25 x 0.40 beats the wider 0.30 x 0.30, with 0.10 against
    // 0.09.
    const Case cases[] = {
        {"no faces", {}, previous, std::nullopt},
        {"largest pixel area wins, not the widest box",
         {faceAt(0.1, 0.1, 0.25, 0.40), faceAt(0.6, 0.1, 0.30, 0.30)},
         std::nullopt,
         0},
        {"too small without tracking", {faceCentred(0.5, 0.5, 0.17)}, std::nullopt, std::nullopt},
        {"a tracked face a little too small stays", {faceCentred(0.55, 0.5, 0.17)}, previous, 0},
        {"another face meeting the minimum takes over",
         {faceCentred(0.55, 0.5, 0.17), faceCentred(0.2, 0.8, 0.25)},
         previous,
         1},
        {"a tracked face meeting the minimum stays beside a larger one",
         {faceCentred(0.2, 0.8, 0.3), faceCentred(0.52, 0.5, 0.21)},
         previous,
         1},
        {"tracked too far away", {faceCentred(0.85, 0.5, 0.17)}, previous, std::nullopt},
        {"under 80 % of the minimum is not tracked", {faceCentred(0.5, 0.5, 0.15)}, previous, std::nullopt},
        {"the nearest of the near faces is tracked",
         {faceCentred(0.7, 0.5, 0.2), faceCentred(0.45, 0.5, 0.2)},
         previous,
         1},
        {"a far tracked face gives way to the largest",
         {faceCentred(0.9, 0.9, 0.2), faceCentred(0.1, 0.1, 0.22)},
         previous,
         1},
    };
    for (const Case& c : cases) {
        // Passing a previous box is what turns tracking on; without one the choice rests on size
        // alone.
        const auto chosen = Pipeline::selectPrimaryFace(c.faces, 0.2, c.previous);
        ASSERT_EQ(chosen.has_value(), c.expected.has_value()) << c.what;
        if (c.expected) {
            // The box serves as the identity of a face here, so no two faces in a case may share
            // one.
            EXPECT_EQ(chosen->normalizedBoundingBox, c.faces[*c.expected].normalizedBoundingBox) << c.what;
        }
    }
}

TEST(FaceSelection, FarFaceCandidateFollowsAFaceSlightlyTooSmall) {
    struct Case {
        std::vector<double> widths;
        std::optional<std::size_t> expected;
    };
    // With a minimum of 0.2, widths 0.19 and 0.185 are close enough to be followed and 0.17 is
    // not, a narrower allowance than for a face already tracked. As soon as a face meets the
    // minimum, as 0.2 and 0.21 do, there is no candidate, even beside one of 0.19.
    const Case cases[] = {
        {{0.19, 0.15}, 0},     {{0.15, 0.185}, 1},           {{0.17, 0.15}, std::nullopt},
        {{0.2}, std::nullopt}, {{0.19, 0.21}, std::nullopt}, {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<DetectedFace> faces;
        // Centres are 0.3 apart, so the boxes in a case do not overlap and each is distinct.
        for (std::size_t i = 0; i < c.widths.size(); ++i) faces.push_back(faceCentred(0.2 + 0.3 * i, 0.5, c.widths[i]));
        const auto box = Pipeline::farFaceCandidate(faces, 0.2);
        ASSERT_EQ(box.has_value(), c.expected.has_value()) << c.widths.size();
        if (c.expected) {
            EXPECT_EQ(*box, faces[*c.expected].normalizedBoundingBox);
        }
    }
}

// The embedding is taken as given and need not have length 1. The fixed capture time keeps the
// clock out of the results.
FaceSample sample(std::vector<float> embedding, std::optional<float> quality = 1.0f) {
    return *FaceSample::make(std::move(embedding), std::nullopt, std::chrono::system_clock::time_point{}, quality);
}

// The dimension is set to 2 regardless of the samples, so an identity with three-element samples
// can be built to test a length mismatch.
FaceIdentity identity(std::string name, std::vector<FaceSample> samples, std::vector<FaceSample> learned = {}) {
    FaceIdentity i;
    i.id = Uuid::random();
    i.name = std::move(name);
    i.modelIdentifier = "arcface-w600k_mbf-v1";
    i.embeddingDimension = 2;
    i.samples = std::move(samples);
    i.learnedSamples = std::move(learned);
    return i;
}

TEST(ScoreIdentities, ScoresAgainstTheTemplateAndTheBestEnrolledSample) {
    // Five identities go in and four come out: one with only learned samples has nothing enrolled
    // to compare with and is left out. Those that tie are spread over the list so that a
    // reordering would show.
    const std::vector<FaceIdentity> identities{
        identity("far", {sample({0, 1})}),
        identity("other length", {sample({1, 0, 0})}),
        identity("only learned", {}, {sample({1, 0})}),
        identity("near", {sample({1, 0}), sample({0.6f, 0.8f})}, {sample({0.6f, -0.8f})}),
        identity("same as far", {sample({0, 2})}),
    };
    const auto scored = Pipeline::scoreIdentities({1, 0}, identities);
    ASSERT_EQ(scored.size(), 4u);
    EXPECT_EQ(scored[0].identity.name, "near");
    // The learned sample balances the enrolled 0.6/0.8 one, pulling the template onto the axis.
    EXPECT_NEAR(scored[0].centroidSimilarity, 1.0f, 1e-5);
    // The best sample is the enrolled (1, 0), which matches the probe exactly.
    EXPECT_FLOAT_EQ(scored[0].maxSampleSimilarity, 1.0f);
    // The identity is returned whole, with its id and samples, not just its name.
    EXPECT_EQ(scored[0].identity, identities[3]);
    // Equal similarities keep their input order; another length scores 0 on both counts.
    EXPECT_EQ(scored[1].identity.name, "far");
    // The probe has two elements and this sample three, so no comparison is possible. The identity
    // stays in the list with zeros instead of being dropped.
    EXPECT_EQ(scored[2].identity.name, "other length");
    EXPECT_EQ(scored[3].identity.name, "same as far");
    EXPECT_EQ(scored[2].centroidSimilarity, 0.0f);
    EXPECT_EQ(scored[2].maxSampleSimilarity, 0.0f);

    // Learned samples count only through the template.
    const std::vector<FaceIdentity> learnedOnly{identity("a", {sample({0, 1})}, {sample({1, 0})})};
    const auto learned = Pipeline::scoreIdentities({1, 0}, learnedOnly);
    ASSERT_EQ(learned.size(), 1u);
    // The template lies halfway between (0, 1) and (1, 0), at 45 degrees to the probe, whose
    // cosine is about 0.707.
    EXPECT_NEAR(learned[0].centroidSimilarity, std::sqrt(0.5f), 1e-5);
    // The learned sample equals the probe, yet the value is 0 because only the enrolled (0, 1) is
    // considered.
    EXPECT_FLOAT_EQ(learned[0].maxSampleSimilarity, 0.0f);

    EXPECT_TRUE(Pipeline::scoreIdentities({1, 0}, {}).empty());
    // An empty probe matches no sample in length, so all similarities are 0; the identity without
    // enrolled samples is still left out.
    const auto empty = Pipeline::scoreIdentities({}, identities);
    ASSERT_EQ(empty.size(), 4u);
    EXPECT_EQ(empty[0].identity.name, "far") << "all zero: input order";
}

// Counts the warm-up's calls and what they were given.
struct WarmUpLog {
    // Held while a call is recorded, so the hooks may run on different threads. The test reads the
    // calls without it, once warmUp has returned.
    std::mutex mutex;
    // The step's name, then the size of the image and the face box it was given. The pixels are
    // not recorded.
    std::vector<std::pair<std::string, std::pair<Size, Rect>>> calls;
    void add(std::string what, const platform::Image& image, const Rect& rect) {
        std::lock_guard lock(mutex);
        calls.push_back({std::move(what), {image.size(), rect}});
    }
};

// Supplies a pipeline with fakes and an empty application folder, which has no ArcFace model and
// so leads to the fallback. Members are initialised in declaration order, so root has to stand
// before paths, which is built from it.
struct FallbackSetup {
    test::TempDir root;
    platform::FakeAppPaths paths{root.path()};
    platform::OpenCvDnnRuntime runtime;
    std::shared_ptr<platform::FakeFeaturePrinter> printer;
    std::shared_ptr<platform::FakeFaceAnalyzer> analyzer =
        std::make_shared<platform::FakeFaceAnalyzer>(std::vector<platform::FaceObservation>{});

    // The argument covers the three outcomes of a printer: a print, a success without a print, and
    // an error. The default is a short print that is easy to recognise in a result.
    explicit FallbackSetup(std::expected<std::optional<platform::FeaturePrintObservation>, platform::VisionError>
                               print = std::optional(platform::FeaturePrintObservation::fromFloats({1, 2, 3})))
        : printer(std::make_shared<platform::FakeFeaturePrinter>(std::move(print))) {}

    // The printer and analyzer are handed over as shared pointers, so a test can still read their
    // call counts through the setup once the pipeline exists.
    Pipeline::Dependencies dependencies(Pipeline::LivenessWarmUp warmUp = {}) {
        return {paths, runtime, printer, analyzer, std::move(warmUp)};
    }
};

TEST(FaceRecognitionPipeline, FallsBackToTheFeaturePrintWithoutArcFace) {
    FallbackSetup setup;
    const Pipeline pipeline(setup.dependencies());
    EXPECT_TRUE(pipeline.usingFallbackEmbedder().get());
    // The reason shown is the same text as the error's description, so the two have to change
    // together.
    EXPECT_EQ(pipeline.fallbackReason().get(), description(RecognitionError::modelNotFound()));
    EXPECT_EQ(pipeline.embedder().name(), "Vision Feature Print");
    EXPECT_EQ(pipeline.embedder().modelIdentifier(), "vision-feature-print-v1");
    EXPECT_EQ(pipeline.embedder().embeddingDimension(), 2048);
    EXPECT_FALSE(pipeline.embedder().requiresAlignment());

    // Cropped with a 20 % margin, not aligned and not scaled.
    const platform::Image frame = *platform::Image::filled(640, 480, 90, 100, 110);
    DetectedFace face;
    face.boundingBox = {100, 100, 100, 120};
    // An unusual value, so that finding it in the result shows it was passed through and not
    // replaced by a default.
    face.quality = 0.7f;
    const auto result = pipeline.process(face, frame);
    ASSERT_TRUE(result) << description(result.error());
    EXPECT_EQ(result->alignmentTier, AlignmentTier::paddedCrop);
    // 20 % is added on each side: 100 + 2 * 20 = 140, and below 120 + 2 * 24 = 168.
    EXPECT_EQ(result->alignedImage.width(), 140);
    EXPECT_EQ(result->alignedImage.height(), 168);
    // The printer's values come back as they are. Their count is not held against the 2048 that
    // the embedder reports.
    EXPECT_EQ(result->embedding, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(result->quality, 0.7f);
    EXPECT_EQ(result->face.boundingBox, face.boundingBox);

    // At the corner the crop is clipped to the image.
    face.boundingBox = {-20, -20, 100, 100};
    const auto corner = pipeline.process(face, frame);
    ASSERT_TRUE(corner);
    // With its margin the box runs from -40 to 100, and clipping at 0 leaves 100.
    EXPECT_EQ(corner->alignedImage.width(), 100);
    EXPECT_EQ(corner->alignedImage.height(), 100);

    // A face wholly outside the image cannot be cropped.
    face.boundingBox = {700, 100, 100, 100};
    // Even with the margin the box starts at x 680, beyond the width of 640, so nothing remains
    // after clipping.
    const auto outside = pipeline.process(face, frame);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), RecognitionError::alignmentFailed());
    EXPECT_EQ(description(outside.error()), "Could not align the detected face.");
    EXPECT_EQ(description(RecognitionError::noFaceDetected()), "No face detected in frame.");
}

TEST(FaceRecognitionPipeline, PassesEmbedderFailuresOnUnchanged) {
    // The printer's message must reach the caller word for word, both in the error and in its
    // description.
    FallbackSetup failing(std::unexpected(platform::VisionError{"feature print failed"}));
    const Pipeline pipeline(failing.dependencies());
    DetectedFace face;
    face.boundingBox = {100, 100, 100, 100};
    const auto result = pipeline.process(face, *platform::Image::filled(640, 480, 1, 2, 3));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RecognitionError::visionFailed("feature print failed"));
    EXPECT_EQ(description(result.error()), "feature print failed");

    // The printer succeeds here but finds nothing. That has its own error kind, so callers can
    // tell it from a failure.
    FallbackSetup none(std::optional<platform::FeaturePrintObservation>{});
    const Pipeline empty(none.dependencies());
    const auto noPrint = empty.process(face, *platform::Image::filled(640, 480, 1, 2, 3));
    ASSERT_FALSE(noPrint);
    EXPECT_EQ(noPrint.error(), RecognitionError::noObservation());
}

TEST(FaceRecognitionPipeline, AnUnloadableArcFaceIsTheFallbackReason) {
    FallbackSetup setup;
    fs::create_directories(setup.root / "models");
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the pipeline looks for it.
    std::ofstream(setup.root / "models" / "ArcFace.onnx") << "not a model";
    const Pipeline pipeline(setup.dependencies());
    EXPECT_TRUE(pipeline.usingFallbackEmbedder().get());
    ASSERT_TRUE(pipeline.fallbackReason().get());
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The rest of the message is left open.
    EXPECT_EQ(pipeline.fallbackReason().get()->rfind("Failed to load the ArcFace", 0), 0u)
        << *pipeline.fallbackReason().get();
}

TEST(FaceRecognitionPipeline, WarmUpRunsEveryModelOnceOnGreyImages) {
    FallbackSetup setup;
    auto log = std::make_shared<WarmUpLog>();
    // The hooks hold the log by shared pointer, so it stays alive as long as either hook or a copy
    // of it does.
    Pipeline::LivenessWarmUp warmUp{
        [log](const platform::Image& image, const Rect& face) { log->add("bezel", image, face); },
        [log](const platform::Image& image, const Rect& face) { log->add("texture", image, face); },
    };
    const Pipeline pipeline(setup.dependencies(warmUp));
    // The second round shows that warming up again runs each model again instead of remembering
    // that it was done.
    for (int round = 1; round <= 2; ++round) {
        const Duration took = pipeline.warmUp();
        EXPECT_GT(took, Duration::zero());
        EXPECT_EQ(setup.analyzer->calls(), round);
        EXPECT_EQ(setup.printer->calls(), round);
        // Guards the indexing below: round 1 reads entries 0 and 1, round 2 entries 2 and 3, with
        // bezel before texture.
        ASSERT_EQ(log->calls.size(), 2u * round);
        EXPECT_EQ(log->calls[2 * round - 2].first, "bezel");
        EXPECT_EQ(log->calls[2 * round - 2].second.first, (Size{112, 112}));
        EXPECT_EQ(log->calls[2 * round - 2].second.second, (Rect{0, 0, 56, 56}));
        EXPECT_EQ(log->calls[2 * round - 1].first, "texture");
        EXPECT_EQ(log->calls[2 * round - 1].second.first, (Size{400, 400}));
        // The 80-pixel face sits in the centre of the 400-pixel image: (400 - 80) / 2 = 160.
        EXPECT_EQ(log->calls[2 * round - 1].second.second, (Rect{160, 160, 80, 80}));
    }

    // Without texture models the texture step is left out.
    FallbackSetup bare;
    // The second hook is left empty, so the pipeline has to test it before calling it.
    auto bezelOnly = std::make_shared<WarmUpLog>();
    const Pipeline withoutTexture(bare.dependencies(
        {[bezelOnly](const platform::Image& i, const Rect& r) { bezelOnly->add("bezel", i, r); }, {}}));
    withoutTexture.warmUp();
    ASSERT_EQ(bezelOnly->calls.size(), 1u);
    EXPECT_EQ(bezelOnly->calls[0].first, "bezel");
}

// ---- real models and photos ----

struct RealModels {
    // Empty when everything loaded. Otherwise the pipeline is null, so a test has to look here
    // before using it.
    std::string skipReason;
    std::shared_ptr<const platform::OpenCvDlibFaceAnalyzer> analyzer;
    std::unique_ptr<Pipeline> pipeline;
    std::unique_ptr<platform::FakeAppPaths> paths;
    platform::OpenCvDnnRuntime runtime;

    RealModels() {
        // The files are checked before anything is built, so a machine without them reports a skip
        // and not a failure.
        if (!test::sharedModel("ArcFace.onnx") ||
            !test::sharedModel(platform::OpenCvDlibFaceAnalyzer::kYuNetModelName) || !test::sharedFacesDir()) {
            skipReason = "shared models or faces not found under " + test::sharedDir().string();
            return;
        }
        platform::OpenCvDlibFaceAnalyzer::Options options;
        options.yuNetModel = *test::sharedModel(platform::OpenCvDlibFaceAnalyzer::kYuNetModelName);
        auto made = platform::OpenCvDlibFaceAnalyzer::create(options);
        if (!made) {
            skipReason = made.error().message;
            return;
        }
        analyzer = *made;
        paths = std::make_unique<platform::FakeAppPaths>(test::sharedDir());  // its "models" folder is ../shared/models
        pipeline = std::make_unique<Pipeline>(
            Pipeline::Dependencies{*paths, runtime, std::make_shared<platform::HogFeaturePrinter>(), analyzer, {}});
    }
};

RealModels& realModels() {
    // Built on the first call and kept until the program ends, so the models are loaded at most
    // once.
    static RealModels models;
    return models;
}

std::map<std::string, std::vector<fs::path>> photosByPerson() {
    std::map<std::string, std::vector<fs::path>> out;
    // A person is the name of the folder that directly holds the photo, and only files ending in
    // exactly .jpg count. The faces folder must exist, which RealModels checks first.
    for (const auto& entry : fs::recursive_directory_iterator(*test::sharedFacesDir())) {
        if (entry.path().extension() == ".jpg") out[entry.path().parent_path().filename()].push_back(entry.path());
    }
    // Directory order is unspecified. Sorting makes the split into enrolled and probe photos the
    // same on each run.
    for (auto& [person, files] : out) std::sort(files.begin(), files.end());
    return out;
}

// A 640 x 480 camera frame with the photo at 300 x 300 in the middle.
platform::Image cameraFrame(const fs::path& photo) {
    const platform::Image face = *platform::Image::load(photo);
    // OpenCV takes rows before columns, so this is 640 wide and 480 high, with the colour in blue,
    // green, red order.
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(150, 140, 130));
    cv::Mat shown;
    cv::resize(face.bgr(), shown, cv::Size(300, 300), 0, 0, cv::INTER_CUBIC);
    // The offsets centre the photo: (640 - 300) / 2 = 170 and (480 - 300) / 2 = 90. The copy lands
    // inside the frame because the target region already has the size and type of the source;
    // otherwise OpenCV would allocate a new image and leave the frame as it was.
    shown.copyTo(frame(cv::Rect(170, 90, 300, 300)));
    return *platform::Image::fromMat(frame);
}

TEST(FaceRecognitionPipelineReal, TurnsRealPhotosIntoScoredIdentities) {
    RealModels& real = realModels();
    if (!real.skipReason.empty()) GTEST_SKIP() << real.skipReason;
    const Pipeline& pipeline = *real.pipeline;
    EXPECT_FALSE(pipeline.usingFallbackEmbedder().get());
    EXPECT_FALSE(pipeline.fallbackReason().get());
    EXPECT_EQ(pipeline.embedder().modelIdentifier(), "arcface-w600k_mbf-v1");
    EXPECT_GT(pipeline.warmUp(), Duration::zero());

    // Runs one photo through detection, selection and processing. A failure at any step gives an
    // empty result, which the callers assert on, so a lost photo fails the test instead of being
    // passed over.
    auto embed = [&](const fs::path& photo) -> std::optional<FaceRecognitionResult> {
        const platform::Image frame = cameraFrame(photo);
        const auto faces = detectFaces(*real.analyzer, frame);
        if (!faces) return std::nullopt;
        const auto primary = Pipeline::selectPrimaryFace(*faces, 0.19, std::nullopt);
        if (!primary) return std::nullopt;
        auto result = pipeline.process(*primary, frame);
        if (!result) return std::nullopt;
        return std::move(*result);
    };

    // Enrol each person from their first five photos.
    // The shared folder may hold any number of people; each needs more
    // photos than the five it is enrolled from.
    const auto photos = photosByPerson();
    // Two people are the least that allow a comparison with a runner-up below.
    ASSERT_GE(photos.size(), 2u);
    std::size_t expectedProbes = 0;
    for (const auto& [person, files] : photos) {
        ASSERT_GT(files.size(), 5u) << person;
        // A person with 8 photos, for example, adds 3 probes.
        expectedProbes += files.size() - 5;
    }
    std::vector<FaceIdentity> enrolled;
    for (const auto& [person, files] : photos) {
        FaceIdentity identity;
        identity.id = Uuid::random();
        identity.name = person;
        identity.modelIdentifier = pipeline.embedder().modelIdentifier();
        identity.embeddingDimension = pipeline.embedder().embeddingDimension();
        for (std::size_t i = 0; i < 5; ++i) {
            SCOPED_TRACE(files[i].filename().string());
            const auto result = embed(files[i]);
            ASSERT_TRUE(result);
            EXPECT_EQ(result->alignmentTier, AlignmentTier::fivePoint);
            EXPECT_EQ(result->alignedImage.width(), 112);
            ASSERT_EQ(result->embedding.size(), 512u);
            // The pose texts are plain labels, not measured from the photo.
            identity.samples.push_back(*FaceSample::make(result->embedding, i == 0 ? "center" : "left",
                                                         std::chrono::system_clock::now(), result->quality));
        }
        enrolled.push_back(std::move(identity));
    }

    // Every other photo is scored highest against its own person.
    std::size_t probes = 0;
    for (const auto& [person, files] : photos) {
        for (std::size_t i = 5; i < files.size(); ++i) {
            SCOPED_TRACE(files[i].filename().string());
            const auto result = embed(files[i]);
            ASSERT_TRUE(result);
            const auto scored = Pipeline::scoreIdentities(result->embedding, enrolled);
            ASSERT_EQ(scored.size(), photos.size());
            EXPECT_EQ(scored[0].identity.name, person);
            // The right person must lead by more than 0.2, so a narrow win that might tip on
            // another machine does not count as a pass.
            EXPECT_GT(scored[0].centroidSimilarity, scored[1].centroidSimilarity + 0.2f);
            // The best single sample may fall a little behind the template, which averages several
            // photos, but not by more than 0.2.
            EXPECT_GE(scored[0].maxSampleSimilarity, scored[0].centroidSimilarity - 0.2f);
            ++probes;
        }
    }
    // Confirms that the loops reached each photo that was not enrolled.
    EXPECT_EQ(probes, expectedProbes);

    // Without landmarks ArcFace still gets a 112 x 112 padded crop.
    const platform::Image frame = cameraFrame(photos.begin()->second.front());
    auto faces = detectFaces(*real.analyzer, frame);
    ASSERT_TRUE(faces && !faces->empty());
    DetectedFace bare = faces->front();
    // A copy is changed, so the detected face keeps its landmarks. A null pointer rules out
    // five-point alignment and leaves the box as the only guide.
    bare.landmarks = nullptr;
    const auto crop = pipeline.process(bare, frame);
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->alignmentTier, AlignmentTier::paddedCrop);
    // Unlike the feature-print crop, this one is scaled to a fixed size whatever the box measures.
    EXPECT_EQ(crop->alignedImage.width(), 112);
    EXPECT_EQ(crop->alignedImage.height(), 112);
    // A face box wholly outside the image cannot be aligned.
    bare.boundingBox = {700, 500, 80, 80};
    const auto outside = pipeline.process(bare, frame);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), RecognitionError::alignmentFailed());
}

// A feature printer that fails the way a library does: by throwing.
class ThrowingFeaturePrinter final : public platform::FeaturePrinter {
public:
    // Takes a plain function pointer, so each test case can choose what is thrown, even something
    // that is not an exception class.
    explicit ThrowingFeaturePrinter(void (*raise)()) : raise_(raise) {}
    std::expected<std::optional<platform::FeaturePrintObservation>, platform::VisionError> featurePrint(
        const platform::Image&) const override {
        raise_();
        // Reached only if raise_ returns normally; the signature needs a value here.
        return std::optional<platform::FeaturePrintObservation>{};
    }

private:
    void (*raise_)();
};

// Frames are processed in detached tasks while the screen is locked: an
// exception on the way must fail this frame, not end the program.
TEST(FaceRecognitionPipeline, ExceptionsOnTheWayBecomeThatFramesError) {
    struct Case {
        const char* name;
        void (*raise)();
        std::string expected;
    };
    // The prefix is added to the text of a std::exception. The thrown integer carries no text, so
    // it needs a catch of its own and a fixed wording.
    const Case cases[] = {
        {"library error", [] { throw std::runtime_error("resize: bad size"); },
         "face processing failed: resize: bad size"},
        {"out of memory", [] { throw std::bad_alloc(); }, "face processing failed: std::bad_alloc"},
        {"not a std::exception", [] { throw 7; }, "face processing failed: unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FallbackSetup setup;
        Pipeline::Dependencies dependencies = setup.dependencies();
        // Replaces the setup's printer before the pipeline is built, so the fallback embedder
        // calls the throwing one.
        dependencies.featurePrinter = std::make_shared<ThrowingFeaturePrinter>(c.raise);
        const Pipeline pipeline(std::move(dependencies));
        DetectedFace face;
        face.boundingBox = {100, 100, 100, 100};
        // Declared outside the macro so that it can be examined afterwards. It starts out holding
        // a value, so if the assignment below never happened, the check for an error would fail.
        std::expected<FaceRecognitionResult, RecognitionError> result;
        EXPECT_NO_THROW(result = pipeline.process(face, *platform::Image::filled(640, 480, 1, 2, 3)));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, RecognitionError::Kind::visionFailed);
        // The description repeats the detail unchanged, so both checks expect the same text.
        EXPECT_EQ(result.error().detail, c.expected);
        EXPECT_EQ(description(result.error()), c.expected);
    }
}

}  // namespace
}  // namespace tavi
