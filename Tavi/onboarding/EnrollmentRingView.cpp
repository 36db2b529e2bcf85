/*
 * Turns controller signals into animation targets and paints whatever the animations give at the
 * moment of drawing. A signal leads to refresh(), which rebuilds state_ and starts an animation
 * for each value whose target moved; a pulse takes its own path through startPulse(). Both end in
 * scheduleFrame(), which keeps repainting until isAnimating() is false. paintEvent() computes
 * nothing lasting: it asks tickLook() and the circle's values for the current time.
 */
#include "Tavi/onboarding/EnrollmentRingView.hpp"

#include <QPainter>
#include <cmath>
#include <numbers>

#include "Tavi/kit/TaviTheme.hpp"

namespace tavi {

namespace {

// EnrollmentRing::tickShape gives the same two widths for a settled tick, so they have to change
// together.
constexpr double unlitWidth = 2.4;
constexpr double doneWidth = 3 * std::numbers::pi;

double mix(double a, double b, double f) { return a + (b - a) * f; }

// Alpha is not blended: the result is opaque, and a tick's transparency travels separately in
// TickLook::opacity.
QColor mix(const QColor& a, const QColor& b, double f) {
    return QColor::fromRgbF(static_cast<float>(mix(a.redF(), b.redF(), f)),
                            static_cast<float>(mix(a.greenF(), b.greenF(), f)),
                            static_cast<float>(mix(a.blueF(), b.blueF(), f)));
}

Duration seconds(double s) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)); }

}  // namespace

EnrollmentRingView::EnrollmentRingView(std::shared_ptr<OnboardingController> controller, Executor& mainExecutor,
                                       QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), executor_(mainExecutor) {
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto& c = *controller_;
    // The new value is ignored because one signal can alter several ticks at once; refresh() reads
    // the whole state again, whichever signal fired.
    auto changed = [this](const auto&) { refresh(); };
    subscriptions_.push_back(c.enrollmentComplete.observe(changed));
    subscriptions_.push_back(c.litTicks.observe(changed));
    subscriptions_.push_back(c.capturedPoses.observe(changed));
    // The head-turn indicator is computed from these.
    subscriptions_.push_back(c.step.observe(changed));
    subscriptions_.push_back(c.capture.observe(changed));
    subscriptions_.push_back(c.faceDetected.observe(changed));
    subscriptions_.push_back(c.isTooFar.observe(changed));
    subscriptions_.push_back(c.excessiveTurn.observe(changed));
    subscriptions_.push_back(c.currentYaw.observe(changed));
    subscriptions_.push_back(c.currentPitch.observe(changed));
    // Only changes pulse: the counter's value when the ring appears does not.
    subscriptions_.push_back(c.centerPulseTick.observe([this](int) { startPulse(); }));

    // The first look is shown as it is, without animating into it.
    refresh();
    // refresh() has filled state_, but it has also started animations from the default values.
    // Replacing every animated value with one that already stands at its target drops them, so a
    // ring opened on a finished capture appears finished.
    for (int i = 0; i < EnrollmentRing::tickCount; ++i) {
        auto& t = ticks_[static_cast<std::size_t>(i)];
        t.lit = AnimatedValue(EnrollmentRing::isTickLit(state_, i) ? 1 : 0);
        t.weight = AnimatedValue(EnrollmentRing::guideWeight(state_, i));
        t.done = AnimatedValue(state_.complete ? 1 : 0);
    }
    circleOpacity_ = AnimatedValue(state_.complete ? 1 : 0);
    circleScale_ = AnimatedValue(state_.complete ? 1 : 0.92);
    frame_.cancel();  // nothing moves yet
}

// The task that ends a pulse has no stored handle to cancel, so it is the alive_ flag that keeps
// it from touching a destroyed view.
EnrollmentRingView::~EnrollmentRingView() {
    *alive_ = false;
    frame_.cancel();
}

