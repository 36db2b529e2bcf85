#pragma once

#include <QImage>
#include <QWidget>
#include <array>
#include <map>
#include <memory>
#include <span>
#include <tuple>

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/Executor.hpp"
#include "Tavi/base/Geometry.hpp"

class QPainter;

namespace tavi {

// Where the sweep washes across the screen (x to the right, y downward).
enum class EnrollmentSweepDirection { left, right, up, down, topLeft, topRight, bottomLeft, bottomRight };

inline constexpr std::array<EnrollmentSweepDirection, 8> allEnrollmentSweepDirections{
    EnrollmentSweepDirection::left,       EnrollmentSweepDirection::right,      EnrollmentSweepDirection::up,
    EnrollmentSweepDirection::down,       EnrollmentSweepDirection::topLeft,    EnrollmentSweepDirection::topRight,
    EnrollmentSweepDirection::bottomLeft, EnrollmentSweepDirection::bottomRight};

// The direction's unit vector in screen coordinates.
Point unitVector(EnrollmentSweepDirection direction);

// One of the sweep's soft streaks: its look and its flight.
struct StreakSpec {
    int id = 0;
    double thickness = 0;  // points
    double lengthFactor = 0;
    double blurScale = 0;
    double peakOpacity = 0;
    double duration = 0;  // seconds
    double delay = 0;     // seconds
    double lateral = 0;   // -0.86 to 0.86 across the screen
    double bow = 0;
    double fadeOutAt = 1;  // fraction of the path
    bool hasHighlight = false;
    bool isVivid = false;

    // The 42 streaks of a sweep, computed once.
    static std::span<const StreakSpec> all();
};

// A streak's path across a canvas: a quadratic curve from beyond the edge
// behind the direction of travel to beyond the centre ahead.
struct SweepGeometry {
    Point start;
    Point end;
    Point control;
    Size canvasSize;
    double length = 0;         // of the streak itself, points
    double rotationDrift = 0;  // radians turned over the flight

    SweepGeometry(const StreakSpec& spec, EnrollmentSweepDirection direction, Size canvasSize);

    // Where the streak is at progress `t` (clamped to 0..1).
    Point position(double t) const;
    // The streak's angle at `t`, radians (clockwise on screen), drift included.
    double angle(double t) const;
};

// A streak's opacity at progress `t` with peak `peak`: a smooth fade-in over
// the first 7 %, full until 70 %, a smooth fade-out until `fadeOutAt`.
double opacityEnvelope(double t, double peak, double fadeOutAt);

// A streak's progress `elapsed` seconds after the sweep came on screen: its
// delay, then (0.68, 0, 0.32, 1) over its duration.
double streakProgress(const StreakSpec& spec, double elapsed);

// The blurred look of each streak, rendered once per distinct look and size
// and shared: the gradients and Gaussian blurs are far too slow to redo for
// 42 streaks every frame. Sprites are kept at a fraction of the on-screen
// resolution (they are blurred heavily, so nothing is lost) and scaled up
// when drawn.
class SweepSprites {
public:
    struct Sprite {
        QImage image;
        QSizeF logicalSize;  // on screen, centred on the streak's position
    };

    // The flattened layers of `spec` for a streak of `length` points.
    const Sprite& sprite(const StreakSpec& spec, double length);
    std::size_t count() const { return sprites_.size(); }

    // Renders a streak's layers without the cache (the cache's own work).
    static Sprite render(const StreakSpec& spec, double length);

    // Shared by every sweep on the main thread.
    static SweepSprites& shared();

private:
    // Everything a streak's look depends on.
    using Key = std::tuple<double, double, double, bool, bool>;
    std::map<Key, Sprite> sprites_;
};

// Draws the whole sweep `elapsed` seconds after it came on screen onto a
// canvas of `canvas` points (the 0.6 overall opacity included).
void paintSweep(QPainter& painter, EnrollmentSweepDirection direction, QSizeF canvas, double elapsed,
                SweepSprites& sprites);

// The light sweep: fills its size, lets every click through, animates each
// streak from the moment it is first shown, in executor time.
class EnrollmentDirectionSweep : public QWidget {
public:
    // Frames are asked for at this rate while streaks fly.
    static constexpr Duration frameInterval = std::chrono::nanoseconds(1'000'000'000 / 60);
    static constexpr double overallOpacity = 0.6;

    EnrollmentDirectionSweep(EnrollmentSweepDirection direction, Executor& mainExecutor, QWidget* parent = nullptr);
    ~EnrollmentDirectionSweep() override;

    EnrollmentSweepDirection direction() const { return direction_; }
    // Seconds since the streaks started; none before the sweep is first shown.
    std::optional<double> elapsed() const;
    bool isRunning() const;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void start();
    void scheduleFrame();

    EnrollmentSweepDirection direction_;
    Executor& executor_;
    std::optional<MonoTime> startedAt_;
    TimerHandle frame_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavi
