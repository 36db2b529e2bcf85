/*
 * Runs the face analyzer on shared portrait photos and checks what it reports: boxes, landmark
 * regions, capture quality, pose angles and errors. The parameterised tests run once with the
 * YuNet detector and once with HOG, taking a cached analyzer per detector, so the tests in one
 * process share its state. Photos are fed in as they are, damaged, mirrored, rotated, or pasted
 * into larger frames, and the results are compared with known geometry or with the undamaged
 * photo. The pose tests gather angles into groups and judge medians and shares rather than single
 * faces. The last tests build their own analyzers or options to cover missing and broken model
 * files, and make allocations fail during analysis.
 */
#include "Tavi/platform/vision/linux/OpenCvDlibFaceAnalyzer.hpp"
#include "Tavi/platform/paths/fake/FakeAppPaths.hpp"
#include "Tavi/base/Logger.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "tests/support/FailingMatAllocator.hpp"
#include "tests/support/TestSupport.hpp"

namespace tavi::platform {
namespace {

namespace fs = std::filesystem;

// Directory iteration order is unspecified, so the list is sorted: tests that take the first photo
// then get the same one on each run. Only these two folders are read, and the fixture relies on
// them holding 22 photos. A missing folder makes directory_iterator throw.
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

// The callback edits the Mat in place, and whatever it leaves there becomes the new image. The
// result of fromMat is dereferenced without a check, so a change must leave a Mat that fromMat
// accepts.
platform::Image transformed(const platform::Image& image, const std::function<void(cv::Mat&)>& change) {
    cv::Mat bgr = image.bgr();
    change(bgr);
    return *platform::Image::fromMat(bgr);
}

// The region must be non-null and hold at least one point, since the point count is the divisor.
// The result is a share of the image width, so it can be compared between regions of one image but
// not directly with pixels.
double meanX(const FaceLandmarkRegion2D* region) {
    double sum = 0;
    for (const Point& p : region->normalizedPoints()) sum += p.x;
    return sum / static_cast<double>(region->pointCount());
}

// The landmark model loads slowly under the sanitizers: once per process and detector.
std::shared_ptr<const OpenCvDlibFaceAnalyzer> sharedAnalyzer(bool yuNet) {
    static std::map<bool, std::shared_ptr<const OpenCvDlibFaceAnalyzer>> made;
    // The reference stays valid because std::map never moves its elements. A failed create leaves
    // the slot null, so the caller gets a null pointer and the next call tries again instead of
    // remembering the failure.
    auto& slot = made[yuNet];
    if (!slot) {
        OpenCvDlibFaceAnalyzer::Options options;
        // Without YuNet the option stays unset, which is what selects the HOG detector. The
        // fixture checks that the model exists before asking for the YuNet variant.
        if (yuNet) options.yuNetModel = test::sharedModel(OpenCvDlibFaceAnalyzer::kYuNetModelName);
        auto analyzer = OpenCvDlibFaceAnalyzer::create(options);
        EXPECT_TRUE(analyzer) << analyzer.error().message;
        if (analyzer) slot = *analyzer;
    }
    return slot;
}

// The parameter picks the detector: true for YuNet, false for HOG. Each test gets the analyzer and
// the sorted photo list afresh in its fixture, but the analyzer behind the pointer is the cached
// one.
class OpenCvDlibFaceAnalyzerTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body is then not run, so the bodies may use
        // analyzer_ and photos_ without checking them.
        if (!test::sharedFacesDir()) GTEST_SKIP() << "shared face photos not found under " << test::sharedDir();
        if (GetParam() && !test::sharedModel(OpenCvDlibFaceAnalyzer::kYuNetModelName)) {
            GTEST_SKIP() << "shared YuNet model not found under " << test::sharedDir() << "/models";
        }
        analyzer_ = sharedAnalyzer(GetParam());
        ASSERT_TRUE(analyzer_);
        // Guards against the analyzer quietly using the other detector, which would make the two
        // parameter runs test the same thing.
        ASSERT_EQ(analyzer_->usesYuNet(), GetParam());
        photos_ = allPhotos(*test::sharedFacesDir());
        // A changed photo set fails here. The count also matters further down, where the
        // damaged-face test compares its tally with 22.
        ASSERT_EQ(photos_.size(), 22u);
    }

    std::shared_ptr<const OpenCvDlibFaceAnalyzer> analyzer_;
    std::vector<fs::path> photos_;
};

TEST_P(OpenCvDlibFaceAnalyzerTest, FindsEachPhotographedFaceWithLandmarksPoseAndGoodQuality) {
    for (const fs::path& photo : photos_) {
        SCOPED_TRACE(photo.filename().string());
        const platform::Image image = *platform::Image::load(photo);
        auto faces = analyzer_->analyzeFaces(image);
        ASSERT_TRUE(faces) << faces.error().message;
        ASSERT_EQ(faces->size(), 1u);
        const FaceObservation& face = faces->front();
        // The photographs are crops whose face box is (10, 10, 125, 125) of 150.
        EXPECT_NEAR(face.boundingBox.x, 10.0 / 150, 0.06);
        // The box spans rows 10 to 135 counted from the top, so its lower edge is 150 - 135 = 15
        // pixels above the bottom. That is why y expects 15/150 = 0.1 while x expects 10/150,
        // about 0.067.
        EXPECT_NEAR(face.boundingBox.y, 15.0 / 150, 0.06);  // bottom-left origin
        EXPECT_NEAR(face.boundingBox.width, 125.0 / 150, 0.08);
        // Width and height are normalised by different image sides. A square box gives equal
        // values here only because the photos themselves are square.
        EXPECT_NEAR(face.boundingBox.height, face.boundingBox.width, 1e-9);

        ASSERT_TRUE(face.landmarks);
        const FaceLandmarks2D& l = *face.landmarks;
        // The first nine regions hold 6 + 6 + 5 + 5 + 5 + 4 + 12 + 8 + 17 = 68 points, the full
        // set that pixelPoints puts back together. The 10 of the median line come on top of these,
        // so that helper leaves it out.
        const std::pair<const FaceLandmarkRegion2D*, std::size_t> counts[] = {
            {l.leftEye(), 6},   {l.rightEye(), 6},   {l.leftEyebrow(), 5}, {l.rightEyebrow(), 5}, {l.nose(), 5},
            {l.noseCrest(), 4}, {l.outerLips(), 12}, {l.innerLips(), 8},   {l.faceContour(), 17}, {l.medianLine(), 10}};
        for (const auto& [region, count] : counts) {
            ASSERT_NE(region, nullptr);
            EXPECT_EQ(region->pointCount(), count);
        }
        // The 68-point landmark scheme has no point for the pupil, so this region must be reported
        // as absent rather than made up.
        EXPECT_EQ(l.leftPupil(), nullptr);
        EXPECT_LT(meanX(l.leftEye()), meanX(l.rightEye())) << "left names the image's left";
        // Eyes above the mouth in the bottom-left form.
        EXPECT_GT(l.leftEye()->normalizedPoints()[0].y, l.outerLips()->normalizedPoints()[0].y);

        ASSERT_TRUE(face.captureQuality);
        // Together with the 0.2 ceiling for damaged photos, this leaves a gap between good and bad
        // scores, so a small drift in the quality measure does not blur the two.
        EXPECT_GT(*face.captureQuality, 0.5f);
        ASSERT_TRUE(face.yaw && face.roll && face.pitch);
        // Angles are in radians: 0.35 is about 20 degrees and 0.15 about 8.6 degrees.
        EXPECT_LT(std::abs(*face.yaw), 0.35f);
        EXPECT_LT(std::abs(*face.roll), 0.15f);
        // Photos a little above or below eye level: within the frame gate's cap.
        EXPECT_LT(std::abs(*face.pitch), 0.37f);
    }
}

TEST_P(OpenCvDlibFaceAnalyzerTest, BlurredOrBadlyExposedFacesScoreBelowTheUsableBar) {
    struct Change {
        const char* name;
        std::function<void(cv::Mat&)> apply;
    };
    // Each change edits the pixels in place. The blur takes its kernel size from sigma 3, because
    // the size given is zero. Darkening turns a value of 200 into 30. Adding 160 saturates at 255,
    // so each channel value of 95 or more loses its detail.
    const Change changes[] = {
        {"blurred", [](cv::Mat& m) { cv::GaussianBlur(m, m, cv::Size(0, 0), 3.0); }},
        {"dark", [](cv::Mat& m) { m.convertTo(m, -1, 0.15, 0); }},
        {"blown out", [](cv::Mat& m) { m.convertTo(m, -1, 1.0, 160); }},
    };
    int measured = 0;
    for (const fs::path& photo : photos_) {
        const platform::Image image = *platform::Image::load(photo);
        for (const Change& change : changes) {
            auto faces = analyzer_->analyzeFaces(transformed(image, change.apply));
            ASSERT_TRUE(faces);
            // A damaged photo may yield no face at all, and the loop then checks nothing. The
            // tally kept here is what stops the test from passing on empty results alone.
            for (const FaceObservation& face : *faces) {
                ASSERT_TRUE(face.captureQuality);
                EXPECT_LT(*face.captureQuality, 0.2f) << change.name << " " << photo.filename();
                ++measured;
            }
        }
    }
    // 22 photos times 3 changes make 66 images, and at least 23 measured faces are needed.
    EXPECT_GT(measured, 22) << "most damaged faces must still be found";
}

