/*
 * Computes eased motion from times the caller passes in; no timer runs here. AnimatedValue turns
 * the time since its last set() into a fraction through its TimingCurve, which asks either a
 * spring or the Bezier solver, and blends the old and new values by it.
 */
#include "Tavi/overlay/TimingCurve.hpp"

#include <algorithm>
#include <cmath>

namespace tavi {

double cubicBezierTiming(double x1, double y1, double x2, double y2, double x) {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    auto coord = [](double a, double b, double s) {
        const double u = 1 - s;
        // The start point is 0 and the end point 1, so the first Bezier term vanishes and the last
        // is s cubed.
        return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
    };
    auto slope = [](double a, double b, double s) {
        const double u = 1 - s;
        return 3 * u * u * a + 6 * u * s * (b - a) + 3 * s * s * (1 - b);
    };
    // Newton steps from x, bisection when the slope is too flat.
    double s = x;
    for (int i = 0; i < 8; ++i) {
        const double error = coord(x1, x2, s) - x;
        // For easeInOut at x = 0.5 the first guess s = 0.5 already gives x = 0.5, so y = 0.5 is
        // returned at once.
        if (std::abs(error) < 1e-9) return coord(y1, y2, s);
        const double d = slope(x1, x2, s);
        if (std::abs(d) < 1e-6) break;
        s = std::clamp(s - error / d, 0.0, 1.0);
    }
    // Halving works because x never falls as s grows while x1 and x2 lie in [0, 1].
    double lo = 0, hi = 1;
    s = x;
    for (int i = 0; i < 60; ++i) {
        const double v = coord(x1, x2, s);
        if (std::abs(v - x) < 1e-10) break;
        (v < x ? lo : hi) = s;
        s = (lo + hi) / 2;
    }
    return coord(y1, y2, s);
}

TimingCurve TimingCurve::bezier(double x1, double y1, double x2, double y2, double seconds) {
    TimingCurve c;
    c.x1_ = x1;
    c.y1_ = y1;
    c.x2_ = x2;
    c.y2_ = y2;
    c.seconds_ = std::max(seconds, 0.0);
    return c;
}

TimingCurve TimingCurve::spring(TaviSpring spring) {
    TimingCurve c;
    c.spring_ = spring;
    c.seconds_ = spring.settlingTime();
    return c;
}

double TimingCurve::progress(double seconds) const {
    if (spring_) return seconds >= seconds_ ? 1.0 : spring_->progress(seconds);
    // Checked before the division below, so a zero duration counts as finished.
    if (seconds_ <= 0 || seconds >= seconds_) return 1.0;
    if (seconds <= 0) return 0.0;
    return cubicBezierTiming(x1_, y1_, x2_, y2_, seconds / seconds_);
}

double TimingCurve::duration() const { return seconds_; }

void AnimatedValue::set(double target, std::optional<TimingCurve> curve, MonoTime now) {
    if (target == to_ && !isAnimating(now)) return;
    // Read before the other fields change: a move from 0 to 10 redirected at 4 continues from 4
    // without a jump.
    from_ = value(now);
    to_ = target;
    curve_ = curve;
    start_ = now;
}

double AnimatedValue::value(MonoTime now) const {
    if (!curve_) return to_;
    const double t = std::chrono::duration<double>(now - start_).count();
    return from_ + (to_ - from_) * curve_->progress(t);
}

bool AnimatedValue::isAnimating(MonoTime now) const {
    return curve_ && std::chrono::duration<double>(now - start_).count() < curve_->duration();
}

}  // namespace tavi
