#include "Tavi/onboarding/LoopingVideoView.hpp"

#include <QPainter>

#include "Tavi/kit/TaviQtConversions.hpp"

namespace tavi {

// The clip being played: the decoder until the first pass is over, the frames
// decoded so far, and when the current pass began. Posted work holds it
// weakly, so it ends with the view or the next teardown.
struct LoopingVideoView::Clip {
    LoopingVideoView* view;
    std::unique_ptr<platform::ClipReader> reader;
    std::vector<QImage> frames;
    double fps = 30;
    MonoTime passStart;
};

LoopingVideoView::LoopingVideoView(Executor& mainExecutor, platform::ClipPlayer* clips,
                                   std::filesystem::path mediaDirectory, QWidget* parent)
    : QWidget(parent), executor_(mainExecutor), clips_(clips), directory_(std::move(mediaDirectory)) {
    setAttribute(Qt::WA_TranslucentBackground);
}

LoopingVideoView::~LoopingVideoView() {
    nextFrame_.cancel();
    pendingRestart_.cancel();
}

void LoopingVideoView::load(const std::string& resourceName, double pauseBetweenLoops) {
    pauseBetweenLoops_ = pauseBetweenLoops;
    if (currentResourceName_ == resourceName) return;
    currentResourceName_ = resourceName;
    teardown();
    // No folder (the program's own path unknown): no clip, rather than one beside the working directory.
    if (!clips_ || directory_.empty()) return;
    auto opened = clips_->open(directory_ / (resourceName + ".mp4"));
    if (!opened) return;
    clip_ = std::make_shared<Clip>();
    clip_->view = this;
    clip_->reader = std::move(*opened);
    const double fps = clip_->reader->framesPerSecond();
    clip_->fps = fps > 0 ? fps : 30;
    clip_->passStart = executor_.now();
    showFrame(clip_, 0);
}

void LoopingVideoView::teardown() {
    pendingRestart_.cancel();
    pendingRestart_ = {};
    nextFrame_.cancel();
    nextFrame_ = {};
    clip_.reset();
    if (!frame_.isNull()) update();
    frame_ = QImage();
    frameIndex_ = -1;
}

void LoopingVideoView::showFrame(std::shared_ptr<Clip> clip, int index) {
    if (clip != clip_) return;
    if (index >= static_cast<int>(clip->frames.size())) {
        std::optional<platform::Image> image = clip->reader ? clip->reader->nextFrame() : std::nullopt;
        if (image && !image->isEmpty()) {
            clip->frames.push_back(toQImage(*image));
        } else {
            clip->reader.reset();  // every frame is kept now
        }
    }
    if (index >= static_cast<int>(clip->frames.size())) {
        if (clip->frames.empty()) {
            teardown();  // not a single frame: nothing to play
            return;
        }
        reachedEnd(clip);
        return;
    }
    frame_ = clip->frames[static_cast<std::size_t>(index)];
    frameIndex_ = index;
    update();
    std::weak_ptr<Clip> weak = clip;
    const auto due =
        clip->passStart + std::chrono::duration_cast<Duration>(std::chrono::duration<double>((index + 1) / clip->fps));
    nextFrame_ = executor_.postAt(due, [weak, index] {
        if (auto c = weak.lock()) c->view->showFrame(c, index + 1);
    });
}

void LoopingVideoView::reachedEnd(const std::shared_ptr<Clip>&) {
    // The last frame stays on screen through the rest.
    nextFrame_ = {};
    scheduleRestart();
}

void LoopingVideoView::scheduleRestart() {
    pendingRestart_.cancel();
    std::weak_ptr<Clip> weak = clip_;
    pendingRestart_ = executor_.postAfter(
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(pauseBetweenLoops_)), [weak] {
            if (auto c = weak.lock()) c->view->restart();
        });
}

void LoopingVideoView::restart() {
    if (!clip_) return;
    clip_->passStart = executor_.now();
    showFrame(clip_, 0);
}

LoopingVideoView::State LoopingVideoView::state() const {
    if (!clip_ || frame_.isNull()) return State::empty;
    return nextFrame_.isPending() ? State::playing : State::resting;
}

void LoopingVideoView::paintEvent(QPaintEvent*) {
    if (frame_.isNull() || rect().isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF fitted = QSizeF(frame_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    p.drawImage(target, frame_);
}

}  // namespace tavi
