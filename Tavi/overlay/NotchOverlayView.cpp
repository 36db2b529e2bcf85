/*
 * Paints the overlay panel and keeps its child widgets, the window's pointer areas and the drawing
 * in step with the controller. Controller signals and pointer events set animated values or tell
 * the motion, then call startFrames, which runs one tick at once and keeps a timer going while
 * anything moves. A tick works out the presentation, reports the panel's frame to the window,
 * creates, places or drops children, and asks for a repaint. Painting works the presentation out
 * again from the same animated values, so no drawn geometry is stored between frames. The media
 * and key prompt widgets last as long as the view; the hint, mascot and onboarding widgets come
 * and go with the state.
 */
#include "Tavi/overlay/NotchOverlayView.hpp"

#include <QMouseEvent>
#include <QRegion>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "Tavi/kit/TaviPimboPreference.hpp"
#include "Tavi/kit/TaviTheme.hpp"
#include "Tavi/overlay/MinimalUnlockView.hpp"
#include "Tavi/overlay/NotchRetryHintView.hpp"
#include "Tavi/overlay/NotchShape.hpp"
#include "Tavi/overlay/ScanAnimationHostView.hpp"

namespace tavi {
namespace {

constexpr double kHintSeconds = 0.3;
// Also the delay after which a leaving mascot is deleted, so the widget lasts as long as its leave
// animation.
constexpr double kSuccessSeconds = 0.25;
// The panel, hint and mascot are centred on this width rather than on width(), so they sit in the
// middle only while the root is this wide.
constexpr double kRootWidth = 434;

// f is not clamped: a spring that passes 1 carries the result past b, and callers clamp where that
// would be wrong.
double lerp(double a, double b, double f) { return a + (b - a) * f; }
QSizeF lerp(QSizeF a, QSizeF b, double f) { return {lerp(a.width(), b.width(), f), lerp(a.height(), b.height(), f)}; }

QSizeF toQSize(Size s) { return {s.width, s.height}; }

bool isPressKey(const std::optional<RetryHint>& hint) { return hint && hint->kind() == RetryHint::Case::pressKey; }

// Children leave at once: hidden now, deleted when the event loop comes round.
void discard(QWidget*& widget) {
    // The pointer comes by reference so that the caller's member is null at once. Deleting later
    // matters because a child's own click can lead here, and it must outlive its running event
    // handler.
    if (!widget) return;
    widget->hide();
    widget->deleteLater();
    widget = nullptr;
}

// A soft copy of `image`: shrunk by the blur radius and drawn back up smoothly.
QImage softened(const QImage& image, double radius) {
    if (radius < 1 || image.isNull()) return image;
    // The factor is half the radius but at least 1: a radius of 40 shrinks a 200 by 100 image to
    // 10 by 5 before it is drawn back up. The lower bounds of 1 keep a thin image from becoming
    // empty.
    const double factor = std::max(1.0, radius / 2);
    const QSize small(std::max(1, static_cast<int>(image.width() / factor)),
                      std::max(1, static_cast<int>(image.height() / factor)));
    return image.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

// lastPhase_ reads the member deps_, not the parameter that was moved from; this works because
// deps_ is declared before it.
NotchOverlayView::NotchOverlayView(Executor& executor, Dependencies deps, QWidget* parent)
    : QWidget(parent), executor_(executor), deps_(std::move(deps)), lastPhase_(deps_.controller->phase.get()) {
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    setObjectName(QStringLiteral("NotchOverlayRoot"));

    NotchOverlayMotion::Hooks hooks;
    // Without settings, haptic feedback counts as enabled.
    hooks.hapticsEnabled = [settings = deps_.settings] { return !settings || settings->hapticFeedbackEnabled.get(); };
    hooks.haptics = deps_.haptics;
    std::weak_ptr<NotchOverlayController> weakController = deps_.controller;
    hooks.activateFromHover = [weakController] {
        if (auto c = weakController.lock()) c->activateFromHover();
    };
    // The motion also changes by its own timers, for instance when a delayed step comes due, so it
    // needs its own way to start the frames.
    hooks.changed = [this] { startFrames(); };
    motion_ = std::make_unique<NotchOverlayMotion>(executor_, std::move(hooks), desktop());

    const std::filesystem::path mediaDir = deps_.mediaDirectory.empty() ? scanMediaDirectory() : deps_.mediaDirectory;
    media_ = new ScanAnimationHostView(executor_, *deps_.clips, deps_.pool, mediaDir, this);
    media_->hide();  // drawn inside the panel by this view
    media_->setOnChanged([this] { update(); });

    keyPrompt_ = new NotchKeyPromptView(executor_, desktop(), this);
    keyPrompt_->hide();

    // One frame every 16 ms, about 62 a second.
    frames_.setInterval(16);
    QObject::connect(&frames_, &QTimer::timeout, this, [this] { tick(); });

    auto& c = *deps_.controller;
    observations_.push_back(c.phase.observe([this](const NotchPhase& phase) { onPhase(phase); }));
    observations_.push_back(c.content.observe([this](const NotchOverlayContent&) { onContent(); }));
    observations_.push_back(c.geometry.observe([this](const NotchGeometry& g) {
        resize(notchOverlayRootSize(g.isPhysicalNotch).toSize());
        startFrames();
    }));
    observations_.push_back(c.isPillDocked.observe([this](const bool&) {
        motion_->dockChanged(motionInput());
        startFrames();
    }));
    observations_.push_back(c.retryHint.observe([this](const std::optional<RetryHint>&) { onRetryHint(); }));
    observations_.push_back(c.activeUnlockStyle.observe([this](const UnlockAnimationStyle&) { startFrames(); }));

    resize(notchOverlayRootSize(c.geometry.get().isPhysicalNotch).toSize());
    const MonoTime now = executor_.now();
    // Set without a curve, so a hint that is already there when the view is made stands at full
    // strength instead of fading in.
    keyPromptAmount_.set(isPressKey(c.retryHint.get()) ? 1 : 0, std::nullopt, now);
    hintOpacity_.set(c.retryHint.get() && !isPressKey(c.retryHint.get()) ? 1 : 0, std::nullopt, now);
    // Run by hand once, so that the media, the onboarding view and the hint widget exist for the
    // state the controller is already in.
    onContent();
    onRetryHint();
}

NotchOverlayView::~NotchOverlayView() {
    // The timer and the subscriptions call back into this view, so they end before its members are
    // torn down.
    leavingTimer_.cancel();
    observations_.clear();
    stepObservation_.cancel();
}

const TaviDesktopPreferences& NotchOverlayView::desktop() const {
    return deps_.desktop ? *deps_.desktop : TaviDesktopPreferences::portal();
}

std::optional<TimingCurve> NotchOverlayView::curve(TimingCurve wanted) const {
    // No curve means that the value jumps to its target. Reduce Motion is asked at each call, so a
    // changed setting applies from the next animation on.
    if (TaviMotion::reduceMotion(desktop())) return std::nullopt;
    return wanted;
}

NotchPanelStyle NotchOverlayView::panelStyle() const {
    return deps_.controller->geometry.get().isPhysicalNotch ? NotchPanelStyle::notch : NotchPanelStyle::pill;
}

NotchMotionInput NotchOverlayView::motionInput() const {
    const auto& c = *deps_.controller;
    return {c.phase.get(), c.geometry.get().isPhysicalNotch, c.isPillDocked.get()};
}

bool NotchOverlayView::isPillTarget() const {
    // Worked out afresh from the target screen, as the onboarding sizes itself.
    auto screen = deps_.controller->targetScreen();
    // With no target screen the onboarding gets its notch size.
    if (!screen) return false;
    return !NotchGeometry::forScreen(*screen).isPhysicalNotch;
}

// The three flags are parameters because presentation() needs layouts of states the view is not
// in, to blend between them; the rest comes from the live state.
NotchLayoutInput NotchOverlayView::layoutInput(bool expanded, bool hovering, bool pressKey) const {
    const auto& c = *deps_.controller;
    NotchLayoutInput in;
    in.closedSize = toQSize(c.geometry.get().closedSize);
    in.isPhysicalNotch = c.geometry.get().isPhysicalNotch;
    in.expanded = expanded;
    in.hovering = hovering;
    in.positioned = motion_->visualIsPositioned();
    const NotchOverlayContent& content = c.content.get();
    in.scanContent = content.isScan();
    if (content.isOnboarding()) {
        // The springs' values of this moment, not their targets, so an open panel grows and
        // shrinks smoothly between onboarding steps.
        in.onboardingSize = QSizeF(onboardingWidth_.value(executor_.now()), onboardingHeight_.value(executor_.now()));
        in.onboardingAtEnroll = content.flow() && content.flow()->currentStep() == OnboardingStep::enroll;
    }
    in.minimalStyle = content.isScan() && c.activeUnlockStyle.get() == UnlockAnimationStyle::minimal;
    in.pressKeyHint = pressKey;
    in.scanPulseDimmed = motion_->isScanPulseDimmed();
    return in;
}

NotchOverlayView::Presentation NotchOverlayView::presentation() const {
    const MonoTime now = executor_.now();
    const double e = motion_->expansion();
    const double k = keyPromptAmount_.value(now);
    // Hover counts only while the panel is expanded; a folding panel loses its hover growth as
    // soon as the flag drops, even if the hover value is still easing out.
    const double hover = motion_->visualIsExpanded() ? motion_->hoverAmount() : 0;

    // The collapsed panel widens for the key prompt as the hint animation runs.
    const NotchPanelLayout plain = notchPanelLayout(layoutInput(false, false, false));
    const NotchPanelLayout prompt = notchPanelLayout(layoutInput(false, false, true));
    const NotchPanelLayout open = notchPanelLayout(layoutInput(true, false, false));
    // The blend has two stages: first between the two collapsed layouts by k, then from that
    // result to the open layout by e. With body widths of 200 plain, 260 prompt and 400 open, k =
    // 0.5 gives 230, and e = 0.5 then gives 315.
    const double collapsedTop = lerp(plain.topRadius, prompt.topRadius, k);
    const double collapsedBottom = lerp(plain.bottomRadius, prompt.bottomRadius, k);
    const QSizeF collapsedBody = lerp(plain.bodySize, prompt.bodySize, k);

    Presentation p;
    p.style = open.style;
    // A spring can swing past its end and make the blend negative, which is no valid radius; the
    // frame size below is bounded for the same reason.
    p.topRadius = std::max(0.0, lerp(collapsedTop, open.topRadius, e));
    p.bottomRadius = std::max(0.0, lerp(collapsedBottom, open.bottomRadius, e));
    QSizeF frame = lerp(collapsedBody, open.bodySize, e);
    // At a notch the frame is wider than the body by one top radius on each side, and it follows
    // the radius as that animates.
    if (p.style == NotchPanelStyle::notch) frame.rwidth() += 2 * p.topRadius;
    // A full hover adds 6 to each dimension. The panel stays centred and its top stays put, so it
    // grows by 3 at each side and by 6 downwards.
    frame += QSizeF(6 * hover, 6 * hover);
    frame = frame.expandedTo(QSizeF(0, 0));

    const double ch = toQSize(deps_.controller->geometry.get().closedSize).height();
    // An undocked pill waits above the root's top edge and a docked one sits 3 below it. For a
    // closed height of 32 the offset runs from -52 to 3, and is -24.5 half way.
    const double offset = p.style == NotchPanelStyle::notch ? 0 : lerp(-(ch + 20), 3, motion_->position());
    p.panel = QRectF((kRootWidth - frame.width()) / 2, offset, frame.width(), frame.height());

    // Clamped, unlike the frame: the panel may bounce past its size, but opacity, scale and blur
    // must stay in range. At e = 0.5 the content has opacity 0.5, scale 0.65 and blur 20.
    const double shown = std::clamp(e, 0.0, 1.0);
    p.shadowOpacity = 0.3 * shown + 0.25 * hover;
    p.contentOpacity = shown;
    p.contentScale = lerp(0.3, 1, shown);
    p.contentBlur = lerp(40, 0, shown);
    // The layout of the actual flags, unblended; painting and placing take their insets and the
    // onboarding's width from it.
    p.target = notchPanelLayout(
        layoutInput(motion_->visualIsExpanded(), motion_->isHovering(), isPressKey(deps_.controller->retryHint.get())));
    return p;
}

void NotchOverlayView::onPhase(NotchPhase phase) {
    const NotchPhase old = lastPhase_;
    lastPhase_ = phase;
    if (old == phase) return;
    // While the view is hidden the motion is not told; showEvent snaps it to the current phase
    // instead.
    if (isVisible()) motion_->phaseChanged(old, motionInput());
    syncChildren();
    startFrames();
}

void NotchOverlayView::onContent() {
    const NotchOverlayContent& content = deps_.controller->content.get();
    media_->showMedia(content.media());
    const auto& flow = content.isOnboarding() ? content.flow() : nullptr;
    // Flows are compared by identity, so a content change that keeps the same flow keeps its view
    // and its size.
    if (flow != shownFlow_) {
        // The old flow's subscription goes first, so that its steps can no longer resize the panel
        // for the new flow.
        stepObservation_.cancel();
        discard(onboarding_);
        shownFlow_ = flow;
        // Forgetting the size makes the new flow's first size take effect without a spring from
        // the old one's.
        hasOnboardingSize_ = false;
        onboardingContent_.reset();
        if (flow) {
            stepObservation_ = flow->observeStep([this](OnboardingStep) { onOnboardingSize(true); });
            if (deps_.makeOnboardingView) {
                onboarding_ = deps_.makeOnboardingView(flow, this);
                // Stays hidden until placeChildren finds the panel open and still; until then
                // paintEvent draws its picture.
                if (onboarding_) onboarding_->hide();
            }
            onOnboardingSize(false);
        }
    }
    syncChildren();
    startFrames();
}

void NotchOverlayView::onOnboardingSize(bool animated) {
    if (!shownFlow_) return;
    // The size used when no size callback was given.
    QSizeF size(380, 175);
    const OnboardingStep step = shownFlow_->currentStep();
    if (deps_.onboardingContentSize) size = deps_.onboardingContentSize(step, isPillTarget());
    // The view's own size counts only for the step it shows: the step and
    // the view may be told of a step change in either order.
    if (onboardingContent_ && onboardingContent_->first == step) size = size.expandedTo(onboardingContent_->second);
    const MonoTime now = executor_.now();
    // Told the same size again, a running spring keeps its course.
    if (hasOnboardingSize_ && size.width() == onboardingWidth_.target() &&
        size.height() == onboardingHeight_.target()) {
        return;
    }
    // The first size of a flow jumps even when animation is asked for, as there is no earlier size
    // to start from.
    const auto spring = animated && hasOnboardingSize_ ? curve(TimingCurve::spring(TaviMotion::notchOpen))
                                                       : std::optional<TimingCurve>();
    onboardingWidth_.set(size.width(), spring, now);
    onboardingHeight_.set(size.height(), spring, now);
    hasOnboardingSize_ = true;
    startFrames();
}

void NotchOverlayView::onboardingContentSizeChanged(OnboardingStep step, QSizeF size) {
    // Kept with its step, so a report for another step is stored but does not size the panel until
    // that step is shown.
    onboardingContent_ = {step, size};
    onOnboardingSize(true);
}

void NotchOverlayView::onRetryHint() {
    const auto& hint = deps_.controller->retryHint.get();
    const MonoTime now = executor_.now();
    const auto ease = curve(TimingCurve::easeInOut(kHintSeconds));
    keyPromptAmount_.set(isPressKey(hint) ? 1 : 0, ease, now);
    // A press-key hint shows inside the collapsed panel and other hints as a capsule below it, so
    // one of the two values fades out as the other fades in.
    const bool capsule = hint && !isPressKey(hint);
    hintOpacity_.set(capsule ? 1 : 0, ease, now);
    if (capsule) {
        if (!hint_) {
            std::weak_ptr<NotchOverlayController> weak = deps_.controller;
            // The widget is made once and reused while it lives, even in mid-fade. When the hint
            // goes away it stays for the fade, and placeChildren drops it afterwards.
            hint_ = new NotchRetryHintView(
                executor_, *hint,
                [weak] {
                    if (auto c = weak.lock()) c->activateFromRetryHint();
                },
                desktop(), this);
            hint_->setOpacity(0);
        } else {
            hint_->setHint(*hint);
        }
    }
    syncChildren();
    startFrames();
}

// Runs on each tick as well as on state changes, so each step here must do nothing when the
// children already match the state.
void NotchOverlayView::syncChildren() {
    const auto& c = *deps_.controller;
    const bool scan = c.content.get().isScan();
    // The mascot waves while a scan's success shows.
    const bool wantsMascot = c.phase.get() == NotchPhase::success && scan && deps_.kitDefaults;
    // The mascot comes and goes with the success: fading and growing from
    // 0.3 about its bottom centre (and back) in the success's ease-in-out.
    const bool animated = !TaviMotion::reduceMotion(desktop());
    if (wantsMascot && !mascot_) {
        // A new success can come while the last mascot is still fading; that one is dropped at
        // once, which also cancels its timer before the member is reused.
        if (leavingMascot_) discardLeavingMascot();
        mascot_ = new TaviPimboCameo(executor_, PimboMood::waving, 15, *deps_.kitDefaults, true, desktop(), this);
        mascot_->adjustSize();
        if (animated) mascot_->mascot()->enter(QPointF(0.5, 1), 0.3, kSuccessSeconds);
    } else if (!wantsMascot && mascot_) {
        TaviPimboCameo* gone = mascot_;
        mascot_ = nullptr;
        // A mascot that is not on screen has nothing to fade and is dropped straight away, as it
        // is under Reduce Motion.
        if (animated && gone->isVisible()) {
            if (leavingMascot_) discardLeavingMascot();
            leavingMascot_ = gone;
            gone->mascot()->leave(QPointF(0.5, 1), 0.3, kSuccessSeconds);
            leavingTimer_ = executor_.postAfter(
                std::chrono::duration_cast<Duration>(std::chrono::duration<double>(kSuccessSeconds)),
                [this] { discardLeavingMascot(); });
        } else {
            // discard takes a reference to a QWidget pointer, which a pointer of the derived type
            // cannot bind to, hence the copy.
            QWidget* widget = gone;
            discard(widget);
        }
    }
    const Presentation p = presentation();
    // The key prompt fades in and out with the hint animation, inside the closed panel only.
    const double promptOpacity = keyPromptAmount_.value(executor_.now());
    // The small threshold drops the prompt at the faint end of its fade.
    const bool keyPrompt = scan && !motion_->visualIsExpanded() && promptOpacity > 0.001;
    if (keyPrompt != keyPrompt_->isVisible()) keyPrompt_->setVisible(keyPrompt);
    keyPrompt_->setOpacity(promptOpacity);
    placeChildren(p);
}

void NotchOverlayView::placeChildren(const Presentation& p) {
    const auto& c = *deps_.controller;
    const MonoTime now = executor_.now();
    const double layoutTop = p.panel.top();
    if (hint_) {
        const double opacity = c.content.get().isScan() ? hintOpacity_.value(now) : 0;
        // The widget goes only when it is invisible, its fade has ended and no capsule hint is
        // set. The last test keeps it at the start of a fade, when the opacity is still 0, and
        // while other content covers the scan.
        if (opacity <= 0 && !hintOpacity_.isAnimating(now) && !(c.retryHint.get() && !isPressKey(c.retryHint.get()))) {
            QWidget* gone = hint_;
            hint_ = nullptr;
            discard(gone);
        } else {
            const QSize size = hint_->sizeHint();
            hint_->setGeometry(static_cast<int>(std::round((kRootWidth - size.width()) / 2)),
                               static_cast<int>(std::round(layoutTop + p.panel.height() + 10)), size.width(),
                               size.height());
            hint_->setOpacity(opacity);
            // An undrawn hint must not catch the pointer either.
            if ((opacity > 0) != hint_->isVisible()) hint_->setVisible(opacity > 0);
        }
    }
    // Comes after the hint's placing, so the window gets this frame's rectangle, or none once the
    // hint is gone.
    reportHint();
    // The mascot's figure (not its view, which has room for its extras)
    // hangs centred 6 points below the panel.
    for (TaviPimboCameo* cameo : {mascot_, leavingMascot_}) {
        if (!cameo) continue;
        const QSize size = cameo->sizeHint();
        const QRectF figure = cameo->mascot()->figureFrame();
        // The figure's offset within the cameo is taken off, so a figure centred at x = 40 puts
        // the widget at 217 - 40 = 177.
        cameo->setGeometry(static_cast<int>(std::round(kRootWidth / 2 - figure.center().x())),
                           static_cast<int>(std::round(layoutTop + p.panel.height() + 6 - figure.top())), size.width(),
                           size.height());
    }
    // The preference is asked again on each pass while the mascot is hidden. mascot_ is only made
    // when kitDefaults is set, so the pointer holds here.
    if (mascot_ && !mascot_->isVisible() && TaviPimboPreference::isVisible(deps_.kitDefaults->store())) {
        mascot_->show();
    }
    if (keyPrompt_->isVisible()) {
        keyPrompt_->setGeometry(p.panel.toAlignedRect());
        keyPrompt_->setEdgeInset(p.target.keyPromptEdgeInset);
    }
    if (onboarding_) {
        // The real widgets take over once the panel stands open; while it
        // moves, a picture of them is drawn with the content's fade and scale.
        const bool settled = c.content.get().isOnboarding() && motion_->visualIsExpanded() && !isMoving();
        const QSizeF body = p.target.bodySize;
        // The widget has its final width from the start and only its height follows the panel, so
        // its contents do not reflow sideways during the opening.
        onboarding_->setGeometry(QRectF(p.panel.center() - QPointF(body.width() / 2, p.panel.height() / 2),
                                        QSizeF(body.width(), p.panel.height()))
                                     .toAlignedRect());
        if (settled) {
            // The onboarding's views fill their frame; the panel's rounded
            // corners must still show through.
            const NotchShape shape{p.topRadius, p.bottomRadius, p.style};
            const QRegion inside(shape.path(p.panel).toFillPolygon().toPolygon());
            // The outline is in root coordinates but a mask is in the widget's own, hence the
            // shift by its position and the cut to its size.
            const QRegion mask =
                inside.translated(-onboarding_->pos()) & QRegion(QRect(QPoint(0, 0), onboarding_->size()));
            if (mask != onboarding_->mask()) onboarding_->setMask(mask);
        }
        if (settled != onboarding_->isVisible()) onboarding_->setVisible(settled);
    }
}

void NotchOverlayView::reportFrame(const Presentation& p) {
    // Ticks come many times a second; the window is told only when the frame differs from the last
    // one reported.
    if (reported_ == p.panel) return;
    reported_ = p.panel;
    auto& window = deps_.controller->windowController();
    window.setInteractiveContentRect(Rect{p.panel.x(), p.panel.y(), p.panel.width(), p.panel.height()});
    // Must follow the new rectangle, so that the decision to ignore the mouse is made against it.
    window.updateMouseIgnoring();
}

void NotchOverlayView::reportHint() {
    std::optional<QRect> rect;
    if (hint_ && hint_->isVisible()) rect = hint_->geometry();
    if (rect == reportedHint_) return;
    reportedHint_ = rect;
    auto& window = deps_.controller->windowController();
    window.setRetryHintRect(
        rect ? std::optional<Rect>(Rect{static_cast<double>(rect->x()), static_cast<double>(rect->y()),
                                        static_cast<double>(rect->width()), static_cast<double>(rect->height())})
             : std::nullopt);
    window.updateMouseIgnoring();
}

void NotchOverlayView::discardLeavingMascot() {
    // The timer's own callback also ends here; on the other paths cancelling stops it from
    // deleting a later mascot too early.
    leavingTimer_.cancel();
    QWidget* gone = leavingMascot_;
    leavingMascot_ = nullptr;
    discard(gone);
}

std::vector<QRect> NotchOverlayView::visibleOutline() const {
    const Presentation pr = presentation();
    QRegion region;
    if (!pr.panel.isEmpty()) {
        const NotchShape shape{pr.topRadius, pr.bottomRadius, pr.style};
        region += QRegion(shape.path(pr.panel).toFillPolygon().toPolygon());
    }
    // The hint's capsule and the mascot's figure, not their views' rectangles.
    if (hint_ && hint_->isVisible()) {
        const QRectF capsule = QRectF(hint_->geometry());
        QPainterPath path;
        path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        region += QRegion(path.toFillPolygon().toPolygon());
    }
    for (const TaviPimboCameo* cameo : {mascot_, leavingMascot_}) {
        if (!cameo || !cameo->isVisible()) continue;
        const PimboView* figure = cameo->mascot();
        // The drawn region is relative to the figure, which sits inside the cameo, so both
        // positions are added to reach root coordinates.
        region += figure->drawnRegion().translated(cameo->pos() + figure->pos());
    }
    // Cuts off what lies outside the root, such as the part of an undocked pill above its top
    // edge.
    region &= QRect(QPoint(0, 0), size());
    return {region.begin(), region.end()};
}

bool NotchOverlayView::isMoving() const {
    const MonoTime now = executor_.now();
    // A pending choreography step counts as moving, so the timer runs on through the pause between
    // two steps and the onboarding widget is not shown in between. The scan pulse is left out, and
    // the frame timer asks for it separately.
    return motion_->isAnimating() || keyPromptAmount_.isAnimating(now) || hintOpacity_.isAnimating(now) ||
           onboardingWidth_.isAnimating(now) || onboardingHeight_.isAnimating(now) ||
           motion_->hasPendingChoreographyStep();
}

void NotchOverlayView::tick() {
    const Presentation p = presentation();
    reportFrame(p);
    syncChildren();
    update();
    // Tested last, so the tick that finds everything at rest has already placed and repainted the
    // final state.
    if (!isMoving() && !motion_->isScanPulseRunning()) frames_.stop();
}

void NotchOverlayView::startFrames() {
    tick();
    // An active timer is left alone: starting it again would restart its interval, and frequent
    // changes could keep putting off the next frame.
    if (!frames_.isActive() && (isMoving() || motion_->isScanPulseRunning())) frames_.start();
}

void NotchOverlayView::pointerHover(bool entered) {
    // Mouse moves call this again and again; only a real change of side reaches the motion.
    if (entered == motion_->isHovering()) return;
    motion_->hover(entered);
    startFrames();
}

void NotchOverlayView::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    // Tests the panel's frame rectangle, so its rounded-off corners count as inside.
    pointerHover(presentation().panel.contains(event->position()));
}

void NotchOverlayView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    pointerHover(false);
}

void NotchOverlayView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Brought up to date along with the motion, so the next change is compared with the phase the
    // view came on screen with.
    lastPhase_ = deps_.controller->phase.get();
    motion_->appear(motionInput());
    startFrames();
}

