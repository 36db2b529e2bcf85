/*
 * Keeps the latest picture and the normalised face boxes, and combines them only when painting.
 * Frames arrive through the observation into `take`, boxes separately through `updateFaceBoxes`,
 * and each requests a repaint. Picture and boxes both go through `aspectFillRect`, which keeps
 * them aligned at whatever size the view has.
 */
#include "Tavi/kit/CameraPreviewView.hpp"
#include "Tavi/kit/TaviQtConversions.hpp"

#include <QPainter>

namespace tavi {

CameraPreviewView::CameraPreviewView(Frames& frames, QWidget* parent) : QWidget(parent) {
    // Qt no longer clears the background, so `paintEvent` has to cover the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    observation_ = frames.observe([this](const std::optional<CameraFrame>& frame) { take(frame); });
    take(frames.get());
}

void CameraPreviewView::take(const std::optional<CameraFrame>& frame) {
    // A missing frame clears the picture and id but leaves the boxes, which change only through
    // `updateFaceBoxes`.
    if (!frame) {
        picture_ = QImage();
        frameId_ = 0;
    } else {
        picture_ = toQImage(frame->image);
        frameId_ = frame->id;
    }
    update();
}

void CameraPreviewView::updateFaceBoxes(const std::vector<DetectedFace>& faces) {
    boxes_.clear();
    for (const auto& face : faces) boxes_.push_back(face.normalizedBoundingBox);
    update();
}

QRectF CameraPreviewView::aspectFillRect(QSizeF image, QSizeF view) {
    if (image.isEmpty() || view.isEmpty()) return QRectF(QPointF(0, 0), view);
    // The larger ratio covers the view and the excess is cropped. A 640x480 image in a 300x300
    // view gives max(0.469, 0.625), so 400x300 placed at x = -50, y = 0.
    const double scale = std::max(view.width() / image.width(), view.height() / image.height());
    const QSizeF scaled = image * scale;
    return QRectF(QPointF((view.width() - scaled.width()) / 2, (view.height() - scaled.height()) / 2), scaled);
}

// The vision box is normalised with its origin at the bottom left: flip it to
// the picture's top-left form, place it on the filled picture, then mirror it
// with the picture.
QRectF CameraPreviewView::viewRect(const Rect& box) const {
    // Without a picture the boxes are laid over the whole view.
    const QRectF filled = aspectFillRect(picture_.isNull() ? QSizeF(size()) : QSizeF(picture_.size()), QSizeF(size()));
    const double top = 1.0 - box.y - box.height;
    const QRectF unmirrored(filled.left() + box.x * filled.width(), filled.top() + top * filled.height(),
                            box.width * filled.width(), box.height * filled.height());
    // The old right edge becomes the new left. In that 300-wide view, a box with x and width 0.25
    // spans 50 to 150 unmirrored and 150 to 250 mirrored.
    return QRectF(width() - unmirrored.right(), unmirrored.top(), unmirrored.width(), unmirrored.height());
}

std::vector<QRectF> CameraPreviewView::faceRects() const {
    std::vector<QRectF> out;
    for (const auto& box : boxes_) out.push_back(viewRect(box));
    return out;
}

void CameraPreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!picture_.isNull()) {
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Together with the scale this maps x to width - x. The restore below matters: `faceRects`
        // are already mirrored and would otherwise be flipped back.
        painter.translate(width(), 0);
        painter.scale(-1, 1);  // a mirror image, about the view's centre
        painter.drawImage(aspectFillRect(QSizeF(picture_.size()), QSizeF(size())), picture_);
        painter.restore();
    }
    QPen pen(QColor(0x34, 0xC7, 0x59), 2);  // the system green
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    for (const QRectF& r : faceRects()) painter.drawRect(r);
}

}  // namespace tavi
