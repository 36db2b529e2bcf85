/*
 * Draws a small animated figure from vector shapes and drives its moods. The painter is stateless:
 * it turns a look (mood, size, options) and a pose (phase, hop, blink) into layers. The animator
 * records start times on an executor's clock and computes a pose from them whenever asked, so no
 * frame depends on the one before. The view owns both the look and the animator, repaints on a
 * timer while shown, and replaces the animator when the mood, glow or hat changes. Entering and
 * leaving are a separate scale and fade laid over the whole figure.
 */
#include "Tavi/kit/TaviPimbo.hpp"

#include <QEasingCurve>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <random>

#include "Tavi/kit/TaviFonts.hpp"
#include "Tavi/kit/TaviTheme.hpp"

namespace tavi {

namespace PimboMoods {

namespace {
// The order is significant: rawValue() indexes this table by the enumerator's value, and
// fromRawValue() pairs position i with allCases[i]. A new mood must take the same place in the
// enum, in allCases and here.
constexpr std::array<std::string_view, 11> names{"idle",      "thinking", "working", "waiting",  "done",  "happy",
                                                 "surprised", "music",    "looking", "sleeping", "waving"};
}

std::string_view rawValue(PimboMood mood) { return names[static_cast<std::size_t>(mood)]; }

// The match is exact and case-sensitive; an unknown name gives nullopt rather than a default mood.
std::optional<PimboMood> fromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == raw) return allCases[i];
    }
    return std::nullopt;
}

// These are the moods for which loopFor() returns a loop of their own, so the two lists must
// agree. Other moods can still move when the glow is on.
bool loops(PimboMood mood) {
    return mood == PimboMood::thinking || mood == PimboMood::working || mood == PimboMood::waiting ||
           mood == PimboMood::music || mood == PimboMood::waving;
}

}  // namespace PimboMoods

namespace {

using M = PimboMood;

// Not clamped: a t above 1 runs past b and a t below 0 runs back past a, which lets a spring's
// overshoot show in the drawing.
double lerp(double a, double b, double t) { return a + (b - a) * t; }

QColor orange() { return QColor(0xFF, 0x95, 0x00); }
QColor whiteAlpha(double a) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(a)); }
QColor eyeColor() { return QColor::fromRgbF(0.07f, 0.07f, 0.07f, 1.0f); }

std::optional<QColor> bodyTint(M mood) {
    switch (mood) {
        case M::thinking:
        case M::working:
        case M::looking: return TaviTheme::accent();
        case M::waiting:
        case M::surprised: return orange();
        case M::done:
        case M::happy:
        case M::waving: return TaviTheme::statusGranted();
        // Moods without a tint keep the plain white and grey body, because the painter skips the
        // overlay.
        default: return std::nullopt;
    }
}

QColor antennaLight(M mood) {
    switch (mood) {
        case M::idle: return whiteAlpha(0.55);
        case M::thinking:
        case M::working:
        case M::looking: return TaviTheme::accent();
        case M::waiting:
        case M::surprised: return orange();
        case M::done:
        case M::happy:
        case M::waving: return TaviTheme::statusGranted();
        case M::music: return QColor::fromRgbF(1.0f, 111 / 255.0f, 181 / 255.0f);
        case M::sleeping: return whiteAlpha(0.3);
    }
    // Reached only by a value outside the enumerators, which then gets the idle light.
    return whiteAlpha(0.55);
}

// Degrees at the two ends of the swing (phase false, phase true).
double tilt(M mood, double phase) {
    // The body and the antenna both use this angle, so they swing together. A phase of 0.5 is
    // upright for either mood: lerp(-7, 7, 0.5) = 0.
    if (mood == M::working) return lerp(-3, 3, phase);
    if (mood == M::music) return lerp(-7, 7, phase);
    return 0;
}

