#pragma once

#include <optional>

#include "Tavi/base/Clock.hpp"
#include "Tavi/kit/TaviTheme.hpp"

namespace tavi {

// y of the CSS-style cubic timing curve through (0,0), (x1,y1), (x2,y2), (1,1) at x in [0, 1].
double cubicBezierTiming(double x1, double y1, double x2, double y2, double x);

// How an animated value moves from its old to its new value: a timing curve
// over a duration, or a damped spring (which may overshoot and settles in its
// own time). Pure: progress() can be sampled at any time.
class TimingCurve {
public:
    static TimingCurve easeInOut(double seconds) { return bezier(0.42, 0, 0.58, 1, seconds); }
    static TimingCurve easeOut(double seconds) { return bezier(0, 0, 0.58, 1, seconds); }
    static TimingCurve easeIn(double seconds) { return bezier(0.42, 0, 1, 1, seconds); }
    static TimingCurve bezier(double x1, double y1, double x2, double y2, double seconds);
    static TimingCurve spring(TaviSpring spring);

    // Fraction of the way from the old value to the new one after `seconds`.
    double progress(double seconds) const;
    // When the motion is over (a spring: settled within a thousandth).
    double duration() const;
    bool isSpring() const { return spring_.has_value(); }

private:
    double x1_ = 0, y1_ = 0, x2_ = 1, y2_ = 1;
    double seconds_ = 0;
    std::optional<TaviSpring> spring_;
};

// One number of the view that animates in executor time: set() starts a move
// from where the value is now to the new target along a curve (none jumps).
class AnimatedValue {
public:
    explicit AnimatedValue(double initial = 0) : from_(initial), to_(initial) {}

    void set(double target, std::optional<TimingCurve> curve, MonoTime now);
    double value(MonoTime now) const;
    double target() const { return to_; }
    bool isAnimating(MonoTime now) const;

private:
    double from_;
    double to_;
    std::optional<TimingCurve> curve_;
    MonoTime start_{};
};

}  // namespace tavi
