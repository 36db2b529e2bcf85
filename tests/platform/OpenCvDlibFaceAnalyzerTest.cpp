/*
 * Runs a face analyzer over shared photographs and checks boxes, landmarks, pose and quality
 * against bounds known for those pictures. The parameterised fixture takes an analyzer from a
 * process-wide cache, once with YuNet and once with the HOG detector, plus a sorted list of
 * photographs. Its tests either analyse a photograph as it is or change the pixels first and
 * compare the two results. The remaining tests stand apart from the fixture: two build model files
 * in a temporary folder to exercise creation and default options, and the last makes matrix
 * allocations fail during an analysis.
 */
#include "Tavi/platform/vision/OpenCvDlibFaceAnalyzer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "tests/support/FailingMatAllocator.hpp"
#include "tests/support/TestSupport.hpp"

namespace tavi::vision {
namespace {

namespace fs = std::filesystem;

// Directory iteration has no defined order, so the sort is what makes front() the same photograph
// on every run. The extension test is case-sensitive: a file ending in .JPG is passed over.
std::vector<fs::path> allPhotos(const fs::path& faces) {
    std::vector<fs::path> out;
    for (const char* person : {"John_Salley", "John_Savage"}) {
        for (const auto& entry : fs::directory_iterator(faces / person)) {
            if (entry.path().extension() == ".jpg") out.push_back(entry.path());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The matrix goes to `change` by reference, so a change that gives it a new buffer still reaches
// fromMat. The result is dereferenced without a check; a change must therefore leave a matrix that
// fromMat accepts.
Image transformed(const Image& image, const std::function<void(cv::Mat&)>& change) {
    cv::Mat bgr = image.bgr();
    change(bgr);
    return *Image::fromMat(bgr);
}

// Mean x over the region's points, in normalised units. The region must be non-null and hold at
// least one point, since an empty one would divide zero by zero and give NaN.
double meanX(const FaceLandmarkRegion2D* region) {
    double sum = 0;
    for (const Point& p : region->normalizedPoints()) sum += p.x;
    return sum / static_cast<double>(region->pointCount());
}

// The landmark model loads slowly under the sanitizers: once per process and detector.
std::shared_ptr<const OpenCvDlibFaceAnalyzer> sharedAnalyzer(bool yuNet) {
    static std::map<bool, std::shared_ptr<const OpenCvDlibFaceAnalyzer>> made;
    // The lookup inserts a null pointer on first use, and the reference lets the code below fill
    // that entry in place. There is no lock here, so call this from the test thread and not from
    // workers.
    auto& slot = made[yuNet];
    if (!slot) {
        OpenCvDlibFaceAnalyzer::Options options;
        // With yuNet false the model path stays unset, which selects the HOG detector; SetUp
        // confirms the choice through usesYuNet().
        if (yuNet) options.yuNetModel = test::sharedModel(OpenCvDlibFaceAnalyzer::kYuNetModelName);
        auto analyzer = OpenCvDlibFaceAnalyzer::create(options);
        EXPECT_TRUE(analyzer) << analyzer.error().message;
        // A failed creation leaves the slot null, so the next call tries again and reports the
        // error again. Callers must check the returned pointer.
        if (analyzer) slot = *analyzer;
    }
    return slot;
}

// The parameter names the detector: true for YuNet, false for HOG.
class OpenCvDlibFaceAnalyzerTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // A skip or a fatal failure in SetUp keeps the test body from running, so the bodies can
        // use analyzer_ and photos_ unchecked.
        if (!test::sharedFacesDir()) GTEST_SKIP() << "shared face photos not found under " << test::sharedDir();
        if (GetParam() && !test::sharedModel(OpenCvDlibFaceAnalyzer::kYuNetModelName)) {
            GTEST_SKIP() << "shared YuNet model not found under " << test::sharedDir() << "/models";
        }
        analyzer_ = sharedAnalyzer(GetParam());
        ASSERT_TRUE(analyzer_);
        // Without this, an analyzer that quietly used the other detector would let both parameter
        // values test the same code.
        ASSERT_EQ(analyzer_->usesYuNet(), GetParam());
        photos_ = allPhotos(*test::sharedFacesDir());
        // The exact count matters to later thresholds, such as more than 22 measured faces and at
        // least 3 turned heads. Adding or removing photographs means revisiting those numbers.
        ASSERT_EQ(photos_.size(), 22u);
    }

    std::shared_ptr<const OpenCvDlibFaceAnalyzer> analyzer_;
    std::vector<fs::path> photos_;
};

TEST_P(OpenCvDlibFaceAnalyzerTest, FindsEachPhotographedFaceWithLandmarksPoseAndGoodQuality) {
    for (const fs::path& photo : photos_) {
        SCOPED_TRACE(photo.filename().string());
        const Image image = *Image::load(photo);
        auto faces = analyzer_->analyzeFaces(image);
        ASSERT_TRUE(faces) << faces.error().message;
        ASSERT_EQ(faces->size(), 1u);
        const FaceObservation& face = faces->front();
        // The photographs are crops whose face box is (10, 10, 125, 125) of 150.
        EXPECT_NEAR(face.boundingBox.x, 10.0 / 150, 0.06);
        // Flipping the vertical axis gives 150 - 10 - 125 = 15 pixels below the box. The tolerance
        // of 0.06 is 9 pixels of 150.
        EXPECT_NEAR(face.boundingBox.y, 15.0 / 150, 0.06);  // bottom-left origin
        EXPECT_NEAR(face.boundingBox.width, 125.0 / 150, 0.08);
        // The box is square in pixels, and the photograph is as tall as it is wide, so the
        // normalised sides agree too.
        EXPECT_NEAR(face.boundingBox.height, face.boundingBox.width, 1e-9);

        ASSERT_TRUE(face.landmarks);
        const FaceLandmarks2D& l = *face.landmarks;
        // Without the median line the counts add up to 68 points; its 10 come on top of that sum.
        const std::pair<const FaceLandmarkRegion2D*, std::size_t> counts[] = {
            {l.leftEye(), 6},    {l.rightEye(), 6},   {l.leftEyebrow(), 5}, {l.rightEyebrow(), 5},
            {l.nose(), 5},       {l.noseCrest(), 4},  {l.outerLips(), 12},  {l.innerLips(), 8},
            {l.faceContour(), 17}, {l.medianLine(), 10}};
        for (const auto& [region, count] : counts) {
            // Fatal on purpose: the next line and the meanX calls further down dereference these
            // pointers.
            ASSERT_NE(region, nullptr);
            EXPECT_EQ(region->pointCount(), count);
        }
        // A missing region shows up as a null pointer, so code that reads pupils has to allow for
        // it.
        EXPECT_EQ(l.leftPupil(), nullptr);
        EXPECT_LT(meanX(l.leftEye()), meanX(l.rightEye())) << "left names the image's left";
        // Eyes above the mouth in the bottom-left form.
        EXPECT_GT(l.leftEye()->normalizedPoints()[0].y, l.outerLips()->normalizedPoints()[0].y);

        ASSERT_TRUE(face.captureQuality);
        EXPECT_GT(*face.captureQuality, 0.5f);
        ASSERT_TRUE(face.yaw && face.roll && face.pitch);
        // Angles are in radians: the limits are about 20 degrees of yaw, 9 of roll and 14 of
        // pitch. Yaw gets the most room because some of the heads are turned, which the mirroring
        // test relies on.
        EXPECT_LT(std::abs(*face.yaw), 0.35f);
        EXPECT_LT(std::abs(*face.roll), 0.15f);
        EXPECT_LT(std::abs(*face.pitch), 0.25f);
    }
}

TEST_P(OpenCvDlibFaceAnalyzerTest, BlurredOrBadlyExposedFacesScoreBelowTheUsableBar) {
    struct Change {
        const char* name;
        std::function<void(cv::Mat&)> apply;
    };
    // The blur takes its kernel size from sigma 3 because the given size is zero. The other two
    // scale and shift pixel values with saturation: under "dark" a value of 200 becomes 30, and
    // under "blown out" a value of 100 becomes 260 and is cut to 255.
    const Change changes[] = {
        {"blurred", [](cv::Mat& m) { cv::GaussianBlur(m, m, cv::Size(0, 0), 3.0); }},
        {"dark", [](cv::Mat& m) { m.convertTo(m, -1, 0.15, 0); }},
        {"blown out", [](cv::Mat& m) { m.convertTo(m, -1, 1.0, 160); }},
    };
    int measured = 0;
    for (const fs::path& photo : photos_) {
        const Image image = *Image::load(photo);
        for (const Change& change : changes) {
            auto faces = analyzer_->analyzeFaces(transformed(image, change.apply));
            ASSERT_TRUE(faces);
            // A damaged face may go undetected, in which case this loop has nothing to check.
            // Undamaged photographs must score above 0.5, so the 0.2 bar leaves a clear gap
            // between the two groups.
            for (const FaceObservation& face : *faces) {
                ASSERT_TRUE(face.captureQuality);
                EXPECT_LT(*face.captureQuality, 0.2f) << change.name << " " << photo.filename();
                ++measured;
            }
        }
    }
    // 22 photographs with three changes make 66 attempts, and at least 23 faces must come out of
    // them. Otherwise the test could pass without having scored anything.
    EXPECT_GT(measured, 22) << "most damaged faces must still be found";
}

TEST_P(OpenCvDlibFaceAnalyzerTest, PoseFollowsMirroringAndRotation) {
    int turned = 0;
    for (const fs::path& photo : photos_) {
        SCOPED_TRACE(photo.filename().string());
        const Image image = *Image::load(photo);
        const auto original = analyzer_->analyzeFaces(image);
        ASSERT_TRUE(original && original->size() == 1);
        const FaceObservation& face = original->front();

        // Yaw is positive when the nose sits to the image's right of the eyes.
        const double noseOffset = meanX(face.landmarks->nose()) -
                                  (meanX(face.landmarks->leftEye()) + meanX(face.landmarks->rightEye())) / 2;
        // Below about 7 degrees the sign of yaw could come from landmark noise, so near-frontal
        // faces are left out of the sign checks.
        if (std::abs(*face.yaw) > 0.12f) {
            ++turned;
            EXPECT_EQ(*face.yaw > 0, noseOffset > 0);
            const auto mirrored = analyzer_->analyzeFaces(transformed(image, [](cv::Mat& m) { cv::flip(m, m, 1); }));
            ASSERT_TRUE(mirrored && mirrored->size() == 1);
            // The product is negative just when the two yaws have opposite signs; their sizes need
            // not match.
            EXPECT_LT(*mirrored->front().yaw * *face.yaw, 0.0f);
        }

        // Turned 12 degrees anticlockwise on screen: roll falls by about 0.21.
        const auto rotated = analyzer_->analyzeFaces(transformed(image, [](cv::Mat& m) {
            // The centre is the middle of the 150-pixel photograph, and OpenCV takes a positive
            // angle as anticlockwise. Replicating the border fills the exposed corners with edge
            // pixels instead of black wedges.
            const cv::Mat r = cv::getRotationMatrix2D(cv::Point2f(75, 75), 12, 1.0);
            cv::warpAffine(m, m, r, m.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        }));
        ASSERT_TRUE(rotated);
        // The detector may lose a tilted face, so the roll is compared when one was found and not
        // demanded.
        if (rotated->size() == 1 && rotated->front().roll) {
            EXPECT_NEAR(*rotated->front().roll - *face.roll, -12 * M_PI / 180, 0.08);
        }
    }
    // Guards against the mirroring checks being skipped for nearly all photographs.
    EXPECT_GE(turned, 3);
}

TEST_P(OpenCvDlibFaceAnalyzerTest, FindsNothingInAPlainImageAndAgreesWithItselfAcrossThreads) {
    auto grey = analyzer_->analyzeFaces(*Image::filled(112, 112, 128, 128, 128));
    ASSERT_TRUE(grey);
    // No face is a successful result with an empty list, whereas an empty image, tested next, is
    // an error.
    EXPECT_TRUE(grey->empty());
    EXPECT_FALSE(analyzer_->analyzeFaces(Image()));

    const Image image = *Image::load(photos_.front());
    const auto reference = analyzer_->analyzeFaces(image);
    ASSERT_TRUE(reference && reference->size() == 1);
    // Every thread writes to its own element, so the counters need no lock, and the expectations
    // run on the test thread after the joins.
    std::vector<int> disagreements(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The other
        // captures are references to locals that outlive the threads thanks to the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i) {
                const auto faces = analyzer_->analyzeFaces(image);
                // The comparison is exact, without tolerance: concurrent calls on one analyzer
                // must give the very same numbers as the single call before them. The earlier
                // conditions keep front() from being called on an error or an empty list.
                if (!faces || faces->size() != 1 || faces->front().boundingBox != reference->front().boundingBox ||
                    faces->front().captureQuality != reference->front().captureQuality) {
                    ++disagreements[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int d : disagreements) EXPECT_EQ(d, 0);
}

INSTANTIATE_TEST_SUITE_P(Detectors, OpenCvDlibFaceAnalyzerTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "YuNet" : "Hog"; });

TEST(OpenCvDlibFaceAnalyzerCreateTest, UnreadableModelsFailWithTheirPath) {
    test::TempDir dir;
    OpenCvDlibFaceAnalyzer::Options missing;
    missing.landmarkModel = dir / "absent.dat";
    auto noLandmarks = OpenCvDlibFaceAnalyzer::create(missing);
    ASSERT_FALSE(noLandmarks);
    EXPECT_NE(noLandmarks.error().message.find("absent.dat"), std::string::npos);

    // The temporary stream closes at the end of this statement, so the text is on disk before
    // create reads it. This covers a file that exists but cannot be parsed, unlike the absent one
    // above.
    std::ofstream(dir / "broken.dat") << "not a shape predictor";
    OpenCvDlibFaceAnalyzer::Options broken;
    broken.landmarkModel = dir / "broken.dat";
    auto unreadable = OpenCvDlibFaceAnalyzer::create(broken);
    ASSERT_FALSE(unreadable);
    EXPECT_NE(unreadable.error().message.find("broken.dat"), std::string::npos);
}

TEST(OpenCvDlibFaceAnalyzerCreateTest, DefaultOptionsPickYuNetFromTheModelFolders) {
    test::TempDir dir;
    const FixedAppPaths paths(dir.path());
    EXPECT_FALSE(OpenCvDlibFaceAnalyzer::defaultOptions(paths).yuNetModel);
    std::filesystem::create_directories(dir / "models");
    // One byte of content is enough to be picked: choosing the default does not validate the
    // model, which is left to create.
    std::ofstream(dir / "models" / OpenCvDlibFaceAnalyzer::kYuNetModelName) << "x";
    const auto options = OpenCvDlibFaceAnalyzer::defaultOptions(paths);
    EXPECT_EQ(options.yuNetModel, dir / "models" / OpenCvDlibFaceAnalyzer::kYuNetModelName);
    EXPECT_EQ(options.landmarkModel, OpenCvDlibFaceAnalyzer::kDebianLandmarkModel);
}

// Frames are analysed in detached tasks while the screen is locked: whatever
// OpenCV or dlib throws, at any allocation on the way, must come back as an
// error for that image and leave the analyzer working.
TEST(OpenCvDlibFaceAnalyzerFailureTest, LibraryFailuresBecomeErrorsForThatImage) {
    TAVI_REQUIRE_SHARED_FACES(faces);
    // The HOG variant needs no YuNet file, so this test does not depend on that model being there.
    // It may be the same cached instance that other tests use.
    const auto analyzer = sharedAnalyzer(false);
    ASSERT_TRUE(analyzer);
    const Image image = *Image::load(allPhotos(faces).front());
    std::size_t errors = 0;
    const std::size_t injected = test::sweepAllocationFailures(
        [&] {
            // Declared inside the lambda so that each run starts afresh. A default-constructed
            // expected holds an empty list, so `errors` grows just when analyzeFaces returned an
            // error.
            std::expected<std::vector<FaceObservation>, VisionError> found;
            EXPECT_NO_THROW(found = analyzer->analyzeFaces(image));
            if (!found) ++errors;
        },
        test::FailingMatAllocator::Failure::badAlloc, 5, 120);
    // These two checks keep the sweep from passing emptily: failures must really have been
    // injected, and some must have surfaced as errors.
    EXPECT_GT(injected, 5u);
    EXPECT_GT(errors, 0u);
    auto found = analyzer->analyzeFaces(image);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->size(), 1u);
}

}  // namespace
}  // namespace tavi::vision