TEST_P(OpenCvDlibFaceAnalyzerTest, PoseFollowsMirroringAndRotation) {
    int turned = 0;
    for (const fs::path& photo : photos_) {
        SCOPED_TRACE(photo.filename().string());
        const platform::Image image = *platform::Image::load(photo);
        const auto original = analyzer_->analyzeFaces(image);
        ASSERT_TRUE(original && original->size() == 1);
        const FaceObservation& face = original->front();

        // Yaw is positive when the nose sits to the image's right of the eyes.
        const double noseOffset =
            meanX(face.landmarks->nose()) - (meanX(face.landmarks->leftEye()) + meanX(face.landmarks->rightEye())) / 2;
        // In a nearly frontal face the sign of the yaw could flip from small landmark errors, so
        // only faces turned by more than 0.12 radians, about 7 degrees, are tested for direction.
        if (std::abs(*face.yaw) > 0.12f) {
            ++turned;
            EXPECT_EQ(*face.yaw > 0, noseOffset > 0);
            const auto mirrored = analyzer_->analyzeFaces(transformed(image, [](cv::Mat& m) { cv::flip(m, m, 1); }));
            ASSERT_TRUE(mirrored && mirrored->size() == 1);
            // Mirroring left to right must reverse the yaw. The product of the two angles is
            // negative exactly when their signs differ, whatever their sizes.
            EXPECT_LT(*mirrored->front().yaw * *face.yaw, 0.0f);
        }

        // Turned 12 degrees anticlockwise on screen: roll falls by about 0.21.
        const auto rotated = analyzer_->analyzeFaces(transformed(image, [](cv::Mat& m) {
            // A positive angle turns the picture anticlockwise, and (75, 75) is the centre of a
            // 150-pixel photo, so the face stays in the frame. The replicated border fills the
            // corners with edge colours instead of black wedges.
            const cv::Mat r = cv::getRotationMatrix2D(cv::Point2f(75, 75), 12, 1.0);
            cv::warpAffine(m, m, r, m.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        }));
        ASSERT_TRUE(rotated);
        // The detector may lose a tilted face, so such photos are passed over rather than failed.
        if (rotated->size() == 1 && rotated->front().roll) {
            // 12 degrees is 0.209 radians, so the change in roll must lie between about -0.289 and
            // -0.129. Comparing the difference cancels the tilt the head already had in the photo.
            EXPECT_NEAR(*rotated->front().roll - *face.roll, -12 * M_PI / 180, 0.08);
        }
    }
    // Without this floor the direction checks above could be skipped for each photo and the test
    // would still pass.
    EXPECT_GE(turned, 3);
}

TEST_P(OpenCvDlibFaceAnalyzerTest, FindsNothingInAPlainImageAndAgreesWithItselfAcrossThreads) {
    // An image without a face is a success with an empty list, while a default-constructed image
    // is an error. Callers can therefore tell nobody in view from nothing to analyse.
    auto grey = analyzer_->analyzeFaces(*platform::Image::filled(112, 112, 128, 128, 128));
    ASSERT_TRUE(grey);
    EXPECT_TRUE(grey->empty());
    EXPECT_FALSE(analyzer_->analyzeFaces(platform::Image()));

    const platform::Image image = *platform::Image::load(photos_.front());
    const auto reference = analyzer_->analyzeFaces(image);
    ASSERT_TRUE(reference && reference->size() == 1);
    // Each thread writes only its own element, so the counters need no lock. They are read after
    // the joins, which also keeps the assertions on the main thread.
    std::vector<int> disagreements(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop changes it while the threads run; the
        // rest is captured by reference and outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i) {
                const auto faces = analyzer_->analyzeFaces(image);
                // The comparison is exact, with no tolerance: the same image must give identical
                // results when several threads use one analyzer at the same time.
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

// Every shared photo composed into camera-sized frames in the ways a webcam
// sees a face (centred, off-centre, close and far, on 640 x 480 and
// 1280 x 720), and on its own as the tight crop it is.
struct Placement {
    const char* name;
    cv::Size frame;
    int side;      // the 150-pixel photo scaled to this many pixels square
    cv::Point at;  // its top-left corner in the frame; -1 centres it
};

// Each square must fit inside its frame, or taking the sub-rectangle in composed throws. For
// example, the low right photo ends at 400 + 220 = 620 of 640 across and 250 + 220 = 470 of 480
// down.
const Placement kPlacements[] = {
    {"centred", {640, 480}, 240, {-1, -1}},     {"high left", {640, 480}, 220, {20, 10}},
    {"low right", {640, 480}, 220, {400, 250}}, {"close", {640, 480}, 440, {-1, -1}},
    {"far", {640, 480}, 170, {330, 60}},        {"HD corner", {1280, 720}, 360, {880, 30}},
    {"photo alone", {150, 150}, 150, {0, 0}},
};

platform::Image composed(const cv::Mat& photo, const Placement& placement) {
    // A plain, softly lit wall behind the face.
    cv::Mat frame(placement.frame, CV_8UC3);
    for (int y = 0; y < frame.rows; ++y) {
        // Multiplying before the integer division gives the gradient its steps; y / rows alone
        // would be 0 in each row. In a 480-row frame the shade runs from 90 at the top through 120
        // at row 240 to 149, so adding 20 still fits in a byte.
        const auto shade = static_cast<unsigned char>(90 + 60 * y / frame.rows);
        frame.row(y).setTo(cv::Scalar(shade, shade + 10, shade + 20));
    }
    cv::Mat scaled;
    // Cubic interpolation suits enlarging and area averaging suits shrinking. A photo kept at its
    // own size takes the area branch.
    cv::resize(photo, scaled, cv::Size(placement.side, placement.side), 0, 0,
               placement.side > photo.cols ? cv::INTER_CUBIC : cv::INTER_AREA);
    // Only x is tested for the centring mark. A 240-pixel photo in a 640 x 480 frame lands at
    // (200, 120).
    const cv::Point at = placement.at.x < 0
                             ? cv::Point((frame.cols - placement.side) / 2, (frame.rows - placement.side) / 2)
                             : placement.at;
    scaled.copyTo(frame(cv::Rect(at, scaled.size())));
    return *platform::Image::fromMat(frame);
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle two:
// 1, 2, 4, 8 gives 3. An empty list gives NaN, which fails each comparison it meets, so a group
// without data cannot pass a bound by accident.
double median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Measures typical size regardless of direction. For -0.2 and 0.2 the plain median is 0, hiding
// the spread, while this gives 0.2.
double medianMagnitude(std::vector<double> values) {
    for (double& v : values) v = std::abs(v);
    return median(std::move(values));
}

// The three lists are filled together, one entry in each per measured face, so the pitch count
// stands for the number of faces. Faces not found or without a full pose go only into the missed
// count.
struct PoseFigures {
    std::vector<double> pitch;
    std::vector<double> yaw;
    std::vector<double> roll;
    int missed = 0;

    // The share of faces the engine's pitch gate lets through.
    double insideGate() const {
        // Uses the same 0.37 radians as the single-photo pitch check, about 21 degrees. An empty
        // group counts as a share of 0 rather than dividing by zero.
        const auto inside = std::count_if(pitch.begin(), pitch.end(), [](double p) { return std::abs(p) < 0.37; });
        return pitch.empty() ? 0.0 : static_cast<double>(inside) / static_cast<double>(pitch.size());
    }

    void print(const std::string& label) const {
        std::printf(
            "%-14s %3zu faces, %d missed | pitch median %+.3f, |pitch| %.3f, inside the gate %5.1f %% | "
            "yaw median %+.3f, |yaw| %.3f | roll median %+.3f, |roll| %.3f\n",
            label.c_str(), pitch.size(), missed, median(pitch), medianMagnitude(pitch), 100 * insideGate(), median(yaw),
            medianMagnitude(yaw), median(roll), medianMagnitude(roll));
    }
};

// The shared photos are mostly frontal portraits: whatever the size of the
// frame, the crop and wherever the face sits, they read as level, which is
// what keeps the engine's pitch gate from throwing a real user's frames away.
// (Measured with YuNet: the HOG boxes give the same poses, at many times the
// cost under the sanitizers.)
TEST(OpenCvDlibFaceAnalyzerPoseTest, FrontalPortraitsReadLevelWhereverTheFaceSitsInTheFrame) {
    TAVI_REQUIRE_SHARED_FACES(faces);
    TAVI_REQUIRE_SHARED_MODEL(yuNet, OpenCvDlibFaceAnalyzer::kYuNetModelName);
    const auto analyzer = sharedAnalyzer(true);
    ASSERT_TRUE(analyzer);
    std::vector<fs::path> people;
    for (const auto& entry : fs::directory_iterator(faces)) {
        // Takes in every folder under the shared faces, not just the two that allPhotos reads.
        if (entry.is_directory()) people.push_back(entry.path());
    }
    std::sort(people.begin(), people.end());
    std::map<std::string, PoseFigures> byPerson;
    std::map<std::string, PoseFigures> byPlacement;
    PoseFigures all;
    for (const fs::path& person : people) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(person)) {
            if (entry.path().extension() == ".jpg") files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            const cv::Mat photo = platform::Image::load(file)->bgr();
            for (const Placement& placement : kPlacements) {
                const auto found = analyzer->analyzeFaces(composed(photo, placement));
                ASSERT_TRUE(found) << found.error().message;
                // The largest face is the photographed one.
                const FaceObservation* face = nullptr;
                // The detector may also report something in the painted background, so the widest
                // box wins; on a tie the earlier one stays. With no face found the pointer remains
                // null and the frame counts as missed.
                for (const FaceObservation& f : *found) {
                    if (!face || f.boundingBox.width > face->boundingBox.width) face = &f;
                }
                // Each result goes into three groups at once. Keeping pointers to the map entries
                // is sound because inserting into a std::map does not move existing elements.
                for (PoseFigures* figures :
                     {&all, &byPerson[person.filename().string()], &byPlacement[placement.name]}) {
                    if (!face || !face->pitch || !face->yaw || !face->roll) {
                        ++figures->missed;
                        continue;
                    }
                    figures->pitch.push_back(*face->pitch);
                    figures->yaw.push_back(*face->yaw);
                    figures->roll.push_back(*face->roll);
                }
            }
        }
    }
    // Printed before the assertions so that the figures are there to read when one of them fails.
    for (const auto& [name, figures] : byPerson) figures.print(name);
    for (const auto& [name, figures] : byPlacement) figures.print(name);
    all.print("all");

    ASSERT_FALSE(all.pitch.empty());
    // The integer division allows one miss per 20 faces found: with 150 found, up to 7 may be
    // missed.
    EXPECT_LE(all.missed, static_cast<int>(all.pitch.size()) / 20) << "faces must be found";
    EXPECT_LT(medianMagnitude(all.pitch), 0.1);
    EXPECT_GE(all.insideGate(), 0.95);
    // The signed median shows a lean to one side, and the magnitude below it shows the spread.
    // Either can be fine while the other is not.
    EXPECT_LT(std::abs(median(all.yaw)), 0.1);
    EXPECT_LT(medianMagnitude(all.yaw), 0.2);
    EXPECT_LT(std::abs(median(all.roll)), 0.05);
    // The same faces read the same wherever they sit, however large they are.
    for (const auto& [name, figures] : byPlacement) {
        SCOPED_TRACE(name);
        EXPECT_NEAR(median(figures.pitch), median(all.pitch), 0.05);
        EXPECT_NEAR(median(figures.yaw), median(all.yaw), 0.05);
    }
}

// The 68 landmark points in pixels (y down), back from the reported regions.
std::optional<std::array<Point, 68>> pixelPoints(const FaceObservation& face, int width, int height) {
    if (!face.landmarks) return std::nullopt;
    const FaceLandmarks2D& l = *face.landmarks;
    std::array<Point, 68> points;
    std::size_t next = 0;
    // The order sets the index of each point: contour 0-16, brows 17-26, nose crest 27-30, nose
    // 31-35, eyes 36-47, outer lips 48-59, inner lips 60-67. withMouth and the mouth-gap
    // measurement address points by these numbers, so reordering the list would silently move the
    // wrong ones.
    for (const FaceLandmarkRegion2D* region : {l.faceContour(), l.leftEyebrow(), l.rightEyebrow(), l.noseCrest(),
                                               l.nose(), l.leftEye(), l.rightEye(), l.outerLips(), l.innerLips()}) {
        if (!region) return std::nullopt;
        for (const Point& p : region->normalizedPoints()) {
            // Checked before the write, so a region with extra points cannot run past the array.
            // Too few points are caught after the loop.
            if (next == 68) return std::nullopt;
            // Undoes the normalisation and turns y the right way up for pixels: y = 0.9 in an
            // image 150 high becomes row 15.
            points[next++] = {p.x * width, (1.0 - p.y) * height};
        }
    }
    if (next != 68) return std::nullopt;
    return points;
}

// The landmarks of the same face with the mouth wide open (the jaw dropped by
// `drop` of the nose-to-chin height, the lower lip with it) or in a wide smile
// (the mouth corners drawn out and up).
std::array<Point, 68> withMouth(std::array<Point, 68> p, double drop, double smile) {
    // Index 30 is the tip of the nose and 8 the chin. This length and the distance between the
    // outer eye corners, 36 and 45, scale the movement to the face, so one setting suits a small
    // and a large face.
    const double noseToChin = std::hypot(p[8].x - p[30].x, p[8].y - p[30].y);
    const double eyeSpan = std::hypot(p[45].x - p[36].x, p[45].y - p[36].y);
    const double d = drop * noseToChin;
    // Shares of the full drop: the chin and lower lip move fully, the jawline fades out towards
    // the ears, and the mouth corners go half way. With 40 pixels from nose to chin and a drop of
    // 0.25, the chin moves down 10 pixels, a corner 5 and point 4 only 3.
    const std::map<int, double> jaw = {{4, 0.3},  {5, 0.6},  {6, 0.85}, {7, 1.0},  {8, 1.0},  {9, 1.0},  {10, 0.85},
                                       {11, 0.6}, {12, 0.3}, {55, 1.0}, {56, 1.0}, {57, 1.0}, {58, 1.0}, {59, 1.0},
                                       {65, 1.0}, {66, 1.0}, {67, 1.0}, {48, 0.5}, {54, 0.5}, {60, 0.5}, {64, 0.5}};
    for (const auto& [index, share] : jaw) p[static_cast<std::size_t>(index)].y += d * share;
    const double s = smile * eyeSpan;
    // Pixel y grows downwards, so subtracting lifts the corner. With a drop as well, the lift
    // comes on top of the lowering already applied. An eye span of 60 and a smile of 0.08 move
    // each corner 4.8 pixels out and up.
    for (int index : {48, 60}) p[static_cast<std::size_t>(index)] = {p[index].x - s, p[index].y - s};
    for (int index : {54, 64}) p[static_cast<std::size_t>(index)] = {p[index].x + s, p[index].y - s};
    for (int index : {49, 53, 61, 63}) p[static_cast<std::size_t>(index)].y -= s / 2;
    return p;
}

// The pitch follows the head, not the mouth: the same face with its mouth
// open or smiling reads the same pitch. Measured on every shared portrait;
// the real ones are also split by how open their mouths are.
TEST(OpenCvDlibFaceAnalyzerPoseTest, ThePitchDoesNotMoveWithTheMouth) {
    TAVI_REQUIRE_SHARED_FACES(faces);
    TAVI_REQUIRE_SHARED_MODEL(yuNet, OpenCvDlibFaceAnalyzer::kYuNetModelName);
    const auto analyzer = sharedAnalyzer(true);
    ASSERT_TRUE(analyzer);
    struct Change {
        const char* name;
        double drop;
        double smile;
        // One signed pitch difference per measured photo, in radians: the altered mouth's pitch
        // minus the unaltered one.
        std::vector<double> shift;
    };
    std::vector<Change> changes = {
        {"mouth open", 0.25, 0, {}}, {"wide smile", 0, 0.08, {}}, {"laughing", 0.2, 0.08, {}}};
    PoseFigures open;
    PoseFigures closed;
    for (const auto& entry : fs::recursive_directory_iterator(faces)) {
        if (entry.path().extension() != ".jpg") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const platform::Image image = *platform::Image::load(entry.path());
        const auto found = analyzer->analyzeFaces(image);
        ASSERT_TRUE(found);
        if (found->empty()) continue;
        const FaceObservation& face = found->front();
        const auto points = pixelPoints(face, image.width(), image.height());
        ASSERT_TRUE(points && face.pitch);
        const auto pose = analyzer->headPoseOf(*points);
        ASSERT_TRUE(pose);
        // Confirms that the rebuilt points lead to the pitch the analyzer reported. Otherwise the
        // shifts below would be measured from some other pose. The small tolerance covers the trip
        // through normalised coordinates.
        EXPECT_NEAR(pose->pitch, *face.pitch, 1e-4);
        for (Change& change : changes) {
            const auto moved = analyzer->headPoseOf(withMouth(*points, change.drop, change.smile));
            ASSERT_TRUE(moved) << change.name;
            change.shift.push_back(static_cast<double>(moved->pitch - pose->pitch));
        }
        const auto& p = *points;
        // Points 62 and 66 are the middles of the upper and lower inner lip. Dividing the photos
        // by this gap relative to the eye span keeps the choice independent of face size: at a
        // span of 60 pixels, more than 4.8 counts as open.
        const double gap = std::hypot(p[66].x - p[62].x, p[66].y - p[62].y);
        const double eyeSpan = std::hypot(p[45].x - p[36].x, p[45].y - p[36].y);
        PoseFigures& group = gap > 0.08 * eyeSpan ? open : closed;
        group.pitch.push_back(*face.pitch);
        group.yaw.push_back(*face.yaw);
        group.roll.push_back(*face.roll);
    }
    open.print("mouth open");
    closed.print("mouth closed");
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        ASSERT_FALSE(change.shift.empty());
        double largest = 0;
        for (double shift : change.shift) {
            // Keeps the sign of the shift with the greatest magnitude, so the printout also tells
            // which way the pitch moved.
            if (std::abs(shift) > std::abs(largest)) largest = shift;
        }
        std::printf("%-12s pitch shift median %+.4f, largest %+.4f rad\n", change.name, median(change.shift), largest);
        EXPECT_LT(std::abs(largest), 0.02);
    }
    // Share times group size gives back the number of faces inside the gate, so the two groups are
    // judged as one, weighted by size. An empty group adds nothing to either side.
    EXPECT_GE(open.insideGate() * static_cast<double>(open.pitch.size()) +
                  closed.insideGate() * static_cast<double>(closed.pitch.size()),
              0.95 * static_cast<double>(open.pitch.size() + closed.pitch.size()));
}

// Frames of unusual shape still hold their face, and images too small to hold
// one are answered with no faces rather than an error.
TEST_P(OpenCvDlibFaceAnalyzerTest, FindsTheFaceInFramesOfAnyShapeAndNothingInTinyImages) {
    struct Case {
        const char* name;
        cv::Size frame;
        int side;  // of the photo, placed in the middle; 0 fills the frame with it
        std::size_t faces;
    };
    const Case cases[] = {
        {"wide 3840 x 1080", {3840, 1080}, 400, 1},
        {"tall 1080 x 3840", {1080, 3840}, 400, 1},
        {"40 x 40", {40, 40}, 0, 0},
        {"60 x 60", {60, 60}, 0, 0},
        {"1 x 1", {1, 1}, 0, 0},
        {"1000 x 50 strip", {1000, 50}, 0, 0},
    };
    const cv::Mat photo = platform::Image::load(photos_.front())->bgr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Image image;
        if (c.side == 0) {
            cv::Mat scaled;
            // Stretches the photo to the frame without keeping its proportions, so the strip case
            // holds a badly flattened face.
            cv::resize(photo, scaled, c.frame, 0, 0, cv::INTER_AREA);
            image = *platform::Image::fromMat(scaled);
        } else {
            image = composed(photo, {c.name, c.frame, c.side, {-1, -1}});
        }
        const auto found = analyzer_->analyzeFaces(image);
        ASSERT_TRUE(found) << found.error().message;
        ASSERT_EQ(found->size(), c.faces);
        for (const FaceObservation& face : *found) {
            // Where the photo was put: its face box is (10, 10, 125, 125) of 150.
            const double scale = c.side / 150.0;
            const double x = (c.frame.width - c.side) / 2.0 + 10 * scale;
            const double width = 125 * scale;
            EXPECT_NEAR(face.boundingBox.x * c.frame.width, x, 0.1 * width);
            EXPECT_NEAR(face.boundingBox.width * c.frame.width, width, 0.15 * width);
            EXPECT_TRUE(face.landmarks && face.pitch);
        }
    }
}

