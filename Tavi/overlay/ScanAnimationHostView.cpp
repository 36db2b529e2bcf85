#include "Tavi/overlay/ScanAnimationHostView.hpp"
#include "Tavi/kit/TaviQtConversions.hpp"

#include <QPainter>
#include <cstdlib>

namespace tavi {

#ifndef TAVI_MEDIA_DIR_DEFAULT
#define TAVI_MEDIA_DIR_DEFAULT ""
#endif

std::string_view scanMediaFileName(ScanMedia media) {
    switch (media) {
        case ScanMedia::idle: return "unlockstatic.png";
        case ScanMedia::success: return "unlockanimation.mp4";
        case ScanMedia::failure: return "unsuccessfulunlockanimation.mp4";
    }
    return "unlockstatic.png";
}

std::filesystem::path scanMediaDirectory() {
    const char* dir = std::getenv("TAVI_MEDIA_DIR");
    if (dir && *dir) return dir;
    return TAVI_MEDIA_DIR_DEFAULT;
}

namespace {

Duration framePeriod(double fps, int index) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(index / fps));
}

}  // namespace

// One clip's playing: its start time and how many frames are shown. Posted
// work holds it weakly, so it ends with the view or the next stopPlayback().
struct ScanAnimationHostView::Playback {
    ScanAnimationHostView* view;
    MonoTime start;
    int shown = 0;
    TimerHandle next;
};

ScanAnimationHostView::ScanAnimationHostView(Executor& executor, platform::ClipPlayer& clips,
                                             std::filesystem::path mediaDirectory, QWidget* parent)
    : QWidget(parent), executor_(executor), clips_(clips), directory_(std::move(mediaDirectory)) {
    setAttribute(Qt::WA_TranslucentBackground);
    // A missing or unreadable still leaves the still empty; everything else works.
    still_.load(QString::fromStdString((directory_ / std::string(scanMediaFileName(ScanMedia::idle))).string()));
}

ScanAnimationHostView::~ScanAnimationHostView() { stopPlayback(); }

void ScanAnimationHostView::showMedia(ScanMedia media) {
    if (currentMedia_ == media) return;
    currentMedia_ = media;
    fallbackReveal_.cancel();
    if (media == ScanMedia::idle) {
        stopPlayback();
        playerVisible_ = false;
        changed();
        return;
    }
    auto opened = clips_.open(directory_ / std::string(scanMediaFileName(media)));
    if (!opened) {
        // Without this clip, whatever played before (the other outcome's clip)
        // must not stand in for it: show the still picture.
        fallBackToStill();
        return;
    }
    stopPlayback();
    reader_ = std::move(*opened);
    playback_ = std::make_shared<Playback>(Playback{this, executor_.now(), 0, {}});
    std::weak_ptr<Playback> weak = playback_;
    fallbackReveal_ = executor_.postAfter(fallbackRevealDelay, [weak] {
        if (auto p = weak.lock()) p->view->reveal();
    });
    // The first frame is decoded on the next turn; its arrival is the readiness.
    playback_->next = executor_.postAt(playback_->start, [weak] {
        if (auto p = weak.lock()) p->view->decodeNext(p);
    });
}

void ScanAnimationHostView::decodeNext(std::shared_ptr<Playback> playback) {
    if (playback != playback_ || !reader_) return;
    auto image = reader_->nextFrame();
    if (!image || image->isEmpty()) {
        if (playback->shown == 0) {
            fallBackToStill();  // a clip without a single frame cannot be played
        } else {
            reader_.reset();  // the end: hold the last frame
            playback_.reset();
        }
        return;
    }
    frame_ = toQImage(*image);
    if (playback->shown == 0) {
        fallbackReveal_.cancel();
        reveal();
    } else {
        changed();
    }
    ++playback->shown;
    const double fps = reader_->framesPerSecond() > 0 ? reader_->framesPerSecond() : 30;
    std::weak_ptr<Playback> weak = playback;
    playback->next = executor_.postAt(playback->start + framePeriod(fps, playback->shown), [weak] {
        if (auto p = weak.lock()) p->view->decodeNext(p);
    });
}

void ScanAnimationHostView::stopPlayback() {
    fallbackReveal_.cancel();
    if (playback_) playback_->next.cancel();
    playback_.reset();
    reader_.reset();
}

void ScanAnimationHostView::reveal() {
    playerVisible_ = true;
    changed();
}

void ScanAnimationHostView::fallBackToStill() {
    stopPlayback();
    playerVisible_ = false;
    frame_ = QImage();
    changed();
}

void ScanAnimationHostView::setPresentation(double scale, double opacity) {
    if (scale == scale_ && opacity == opacity_) return;
    scale_ = scale;
    opacity_ = opacity;
    update();
}

ScanAnimationHostView::Showing ScanAnimationHostView::showing() const {
    if (playerVisible_ && !frame_.isNull()) return Showing::clip;
    // A revealed clip without a frame yet keeps the still underneath visible.
    return still_.isNull() ? Showing::nothing : Showing::still;
}

void ScanAnimationHostView::paintMedia(QPainter& p, const QRectF& rect) const {
    const QImage& image = showing() == Showing::clip ? frame_ : still_;
    if (image.isNull() || rect.isEmpty()) return;
    QSizeF fitted = QSizeF(image.size()).scaled(rect.size(), Qt::KeepAspectRatio);
    fitted *= scale_;
    const QRectF target(rect.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    p.save();
    p.setOpacity(p.opacity() * opacity_);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image);
    p.restore();
}

void ScanAnimationHostView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintMedia(p, QRectF(rect()));
}

void ScanAnimationHostView::changed() {
    update();
    if (onChanged_) onChanged_();
}

}  // namespace tavi