void NotchOverlayView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    motion_->disappear();
    frames_.stop();
}

void NotchOverlayView::paintEvent(QPaintEvent*) {
    const Presentation pr = presentation();
    if (pr.panel.isEmpty()) return;
    const auto& c = *deps_.controller;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const NotchShape shape{pr.topRadius, pr.bottomRadius, pr.style};
    const QPainterPath outline = shape.path(pr.panel);

    // The shadow: the outline drawn small and scaled back up, which softens it.
    if (pr.shadowOpacity > 0.001) {
        const double radius = 9;
        // The area leaves 18 on each side for the softened edge. A panel of 400 by 180 gives 436
        // by 216, drawn at one sixth as 72 by 36.
        const QRectF area = pr.panel.adjusted(-2 * radius, -2 * radius, 2 * radius, 2 * radius);
        const double factor = 1.0 / 6;
        QImage small(std::max(1, static_cast<int>(area.width() * factor)),
                     std::max(1, static_cast<int>(area.height() * factor)), QImage::Format_ARGB32_Premultiplied);
        small.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the small image is drawn into the widget.
            QPainter sp(&small);
            sp.setRenderHint(QPainter::Antialiasing);
            sp.scale(factor, factor);
            sp.translate(-area.topLeft());
            sp.fillPath(outline, QColor(0, 0, 0, static_cast<int>(255 * std::min(1.0, pr.shadowOpacity))));
        }
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(area, small);
        p.restore();
    }

    p.save();
    p.setClipPath(outline);
    // The fill reaches a little past the panel, so the clip path alone shapes the edge.
    p.fillRect(pr.panel.adjusted(-1, -1, 1, 1), taviColor(TaviPalette::painel));

    if (pr.contentOpacity > 0.001) {
        // The content group, faded, scaled about its centre and softened as one.
        const qreal dpr = devicePixelRatioF();
        // Sized in device pixels but painted in the view's units through its ratio: 400 by 180 at
        // a ratio of 2 makes 800 by 360 pixels and stays sharp.
        QImage layer((pr.panel.size() * dpr).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(dpr);
        layer.fill(Qt::transparent);
        {
            QPainter lp(&layer);
            lp.setRenderHint(QPainter::Antialiasing);
            const QRectF local(QPointF(0, 0), pr.panel.size());
            const NotchPanelLayout& t = pr.target;
            const double dim = motion_->pulseDim();
            // Fully dimmed, the media shrink to 0.97 and fade to 0.65; half way they stand at
            // 0.985 and 0.825.
            const double pulseScale = lerp(1, 0.97, dim);
            const double pulseOpacity = lerp(1, 0.65, dim);
            if (c.content.get().isOnboarding()) {
                // Once visible, the widget paints itself, so its picture is drawn only while it is
                // hidden. Just its children are rendered, leaving the panel's fill as the
                // background.
                if (onboarding_ && !onboarding_->isVisible()) {
                    const QPoint at((pr.panel.width() - onboarding_->width()) / 2, 0);
                    onboarding_->render(&lp, at, QRegion(), QWidget::DrawChildren);
                }
            } else if (c.activeUnlockStyle.get() == UnlockAnimationStyle::minimal) {
                MinimalUnlockView row;
                row.media = media_;
                row.isUnlocked = motion_->isMinimalLockOpen();
                row.lockOpen = motion_->lockOpen();
                // At a notch the inset follows the animated top radius, which the frame includes
                // on each side.
                row.edgeInset = t.style == NotchPanelStyle::notch ? pr.topRadius + 4 : 4;
                row.lockIconSize = t.minimal.lockIconSize;
                row.mediaWidth = t.minimal.mediaWidth;
                row.mediaVerticalInset = t.minimal.mediaVerticalInset;
                row.pulseScale = pulseScale;
                row.pulseOpacity = pulseOpacity;
                row.paint(lp, local);
            } else {
                const QRectF area = local.marginsRemoved(t.scanMediaInsets);
                // Moving the centre to the origin, scaling and moving back makes the media shrink
                // about their own centre; the whole layer is scaled the same way below.
                lp.translate(area.center());
                lp.scale(pulseScale, pulseScale);
                lp.translate(-area.center());
                lp.setOpacity(pulseOpacity);
                media_->paintMedia(lp, area);
            }
        }
        const QImage content = softened(layer, pr.contentBlur);
        p.setOpacity(pr.contentOpacity);
        p.translate(pr.panel.center());
        p.scale(pr.contentScale, pr.contentScale);
        p.translate(-pr.panel.center());
        p.drawImage(pr.panel.topLeft(), content);
    }
    p.restore();
}

}  // namespace tavi