// A soft halo or shadow: the path filled in steps of decreasing opacity.
void soften(QPainter& p, const QPainterPath& path, const QColor& color, double radius) {
    if (radius <= 0 || color.alpha() == 0) return;
    const int steps = 6;
    p.save();
    p.setBrush(Qt::NoBrush);
    // Strokes the outline from the widest pen to the narrowest, each with a sixth of the opacity.
    // With radius 6 the pens are 12, 10, 8, 6, 4 and 2 wide, so six strokes overlap beside the
    // outline and one reaches 6 away. Half of each stroke falls inside the path, where the
    // caller's later fill covers it.
    for (int i = steps; i >= 1; --i) {
        QColor c = color;
        c.setAlphaF(static_cast<float>(color.alphaF() / steps));
        p.setPen(QPen(c, radius * 2.0 * i / steps, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(path);
    }
    p.restore();
}

// Draws one eye centred on `centre`: an upward arc for the cheerful moods, a flat bar for
// sleeping, and an upright rounded bar for the rest. Blink affects only that last shape.
void drawEye(QPainter& p, const QPointF& centre, M mood, double s, double blink) {
    p.save();
    if (mood == M::done || mood == M::happy || mood == M::music) {
        const double w = 0.17 * s;
        const double h = 0.08 * s;
        const QRectF r(centre.x() - w / 2, centre.y() - h / 2, w, h);
        QPainterPath arc;
        arc.moveTo(r.bottomLeft());
        // A quadratic curve passes halfway between its ends and its control point. With the ends
        // at the bottom and the control one height above the top, the arc peaks exactly at the top
        // of the rectangle.
        arc.quadTo(QPointF(r.center().x(), r.top() - r.height()), r.bottomRight());
        QPen pen(eyeColor(), std::max(0.065 * s, 1.0), Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(arc);
    } else if (mood == M::sleeping) {
        const double w = 0.16 * s;
        const double h = std::max(0.045 * s, 1.0);
        p.setPen(Qt::NoPen);
        p.setBrush(eyeColor());
        p.drawRoundedRect(QRectF(centre.x() - w / 2, centre.y() - h / 2, w, h), h / 2, h / 2);
    } else {
        const bool wide = mood == M::waiting || mood == M::surprised;
        const double w = (wide ? 0.14 : 0.115) * s;
        // A full blink leaves 12% of the height, so the eye becomes a thin line rather than
        // vanishing: at size 100 a normal eye goes from 20 to 2.4.
        const double h = (wide ? 0.25 : 0.2) * s * lerp(1.0, 0.12, blink);
        p.setPen(Qt::NoPen);
        p.setBrush(eyeColor());
        // Half the shorter side, since the eye turns from tall to wide during a blink. At size 100
        // the radius drops from 5.75 when open to 1.2 when closed.
        const double r = std::min(w, h) / 2;
        p.drawRoundedRect(QRectF(centre.x() - w / 2, centre.y() - h / 2, w, h), r, r);
    }
    p.restore();
}

}  // namespace

// The nominal box that the figure is centred in and that anchors refer to, 175 x 142 at size 100.
// Drawing goes beyond it by up to overflowFor().
QSizeF PimboPainter::frameFor(double size) { return QSizeF(1.75 * size, 1.42 * size); }

QMarginsF PimboPainter::overflowFor(double size) {
    // The glow reaches 1.15 sizes to each side of the centre and 0.97 below
    // it; a hop lifts the figure by up to 0.2 sizes (a little more while the
    // spring overshoots), its hat or antenna then reaching about 1.06 above.
    // One more point on each side for the antialiased edge.
    const double s = size;
    // The frame already covers 0.875 sizes to each side and 0.71 above and below the centre. That
    // leaves 1.15 - 0.875 = 0.275 at the sides, 0.97 - 0.71 = 0.26 below and about 1.06 - 0.71 =
    // 0.35 above, each rounded up here. A change to the glow, the hop or the hat has to be checked
    // against these margins, or the widget clips it.
    return QMarginsF(0.3 * s + 1, 0.4 * s + 1, 0.3 * s + 1, 0.3 * s + 1);
}

// Paints back to front: glow, hands, body with eyes, hat or antenna, badge. Each layer is placed
// relative to the shifted centre `c` and sized in multiples of look.size, so the figure scales as
// one and rises as one. The painter's state is restored on return.
void PimboPainter::paint(QPainter& p, const QRectF& frame, const PimboLook& look, const PimboPose& pose) {
    const double s = look.size;
    const M mood = look.mood;
    const double phase = pose.phase;
    const double hop = pose.hop;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The whole stack moves up while in the air, or bobs while waiting.
    double figureOffset = lerp(0, -0.2 * s, hop);
    // The bob lifts the figure by up to 0.12 sizes: at size 50 and phase 0.5 it rises 3. A hop in
    // progress takes precedence, so the two offsets never add up.
    if (hop <= 0 && mood == M::waiting) figureOffset = lerp(0, -0.12 * s, phase);
    const QPointF c(frame.center().x(), frame.center().y() + figureOffset);

    // 1. Glow.
    if (look.glow) {
        // With reduced motion the glow stays at full size; otherwise it breathes between 92% and
        // 100% with the phase.
        const double scale = look.reduceMotion ? 1.0 : lerp(0.92, 1.0, phase);
        const QPointF gc(c.x(), c.y() + 0.12 * s);
        QRadialGradient gradient(gc, 1.1 * s);
        QColor inner = TaviTheme::statusGranted();
        inner.setAlphaF(0.5f);
        gradient.setColorAt(0, inner);
        gradient.setColorAt(1, Qt::transparent);
        p.save();
        // Moving the glow's centre to the origin and back makes the scale act about that centre.
        // Without it the glow would drift as it breathes.
        p.translate(gc);
        p.scale(scale, scale);
        p.translate(-gc);
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        // The ellipse reaches 1.15 sizes sideways, just past the 1.1 gradient radius, so the sides
        // fade out fully. Vertically it stops at 0.85, before the gradient ends.
        p.drawEllipse(gc, 2.3 * s / 2, 1.7 * s / 2);
        p.restore();
    }

    // 2. Hands.
    if (mood == M::working || mood == M::done || mood == M::music || mood == M::waving) {
        const double d = 0.17 * s;
        // Puts each hand's centre 0.675 sizes out with its inner edge at 0.59. The body, drawn
        // afterwards, reaches 0.65 and covers that inner sliver, so the hands seem to come from
        // behind it.
        const double half = 1.18 * s / 2 + d / 2;
        QPointF left(c.x() - half, c.y() + 0.2 * s);
        QPointF right(c.x() + half, c.y() + 0.2 * s);
        bool showLeft = true;
        if (mood == M::done) {
            left += QPointF(0, -0.32 * s);
            right += QPointF(0, -0.34 * s);
        } else if (mood == M::working) {
            // The hands move in opposite directions: at phase 0 the left is low and the right
            // high, at phase 1 the reverse.
            left += QPointF(0, lerp(0.04, -0.07, phase) * s);
            right += QPointF(0, lerp(-0.07, 0.04, phase) * s);
        } else if (mood == M::waving) {
            // Waving raises the right hand and sweeps it sideways; the left one is not drawn.
            showLeft = false;
            right += QPointF(lerp(-0.04, 0.08, phase) * s, -0.34 * s);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        if (showLeft) p.drawEllipse(left, d / 2, d / 2);
        p.drawEllipse(right, d / 2, d / 2);
    }

    // 3. Body, scaled and tilted about its bottom centre.
    {
        const QRectF body(c.x() - 0.65 * s, c.y() + 0.16 * s - 0.5 * s, 1.3 * s, 1.0 * s);
        // Rotating and scaling about the bottom centre keeps the base in place while the body
        // leans or stretches upwards.
        const QPointF anchor(body.center().x(), body.bottom());
        p.save();
        p.translate(anchor);
        p.rotate(tilt(mood, phase));
        // Surprise swells the body equally in both directions, by 8% at full hop. Other moods
        // stretch instead, 6% narrower and 7% taller. At hop 0 both scales are 1, so a figure at
        // rest is undistorted.
        if (mood == M::surprised) {
            p.scale(lerp(1, 1.08, hop), lerp(1, 1.08, hop));
        } else {
            p.scale(lerp(1, 0.94, hop), lerp(1, 1.07, hop));
        }
        p.translate(-anchor);
        QPainterPath shape;
        shape.addRoundedRect(body, 0.42 * s, 0.42 * s);
        if (!look.resident) soften(p, shape, whiteAlpha(0.18), 0.3 * s);
        // The gradient starts at the middle and Qt extends its first colour beyond the start, so
        // the upper half is plain white and the shading lies in the lower half. The tint overlay
        // below works the same way and leaves the face uncoloured.
        QLinearGradient fill(body.center(), QPointF(body.center().x(), body.bottom()));
        fill.setColorAt(0, Qt::white);
        fill.setColorAt(1, QColor::fromRgbF(0.91f, 0.91f, 0.91f, 1.0f));
        p.fillPath(shape, fill);
        if (auto tint = bodyTint(mood)) {
            QColor end = *tint;
            end.setAlphaF(0.5f);
            QColor start = *tint;
            start.setAlphaF(0);
            QLinearGradient overlay(body.center(), QPointF(body.center().x(), body.bottom()));
            overlay.setColorAt(0, start);
            overlay.setColorAt(1, end);
            p.fillPath(shape, overlay);
        }
        // Shifts both eyes to suggest a gaze: sweeping from side to side while thinking, down
        // while working, off to one side while looking, and straight ahead otherwise.
        QPointF look2(0, 0);
        if (mood == M::thinking) look2 = QPointF(lerp(-0.07, 0.07, phase) * s, -0.05 * s);
        if (mood == M::working) look2 = QPointF(0, 0.03 * s);
        if (mood == M::looking) look2 = QPointF(0.08 * s, -0.03 * s);
        const QPointF eyes(body.center().x() + look2.x(), body.center().y() + look2.y() - 0.1 * s);
        const bool arcs = mood == M::done || mood == M::happy || mood == M::music;
        // These widths repeat those in drawEye() and must change with them, because the spacing
        // below depends on them.
        const double eyeWidth =
            arcs ? 0.17 * s
                 : (mood == M::sleeping ? 0.16 * s
                                        : ((mood == M::waiting || mood == M::surprised) ? 0.14 * s : 0.115 * s));
        // Keeps a gap of 0.24 sizes between the inner edges whatever the eye shape. At size 100 a
        // normal eye gives (24 + 11.5) / 2 = 17.75, and subtracting half its width leaves 12 on
        // each side of the middle.
        const double offset = (0.24 * s + eyeWidth) / 2;
        drawEye(p, QPointF(eyes.x() - offset, eyes.y()), mood, s, pose.blink);
        drawEye(p, QPointF(eyes.x() + offset, eyes.y()), mood, s, pose.blink);
        p.restore();
    }

    // 4. Party hat or antenna.
    if (look.hat) {
        const double side = 0.5 * s;
        // The hat's base lies 0.29 sizes above the centre and the body's top 0.34 above it, so the
        // hat overlaps the head by 0.05.
        const QRectF stack(c.x() - side / 2, c.y() - 0.54 * s - side / 2, side, side);
        const QPointF anchor(stack.center().x(), stack.bottom());
        p.save();
        p.translate(anchor);
        // A fixed slant about the middle of the base. The hat follows the figure's lift but not
        // the body's tilt or stretch.
        p.rotate(14);
        p.translate(-anchor);
        QPainterPath triangle;
        triangle.moveTo(stack.center().x(), stack.top());
        triangle.lineTo(stack.bottomRight());
        triangle.lineTo(stack.bottomLeft());
        triangle.closeSubpath();
        QLinearGradient stripes(stack.topLeft(), stack.bottomLeft());
        stripes.setColorAt(0, QColor(31, 181, 115));
        stripes.setColorAt(0.5, QColor(46, 159, 216));
        stripes.setColorAt(1, QColor(31, 95, 191));
        p.fillPath(triangle, stripes);
        const double pom = 0.13 * s;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 214, 10));
        p.drawEllipse(QPointF(stack.center().x(), stack.top() + pom / 2 - 0.05 * s), pom / 2, pom / 2);
        p.restore();
    } else {
        // The lower limits keep the antenna visible on tiny figures: at size 10 the ball is 2.5
        // rather than 1.5 and the stalk 1 rather than 0.4.
        const double ball = std::max(0.15 * s, 2.5);
        const double stalkW = std::max(0.04 * s, 1.0);
        const double stalkH = 0.17 * s;
        const double height = ball + stalkH;
        const double width = std::max(ball, stalkW);
        const QRectF stack(c.x() - width / 2, c.y() - 0.48 * s - height / 2, width, height);
        // The pivot lies far below the antenna, inside the body, so the antenna swings along with
        // the head instead of turning on the spot. At size 100 the antenna is 32 high and starts
        // 64 above the centre, which puts the pivot 83.2 lower, 19.2 below the centre.
        const QPointF pivot(stack.left() + 0.5 * stack.width(), stack.top() + 2.6 * stack.height());
        p.save();
        p.translate(pivot);
        p.rotate(tilt(mood, phase));
        p.translate(-pivot);
        p.setPen(Qt::NoPen);
        p.setBrush(whiteAlpha(0.75));
        const QRectF stalk(c.x() - stalkW / 2, stack.top() + ball, stalkW, stalkH);
        p.drawRoundedRect(stalk, stalkW / 2, stalkW / 2);
        const bool pulses = mood == M::thinking || mood == M::working;
        // The ball, and the halo drawn from the same path, grow by up to 30% with the phase while
        // thinking or working.
        const double pulse = pulses ? lerp(1.0, 1.3, phase) : 1.0;
        const QPointF ballCentre(c.x(), stack.top() + ball / 2);
        const QColor light = antennaLight(mood);
        QColor halo = light;
        halo.setAlphaF(light.alphaF() * 0.9f);
        QPainterPath ballPath;
        ballPath.addEllipse(ballCentre, ball / 2 * pulse, ball / 2 * pulse);
        soften(p, ballPath, halo, 0.12 * s);
        p.setPen(Qt::NoPen);
        p.setBrush(light);
        p.drawPath(ballPath);
        p.restore();
    }

    // 5. Waiting badge.
    if (mood == M::waiting) {
        const double side = std::max(0.36 * s, 5.0);
        const QPointF bc(c.x() - 0.66 * s, c.y() - 0.36 * s);
        p.setPen(Qt::NoPen);
        p.setBrush(orange());
        p.drawEllipse(bc, side / 2, side / 2);
        // Below size 18 the badge is a plain dot, since the mark would be under 5 units high.
        if (s >= 18) {
            QFont font = TaviFonts::system(0.27 * s, TaviFontWeight::heavy);
            p.setFont(font);
            p.setPen(Qt::black);
            p.drawText(QRectF(bc.x() - side / 2, bc.y() - side / 2, side, side), Qt::AlignCenter, QStringLiteral("!"));
        }
    }
    p.restore();
}

// ---- Animation -------------------------------------------------------------

namespace {
// Counts the running blink loops of all animators together. appear() adds one and disappear()
// takes it away, so it returns to zero once every animator has stopped.
std::atomic<int> blinkLoops{0};

struct Loop {
    double duration;
    QEasingCurve::Type curve;
};

// The duration covers one direction; pose() plays it forwards and then backwards, so thinking
// repeats every 2.2 seconds. A mood's own loop wins over the glow's, and then the glow breathes at
// that mood's pace. Without either the phase stays at its default.
std::optional<Loop> loopFor(const PimboLook& look) {
    switch (look.mood) {
        case M::thinking: return Loop{1.1, QEasingCurve::InOutQuad};
        case M::working: return Loop{0.34, QEasingCurve::InOutQuad};
        case M::waiting: return Loop{0.55, QEasingCurve::OutQuad};
        case M::music: return Loop{0.45, QEasingCurve::InOutQuad};
        case M::waving: return Loop{0.32, QEasingCurve::InOutQuad};
        default: break;
    }
    if (look.glow) return Loop{1.6, QEasingCurve::InOutQuad};
    return std::nullopt;
}

bool hops(M mood) { return mood == M::done || mood == M::happy || mood == M::surprised || mood == M::waving; }
// The excluded moods are those whose eyes drawEye() paints without using blink.
bool blinks(M mood) { return !(mood == M::done || mood == M::happy || mood == M::music || mood == M::sleeping); }

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// hopUp is used twice: pose() shows it during the rise, and appear()'s timer reads it for the
// height to fall from. Both must use the same spring, or the figure jumps when landing starts.
constexpr TaviSpring hopUp{0.22, 0.6};
constexpr TaviSpring hopDown{0.38, 0.45};
// Shorter than the 110 ms that scheduleBlink() waits before opening, so the lid is fully shut
// before it starts to rise.
constexpr double blinkEase = 0.07;
}  // namespace

// Held by a shared pointer, with timer callbacks keeping weak ones, so a callback that fires after
// the animator has gone finds nothing and returns. An empty time means that the movement has not
// begun.
struct PimboAnimator::State {
    bool appeared = false;
    bool reduceMotion = false;
    std::optional<MonoTime> loopStart;
    std::optional<MonoTime> hopStart;
    std::optional<MonoTime> landStart;
    double heightAtLanding = 0;
    std::optional<MonoTime> blinkDown;
    std::optional<MonoTime> blinkUp;
    TimerHandle blinkTimer;
    TimerHandle landTimer;
    bool loopRunning = false;
    std::function<double()> random;
};

// Starts nothing; movement begins with appear(). `random` should return values from 0 to 1 and can
// be supplied for repeatable blink times. Without it a seeded generator is made, held by shared
// pointer so that copies of the function continue one sequence.
PimboAnimator::PimboAnimator(Executor& executor, PimboLook look, std::function<double()> random)
    : executor_(executor), look_(look), state_(std::make_shared<State>()) {
    if (!random) {
        auto engine = std::make_shared<std::mt19937>(std::random_device{}());
        random = [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
    }
    state_->random = std::move(random);
}

// Stopping here keeps the count of live blink loops right even if the owner never called
// disappear().
PimboAnimator::~PimboAnimator() { disappear(); }

int PimboAnimator::liveBlinkLoops() { return blinkLoops.load(); }

bool PimboAnimator::blinkLoopRunning() const { return state_->loopRunning; }

namespace {

void scheduleBlink(Executor& executor, const std::weak_ptr<PimboAnimator::State>& weak, PimboMood mood);

}  // namespace

void PimboAnimator::appear() {
    // A second call while already running changes nothing, so the view may call this from both
    // rebuild() and showEvent().
    if (state_->appeared) return;
    state_->appeared = true;
    state_->reduceMotion = look_.reduceMotion;
    const MonoTime now = executor_.now();
    if (!look_.reduceMotion) {
        if (loopFor(look_)) state_->loopStart = now;
        if (hops(look_.mood)) {
            state_->hopStart = now;
            std::weak_ptr<State> weak = state_;
            Executor* executor = &executor_;
            // Begins the fall 160 ms after take-off, whether or not the rising spring has settled,
            // and records the height reached so that the fall starts there. The raw executor
            // pointer is used only after the lock has succeeded.
            state_->landTimer = executor_.postAfter(std::chrono::milliseconds(160), [weak, executor] {
                auto s = weak.lock();
                if (!s) return;
                const MonoTime at = executor->now();
                s->heightAtLanding = hopUp.progress(seconds(at - *s->hopStart));
                s->landStart = at;
            });
        }
    }
    // The blink loop also runs with reduced motion and in moods that do not blink. The flag must
    // be set before scheduleBlink(), which returns at once when it is false.
    state_->loopRunning = true;
    blinkLoops.fetch_add(1);
    scheduleBlink(executor_, state_, look_.mood);
}

void PimboAnimator::disappear() {
    if (!state_->appeared) return;
    state_->appeared = false;
    state_->blinkTimer.cancel();
    // A hop in the air still lands; nothing else carries on.
    if (state_->loopRunning) {
        // Cancelling stops the pending timer; clearing the flag also keeps any callback that still
        // runs from arming another one.
        state_->loopRunning = false;
        blinkLoops.fetch_sub(1);
    }
}

namespace {

// Arms one blink, and the blink arms the next: wait, close, open 110 ms later, start again. The
// wait runs from 2.5 to 5.5 seconds, so a random value of 0.5 gives 4. Clamping keeps it in that
// range whatever the supplied function returns.
void scheduleBlink(Executor& executor, const std::weak_ptr<PimboAnimator::State>& weak, PimboMood mood) {
    auto s = weak.lock();
    if (!s || !s->loopRunning) return;
    const double wait = 2.5 + 3.0 * std::clamp(s->random(), 0.0, 1.0);
    Executor* ex = &executor;
    s->blinkTimer =
        executor.postAfter(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(wait)), [weak, ex, mood] {
            auto st = weak.lock();
            if (!st || !st->loopRunning) return;
            // Keeps the loop turning without recording a blink.
            if (!blinks(mood)) {
                scheduleBlink(*ex, weak, mood);
                return;
            }
            st->blinkDown = ex->now();
            // The previous opening time has to go, since pose() would treat that opening as
            // finished and hold the eye open during the new blink.
            st->blinkUp.reset();
            st->blinkTimer = ex->postAfter(std::chrono::milliseconds(110), [weak, ex, mood] {
                auto st2 = weak.lock();
                if (!st2 || !st2->loopRunning) return;
                st2->blinkUp = ex->now();
                scheduleBlink(*ex, weak, mood);
            });
        });
}

}  // namespace

// Computes the pose from the recorded times and the clock and changes nothing, so it may be called
// at any rate, or several times for one frame.
PimboPose PimboAnimator::pose() const {
    PimboPose pose;
    const MonoTime now = executor_.now();
    if (state_->loopStart) {
        // Dereferencing is valid because loopStart is set only when loopFor() gave a loop for this
        // same look.
        const Loop loop = *loopFor(look_);
        const double t = seconds(now - *state_->loopStart) / loop.duration;
        // Folds the elapsed time into a triangle wave. Thinking after 1.65 s gives t = 1.5, so
        // linear is 0.5 on the way back; at 2.2 s it is 0 again. The easing curve is applied after
        // the fold, so both directions are eased.
        const double cycle = std::fmod(t, 2.0);
        const double linear = cycle <= 1.0 ? cycle : 2.0 - cycle;  // auto-reverse
        pose.phase = QEasingCurve(loop.curve).valueForProgress(linear);
    }
    if (state_->hopStart) {
        if (state_->landStart) {
            // Falls from the height reached to zero. Spring progress beyond 1 makes the hop
            // slightly negative, and the painter then dips the figure below its resting place.
            pose.hop = state_->heightAtLanding * (1.0 - hopDown.progress(seconds(now - *state_->landStart)));
        } else {
            pose.hop = hopUp.progress(seconds(now - *state_->hopStart));
        }
    }
    if (state_->blinkDown) {
        const QEasingCurve ease(QEasingCurve::InOutQuad);
        const double down = std::min(1.0, seconds(now - *state_->blinkDown) / blinkEase);
        pose.blink = ease.valueForProgress(down);
        if (state_->blinkUp) {
            const double up = std::min(1.0, seconds(now - *state_->blinkUp) / blinkEase);
            // Taking the smaller value lets the opening override the finished closing. Once the
            // opening is over the result is 0 and stays there until the next blinkDown.
            pose.blink = std::min(pose.blink, 1.0 - ease.valueForProgress(up));
        }
    }
    return pose;
}

// ---- View ------------------------------------------------------------------

PimboView::PimboView(Executor& executor, PimboMood mood, double size, bool resident, bool glow, bool hat,
                     const TaviDesktopPreferences& desktop, QWidget* parent)
    : QWidget(parent), executor_(executor), desktop_(desktop) {
    look_.mood = mood;
    look_.size = size;
    look_.resident = resident;
    look_.glow = glow;
    look_.hat = hat;
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QString());  // decorative
    // The widget is larger than the nominal frame so that the glow and the hops are not clipped:
    // size 100 needs about 237 x 214. The size is fixed here and look_.size does not change
    // afterwards.
    const QRectF drawn = QRectF(QPointF(0, 0), PimboPainter::frameFor(size)) + PimboPainter::overflowFor(size);
    setFixedSize(static_cast<int>(std::ceil(drawn.width())), static_cast<int>(std::ceil(drawn.height())));
    // Roughly 30 repaints a second. The timer is started by showEvent() and stopped by
    // hideEvent(), so a hidden view does no drawing work.
    frameTimer_.setInterval(33);
    QObject::connect(&frameTimer_, &QTimer::timeout, this, [this] { update(); });
    // Comes last because it copies look_ into the new animator.
    rebuild();
}