// The generator turns the parameter into a readable suffix, so a failing test names its detector
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Detectors, OpenCvDlibFaceAnalyzerTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "YuNet" : "Hog"; });

TEST(OpenCvDlibFaceAnalyzerCreateTest, UnreadableModelsFailWithTheirPath) {
    test::TempDir dir;
    OpenCvDlibFaceAnalyzer::Options missing;
    missing.landmarkModel = dir / "absent.dat";
    auto noLandmarks = OpenCvDlibFaceAnalyzer::create(missing);
    ASSERT_FALSE(noLandmarks);
    EXPECT_NE(noLandmarks.error().message.find("absent.dat"), std::string::npos);

    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before create opens it.
    std::ofstream(dir / "broken.dat") << "not a shape predictor";
    OpenCvDlibFaceAnalyzer::Options broken;
    broken.landmarkModel = dir / "broken.dat";
    auto unreadable = OpenCvDlibFaceAnalyzer::create(broken);
    ASSERT_FALSE(unreadable);
    EXPECT_NE(unreadable.error().message.find("broken.dat"), std::string::npos);
}

// Read on a thread of its own, the landmark model gives the same faces; a
// missing file still fails at once, and a damaged one, found only when the
// read ends, is logged and leaves faces without landmarks.
TEST(OpenCvDlibFaceAnalyzerCreateTest, ALandmarkModelReadInTheBackgroundGivesTheSameFaces) {
    test::TempDir dir;
    OpenCvDlibFaceAnalyzer::Options missing;
    missing.landmarksInBackground = true;
    missing.landmarkModel = dir / "absent.dat";
    auto noLandmarks = OpenCvDlibFaceAnalyzer::create(missing);
    ASSERT_FALSE(noLandmarks);
    EXPECT_NE(noLandmarks.error().message.find("absent.dat"), std::string::npos);

    std::ofstream(dir / "broken.dat") << "not a shape predictor";
    OpenCvDlibFaceAnalyzer::Options broken;
    broken.landmarksInBackground = true;
    broken.landmarkModel = dir / "broken.dat";
    {
        // The capture has to start before create, because the reading thread may log its failure
        // at any moment after that.
        ScopedLogCapture log;
        auto analyzer = OpenCvDlibFaceAnalyzer::create(broken);
        ASSERT_TRUE(analyzer) << analyzer.error().message;
        auto none = (*analyzer)->analyzeFaces(*Image::filled(160, 120, 90, 90, 90));
        ASSERT_TRUE(none) << none.error().message;
        EXPECT_TRUE(none->empty());
        // The log is read straight after the analysis, so the test also requires the background
        // read to have ended and reported by the time analyzeFaces returns.
        const auto lines = log.sink().messages("vision");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines.front().starts_with("face landmarks unavailable: ")) << lines.front();
        EXPECT_NE(lines.front().find("broken.dat"), std::string::npos) << lines.front();
    }

    // Placed here rather than at the top because the checks above need no photos and should run
    // without them.
    if (!test::sharedFacesDir()) GTEST_SKIP() << "shared face photos not found under " << test::sharedDir();
    OpenCvDlibFaceAnalyzer::Options background;
    background.landmarksInBackground = true;
    background.landmarkCache = dir / OpenCvDlibFaceAnalyzer::kLandmarkCacheName;
    auto analyzer = OpenCvDlibFaceAnalyzer::create(background);
    ASSERT_TRUE(analyzer) << analyzer.error().message;
    // Neither analyzer is given a YuNet model, so both detect with HOG and a difference in the
    // faces points to how the landmark model was read.
    auto reference = sharedAnalyzer(false);
    ASSERT_TRUE(reference);
    const Image photo = *Image::load(allPhotos(*test::sharedFacesDir()).front());
    auto faces = (*analyzer)->analyzeFaces(photo);
    auto expected = reference->analyzeFaces(photo);
    ASSERT_TRUE(faces && expected);
    ASSERT_EQ(faces->size(), 1u);
    ASSERT_EQ(expected->size(), 1u);
    const FaceObservation& face = faces->front();
    ASSERT_TRUE(face.landmarks && face.yaw && face.pitch);
    const FaceLandmarks2D& got = *face.landmarks;
    const FaceLandmarks2D& want = *expected->front().landmarks;
    for (auto region : {&FaceLandmarks2D::faceContour, &FaceLandmarks2D::leftEye, &FaceLandmarks2D::outerLips}) {
        const auto a = (got.*region)()->normalizedPoints();
        const auto b = (want.*region)()->normalizedPoints();
        // Equal counts must be certain before the loop indexes both lists by the first one's size.
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_NEAR(a[i].x, b[i].x, 1e-9);
            EXPECT_NEAR(a[i].y, b[i].y, 1e-9);
        }
    }
    EXPECT_FLOAT_EQ(*face.yaw, *expected->front().yaw);
    EXPECT_FLOAT_EQ(*face.pitch, *expected->front().pitch);
}

