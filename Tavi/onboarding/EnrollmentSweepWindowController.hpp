#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "Tavi/base/Executor.hpp"
#include "Tavi/base/Geometry.hpp"
#include "Tavi/onboarding/EnrollmentDirectionSweep.hpp"
#include "Tavi/platform/panel/PanelWindows.hpp"

namespace tavi {

// Shows one direction sweep at a time for 1.6 s in a transparent window over
// the whole target screen: frameless, above normal windows but below the
// overlay's panel, on every workspace, out of the task bar, click-through and
// never focused. Without a compositing manager a translucent window would
// paint the screen black, so then nothing is shown. Main thread only.
class EnrollmentSweepWindowController {
public:
    static constexpr Duration showDuration = std::chrono::milliseconds(1600);
    static constexpr Duration managedPollInterval = std::chrono::milliseconds(50);
    static constexpr int managedPollLimit = 30;

    // `targetScreenFrame` gives the target screen's frame in Qt's global
    // coordinates, or none when there is no target screen. `panels` may be
    // null (the window gets only the toolkit's hints then).
    EnrollmentSweepWindowController(Executor& mainExecutor, std::function<std::optional<Rect>()> targetScreenFrame,
                                    platform::PanelWindows* panels);
    ~EnrollmentSweepWindowController();
    EnrollmentSweepWindowController(const EnrollmentSweepWindowController&) = delete;
    EnrollmentSweepWindowController& operator=(const EnrollmentSweepWindowController&) = delete;

    // Replaces any sweep on screen with a new one.
    void show(EnrollmentSweepDirection direction);
    // Ends a sweep early; nothing when none is shown.
    void hide();

    // The window shown now, if any.
    QWidget* window() const { return window_.get(); }
    bool isDismissPending() const { return dismiss_.isPending(); }

private:
    void closeWindow();
    // Once the window manager has taken the window in, asks again for the
    // panel hints and the empty input shape: one that reads the window while
    // they are being set may miss them, and its frame would then take clicks.
    void confirmWhenManaged(platform::NativeWindowId id, int attempt);

    Executor& executor_;
    std::function<std::optional<Rect>()> targetScreenFrame_;
    platform::PanelWindows* panels_;
    std::unique_ptr<QWidget> window_;
    TimerHandle dismiss_;
    TimerHandle managedPoll_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavi
