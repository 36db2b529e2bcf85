#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "Tavi/kit/CameraPreviewView.hpp"
#include "tests/kit/KitTestSupport.hpp"
#include "tests/kit/ScreenshotSupport.hpp"

namespace tavi {
namespace {

// A 640 x 360 frame: left half red, right half blue, a white square in the
// top-left quarter.
CameraFrame testFrame(std::uint64_t id) {
    cv::Mat rgba(360, 640, CV_8UC4, cv::Scalar(255, 0, 0, 255));
    rgba(cv::Rect(320, 0, 320, 360)).setTo(cv::Scalar(0, 0, 255, 255));
    rgba(cv::Rect(40, 40, 80, 80)).setTo(cv::Scalar(255, 255, 255, 255));
    auto image = platform::Image::fromRGBA(rgba);
    return CameraFrame{id, *image, *image, Size{640, 360}};
}

DetectedFace faceAt(double x, double y, double w, double h) {
    DetectedFace face;
    face.normalizedBoundingBox = Rect{x, y, w, h};
    return face;
}

TEST(CameraPreviewViewTest, AspectFillCoversAndCentres) {
    EXPECT_EQ(CameraPreviewView::aspectFillRect(QSizeF(640, 360), QSizeF(400, 400)),
              QRectF(-155.5555555555556, 0, 711.1111111111111, 400));
    EXPECT_EQ(CameraPreviewView::aspectFillRect(QSizeF(640, 360), QSizeF(640, 360)), QRectF(0, 0, 640, 360));
    const QRectF tall = CameraPreviewView::aspectFillRect(QSizeF(360, 640), QSizeF(640, 360));
    EXPECT_DOUBLE_EQ(tall.width(), 640);
    EXPECT_DOUBLE_EQ(tall.top(), -(tall.height() - 360) / 2);
}

TEST(CameraPreviewViewTest, FollowsFramesMirroredWithFaceBoxesInOrder) {
    test::kitApplication();
    CameraPreviewView::Frames frames;
    CameraPreviewView view(frames);
    view.resize(320, 180);
    EXPECT_EQ(view.shownFrameId(), 0u);
    QImage black = test::grabWidget(view);
    EXPECT_EQ(black.pixelColor(160, 90), QColor(Qt::black));

    frames.set(testFrame(1));
    EXPECT_EQ(view.shownFrameId(), 1u);
    // Three faces, then one: exactly one box stays.
    view.updateFaceBoxes({faceAt(0.1, 0.1, 0.2, 0.2), faceAt(0.5, 0.5, 0.1, 0.1), faceAt(0.7, 0.2, 0.1, 0.3)});
    EXPECT_EQ(view.faceRects().size(), 3u);
    view.updateFaceBoxes({faceAt(0.0625, 1.0 - 120.0 / 360.0, 0.125, 80.0 / 360.0)});
    ASSERT_EQ(view.faceRects().size(), 1u);
    // The white square (top-left of the picture) is at the top right once mirrored.
    const QRectF box = view.faceRects()[0];
    EXPECT_NEAR(box.left(), 320 - 0.1875 * 320, 0.01);
    EXPECT_NEAR(box.top(), 20, 0.01);
    EXPECT_NEAR(box.width(), 40, 0.01);
    const QImage image = test::grabWidget(view);
    image.save(QString::fromStdString(test::screenshotDir()) + "/camera-preview.png");
    EXPECT_TRUE(test::near(image.pixelColor(60, 90), QColor(0, 0, 255), 6));  // right half, mirrored to the left
    EXPECT_TRUE(test::near(image.pixelColor(260, 90), QColor(255, 0, 0), 6));
    EXPECT_TRUE(test::near(image.pixelColor(280, 40), Qt::white, 6));  // inside the square
    EXPECT_TRUE(test::near(image.pixelColor(static_cast<int>(box.left()), 40), QColor(0x34, 0xC7, 0x59), 40));
    view.updateFaceBoxes({});
    EXPECT_TRUE(view.faceRects().empty());

    // Resizing keeps the picture filling the view, centred and mirrored.
    view.resize(180, 180);
    const QImage square = test::grabWidget(view);
    EXPECT_TRUE(test::near(square.pixelColor(60, 90), QColor(0, 0, 255), 6));
    EXPECT_TRUE(test::near(square.pixelColor(120, 90), QColor(255, 0, 0), 6));
    frames.set(std::nullopt);
    EXPECT_EQ(view.shownFrameId(), 0u);
}

}  // namespace
}  // namespace tavi
