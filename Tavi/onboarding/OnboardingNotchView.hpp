#pragma once

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Tavi/base/Executor.hpp"
#include "Tavi/base/Signal.hpp"
#include "Tavi/kit/TaviDesktopPreferences.hpp"
#include "Tavi/overlay/NotchOnboardingFlow.hpp"
#include "Tavi/overlay/TimingCurve.hpp"
#include "Tavi/platform/media/ClipPlayer.hpp"
#include "Tavi/security/OnboardingStep.hpp"

namespace tavi {

class EnrollmentSweepWindowController;
class OnboardingController;

// What the onboarding's views need of the app.
struct OnboardingViewServices {
    Executor& mainExecutor;
    platform::ClipPlayer* clips = nullptr;
    std::filesystem::path mediaDirectory = {};
    // The full-screen direction sweep the intro plays once per controller.
    std::shared_ptr<EnrollmentSweepWindowController> sweep = {};
    // "No thanks" on the stand-alone security notice.
    std::function<void()> terminateApplication = {};
    // Brings the application to the front before a field takes the focus.
    std::function<void()> activateApplication = {};
    // Reduce Motion; the desktop portal when none.
    const TaviDesktopPreferences* desktop = nullptr;
};

// The view of one step, made anew each time the step is shown; what it
// observes ends with it.
class OnboardingStepView : public QWidget {
public:
    OnboardingStepView(OnboardingStep step, QWidget* parent);
    OnboardingStep step() const { return step_; }
    // The step is being left: drop what must not outlive it (the typed password).
    virtual void leave() {}
    // One animation frame of the step's own motion; true while something still moves.
    virtual bool tick() { return false; }
    // Frames the step in a content frame of `size`: content that needs more
    // height keeps its natural height from the top and is cut at the bottom,
    // rather than being squeezed.
    void frameIn(QSize size);
    // Frames the step again after its content changed (an error appeared).
    void refit();
    // `message` (an error under a field), while shown, makes the frame taller
    // by what it takes and the step has no room for, so that the rest of the
    // step stays as it is without it.
    void growsWith(QWidget* message);
    // The frame the step asks for: the one it was given, grown by its shown
    // messages.
    QSize framedSize() const { return framed_; }

    std::vector<Subscription> observations;
    // Called when the frame the step asks for changes.
    std::function<void()> framedSizeChanged;
    // Set by the panel: asks for animation frames (something started to move).
    std::function<void()> wantsFrames;

protected:
    void paintEvent(QPaintEvent* event) override;
    // For a step without a column: how much taller than `frame` it must be to
    // show a message whole.
    virtual int extraHeight(QSize frame) const {
        (void)frame;
        return 0;
    }

private:
    void fit();
    int messagesHeight(const QLayout& column, int width) const;

    OnboardingStep step_;
    std::optional<QSize> frame_;
    QSize framed_;
    std::vector<QPointer<QWidget>> messages_;
    std::optional<QMargins> margins_;  // the column's own, before any gave way
    std::optional<int> spacing_;
};

// The inside of the overlay's panel while it shows an onboarding: the view of
// the controller's current step, framed to that step's content size, replaced
// as a whole on a step change with a vertical slide that blurs and fades (in
// the step spring, in executor time). Setting the same step again keeps the
// view.
class OnboardingNotchView : public QWidget {
public:
    OnboardingNotchView(std::shared_ptr<OnboardingController> controller, const OnboardingViewServices& services,
                        std::function<bool()> isPill, QWidget* parent = nullptr);
    ~OnboardingNotchView() override;

    OnboardingStepView* stepView() const { return step_; }
    OnboardingStep shownStep() const { return shown_; }
    // The size of the shown step's content: its size from the table, taller
    // while a message of the step needs more room.
    QSize contentSize() const;
    // Told the shown step and its content size whenever either changes, so
    // that the panel around this view can follow.
    std::function<void(OnboardingStep, QSize)> contentSizeChanged;
    bool isPill() const { return isPill_ ? isPill_() : false; }
    QSize sizeHint() const override { return size(); }

    // Where the two step pictures are in the running transition.
    struct TransitionFrame {
        double incomingOffset = 0;
        double incomingBlur = 0;
        double incomingOpacity = 1;
        double outgoingOffset = 0;
        double outgoingBlur = 0;
        double outgoingOpacity = 0;
    };
    std::optional<TransitionFrame> transitionFrame() const;
    // One animation frame: ends the transition once the spring has settled.
    void tick();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showStep(OnboardingStep step);
    void followContentSize();
    OnboardingStepView* makeStep(OnboardingStep step);

    std::shared_ptr<OnboardingController> controller_;
    OnboardingViewServices services_;
    std::function<bool()> isPill_;
    OnboardingStep shown_ = OnboardingStep::intro;
    OnboardingStepView* step_ = nullptr;
    Subscription stepObservation_;

    struct Transition {
        QImage outgoing;
        QImage incoming;
        // Each picture blurred at whole-point radii 0 to 12, made when first drawn.
        std::array<QImage, 13> outgoingBlurred;
        std::array<QImage, 13> incomingBlurred;
        double insertionOffset = 0;
        double removalOffset = 0;
        AnimatedValue progress;
    };
    std::optional<Transition> transition_;
    QTimer frames_;
    // Ends the transition in executor time even when no frame is drawn.
    TimerHandle transitionEnd_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The overlay's maker of onboarding views: the panel of an OnboardingController
// (null for any other flow), at a notch or in a pill as the overlay view that
// is `parent` draws its panel.
QWidget* makeOnboardingNotchView(const OnboardingViewServices& services,
                                 const std::shared_ptr<NotchOnboardingFlow>& flow, QWidget* parent);

// A cheap blur of `image` by about `radius` pixels (scaled down and up again, smoothly).
QImage onboardingBlurred(const QImage& image, double radius);

}  // namespace tavi