PimboView::~PimboView() = default;

QSize PimboView::sizeHint() const { return size(); }

// The nominal frame inside the widget, shifted by the left and top overflow: at size 100 it starts
// at (31, 41).
QRectF PimboView::figureFrame() const {
    const QMarginsF overflow = PimboPainter::overflowFor(look_.size);
    return QRectF(QPointF(overflow.left(), overflow.top()), PimboPainter::frameFor(look_.size));
}

// The animator keeps its own copy of the look, so a change needs a new one, which also restarts
// the loop and the hop. The old one goes first, so that its blink loop is off the count before
// another starts. The reduced-motion preference is read here, so a change to it takes effect at
// the next rebuild.
void PimboView::rebuild() {
    const bool wasShown = animator_ && isVisible();
    animator_.reset();
    look_.reduceMotion = TaviMotion::reduceMotion(desktop_);
    animator_ = std::make_unique<PimboAnimator>(executor_, look_);
    // A hidden view leaves the start to showEvent(), so a hop is not spent unseen.
    if (wasShown || isVisible()) animator_->appear();
    update();
}

void PimboView::setMood(PimboMood mood) {
    // Setting the same mood again must not restart the animation.
    if (mood == look_.mood) return;
    look_.mood = mood;
    rebuild();
}

void PimboView::setGlow(bool glow) {
    if (glow == look_.glow) return;
    look_.glow = glow;
    rebuild();
}

