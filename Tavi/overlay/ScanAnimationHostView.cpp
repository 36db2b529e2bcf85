#include "Tavi/overlay/ScanAnimationHostView.hpp"
#include "Tavi/kit/TaviQtConversions.hpp"
#include "Tavi/platform/paths/ProgramFiles.hpp"

#include <QPainter>
#include <cstdlib>

namespace tavi {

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
    // Looked up once: where the program stands does not change while it runs.
    static const std::filesystem::path own = [] {
        const auto folder =
            platform::programFile(TAVI_MEDIA_BUILD_DIR, std::filesystem::path("share") / "tavi" / "media");
        return folder ? folder->path : std::filesystem::path();
    }();
    return own;
}

namespace {

Duration framePeriod(double fps, int index) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(index / fps));
}

}  // namespace

// One clip's playing. The reader is made and used on the decoder only, one
// job at a time (the next frame is asked for once the last one is shown);
// posted work holds the playing weakly, so it ends with the view or the next
// stopPlayback().
struct ScanAnimationHostView::Playback {
    ScanAnimationHostView* view;  // main executor only; none once it has ended
    platform::ClipPlayer* clips;
    std::filesystem::path file;
    MonoTime start;
    int shown = 0;
    TimerHandle next;
    std::unique_ptr<platform::ClipReader> reader;  // decoder only
    double framesPerSecond = 30;                   // written with the first frame
};

ScanAnimationHostView::ScanAnimationHostView(Executor& executor, platform::ClipPlayer& clips, TaskPool* decoder,
                                             std::filesystem::path mediaDirectory, QWidget* parent)
    : QWidget(parent), executor_(executor), clips_(clips), decoder_(decoder), directory_(std::move(mediaDirectory)) {
    setAttribute(Qt::WA_TranslucentBackground);
    // A missing or unreadable still leaves the still empty; everything else
    // works. No folder: nothing is read, least of all beside the working directory.
    if (!directory_.empty())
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
    stopPlayback();
    if (directory_.empty()) {
        fallBackToStill();  // as for a missing clip
        return;
    }
    playback_ = std::make_shared<Playback>(
        Playback{this, &clips_, directory_ / std::string(scanMediaFileName(media)), executor_.now(), 0, {}, {}, 30});
    std::weak_ptr<Playback> weak = playback_;
    fallbackReveal_ = executor_.postAfter(fallbackRevealDelay, [weak] {
        if (auto p = weak.lock(); p && p->view) p->view->reveal();
    });
    // The arrival of the first decoded frame is the readiness.
    decodeNext(playback_);
}

void ScanAnimationHostView::decodeNext(const std::shared_ptr<Playback>& playback) {
    Executor& main = executor_;
    auto job = [playback, &main] {
        std::optional<platform::ClipError> error;
        std::optional<platform::Image> image;
        if (!playback->reader && playback->shown == 0) {
            auto opened = playback->clips->open(playback->file);
            if (opened) {
                playback->reader = std::move(*opened);
                const double fps = playback->reader->framesPerSecond();
                if (fps > 0) playback->framesPerSecond = fps;
            } else {
                error = opened.error();
            }
        }
        if (playback->reader) {
            image = playback->reader->nextFrame();
            if (!image || image->isEmpty()) playback->reader.reset();  // the end: release the decoder at once
        }
        std::weak_ptr<Playback> weak = playback;
        main.post([weak, error = std::move(error), image = std::move(image)]() mutable {
            if (auto p = weak.lock(); p && p->view) p->view->deliver(p, std::move(error), std::move(image));
        });
    };
    if (decoder_) {
        decoder_->submit(std::move(job));
    } else {
        executor_.post(std::move(job));
    }
}

void ScanAnimationHostView::deliver(const std::shared_ptr<Playback>& playback, std::optional<platform::ClipError> error,
                                    std::optional<platform::Image> image) {
    if (playback != playback_) return;
    if (error || !image || image->isEmpty()) {
        if (playback->shown == 0) {
            // Without this clip (missing, unreadable or without a single
            // frame), whatever played before (the other outcome's clip) must
            // not stand in for it: show the still picture.
            fallBackToStill();
        } else {
            playback_.reset();  // the end: hold the last frame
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
    std::weak_ptr<Playback> weak = playback;
    playback->next =
        executor_.postAt(playback->start + framePeriod(playback->framesPerSecond, playback->shown), [weak] {
            if (auto p = weak.lock(); p && p->view) p->view->decodeNext(p);
        });
}

void ScanAnimationHostView::stopPlayback() {
    fallbackReveal_.cancel();
    if (playback_) {
        playback_->next.cancel();
        playback_->view = nullptr;  // a frame still being decoded finds no view
    }
    playback_.reset();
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
