#pragma once

#include <QWidget>
#include <array>
#include <memory>
#include <vector>

#include "Tavi/base/Executor.hpp"
#include "Tavi/base/Signal.hpp"
#include "Tavi/onboarding/EnrollmentRing.hpp"
#include "Tavi/onboarding/OnboardingController.hpp"
#include "Tavi/overlay/TimingCurve.hpp"

namespace tavi {

// The guide ring around the capture preview: 80 ticks that light up per
// captured direction, tint toward where the head turns, stretch for a moment
// on each pulse of the capture loop and close into a solid circle at the end.
// It draws what EnrollmentRing computes from the controller; every change
// animates in executor time. The widget is 240 x 240: the ring's 200 pt frame
// centred, with room for the ticks' outer ends (radius 120) and the
// completion circle. Main thread only.
class EnrollmentRingView : public QWidget {
public:
    static constexpr int side = 240;
    static constexpr Duration pulseDuration = std::chrono::milliseconds(220);
    static constexpr Duration frameInterval = std::chrono::nanoseconds(1'000'000'000 / 60);

    EnrollmentRingView(std::shared_ptr<OnboardingController> controller, Executor& mainExecutor,
                       QWidget* parent = nullptr);
    ~EnrollmentRingView() override;

    bool pulseActive() const { return pulseActive_; }
    // What the ring shows now (the targets the animations run toward).
    const EnrollmentRing::State& state() const { return state_; }
    bool isAnimating() const;

    // One tick as drawn at this moment, animations included.
    struct TickLook {
        double length;
        double width;
        QColor color;
        double opacity;
    };
    TickLook tickLook(int tick) const;
    // The completion circle's opacity and scale at this moment.
    double circleOpacity() const { return circleOpacity_.value(executor_.now()); }
    double circleScale() const { return circleScale_.value(executor_.now()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct TickAnimation {
        AnimatedValue lit{0};
        AnimatedValue weight{0};
        AnimatedValue done{0};
    };

    void refresh();
    void startPulse();
    void scheduleFrame();

    std::shared_ptr<OnboardingController> controller_;
    Executor& executor_;
    EnrollmentRing::State state_;
    bool pulseActive_ = false;
    AnimatedValue pulse_{0};
    std::array<TickAnimation, EnrollmentRing::tickCount> ticks_;
    AnimatedValue circleOpacity_{0};
    AnimatedValue circleScale_{0.92};
    std::vector<Subscription> subscriptions_;
    TimerHandle frame_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavi
