#pragma once

#include <QImage>
#include <QRectF>
#include <QWidget>
#include <optional>
#include <vector>

#include "Tavi/base/Property.hpp"
#include "Tavi/recognition/CameraFrame.hpp"
#include "Tavi/recognition/FaceDetection.hpp"

namespace tavi {

// The live picture of a camera as a mirror image, filling the view (cropped,
// never letterboxed) and centred, with a green rectangle around each face.
// It follows the camera manager's published frames (its `currentFrame`),
// drawing each frame's analysis image; it never starts or stops the camera.
// Without a frame it shows black.
class CameraPreviewView : public QWidget {
public:
    using Frames = AlwaysNotifyProperty<std::optional<CameraFrame>>;
    explicit CameraPreviewView(Frames& frames, QWidget* parent = nullptr);

    // Replaces every face rectangle with those of `faces` (their vision-form
    // normalised boxes, origin bottom-left), in face order.
    void updateFaceBoxes(const std::vector<DetectedFace>& faces);
    // The rectangles as drawn now, in view coordinates, in face order.
    std::vector<QRectF> faceRects() const;
    std::uint64_t shownFrameId() const { return frameId_; }

    // The unmirrored rectangle an image of `image` size fills in a view of
    // `view` size: scaled to cover it, centred.
    static QRectF aspectFillRect(QSizeF image, QSizeF view);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void take(const std::optional<CameraFrame>& frame);
    QRectF viewRect(const Rect& normalizedBottomLeft) const;

    QImage picture_;
    std::uint64_t frameId_ = 0;
    std::vector<Rect> boxes_;
    Subscription observation_;
};

}  // namespace tavi
