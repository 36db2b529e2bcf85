/*
 * Checks how a rectangle around a face is judged to be a phone or similar device held up to the
 * camera. The table test drives bestBezelCandidate with plain pixel rectangles, so the size and
 * overlap rules are fixed without images. The later tests go through detectDeviceBezel, which asks
 * a rectangle detector, converts its normalised boxes to pixels and reports the chosen rectangle
 * with the covered share of the face. They use a scripted detector, then OpenCV on drawn scenes,
 * then one that throws, so both the arithmetic and the failure paths are covered.
 */
#include "Tavi/liveness/DeviceBezelDetector.hpp"
#include "Tavi/platform/vision/linux/OpenCvRectangleDetector.hpp"
#include "Tavi/platform/vision/fake/FakeRectangleDetector.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <new>

#include "tests/support/TestSupport.hpp"

namespace tavi {
namespace {

using platform::RectangleObservation;

TEST(BestBezelCandidate, KeepsOnlyDeviceSizedRectanglesAroundTheFace) {
    const Rect face{100, 100, 100, 100};
    struct Case {
        const char* what;
        Rect face;
        std::vector<Rect> candidates;
        DeviceBezelObservation expected;
    };
    // The overlap is measured against the face, not the candidate: a rectangle starting at x = 150
    // covers 50 x 100 of the face's 10000 pixels, hence 0.5. A rejected or missing candidate gives
    // a fraction of 0.0, but a face without width gives no fraction, because there is no area to
    // divide by.
    const Case cases[] = {
        {"phone around the face", face, {{80, 60, 160, 240}}, {Rect{80, 60, 160, 240}, 1.0}},
        {"exactly five times the face", face, {{50, 50, 200, 250}}, {Rect{50, 50, 200, 250}, 1.0}},
        {"just over five times", face, {{50, 50, 200, 250.5}}, {std::nullopt, 0.0}},
        {"exactly the face's area", face, {{90, 100, 125, 80}}, {std::nullopt, 0.0}},
        {"face exactly 0.4 of the width", face, {{0, 90, 250, 120}}, {Rect{0, 90, 250, 120}, 1.0}},
        {"face under 0.4 of the width", face, {{0, 90, 251, 120}}, {std::nullopt, 0.0}},
        {"face exactly 0.85 of the width", {0, 0, 85, 85}, {{0, 0, 100, 100}}, {Rect{0, 0, 100, 100}, 1.0}},
        {"face over 0.85 of the width", {0, 0, 86, 86}, {{0, 0, 100, 100}}, {std::nullopt, 0.0}},
        {"right size beside the face", face, {{300, 60, 160, 240}}, {std::nullopt, 0.0}},
        {"only touching the face", face, {{200, 60, 160, 240}}, {std::nullopt, 0.0}},
        {"half the face covered", face, {{150, 60, 160, 240}}, {Rect{150, 60, 160, 240}, 0.5}},
        {"equal overlaps: the first stays",
         face,
         {{80, 60, 160, 240}, {70, 50, 170, 250}},
         {Rect{80, 60, 160, 240}, 1.0}},
        {"a larger overlap later wins", face, {{150, 60, 160, 240}, {80, 60, 160, 240}}, {Rect{80, 60, 160, 240}, 1.0}},
        {"negative extents are standardised", face, {{240, 300, -160, -240}}, {Rect{80, 60, 160, 240}, 1.0}},
        {"no candidates", face, {}, {std::nullopt, 0.0}},
        {"face without width", {100, 100, 0, 100}, {{80, 60, 160, 240}}, {std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        const DeviceBezelObservation result = bestBezelCandidate(c.candidates, c.face);
        EXPECT_EQ(result.rectangle, c.expected.rectangle) << c.what;
        // This has to stop the test on a mismatch, since the comparison below dereferences the
        // result after looking at the expected value alone.
        ASSERT_EQ(result.faceOverlapFraction.has_value(), c.expected.faceOverlapFraction.has_value()) << c.what;
        if (c.expected.faceOverlapFraction) {
            EXPECT_DOUBLE_EQ(*result.faceOverlapFraction, *c.expected.faceOverlapFraction) << c.what;
        }
    }
}

// Covers both directions of the exchange with the detector: the boxes that come back and the
// request that goes out.
TEST(DetectDeviceBezel, ConvertsTheDetectorsBoxesAndAsksForDeviceShapes) {
    const platform::Image frame = *platform::Image::filled(640, 480, 128, 128, 128);
    platform::FakeRectangleDetector detector;
    // (0.25, 0.5, 0.5, 0.25) normalised, bottom-left origin, is (160, 120, 320, 120) in pixels.
    detector.respond(std::vector<RectangleObservation>{{{0.25, 0.5, 0.5, 0.25}, 0.9f}});
    // The face only just qualifies: 130 of 320 pixels is 0.406 of the width, against a lower limit
    // of 0.4. The box is 38400 / 13000, about 2.95 times the face's area, and contains it
    // completely, so the fraction below is 1.
    const DeviceBezelObservation found = detectDeviceBezel(detector, frame, {200, 130, 130, 100});
    ASSERT_TRUE(found.rectangle);
    EXPECT_NEAR(found.rectangle->x, 160, 1e-9);
    EXPECT_NEAR(found.rectangle->y, 120, 1e-9);
    EXPECT_NEAR(found.rectangle->width, 320, 1e-9);
    EXPECT_NEAR(found.rectangle->height, 120, 1e-9);
    EXPECT_DOUBLE_EQ(found.faceOverlapFraction.value(), 1.0);

    // Read before the further calls below, so exactly one request is expected here. These values
    // decide what the detector may return at all; changing one alters which rectangles ever reach
    // the size rules.
    const auto requests = detector.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_FLOAT_EQ(request.minimumConfidence, 0.6f);
    EXPECT_FLOAT_EQ(request.minimumSize, 0.15f);
    EXPECT_EQ(request.maximumObservations, 3);
    EXPECT_FLOAT_EQ(request.minimumAspectRatio, 0.35f);
    EXPECT_FLOAT_EQ(request.maximumAspectRatio, 1.0f);
    EXPECT_FLOAT_EQ(request.quadratureTolerance, 30.0f);

    // A face without area gives nothing, whatever the detector finds.
    EXPECT_EQ(detectDeviceBezel(detector, frame, {200, 130, 0, 100}), DeviceBezelObservation{});
    // Nothing found, or a failed search: neither a rectangle nor a fraction.
    detector.respond(std::vector<RectangleObservation>{});
    // This differs from bestBezelCandidate, which answers an empty list with a fraction of 0.0.
    // Here an empty search and a failed one look the same to the caller.
    EXPECT_EQ(detectDeviceBezel(detector, frame, {200, 130, 130, 100}), DeviceBezelObservation{});
    detector.respond(std::unexpected(std::string("detector failed")));
    EXPECT_EQ(detectDeviceBezel(detector, frame, {200, 130, 130, 100}), DeviceBezelObservation{});
}

// A 640 x 480 camera frame: a mid-grey wall with a soft gradient, and, when
// asked, a phone held up to the camera that shows the photo on its screen.
struct DrawnScene {
    platform::Image frame;
    // Set even when no phone is drawn, so it describes something visible only in scenes made with
    // withPhone.
    Rect device;  // the phone's outline
    Rect face;    // the face inside the photo
};

// Works on fixed coordinates, so the face and phone rectangles are known exactly and no face
// detector is needed. The photo is resized to a square, which assumes a square input.
DrawnScene drawScene(const cv::Mat& photo, bool withPhone) {
    cv::Mat frame(480, 640, CV_8UC3);
    // The integer division raises the grey by one level every 12 rows, 39 levels in all from top
    // to bottom. The steps are too faint to form a strong edge of their own.
    for (int y = 0; y < frame.rows; ++y) frame.row(y).setTo(cv::Scalar(150 + y / 12, 145 + y / 12, 140 + y / 12));
    const cv::Rect screen(230, 110, 180, 230);
    const cv::Rect body(screen.x - 10, screen.y - 20, screen.width + 20, screen.height + 40);
    // Centres the square photo on the taller screen: 110 + (230 - 180) / 2 = 135, leaving lit
    // bands of 25 rows above and below it.
    const int photoTop = screen.y + (screen.height - screen.width) / 2;
    if (withPhone) {
        // Dark body with rounded corners around a screen that shows the photo.
        const int r = 18;
        const cv::Scalar dark(25, 25, 28);
        // The two bars form a cross that leaves the four 18 x 18 corners open; the circles below
        // fill them with quarter rounds. The bottom-right corner of a cv::Rect lies just outside
        // it, hence the extra - 1 in the circle centres.
        cv::rectangle(frame, cv::Rect(body.x + r, body.y, body.width - 2 * r, body.height), dark, cv::FILLED);
        cv::rectangle(frame, cv::Rect(body.x, body.y + r, body.width, body.height - 2 * r), dark, cv::FILLED);
        for (const cv::Point c :
             {cv::Point(body.x + r, body.y + r), cv::Point(body.br().x - r - 1, body.y + r),
              cv::Point(body.x + r, body.br().y - r - 1), cv::Point(body.br().x - r - 1, body.br().y - r - 1)}) {
            cv::circle(frame, c, r, dark, cv::FILLED, cv::LINE_AA);
        }
        // A lit screen that shows the photo across its width.
        frame(screen).setTo(cv::Scalar(235, 235, 235));
        cv::Mat shown;
        cv::resize(photo, shown, cv::Size(screen.width, screen.width), 0, 0, cv::INTER_LINEAR);
        shown.copyTo(frame(cv::Rect(screen.x, photoTop, screen.width, screen.width)));
    } else {
        // The same photo seen as a real face would be: filling the view.
        cv::Mat shown;
        cv::resize(photo, shown, cv::Size(640, 640), 0, 0, cv::INTER_LINEAR);
        // Cuts the middle 480 rows out of the 640 x 640 photo. The face's y below is shifted up by
        // the same 80 rows; the two must change together.
        shown(cv::Rect(0, 80, 640, 480)).copyTo(frame);
    }
    // The face fills the middle of the 150 x 150 photos: about (30, 35, 90, 95) of them.
    Rect face;
    if (withPhone) {
        const double s = screen.width / 150.0;
        // With s = 1.2 the face is (266, 177, 108, 114). Photo, screen and body are about 2.6, 3.4
        // and 4.4 times its area, so any of the three outlines passes the size rules.
        face = {screen.x + 30 * s, photoTop + 35 * s, 90 * s, 95 * s};
    } else {
        const double s = 640.0 / 150.0;
        face = {30 * s, 35 * s - 80, 90 * s, 95 * s};
    }
    return {*platform::Image::fromMat(frame),
            Rect{double(body.x), double(body.y), double(body.width), double(body.height)}, face};
}

std::vector<std::filesystem::path> photos(const std::filesystem::path& faces) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(faces)) {
        if (entry.path().extension() == ".jpg") files.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting makes runs visit the photos in the same
    // sequence.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(DetectDeviceBezel, FindsAPhoneAroundAPhotographedFaceWithOpenCv) {
    TAVI_REQUIRE_SHARED_FACES(faces);
    const auto files = photos(faces);
    // Without this an empty folder would pass, as the loop would check nothing.
    ASSERT_FALSE(files.empty());
    const platform::OpenCvRectangleDetector detector;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto photo = platform::Image::load(file);
        ASSERT_TRUE(photo) << photo.error();

        const DrawnScene phone = drawScene(photo->bgr(), true);
        const DeviceBezelObservation held = detectDeviceBezel(detector, phone.frame, phone.face);
        ASSERT_TRUE(held.rectangle) << "no device rectangle found around the face";
        // An edge of the phone (its screen or what the screen shows), around the face.
        const auto inside = held.rectangle->intersection(phone.device.insetBy(-3, -3));
        // The outline is widened by 3 pixels on each side to allow for edge blur. If the overlap
        // has the same area as the found rectangle, no part of that rectangle lies outside the
        // widened outline.
        ASSERT_TRUE(inside);
        EXPECT_NEAR(inside->area(), held.rectangle->area(), 1e-6) << "the rectangle reaches outside the phone";
        EXPECT_GT(held.faceOverlapFraction.value(), 0.95);

        const DrawnScene plain = drawScene(photo->bgr(), false);
        const DeviceBezelObservation real = detectDeviceBezel(detector, plain.frame, plain.face);
        // The counterpart to the phone scene: the same photo without a device must not produce
        // one, even though the photo's own content may contain edges.
        EXPECT_FALSE(real.rectangle) << "a rectangle was taken for a device around an uncovered face";
    }

    // The warm-up's grey image holds no rectangle at all.
    const platform::Image grey = *platform::Image::filled(112, 112, 128, 128, 128);
    EXPECT_EQ(detectDeviceBezel(detector, grey, {0, 0, 56, 56}), DeviceBezelObservation{});
}

// A detector that fails the way a library does: by throwing.
class ThrowingRectangleDetector final : public platform::RectangleDetector {
public:
    std::expected<std::vector<RectangleObservation>, std::string> detectRectangles(
        const platform::Image&, const platform::RectangleDetectionRequest&) const override {
        // An exception bypasses the std::expected error channel, so this exercises a different
        // path from the scripted "detector failed" answer.
        throw std::bad_alloc();
    }
};

TEST(DetectDeviceBezel, ADetectorThatThrowsFindsNothingInThatFrame) {
    const ThrowingRectangleDetector detector;
    // Starts with values that differ from the expected result. If the assignment below never
    // happened, the old rectangle and fraction would remain and the last two checks would fail.
    DeviceBezelObservation found{Rect{1, 2, 3, 4}, 0.5};
    const platform::Image frame = *platform::Image::filled(640, 480, 128, 128, 128);
    EXPECT_NO_THROW(found = detectDeviceBezel(detector, frame, {200, 130, 130, 100}));
    EXPECT_FALSE(found.rectangle);
    EXPECT_FALSE(found.faceOverlapFraction);
}

}  // namespace
}  // namespace tavi