void PimboView::setHat(bool hat) {
    if (hat == look_.hat) return;
    look_.hat = hat;
    update();
    look_.hat = hat;
    rebuild();
}

void PimboView::setShadow(QColor color, double radius, QPointF offset) {
    shadowColor_ = color;
    shadowRadius_ = radius;
    shadowOffset_ = offset;
    update();
}

namespace {
// The platform's ease-in-out: the cubic Bézier (0.42, 0) (0.58, 1).
double easeInOut(double x) {
    // Built once and shared, since this runs for every frame of an eased transition.
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve.valueForProgress(std::clamp(x, 0.0, 1.0));
}

// A transition's progress over elapsed seconds, and how long it runs.
struct Curve {
    // An empty function stands for an immediate change; entranceState() and hasLeft() both test
    // for it.
    std::function<double(double)> progress;
    double seconds = 0;
};

// A spring runs until it settles; none means the change is at once.
Curve springCurve(const std::optional<TaviSpring>& spring) {
    if (!spring) return {};
    const TaviSpring s = *spring;
    return {[s](double t) { return s.progress(t); }, s.settlingTime()};
}

Curve easeInOutCurve(double seconds) {
    // The tiny minimum avoids dividing by zero, so a duration of 0 ends practically at once.
    const double d = std::max(seconds, 1e-6);
    return {[d](double t) { return easeInOut(t / d); }, d};
}
}  // namespace

