#include "Tavi/onboarding/OnboardingNotchView.hpp"

#include <QLayout>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "Tavi/kit/TaviTheme.hpp"
#include "Tavi/onboarding/OnboardingController.hpp"
#include "Tavi/onboarding/OnboardingLayout.hpp"
#include "Tavi/onboarding/OnboardingStepViews.hpp"
#include "Tavi/overlay/NotchOverlayView.hpp"

namespace tavi {

namespace {

QSize tableSize(OnboardingStep step, bool pill) {
    const Size size = onboardingContentSize(step, pill);
    return {static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height))};
}

// The step view as it would be drawn now, laid out at its size, hidden or not.
QImage picture(QWidget& view) {
    view.ensurePolished();
    if (QLayout* layout = view.layout()) layout->activate();
    QImage image(view.parentWidget() ? view.parentWidget()->size() : view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The number of gaps the column's spacing is put in: between the items that
// take room.
int visibleGaps(const QLayout& column) {
    int shown = 0;
    for (int i = 0; i < column.count(); ++i) {
        if (QLayoutItem* item = column.itemAt(i); item && !item->isEmpty()) ++shown;
    }
    return std::max(shown - 1, 0);
}

}  // namespace

QImage onboardingBlurred(const QImage& image, double radius) {
    if (radius < 0.5 || image.isNull()) return image;
    // Scaling down by about a third of the radius and back up smoothly
    // spreads each pixel over roughly the radius: cheap enough for every frame.
    const double factor = 1.0 / (1.0 + radius / 3.0);
    const QSize small(std::max(1, static_cast<int>(image.width() * factor)),
                      std::max(1, static_cast<int>(image.height() * factor)));
    const QImage down = image.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return down.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

OnboardingStepView::OnboardingStepView(OnboardingStep step, QWidget* parent) : QWidget(parent), step_(step) {}

void OnboardingStepView::frameIn(QSize size) {
    frame_ = size;
    refit();
}

void OnboardingStepView::refit() {
    // Measured afresh: a layout keeps the heights it measured for a width.
    if (QLayout* column = layout()) column->invalidate();
    fit();
}

void OnboardingStepView::growsWith(QWidget* message) { messages_.emplace_back(message); }

int OnboardingStepView::messagesHeight(const QLayout& column, int width) const {
    int height = 0;
    for (const QPointer<QWidget>& message : messages_) {
        if (!message || message->isHidden()) continue;
        // The column's item that holds the message: the message itself, or
        // the box that pads it.
        for (int i = 0; i < column.count(); ++i) {
            QLayoutItem* item = column.itemAt(i);
            if (!item || (item->widget() != message && !(item->layout() && item->layout()->indexOf(message) >= 0))) {
                continue;
            }
            height += item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
            height += std::max(*spacing_, 0);
            break;
        }
    }
    return height;
}

void OnboardingStepView::fit() {
    if (!frame_) return;
    QSize size = *frame_;
    int height = size.height();
    if (QLayout* column = layout()) {
        if (!margins_) margins_ = column->contentsMargins();
        if (!spacing_) spacing_ = column->spacing();
        const QMargins current = column->contentsMargins();
        // A column without a spacing of its own (the style's) keeps it.
        const int gaps = *spacing_ >= 0 ? visibleGaps(*column) : 0;
        // What the content needs between the paddings and at the column's own
        // spacing, whatever they are now.
        const int total = column->hasHeightForWidth() ? column->totalHeightForWidth(size.width())
                                                      : column->totalSizeHint().height();
        const int content = total - current.top() - current.bottom() + gaps * (*spacing_ - column->spacing());
        // Content taller than the frame keeps its height from the top (our
        // fonts run wider than the frames were made for): the paddings give
        // way, first each down to a floor that keeps the bottom row clear of
        // the panel's rounded corners, then the bottom one entirely, then the
        // gaps between the rows down to a floor, and only then is the bottom
        // cut.
        constexpr int paddingFloor = 16;
        constexpr int spacingFloor = 4;
        QMargins margins = *margins_;
        int overflow = content + margins.top() + margins.bottom() - size.height();
        // A shown message takes what room the step has and adds the rest to
        // the frame: the step around it stays as it is without it.
        const int grown =
            std::clamp(overflow, 0, messagesHeight(*column, size.width() - margins.left() - margins.right()));
        size.setHeight(size.height() + grown);
        overflow -= grown;
        auto giveWay = [&overflow](int now, int least) {
            const int taken = std::clamp(now - least, 0, std::max(overflow, 0));
            overflow -= taken;
            return now - taken;
        };
        margins.setBottom(giveWay(margins.bottom(), std::min(margins.bottom(), paddingFloor)));
        margins.setTop(giveWay(margins.top(), std::min(margins.top(), paddingFloor)));
        margins.setBottom(giveWay(margins.bottom(), 0));
        int spacing = *spacing_;
        if (overflow > 0 && gaps > 0) {
            spacing = std::max(std::min(spacing, spacingFloor), spacing - (overflow + gaps - 1) / gaps);
        }
        // Setting the same values again would ask for another layout pass.
        if (margins != current) column->setContentsMargins(margins);
        if (spacing != column->spacing()) column->setSpacing(spacing);
        height = std::max(height, content - gaps * (*spacing_ - spacing) + margins.top() + margins.bottom());
    } else {
        size.setHeight(size.height() + std::max(extraHeight(size), 0));
        height = size.height();
    }
    if (geometry() != QRect(0, 0, size.width(), height)) setGeometry(0, 0, size.width(), height);
    if (size != framed_) {
        framed_ = size;
        if (framedSizeChanged) framedSizeChanged();
    }
}

void OnboardingStepView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), taviColor(TaviPalette::painel));
}

