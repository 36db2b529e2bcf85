#pragma once

#include "Tavi/base/Executor.hpp"
#include "Tavi/overlay/NotchGeometry.hpp"
#include "Tavi/overlay/NotchSkyLight.hpp"
#include "Tavi/overlay/NotchWindowLayout.hpp"
#include "Tavi/overlay/NotchWindowing.hpp"
#include "Tavi/overlay/OverlayScreens.hpp"
#include "Tavi/platform/panel/PanelWindows.hpp"
#include "Tavi/security/TaviSettings.hpp"

#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QPropertyAnimation;

namespace tavi {

// The overlay's panel: a frameless, translucent top-level window that never
// takes the focus by being shown. It may take the keyboard only while
// `acceptsKey` is set and the screen is not locked.
class NotchWindow final : public QWidget {
public:
    explicit NotchWindow(QSize size, std::function<bool()> isScreenLocked);

    bool acceptsKey() const { return acceptsKey_; }
    void setAcceptsKey(bool accepts);
    // Whether the window may become the focused window now.
    bool canBecomeKey() const { return acceptsKey_ && !(isScreenLocked_ && isScreenLocked_()); }

private:
    bool acceptsKey_ = false;
    std::function<bool()> isScreenLocked_;
};

// Makes, places, shows and hides the overlay's panel, lets the pointer
// through everywhere but over the panel's interactive frame (an input shape),
// fades it for the desktop's prompts and follows the screens. The views fill
// its content slot (setContentView). Main thread only; needs a QApplication.
class NotchWindowController final : public NotchWindowing {
public:
    struct Dependencies {
        std::shared_ptr<OverlayScreens> screens;
        // The preferred display.
        std::shared_ptr<TaviSettings> settings;
        std::shared_ptr<platform::PanelWindows> panels;
        // The space above the lock screen (never there on Linux).
        std::shared_ptr<NotchSkyLightProvider> lockScreenSpace;
        std::function<bool()> isScreenLocked;
    };

    static constexpr Duration pointerPollInterval = std::chrono::nanoseconds(1'000'000'000 / 30);
    static constexpr Duration fadeDuration = std::chrono::milliseconds(180);
    static constexpr Duration managedPollInterval = std::chrono::milliseconds(50);
    static constexpr int managedPollLimit = 60;
    // Every this many pointer polls an interactive panel checks again whether
    // the active window is full-screen (about four times a second).
    static constexpr int fullScreenCheckEvery = 8;

    NotchWindowController(Dependencies dependencies, Executor& mainExecutor);
    ~NotchWindowController() override;
    NotchWindowController(const NotchWindowController&) = delete;
    NotchWindowController& operator=(const NotchWindowController&) = delete;

    // The overlay's root view; the window takes it over (now, or when it is made).
    void setContentView(QWidget* view);
    // The same as the rectangles of a painter path (the panel's outline).
    void setVisibleOutline(const QPainterPath& outline);

    // NotchWindowing
    void show() override;
    void hide() override;
    bool exists() const override { return window_ != nullptr; }
    bool isVisible() const override;
    void layoutNow() override;
    void setInteractive(bool interactive, bool makeKey) override;
    void setYielded(bool yielded) override;
    bool isYielded() const override { return isYielded_; }
    void setInteractiveContentRect(std::optional<Rect> rect) override { interactiveContentRect_ = rect; }
    std::optional<Rect> interactiveContentRect() const override { return interactiveContentRect_; }
    void setRetryHintRect(std::optional<Rect> rect) override { retryHintRect_ = rect; }
    void updateMouseIgnoring() override;
    void setVisibleOutline(std::optional<std::vector<Rect>> outline) override;
    void setOnScreenParametersChanged(std::function<void()> handler) override {
        onScreenParametersChanged_ = std::move(handler);
    }

    // The panel; null before the first show.
    NotchWindow* window() const { return window_.get(); }
    bool wantsInteractive() const { return wantsInteractive_; }
    bool isSkyLightDelegated() const { return isSkyLightDelegated_; }
    bool isPointerPollRunning() const { return pollTimer_.isPending(); }
    // Where the window takes the pointer now.
    const NotchMouseRegion& mouseRegion() const { return appliedRegion_; }

private:
    NotchWindow& makeWindow();
    void place();
    void updateCursorPolling();
    void schedulePoll();
    // Once the window manager has taken the shown panel in, asks it again for
    // the panel hints: one that was still letting go of the panel from the
    // last hide may have dropped those set before the map.
    void confirmPanelHints(int attempt);
    void applyVisibleRegion();
    void screenParametersChanged();
    std::optional<OverlayScreen> targetScreen() const;
    platform::NativeWindowId nativeId() const;

    Dependencies deps_;
    Executor& executor_;
    std::unique_ptr<NotchWindow> window_;
    std::unique_ptr<QWidget> pendingContent_;
    QPointer<QWidget> contentView_;
    bool isSkyLightDelegated_ = false;
    bool wantsInteractive_ = false;
    bool isYielded_ = false;
    std::optional<Rect> interactiveContentRect_;
    std::optional<Rect> retryHintRect_;
    std::optional<std::vector<Rect>> outline_;
    std::optional<bool> hasCompositor_;
    NotchMouseRegion appliedRegion_;
    bool regionApplied_ = false;
    TimerHandle pollTimer_;
    int pollsSinceFullScreenCheck_ = 0;
    TimerHandle hintsTimer_;
    QPointer<QPropertyAnimation> fade_;
    std::function<void()> onScreenParametersChanged_;
    Subscription screensSubscription_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavi
