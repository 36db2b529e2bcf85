#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>

#include "Tavi/base/Executor.hpp"
#include "Tavi/kit/TaviDesktopPreferences.hpp"
#include "Tavi/overlay/TimingCurve.hpp"
#include "Tavi/unlock/NotchOverlay.hpp"

namespace tavi {

// The capsule under the panel with an icon and one line telling the user what
// to do. Only the "hover" hint reacts to the pointer: entering it brightens
// the capsule and calls `onHover` (which starts a new scan); its icon bounces
// every 1.2 s. It keeps its ideal size: the line never wraps.
class NotchRetryHintView : public QWidget {
public:
    static constexpr double hoverSeconds = 0.15;
    static constexpr double bounceDelay = 1.2;
    static constexpr double bounceSeconds = 0.5;

    NotchRetryHintView(Executor& executor, RetryHint hint, std::function<void()> onHover,
                       const TaviDesktopPreferences& desktop = TaviDesktopPreferences::portal(),
                       QWidget* parent = nullptr);

    // Another hint in the same view: text, icon and colours change, the hover state stays.
    void setHint(RetryHint hint);
    const RetryHint& hint() const { return hint_; }
    bool isHovering() const { return isHovering_; }
    // 0 (resting) to 1 (hovered), animating.
    double hoverAmount() const { return hover_.value(executor_.now()); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The whole capsule's opacity (the overlay fades hints in and out).
    void setOpacity(double opacity);
    double opacity() const { return opacity_; }

    // The pointer entered or left the capsule (what the enter and leave events call).
    void pointerHover(bool entered);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refreshAccessibility();
    double bounceOffset() const;

    Executor& executor_;
    RetryHint hint_;
    std::function<void()> onHover_;
    const TaviDesktopPreferences& desktop_;
    bool isHovering_ = false;
    AnimatedValue hover_;
    MonoTime shownAt_{};
    bool bounces_ = false;
    double opacity_ = 1;
    QTimer frames_;
};

// Inside the collapsed notch when the hint is "press a key": a lock at the
// left end, a keyboard at the right end that pulses three times each time the
// prompt appears (never with Reduce Motion). Read by accessibility clients as
// the single label "Press a key".
class NotchKeyPromptView : public QWidget {
public:
    static constexpr int pulseCount = 3;
    static constexpr double pulseSeconds = 0.6;

    NotchKeyPromptView(Executor& executor, const TaviDesktopPreferences& desktop = TaviDesktopPreferences::portal(),
                       QWidget* parent = nullptr);
    void setEdgeInset(double inset);
    double edgeInset() const { return edgeInset_; }
    // The prompt's opacity (the overlay fades it in and out).
    void setOpacity(double opacity);
    double opacity() const { return opacity_; }
    bool pulseTrigger() const { return pulseTrigger_; }
    // The keyboard's opacity now (1 at rest).
    double keyboardOpacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    Executor& executor_;
    const TaviDesktopPreferences& desktop_;
    double edgeInset_ = 12;
    double opacity_ = 1;
    bool pulseTrigger_ = false;
    MonoTime pulseStart_{};
    QTimer frames_;
};

}  // namespace tavi