TEST(OpenCvDlibFaceAnalyzerCreateTest, DefaultOptionsPickYuNetFromTheModelFolders) {
    test::TempDir dir;
    const platform::FakeAppPaths paths(dir.path());
    // Asked before the model file exists, so the path found afterwards must come from the file
    // created below.
    EXPECT_FALSE(OpenCvDlibFaceAnalyzer::defaultOptions(paths).yuNetModel);
    std::filesystem::create_directories(dir / "models");
    // A single character is enough, since no analyzer is created from these options: the file only
    // has to be present.
    std::ofstream(dir / "models" / OpenCvDlibFaceAnalyzer::kYuNetModelName) << "x";
    const auto options = OpenCvDlibFaceAnalyzer::defaultOptions(paths);
    EXPECT_EQ(options.yuNetModel, dir / "models" / OpenCvDlibFaceAnalyzer::kYuNetModelName);
    EXPECT_EQ(options.landmarkModel, OpenCvDlibFaceAnalyzer::kDebianLandmarkModel);
    EXPECT_EQ(options.landmarkCache, paths.applicationSupportDirectory() / OpenCvDlibFaceAnalyzer::kLandmarkCacheName);
}

// Frames are analysed in detached tasks while the screen is locked: whatever
// OpenCV or dlib throws, at any allocation on the way, must come back as an
// error for that image and leave the analyzer working.
TEST(OpenCvDlibFaceAnalyzerFailureTest, LibraryFailuresBecomeErrorsForThatImage) {
    TAVI_REQUIRE_SHARED_FACES(faces);
    const auto analyzer = sharedAnalyzer(false);
    ASSERT_TRUE(analyzer);
    const Image image = *Image::load(allPhotos(faces).front());
    std::size_t errors = 0;
    const std::size_t injected = test::sweepAllocationFailures(
        [&] {
            // Declared inside the callback so that each run starts from a fresh value and cannot
            // count an error left by the previous one.
            std::expected<std::vector<FaceObservation>, VisionError> found;
            EXPECT_NO_THROW(found = analyzer->analyzeFaces(image));
            if (!found) ++errors;
        },
        test::FailingMatAllocator::Failure::badAlloc, 5, 120);
    // These two counts show that failures were really injected and that some reached the caller as
    // errors. Without them a sweep that hit nothing would pass.
    EXPECT_GT(injected, 5u);
    EXPECT_GT(errors, 0u);
    // The same analyzer is used again after the failures, which shows that none of them left it in
    // a broken state.
    auto found = analyzer->analyzeFaces(image);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->size(), 1u);
}

}  // namespace
}  // namespace tavi::platform