// Replaces any transition under way and starts from its own beginning, not from the scale and
// opacity currently shown. The anchor is a fraction of the figure's frame: (0.5, 1) is the middle
// of the bottom edge.
void PimboView::startTransition(bool leaving, QPointF anchor, double scale, std::function<double(double)> progress,
                                double seconds) {
    transition_ = Transition{leaving, std::move(progress), seconds, executor_.now(), anchor, scale};
    update();
}

// Grows from `fromScale` to full size while fading in. Without a spring the figure is there at
// once.
void PimboView::enter(QPointF anchor, double fromScale, std::optional<TaviSpring> spring) {
    auto [progress, seconds] = springCurve(spring);
    startTransition(false, anchor, fromScale, std::move(progress), seconds);
}

void PimboView::enter(QPointF anchor, double fromScale, double easeInOutSeconds) {
    auto [progress, seconds] = easeInOutCurve(easeInOutSeconds);
    startTransition(false, anchor, fromScale, std::move(progress), seconds);
}

// The reverse of enter(): goes from full size to `toScale` while fading out. The view stays a
// visible widget afterwards; hasLeft() tells the owner when it can be removed.
void PimboView::leave(QPointF anchor, double toScale, std::optional<TaviSpring> spring) {
    auto [progress, seconds] = springCurve(spring);
    startTransition(true, anchor, toScale, std::move(progress), seconds);
}