OnboardingNotchView::OnboardingNotchView(std::shared_ptr<OnboardingController> controller,
                                         const OnboardingViewServices& services, std::function<bool()> isPill,
                                         QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), services_(services), isPill_(std::move(isPill)) {
    frames_.setInterval(16);
    QObject::connect(&frames_, &QTimer::timeout, this, [this] { tick(); });
    shown_ = controller_->step.get();
    const QSize size = tableSize(shown_, this->isPill());
    setFixedSize(size);
    step_ = makeOnboardingStepView(shown_, controller_, services_, this->isPill(), this);
    step_->frameIn(size);
    setFixedSize(step_->framedSize());
    step_->framedSizeChanged = [this] { followContentSize(); };
    step_->wantsFrames = [this] { frames_.start(); };
    frames_.start();
    stepObservation_ = controller_->step.observe([this](const OnboardingStep& step) { showStep(step); });
}

OnboardingNotchView::~OnboardingNotchView() {
    *alive_ = false;
    transitionEnd_.cancel();
    stepObservation_ = {};
    if (step_) step_->leave();
}

void OnboardingNotchView::showStep(OnboardingStep step) {
    // The same step again keeps its view.
    if (step == shown_ && step_) return;
    const bool pill = isPill();
    const bool forward = controller_->navDirection.get() == OnboardingController::NavDirection::forward;
    Transition transition;
    const int outgoingHeight = height();
    if (step_) {
        step_->leave();
        transition.outgoing = picture(*step_);
        step_->hide();
        step_->deleteLater();
        step_ = nullptr;
    }
    shown_ = step;
    // The permissions are read afresh before their step is drawn, so that the
    // step comes in showing what holds now rather than what held last time.
    if (step == OnboardingStep::permissions) controller_->refreshPermissions();
    step_ = makeOnboardingStepView(step, controller_, services_, pill, this);
    step_->frameIn(tableSize(step, pill));
    const QSize size = step_->framedSize();
    setFixedSize(size);
    step_->framedSizeChanged = [this] { followContentSize(); };
    step_->wantsFrames = [this] { frames_.start(); };
    if (contentSizeChanged) contentSizeChanged(shown_, size);
    const OnboardingStepTransition offsets = onboardingStepTransition(step, pill, forward);
    transition.insertionOffset = offsets.insertionOffset;
    transition.removalOffset = offsets.removalOffset;
    transition.incoming = picture(*step_);
    // Under Reduce Motion the new step simply replaces the old one.
    const auto spring = TaviMotion::respectingReduceMotion(
        TaviMotion::step, services_.desktop ? *services_.desktop : TaviDesktopPreferences::portal());
    if (!spring || transition.outgoing.isNull()) {
        transition_.reset();
        step_->show();
        update();
        return;
    }
    step_->hide();
    // A taller outgoing step keeps its whole height while it leaves; the
    // panel around it shrinks at its own pace.
    if (outgoingHeight > size.height()) setFixedSize(size.width(), outgoingHeight);
    transition.progress = AnimatedValue(0);
    const TimingCurve curve = TimingCurve::spring(*spring);
    transition.progress.set(1, curve, services_.mainExecutor.now());
    transition_ = std::move(transition);
    transitionEnd_.cancel();
    std::weak_ptr<bool> alive = alive_;
    transitionEnd_ = services_.mainExecutor.postAfter(
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(curve.duration())) +
            std::chrono::milliseconds(1),
        [this, alive] {
            const auto living = alive.lock();
            if (living && *living) tick();
        });
    frames_.start();
    update();
}

