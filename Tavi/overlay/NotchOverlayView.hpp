#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "Tavi/base/Executor.hpp"
#include "Tavi/base/Signal.hpp"
#include "Tavi/kit/TaviDesktopPreferences.hpp"
#include "Tavi/kit/TaviKitDefaults.hpp"
#include "Tavi/overlay/NotchOverlayController.hpp"
#include "Tavi/overlay/NotchOverlayMotion.hpp"
#include "Tavi/overlay/NotchPanelLayout.hpp"
#include "Tavi/overlay/TimingCurve.hpp"
#include "Tavi/platform/haptics/HapticFeedback.hpp"
#include "Tavi/platform/media/ClipPlayer.hpp"

namespace tavi {

class NotchKeyPromptView;
class NotchRetryHintView;
class ScanAnimationHostView;
class TaviPimboCameo;

// The root view of the overlay window: the black panel that grows out of the
// notch (or floats as a pill), with the scan media, the minimal row or the
// onboarding inside, the retry hint and the mascot below it. It follows the
// controller's observed state through its motion, lays itself out with
// notchPanelLayout, and reports the panel's frame to the window so that only
// the panel catches the pointer.
class NotchOverlayView : public QWidget {
public:
    struct Dependencies {
        std::shared_ptr<NotchOverlayController> controller;
        std::shared_ptr<TaviSettings> settings;  // haptics flag
        platform::ClipPlayer* clips = nullptr;
        TaskPool* pool = nullptr;  // decodes the clips; none: in turns of the executor (tests)
        platform::HapticFeedback* haptics = nullptr;
        TaviKitDefaults* kitDefaults = nullptr;           // the mascot's visibility preference
        const TaviDesktopPreferences* desktop = nullptr;  // Reduce Motion; the portal when none
        std::filesystem::path mediaDirectory = {};        // scanMediaDirectory() when empty
        // The onboarding's content size for a step at a notch (false) or in a pill (true).
        std::function<QSizeF(OnboardingStep, bool pill)> onboardingContentSize;
        // Makes the onboarding's view of a flow (the onboarding layer provides it).
        std::function<QWidget*(const std::shared_ptr<NotchOnboardingFlow>&, QWidget* parent)> makeOnboardingView;
    };

    NotchOverlayView(Executor& executor, Dependencies dependencies, QWidget* parent = nullptr);
    ~NotchOverlayView() override;

    // The panel as drawn now (animations included), in this view's coordinates.
    struct Presentation {
        NotchPanelStyle style = NotchPanelStyle::pill;
        QRectF panel;  // the frame the shape fills
        double topRadius = 0;
        double bottomRadius = 0;
        double shadowOpacity = 0;
        double contentOpacity = 0;
        double contentScale = 0.3;
        double contentBlur = 40;
        NotchPanelLayout target;  // the layout of the current view state
    };
    Presentation presentation() const;

    // What the view draws now, as rectangles of the root space: the panel's
    // outline (to the pixel), the retry hint and the mascot. Without a
    // compositor the window takes this shape.
    std::vector<QRect> visibleOutline() const;

    // One animation frame: reports the frame, places the children, repaints.
    // The view's own timer calls it while anything moves; tests call it.
    void tick();

    const NotchOverlayMotion& motion() const { return *motion_; }
    // Whether the panel is drawn at a notch or as a pill; the onboarding views
    // read it from their root for their paddings.
    NotchPanelStyle panelStyle() const;
    // The pointer entered or left the panel (mouse tracking calls it; tests too).
    void pointerHover(bool entered);

    // Children, for tests and screenshots.
    ScanAnimationHostView* scanMedia() const { return media_; }
    NotchRetryHintView* retryHintView() const { return hint_; }
    NotchKeyPromptView* keyPromptView() const { return keyPrompt_; }
    TaviPimboCameo* mascot() const { return mascot_; }
    // The mascot of a success that has ended, while it fades out.
    TaviPimboCameo* leavingMascot() const { return leavingMascot_; }
    QWidget* onboardingView() const { return onboarding_; }
    // The onboarding view's content has grown past (or come back to) the size
    // of its step: the panel follows while that step is shown.
    void onboardingContentSizeChanged(OnboardingStep step, QSizeF size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    NotchMotionInput motionInput() const;
    NotchLayoutInput layoutInput(bool expanded, bool hovering, bool pressKey) const;
    bool isPillTarget() const;
    void onPhase(NotchPhase phase);
    void onContent();
    void onRetryHint();
    void onOnboardingSize(bool animated);
    void syncChildren();
    void placeChildren(const Presentation& p);
    void reportFrame(const Presentation& p);
    void reportHint();
    void discardLeavingMascot();
    void startFrames();
    bool isMoving() const;
    const TaviDesktopPreferences& desktop() const;
    std::optional<TimingCurve> curve(TimingCurve wanted) const;

    Executor& executor_;
    Dependencies deps_;
    std::unique_ptr<NotchOverlayMotion> motion_;
    NotchPhase lastPhase_;
    std::vector<Subscription> observations_;
    Subscription stepObservation_;

    ScanAnimationHostView* media_ = nullptr;
    NotchRetryHintView* hint_ = nullptr;
    NotchKeyPromptView* keyPrompt_ = nullptr;
    TaviPimboCameo* mascot_ = nullptr;
    TaviPimboCameo* leavingMascot_ = nullptr;
    TimerHandle leavingTimer_;
    QWidget* onboarding_ = nullptr;
    std::shared_ptr<NotchOnboardingFlow> shownFlow_;

    AnimatedValue keyPromptAmount_;  // the collapsed panel's widening for the key prompt
    AnimatedValue hintOpacity_;
    AnimatedValue onboardingWidth_;
    AnimatedValue onboardingHeight_;
    bool hasOnboardingSize_ = false;
    // The size the onboarding view last gave for its step.
    std::optional<std::pair<OnboardingStep, QSizeF>> onboardingContent_;
    std::optional<QRectF> reported_;
    std::vector<QRect> reportedOutline_;
    std::optional<QRect> reportedHint_;
    QTimer frames_;
};

}  // namespace tavi
