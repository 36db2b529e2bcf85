/*
 * Ties the Face Lab's lifetime to Qt's show and hide events. A show spawns `load`, which yields
 * once and then calls `build`; a hide or the destructor cancels that task and calls `drop`, which
 * returns the stack to the loading widget. A null or set `controller_` tells the two states apart.
 */
#include "Tavi/facelab/LazyFaceLabPage.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "Tavi/facelab/FaceLabStyle.hpp"
#include "Tavi/facelab/FaceLabText.hpp"
#include "Tavi/facelab/FaceLabView.hpp"

namespace tavi {

LazyFaceLabPage::LazyFaceLabPage(FaceLabController::Factory makeController, Executor& mainExecutor, QWidget* parent)
    : QWidget(parent), makeController_(std::move(makeController)), mainExecutor_(mainExecutor) {
    stack_ = new QStackedLayout(this);
    loading_ = new QWidget;
    loading_->setMinimumHeight(340);
    auto* layout = new QVBoxLayout(loading_);
    layout->addStretch(1);
    auto* spinner = new QProgressBar;
    spinner->setRange(0, 0);  // busy, no amount
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    layout->addWidget(faceLabStyle::label(faceLabStyle::text(faceLabText::loading), faceLabStyle::Text::body), 0,
                      Qt::AlignHCenter);
    layout->addStretch(1);
    stack_->addWidget(loading_);
}

LazyFaceLabPage::~LazyFaceLabPage() {
    loadTask_.cancel();
    drop();
}

void LazyFaceLabPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A repeated show must not start a second build. If the factory returned null, the task is
    // done and `controller_` is still null, so the next show tries again.
    if (controller_ || (loadTask_ && !loadTask_.isDone())) return;
    loadTask_ = spawn(mainExecutor_, load(alive_, this, generation_));
}

void LazyFaceLabPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A load started at generation 3 finds 4 here after a hide and returns, even if the page has
    // been shown again by then.
    ++generation_;
    loadTask_.cancel();
    drop();
}

Task<void> LazyFaceLabPage::load(std::weak_ptr<bool> alive, LazyFaceLabPage* page, std::uint64_t generation) {
    // Let the loading indicator be drawn before the slow build.
    co_await yield();
    // `alive` must be tested first: once it has expired `page` dangles, and the short-circuit
    // keeps it from being dereferenced.
    if (alive.expired() || isCancelled() || page->generation_ != generation || page->controller_) co_return;
    page->build();
}

void LazyFaceLabPage::build() {
    controller_ = makeController_();
    if (!controller_) return;
    view_ = new FaceLabView(controller_);
    stack_->addWidget(view_);
    stack_->setCurrentWidget(view_);
}

// Does nothing harmful when nothing was built, so hiding and then destroying may both call it. The
// view goes first because it draws from the controller.
void LazyFaceLabPage::drop() {
    if (view_) {
        stack_->removeWidget(view_);
        delete view_;
        view_ = nullptr;
    }
    stack_->setCurrentWidget(loading_);
    if (controller_) {
        // Stopped explicitly, since another holder of the shared pointer could outlive this reset.
        controller_->stop();
        controller_.reset();
    }
}

QWidget* makeFaceLabPage(FaceLabController::Factory makeController, Executor& mainExecutor) {
    return new LazyFaceLabPage(std::move(makeController), mainExecutor);
}

}  // namespace tavi