void PimboView::leave(QPointF anchor, double toScale, double easeInOutSeconds) {
    auto [progress, seconds] = easeInOutCurve(easeInOutSeconds);
    startTransition(true, anchor, toScale, std::move(progress), seconds);
}

// True once a leave() has run its time, or at once if it had no curve. After an enter() it is
// false.
bool PimboView::hasLeft() const {
    return transition_.leaving &&
           (!transition_.progress || seconds(executor_.now() - transition_.start) >= transition_.seconds);
}

// Returns scale and opacity. Entering from 0.6 at progress 0.25 gives 0.6 + 0.4 * 0.25 = 0.7 and
// 0.25; leaving to 0.6 at progress 0.5 gives 0.8 and 0.5. A spring may carry the scale past its
// target, but the opacity is clamped to 0 to 1.
std::pair<double, double> PimboView::entranceState() const {
    const Transition& t = transition_;
    double progress = 1.0;
    if (t.progress) {
        const double elapsed = seconds(executor_.now() - t.start);
        // After its running time the progress is exactly 1, which drops whatever small remainder
        // the spring still has.
        progress = elapsed >= t.seconds ? 1.0 : t.progress(elapsed);
    }
    if (t.leaving) return {1.0 + (t.scale - 1.0) * progress, std::clamp(1.0 - progress, 0.0, 1.0)};
    if (!t.progress) return {1.0, 1.0};
    return {t.scale + (1.0 - t.scale) * progress, std::clamp(progress, 0.0, 1.0)};
}