QSize OnboardingNotchView::contentSize() const { return step_ ? step_->framedSize() : tableSize(shown_, isPill()); }

void OnboardingNotchView::followContentSize() {
    const QSize size = contentSize();
    // While the steps slide, the panel keeps the taller of the two; it
    // settles at the end.
    if (!transition_ || size.height() > height()) setFixedSize(size);
    if (contentSizeChanged) contentSizeChanged(shown_, size);
}

std::optional<OnboardingNotchView::TransitionFrame> OnboardingNotchView::transitionFrame() const {
    if (!transition_) return std::nullopt;
    const double p = transition_->progress.value(services_.mainExecutor.now());
    TransitionFrame frame;
    frame.incomingOffset = transition_->insertionOffset * (1 - p);
    frame.incomingBlur = OnboardingStepTransition::blur * std::clamp(1 - p, 0.0, 1.0);
    frame.incomingOpacity = std::clamp(p, 0.0, 1.0);
    frame.outgoingOffset = transition_->removalOffset * p;
    frame.outgoingBlur = OnboardingStepTransition::blur * std::clamp(p, 0.0, 1.0);
    frame.outgoingOpacity = std::clamp(1 - p, 0.0, 1.0);
    return frame;
}

void OnboardingNotchView::tick() {
    bool moving = false;
    if (transition_) {
        if (transition_->progress.isAnimating(services_.mainExecutor.now())) {
            moving = true;
        } else {
            transition_.reset();
            setFixedSize(contentSize());
            if (step_) step_->show();
        }
        update();
    }
    if (step_ && step_->isVisible() && step_->tick()) moving = true;
    if (!moving) frames_.stop();
}

void OnboardingNotchView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), taviColor(TaviPalette::painel));
    const auto frame = transitionFrame();
    if (!frame) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Blurs are rounded to whole points and each made once per transition.
    auto draw = [&](const QImage& image, std::array<QImage, 13>& blurred, double offset, double blur, double opacity) {
        if (image.isNull() || opacity <= 0) return;
        const auto radius = static_cast<std::size_t>(std::clamp(std::lround(blur), 0L, 12L));
        if (blurred[radius].isNull()) blurred[radius] = onboardingBlurred(image, static_cast<double>(radius));
        p.setOpacity(opacity);
        p.drawImage(QPointF(0, offset), blurred[radius]);
    };
    draw(transition_->outgoing, transition_->outgoingBlurred, frame->outgoingOffset, frame->outgoingBlur,
         frame->outgoingOpacity);
    draw(transition_->incoming, transition_->incomingBlurred, frame->incomingOffset, frame->incomingBlur,
         frame->incomingOpacity);
}

QWidget* makeOnboardingNotchView(const OnboardingViewServices& services,
                                 const std::shared_ptr<NotchOnboardingFlow>& flow, QWidget* parent) {
    auto controller = std::dynamic_pointer_cast<OnboardingController>(flow);
    if (!controller) return nullptr;
    std::function<bool()> isPill = [] { return false; };
    auto* overlay = dynamic_cast<NotchOverlayView*>(parent);
    if (overlay) isPill = [overlay] { return overlay->panelStyle() == NotchPanelStyle::pill; };
    auto* view = new OnboardingNotchView(std::move(controller), services, std::move(isPill), parent);
    if (overlay) {
        // The panel grows with the content while a message needs more room.
        view->contentSizeChanged = [overlay](OnboardingStep step, QSize size) {
            overlay->onboardingContentSizeChanged(step, QSizeF(size));
        };
        overlay->onboardingContentSizeChanged(view->shownStep(), QSizeF(view->contentSize()));
    }
    return view;
}

}  // namespace tavi