void EnrollmentRingView::refresh() {
    const auto& c = *controller_;
    EnrollmentRing::State next;
    next.complete = c.enrollmentComplete.get();
    next.litTicks = c.litTicks.get();
    next.capturedPoses = c.capturedPoses.get();
    if (const auto indicator = c.headTurnIndicator()) {
        next.indicatorAngle = indicator->angle;
        next.indicatorProgress = indicator->progress;
    }
    next.pulseActive = pulseActive_;
    // Compared before state_ is replaced, since afterwards the old value is gone.
    const bool doneChanged = next.complete != state_.complete;
    state_ = std::move(next);

    const MonoTime now = executor_.now();
    for (int i = 0; i < EnrollmentRing::tickCount; ++i) {
        auto& t = ticks_[static_cast<std::size_t>(i)];
        const double lit = EnrollmentRing::isTickLit(state_, i) ? 1 : 0;
        // Compares with the target, not the current value: signals arrive in the middle of
        // animations, and setting the same target again would restart them. For the topRight pose,
        // whose own tick is 10, ticks 10 to 14 start after 0 to 32 ms and ticks 5 to 9 after 40 to
        // 72 ms.
        if (lit != t.lit.target()) {
            // A newly lit sector fills in a quick cascade from the pose's own tick.
            t.lit.set(lit, TimingCurve::easeOut(0.3), now + seconds((i % 10) * 0.008));
        }
        const double weight = EnrollmentRing::guideWeight(state_, i);
        if (weight != t.weight.target()) t.weight.set(weight, TimingCurve::easeOut(0.15), now);
        // Tick 79 starts 316 ms after tick 0 and ends at 766 ms, while the solid circle below is
        // full after 450 ms.
        const double done = state_.complete ? 1 : 0;
        // The completion sweeps once around the ring.
        if (done != t.done.target()) t.done.set(done, TimingCurve::easeInOut(0.45), now + seconds(i * 0.004));
    }
    if (doneChanged) {
        circleOpacity_.set(state_.complete ? 1 : 0, TimingCurve::easeInOut(0.45), now);
        circleScale_.set(state_.complete ? 1 : 0.92, TimingCurve::easeInOut(0.45), now);
    }
    scheduleFrame();
}

void EnrollmentRingView::startPulse() {
    pulseActive_ = true;
    state_.pulseActive = true;
    pulse_.set(1, TimingCurve::easeOut(0.22), executor_.now());
    scheduleFrame();
    // Each pulse ends on its own clock: a second change within 0.22 s does not extend the first.
    std::weak_ptr<bool> alive = alive_;
    executor_.postAfter(pulseDuration, [this, alive] {
        const auto living = alive.lock();
        if (!living || !*living) return;
        pulseActive_ = false;
        state_.pulseActive = false;
        pulse_.set(0, TimingCurve::easeOut(0.22), executor_.now());
        scheduleFrame();
    });
}

bool EnrollmentRingView::isAnimating() const {
    const MonoTime now = executor_.now();
    if (pulse_.isAnimating(now) || circleOpacity_.isAnimating(now) || circleScale_.isAnimating(now)) return true;
    for (const auto& t : ticks_) {
        if (t.lit.isAnimating(now) || t.weight.isAnimating(now) || t.done.isAnimating(now)) return true;
    }
    return false;
}

void EnrollmentRingView::scheduleFrame() {
    update();
    // One timer serves all animations; a change that comes while it is pending is picked up by
    // that frame.
    if (frame_.isPending()) return;
    std::weak_ptr<bool> alive = alive_;
    frame_ = executor_.postAfter(frameInterval, [this, alive] {
        const auto living = alive.lock();
        if (!living || !*living) return;
        update();
        // Cleared first, so that scheduleFrame() cannot take the handle of the frame now running
        // for one still to come.
        frame_ = {};
        if (isAnimating()) scheduleFrame();
    });
}

EnrollmentRingView::TickLook EnrollmentRingView::tickLook(int tick) const {
    const MonoTime now = executor_.now();
    const auto& t = ticks_[static_cast<std::size_t>(tick)];
    const double lit = t.lit.value(now);
    const double weight = t.weight.value(now);
    const double done = t.done.value(now);
    // The guide and the pulse only stretch a tick that is not fully lit. At weight 0.5 it is 14.5
    // long, at the height of a pulse 20, and with lit at 1 it is 20 whatever the other two say.
    const double unlitLength = mix(12 + 5 * weight, 20, pulse_.value(now));
    TickLook look;
    look.length = mix(unlitLength, 20, lit);
    look.width = mix(unlitWidth, doneWidth, done);
    look.color = mix(TaviTheme::whiteToAccent(weight), taviColor(TaviPalette::azul), lit);
    look.opacity = 1 - done;
    return look;
}

void EnrollmentRingView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < EnrollmentRing::tickCount; ++i) {
        const TickLook look = tickLook(i);
        if (look.opacity <= 0) continue;
        p.save();
        p.rotate(i * EnrollmentRing::tickStepDegrees);
        p.setOpacity(look.opacity);
        p.setPen(Qt::NoPen);
        p.setBrush(look.color);
        // Drawn straight up from the centre and turned into place by the rotation. A length of 20
        // spans radius 100 to 120, which just reaches the edge of the 240 wide widget.
        const QRectF capsule(-look.width / 2, -(EnrollmentRing::innerRadius + look.length), look.width, look.length);
        const double radius = std::min(look.width, look.length) / 2;
        p.drawRoundedRect(capsule, radius, radius);
        p.restore();
    }
    const double opacity = circleOpacity();
    if (opacity > 0) {
        p.save();
        p.setOpacity(opacity);
        p.scale(circleScale(), circleScale());
        QPen pen(taviColor(TaviPalette::azul), EnrollmentRing::completionLineWidth, Qt::SolidLine, Qt::FlatCap,
                 Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const double r = EnrollmentRing::completionDiameter / 2;
        p.drawEllipse(QPointF(0, 0), r, r);
        p.restore();
    }
}

}  // namespace tavi