void PimboView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    animator_->appear();
    frameTimer_.start();
}

void PimboView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    animator_->disappear();
    frameTimer_.stop();
}

void PimboView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintFigure(painter, true);
}

// Renders the figure off screen and collects the pixels that are at least half opaque, in widget
// coordinates. The shadow is left out, so it does not enlarge the region. The result fits the pose
// at the moment of the call, and an invisible figure gives an empty region.
QRegion PimboView::drawnRegion() const {
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        paintFigure(painter, false);
    }
    std::vector<QRect> runs;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int start = -1;
        // Goes one step past the last column so that a run touching the right edge is closed as
        // well. The bounds test comes first in `covered`, so that extra step does not read the
        // row. Pixels 3 to 7 become a run at 3 of width 5.
        for (int x = 0; x <= image.width(); ++x) {
            const bool covered = x < image.width() && qAlpha(row[x]) >= 128;
            if (covered && start < 0) start = x;
            if (!covered && start >= 0) {
                runs.emplace_back(start, y, x - start, 1);
                start = -1;
            }
        }
    }
    QRegion region;
    // setRects() needs rectangles that do not overlap, sorted by row and then by column, which is
    // the order the scan yields.
    region.setRects(runs.data(), static_cast<int>(runs.size()));
    return region;
}

