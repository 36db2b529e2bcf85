/*
 * Checks the texture liveness score from its separate steps up to the real networks. A face box is
 * enlarged and moved into the image, the crop becomes three 80 by 80 colour planes, a classifier
 * turns those into three logits, and the softmax shares of the middle logit are averaged over the
 * classifiers. Two doubles, one answering with fixed logits and one throwing, make scores and
 * failures predictable without model files. Later tests load ONNX files through OpenCV.
 * Throughout, a step that fails leaves no score rather than a partial one.
 */
#include "Tavi/liveness/TextureLivenessModel.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "Tavi/platform/ml/linux/OpenCvDnnRuntime.hpp"
#include "Tavi/platform/paths/fake/FakeAppPaths.hpp"
#include "tests/support/FailingMatAllocator.hpp"
#include "tests/support/TestSupport.hpp"

namespace tavi {
namespace {

// A shifted box keeps its size. The face at (560, 400) would get columns 492 to 708, so its box
// moves left by 69 to end at column 639, which gives x = 423. The 400-pixel-wide face cannot fit
// at 2.7; a scale of 199 / 400 brings it to 200 by 50. A face side of zero or less, or an image
// one pixel wide, has no box.
TEST(TextureCropBox, EnlargesAroundTheFaceAndShiftsIntoTheImage) {
    struct Case {
        int width, height;
        Rect face;
        double scale;
        std::optional<Rect> box;
    };
    // Expected sides are one pixel longer than face side times scale, because both end pixels
    // count: in the first row 2.7 * 100 = 270 around the centre x = 320 runs from 185 to 455,
    // which is 271 columns. In the third row the box would start at 50 - 200 = -150, so it slides
    // to 0 and stays 401 wide.
    const Case cases[] = {
        {640, 480, {270, 190, 100, 100}, 2.7, Rect{185, 105, 271, 271}},
        {640, 480, {270, 190, 100, 100}, 4.0, Rect{120, 40, 401, 401}},
        {640, 480, {0, 190, 100, 100}, 4.0, Rect{0, 40, 401, 401}},
        {400, 400, {160, 160, 80, 80}, 2.7, Rect{92, 92, 217, 217}},
        {400, 400, {160, 160, 80, 80}, 4.0, Rect{40, 40, 321, 321}},
        // Shifted back from the right and bottom edges.
        {640, 480, {560, 400, 80, 80}, 2.7, Rect{423, 263, 217, 217}},
        // Twice as wide as the image: the scale is cut so the box spans the whole width.
        {200, 200, {-100, 50, 400, 100}, 2.7, Rect{0, 75, 200, 50}},
        {640, 480, {270, 190, 0, 100}, 2.7, std::nullopt},
        {640, 480, {270, 190, 100, -5}, 2.7, std::nullopt},
        {1, 480, {0, 0, 1, 1}, 2.7, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto box = TextureLivenessModel::cropBox(c.width, c.height, c.face, c.scale);
        EXPECT_EQ(box, c.box) << c.width << "x" << c.height << " face " << c.face.x << "," << c.face.y << " scale "
                              << c.scale;
    }
}

// The live class is the middle logit. For 0, ln 2, 0 the exponentials are 1, 2, 1, so its share is
// 2 / 4 = 0.5.
TEST(TextureLiveProbability, IsTheSoftmaxOfTheLiveClass) {
    const std::array<float, 3> even{0, 0, 0};
    EXPECT_FLOAT_EQ(TextureLivenessModel::liveProbability(even), 1.0f / 3.0f);
    const std::array<float, 3> live{0, std::log(2.0f), 0};
    EXPECT_FLOAT_EQ(TextureLivenessModel::liveProbability(live), 0.5f);
    // Large logits do not overflow.
    const std::array<float, 3> large{1000, 1001, 999};
    // The expected value has each term divided by e to the power 1001, leaving about 0.665.
    // Exponentials of the raw logits exceed the range of float and would end as infinity over
    // infinity, which is not a number.
    const float e = std::exp(1.0f);
    EXPECT_NEAR(TextureLivenessModel::liveProbability(large), 1.0f / (1.0f / e + 1.0f + 1.0f / (e * e)), 1e-6);
}

TEST(TextureInputPlanes, HoldsBlueGreenRedPlanesRowByRow) {
    // Top half red, bottom half (10, 20, 30).
    cv::Mat bgr(40, 40, CV_8UC3, cv::Scalar(30, 20, 10));
    bgr(cv::Rect(0, 0, 40, 20)).setTo(cv::Scalar(0, 0, 255));
    const auto planes = TextureLivenessModel::inputPlanes(*platform::Image::fromMat(bgr));
    ASSERT_TRUE(planes);
    ASSERT_EQ(planes->size(), 3u * 6400u);
    // Values run by plane, then row, then column, with 80 * 80 = 6400 to a plane; red at row 79,
    // column 79 is element 12800 + 6320 + 79 = 19199, the last. The 40 by 40 source is doubled in
    // size, so rows 0 and 79 lie far from the colour change at row 40, where interpolation could
    // mix the halves.
    auto at = [&](int plane, int row, int col) { return (*planes)[plane * 6400 + row * 80 + col]; };
    EXPECT_EQ(at(0, 0, 0), 0.0f);     // blue, top
    EXPECT_EQ(at(2, 0, 79), 255.0f);  // red, top
    EXPECT_EQ(at(0, 79, 0), 30.0f);   // blue, bottom
    EXPECT_EQ(at(1, 79, 40), 20.0f);  // green, bottom
    EXPECT_EQ(at(2, 79, 79), 10.0f);  // red, bottom
}

// A classifier double that answers with fixed logits and keeps what it saw.
class FakeClassifier final : public platform::Model {
public:
    // Given an error instead of logits, the double returns that error from predict.
    explicit FakeClassifier(std::expected<std::vector<float>, platform::MLError> logits) : logits_(std::move(logits)) {}

    const std::filesystem::path& file() const override { return file_; }
    const std::vector<platform::TensorInfo>& inputs() const override { return inputs_; }
    const std::vector<platform::TensorInfo>& outputs() const override { return outputs_; }

    std::expected<std::vector<platform::Tensor>, platform::MLError> predict(
        std::span<const platform::NamedTensor> in, std::span<const std::string> names) const override {
        // The call is recorded before the error check, so a failing double still shows what it was
        // asked. A later call replaces the record of the one before.
        std::lock_guard lock(mutex_);
        seen_.assign(in.begin(), in.end());
        outputNames_.assign(names.begin(), names.end());
        if (!logits_) return std::unexpected(logits_.error());
        // The shape follows the number of logits, so a double made with two or four of them
        // reports a consistent output of the wrong size.
        return std::vector<platform::Tensor>{{{1, static_cast<std::int64_t>(logits_->size())}, *logits_}};
    }

    // Returns a copy made under the lock, so the caller's list does not change when another
    // predict replaces the record.
    std::vector<platform::NamedTensor> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<std::string> outputNames() const {
        std::lock_guard lock(mutex_);
        return outputNames_;
    }

private:
    std::expected<std::vector<float>, platform::MLError> logits_;
    std::filesystem::path file_{"fake.onnx"};
    std::vector<platform::TensorInfo> inputs_{{"bgr", platform::ElementType::float32, {1, 3, 80, 80}}};
    std::vector<platform::TensorInfo> outputs_{{"logits", platform::ElementType::float32, {1, 3}}};
    // Mutable, like the two records below, because predict is const in the interface and still has
    // to note its call.
    mutable std::mutex mutex_;
    mutable std::vector<platform::NamedTensor> seen_;
    mutable std::vector<std::string> outputNames_;
};

// The doubles give different shares, 1/3 and 1/2, so the expected mean of 5/12 can't come from one
// classifier alone.
TEST(TextureLivenessModel, AveragesTheLiveProbabilitiesOfBothClassifiers) {
    auto first = std::make_shared<FakeClassifier>(std::vector<float>{0, 0, 0});                // 1/3
    auto second = std::make_shared<FakeClassifier>(std::vector<float>{0, std::log(2.0f), 0});  // 1/2
    const TextureLivenessModel model({{first, 2.7}, {second, 4.0}});

    // A green face square on a blue frame: the 2.7 crop shows more blue than green.
    cv::Mat bgr(480, 640, CV_8UC3, cv::Scalar(255, 0, 0));
    bgr(cv::Rect(270, 190, 100, 100)).setTo(cv::Scalar(0, 255, 0));
    const auto score = model.liveScore(*platform::Image::fromMat(bgr), {270, 190, 100, 100});
    ASSERT_TRUE(score);
    EXPECT_FLOAT_EQ(*score, (1.0f / 3.0f + 0.5f) / 2.0f);

    // Both crops centre on the face. At 2.7 it fills 100 of 271 pixels, about 30 of the 80
    // columns, and at 4.0 it fills 100 of 401, about 20. Position (40, 40) is therefore inside the
    // face for both, while the first value, the top left of the blue plane, is background.
    for (const auto& classifier : {first, second}) {
        const auto seen = classifier->seen();
        ASSERT_EQ(seen.size(), 1u);
        const platform::NamedTensor& input = seen[0];
        EXPECT_EQ(input.name, "bgr");
        EXPECT_EQ(input.tensor.shape, (std::vector<std::int64_t>{1, 3, 80, 80}));
        ASSERT_EQ(input.tensor.values.size(), 19200u);
        EXPECT_EQ(classifier->outputNames(), (std::vector<std::string>{"logits"}));
        // The face sits in the middle of the crop: green there, blue at the corner.
        EXPECT_EQ(input.tensor.values[6400 + 40 * 80 + 40], 255.0f);
        EXPECT_EQ(input.tensor.values[0], 255.0f);
    }
}

// The first classifier would give 1/3 by itself, so an empty result shows that a failure of the
// second discards the whole score instead of averaging what is left. The last two cases have valid
// logits and fail on the face or the image.
TEST(TextureLivenessModel, AnyFailureGivesNoScore) {
    const platform::Image frame = *platform::Image::filled(640, 480, 90, 90, 90);
    const Rect face{270, 190, 100, 100};
    auto good = std::make_shared<FakeClassifier>(std::vector<float>{0, 0, 0});
    struct Case {
        const char* what;
        std::expected<std::vector<float>, platform::MLError> secondLogits;
        platform::Image image;
        Rect face;
    };
    const Case cases[] = {
        {"two logits", std::vector<float>{0, 1}, frame, face},
        {"four logits", std::vector<float>{0, 1, 2, 3}, frame, face},
        {"a prediction error", std::unexpected(platform::MLError{"boom"}), frame, face},
        {"a logit that is not a number", std::vector<float>{0, std::nanf(""), 0}, frame, face},
        {"a face without area", std::vector<float>{0, 0, 0}, frame, {270, 190, 0, 100}},
        {"an image under 2 x 2", std::vector<float>{0, 0, 0}, *platform::Image::filled(1, 1, 9, 9, 9), {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        const TextureLivenessModel model({{good, 2.7}, {std::make_shared<FakeClassifier>(c.secondLogits), 4.0}});
        EXPECT_FALSE(model.liveScore(c.image, c.face)) << c.what;
    }
}

// The directory is filled between the loads, and their order matters because load reports the
// first problem it meets. With no files the V2 model is named; with V2 in place the V1SE model is;
// a V1SE file that exists but can't be read as a model changes the kind from notBundled to
// loadFailed.
TEST(TextureLivenessModel, LoadNamesTheMissingModelOrPassesTheRuntimeErrorOn) {
    TAVI_REQUIRE_SHARED_MODEL(v2, "MiniFASNetV2.onnx");
    test::TempDir root;
    const platform::FakeAppPaths paths(root.path());
    std::filesystem::create_directories(root / "models");
    const platform::OpenCvDnnRuntime runtime;

    using Kind = TextureLivenessModel::LoadError::Kind;
    auto missing = TextureLivenessModel::load(runtime, paths);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (TextureLivenessModel::LoadError{Kind::notBundled, "MiniFASNetV2.onnx"}));

    std::filesystem::copy_file(v2, root / "models" / "MiniFASNetV2.onnx");
    auto secondMissing = TextureLivenessModel::load(runtime, paths);
    ASSERT_FALSE(secondMissing);
    EXPECT_EQ(secondMissing.error(), (TextureLivenessModel::LoadError{Kind::notBundled, "MiniFASNetV1SE.onnx"}));

    // The temporary stream closes at the end of this statement, so the text is written out before
    // load opens the file.
    std::ofstream(root / "models" / "MiniFASNetV1SE.onnx") << "not a model";
    auto broken = TextureLivenessModel::load(runtime, paths);
    ASSERT_FALSE(broken);
    ASSERT_EQ(broken.error().kind, Kind::loadFailed);
    EXPECT_FALSE(broken.error().detail.empty());
}

// Returns nullptr when loading fails, so callers must check. The runtime and the paths are
// temporaries that end with the load statement, and the returned model has to work without them.
std::shared_ptr<const TextureLivenessModel> loadSharedModels() {
    struct SharedModels final : platform::AppPaths {
        std::filesystem::path applicationSupportDirectory() const override { return {}; }
        std::filesystem::path configDirectory() const override { return {}; }
        std::vector<std::filesystem::path> modelSearchDirectories() const override {
            return {test::sharedDir() / "models"};
        }
    };
    auto model = TextureLivenessModel::load(platform::OpenCvDnnRuntime(), SharedModels());
    return model ? *model : nullptr;
}

TEST(TextureLivenessModel, ScoresRealFacesWithTheRealClassifiers) {
    TAVI_REQUIRE_SHARED_MODEL(v2, "MiniFASNetV2.onnx");
    TAVI_REQUIRE_SHARED_MODEL(v1se, "MiniFASNetV1SE.onnx");
    TAVI_REQUIRE_SHARED_FACES(faces);
    const auto model = loadSharedModels();
    ASSERT_TRUE(model);
    // Each network is pinned to its own crop scale, because a swapped pair would still give scores
    // between 0 and 1 and pass the checks below.
    ASSERT_EQ(model->classifiers().size(), 2u);
    EXPECT_EQ(model->classifiers()[0].model->file().filename(), "MiniFASNetV2.onnx");
    EXPECT_DOUBLE_EQ(model->classifiers()[0].scale, 2.7);
    EXPECT_EQ(model->classifiers()[1].model->file().filename(), "MiniFASNetV1SE.onnx");
    EXPECT_DOUBLE_EQ(model->classifiers()[1].scale, 4.0);

    // The warm-up's grey image gets a score, which is ignored there.
    const auto grey = model->liveScore(*platform::Image::filled(400, 400, 128, 128, 128), {160, 160, 80, 80});
    ASSERT_TRUE(grey);

    int scored = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(faces)) {
        if (entry.path().extension() != ".jpg") continue;
        const auto photo = platform::Image::load(entry.path());
        ASSERT_TRUE(photo) << photo.error();
        // A 640 x 480 frame with the photo in the middle, as a camera would see a face.
        cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(120, 130, 140));
        cv::Mat shown;
        cv::resize(photo->bgr(), shown, cv::Size(300, 300));
        shown.copyTo(frame(cv::Rect(170, 90, 300, 300)));
        const platform::Image image = *platform::Image::fromMat(frame);
        // One fixed box serves all photos, without a detector: it covers columns 60 to 239 and
        // rows 70 to 259 of the pasted photo. Enlarged by 2.7 or 4.0 it would be 513 or 760 pixels
        // tall, more than the frame's 480 rows, so the scale has to be reduced in both cases.
        const Rect face{230, 160, 180, 190};
        const auto score = model->liveScore(image, face);
        ASSERT_TRUE(score) << entry.path();
        // Only the range is checked; the test does not demand that a photo count as live.
        EXPECT_GE(*score, 0.0f);
        EXPECT_LE(*score, 1.0f);
        EXPECT_EQ(model->liveScore(image, face), score) << "scoring must be deterministic";
        ++scored;
    }
    // Without this check the test would pass when the directory holds no .jpg file and nothing was
    // scored.
    EXPECT_GT(scored, 0);
}

// A classifier that fails the way a library does: by throwing.
class ThrowingClassifier final : public platform::Model {
public:
    const std::filesystem::path& file() const override { return file_; }
    const std::vector<platform::TensorInfo>& inputs() const override { return inputs_; }
    const std::vector<platform::TensorInfo>& outputs() const override { return outputs_; }
    std::expected<std::vector<platform::Tensor>, platform::MLError> predict(
        std::span<const platform::NamedTensor>, std::span<const std::string>) const override {
        // The names and shapes this double reports are the same as FakeClassifier's, so what
        // differs is the prediction itself.
        throw std::runtime_error("forward: layer failed");
    }

private:
    std::filesystem::path file_{"throwing.onnx"};
    std::vector<platform::TensorInfo> inputs_{{"bgr", platform::ElementType::float32, {1, 3, 80, 80}}};
    std::vector<platform::TensorInfo> outputs_{{"logits", platform::ElementType::float32, {1, 3}}};
};

// Frames are scored in detached tasks while the screen is locked: an
// exception from a classifier or from OpenCV (cropping, scaling) is a failed
// score for that frame, never an ended program.
TEST(TextureLivenessModel, ExceptionsOnTheWayAreAFailedScore) {
    const platform::Image image = *platform::Image::filled(640, 480, 90, 120, 150);
    const Rect face{270, 190, 100, 100};
    const TextureLivenessModel throwing({{std::make_shared<ThrowingClassifier>(), 2.7}});
    // Starts with a value, so the check for an empty score proves that the call assigned one.
    std::optional<float> score = 0.5f;
    EXPECT_NO_THROW(score = throwing.liveScore(image, face));
    EXPECT_FALSE(score);

    const TextureLivenessModel model({{std::make_shared<FakeClassifier>(std::vector<float>{0, 0, 0}), 2.7}});
    std::size_t failed = 0;
    const std::size_t injected = test::sweepAllocationFailures(
        [&] {
            std::optional<float> swept;
            // swept starts empty, so an exception that escaped would also be counted as failed;
            // the no-throw check tells the two apart.
            EXPECT_NO_THROW(swept = model.liveScore(image, face));
            if (!swept) ++failed;
        },
        test::FailingMatAllocator::Failure::badAlloc);
    EXPECT_GT(injected, 0u);
    // An injected failure that still led to a score would leave failed below injected. The check
    // above keeps the two from agreeing at zero.
    EXPECT_EQ(failed, injected);
    // The same model scores again after the sweep, so earlier failures leave it usable.
    EXPECT_TRUE(model.liveScore(image, face));
}

}  // namespace
}  // namespace tavi