// Draws the figure under the current transition, with its shadow beneath when asked. The scale and
// opacity are set before both, so they shrink and fade together.
void PimboView::paintFigure(QPainter& painter, bool withShadow) const {
    const auto [entranceScale, entranceOpacity] = entranceState();
    if (entranceScale != 1.0 || entranceOpacity != 1.0) {
        const QRectF f = figureFrame();
        const QPointF anchor(f.left() + transition_.anchor.x() * f.width(),
                             f.top() + transition_.anchor.y() * f.height());
        painter.translate(anchor);
        painter.scale(entranceScale, entranceScale);
        painter.translate(-anchor);
        painter.setOpacity(entranceOpacity);
    }
    const QRectF frame = figureFrame();
    // Taken once, so the shadow and the figure show the same instant.
    const PimboPose pose = animator_->pose();
    if (shadowColor_ && withShadow) {
        // The figure's silhouette in the shadow colour, offset and softened.
        const qreal dpr = devicePixelRatioF();
        // Sized in device pixels, with the ratio set on the image, so that painting uses widget
        // coordinates yet stays sharp on dense displays.
        QImage silhouette((size() * dpr), QImage::Format_ARGB32_Premultiplied);
        silhouette.setDevicePixelRatio(dpr);
        silhouette.fill(Qt::transparent);
        {
            QPainter sp(&silhouette);
            PimboPainter::paint(sp, frame, look_, pose);
            // SourceIn keeps the fill only where the figure left pixels, in proportion to their
            // opacity, which turns the drawing into a one-colour silhouette.
            sp.setCompositionMode(QPainter::CompositionMode_SourceIn);
            sp.fillRect(silhouette.rect(), *shadowColor_);
        }
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Blurs by stacking ever larger copies, each with an equal share of the opacity. Radius 8
        // gives 8 passes at an eighth each, growing by 0.5 up to 4 on every side. Radius 0 still
        // makes one pass, a shadow with a hard edge.
        const int passes = std::max(1, static_cast<int>(std::round(shadowRadius_)));
        painter.setOpacity(painter.opacity() / passes);
        for (int i = 0; i < passes; ++i) {
            const double spread = shadowRadius_ * (i + 1) / passes / 2;
            painter.drawImage(QRectF(shadowOffset_.x() - spread, shadowOffset_.y() - spread, width() + 2 * spread,
                                     height() + 2 * spread),
                              silhouette);
        }
        painter.restore();
    }
    PimboPainter::paint(painter, frame, look_, pose);
}

}  // namespace tavi
