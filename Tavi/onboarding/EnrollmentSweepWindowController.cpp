/*
 * Puts a direction sweep into a short-lived window of its own and takes it away again. show()
 * clears the previous sweep, builds and maps the window, then starts two timers: one dismisses it,
 * the other repeats the panel hints once the window manager has the window. hide() cancels both,
 * while the dismissal merely closes the window and leaves the poll to find window_ empty. Posted
 * work checks alive_ before it touches the controller.
 */
#include "Tavi/onboarding/EnrollmentSweepWindowController.hpp"

#include <QVBoxLayout>
#include <cmath>

namespace tavi {

EnrollmentSweepWindowController::EnrollmentSweepWindowController(Executor& mainExecutor,
                                                                 std::function<std::optional<Rect>()> targetScreenFrame,
                                                                 platform::PanelWindows* panels)
    : executor_(mainExecutor), targetScreenFrame_(std::move(targetScreenFrame)), panels_(panels) {}

EnrollmentSweepWindowController::~EnrollmentSweepWindowController() {
    // The pending dismissal finds the controller gone and does nothing.
    *alive_ = false;
}

void EnrollmentSweepWindowController::closeWindow() {
    if (!window_) return;
    window_->hide();
    // Deleted later: show() and hide() may run from inside the window's own events.
    window_.release()->deleteLater();
}

void EnrollmentSweepWindowController::hide() {
    dismiss_.cancel();
    dismiss_ = {};
    managedPoll_.cancel();
    closeWindow();
}

void EnrollmentSweepWindowController::show(EnrollmentSweepDirection direction) {
    // Comes before the checks below, so an old sweep disappears even when there is no target
    // screen or compositor for a new one.
    hide();
    const auto frame = targetScreenFrame_ ? targetScreenFrame_() : std::nullopt;
    if (!frame) return;
    if (panels_ && !panels_->hasCompositor()) return;

    const QRect geometry(static_cast<int>(std::lround(frame->x)), static_cast<int>(std::lround(frame->y)),
                         static_cast<int>(std::lround(frame->width)), static_cast<int>(std::lround(frame->height)));
    auto window = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                         Qt::NoDropShadowWindowHint | Qt::WindowDoesNotAcceptFocus |
                                                         Qt::WindowTransparentForInput);
    window->setObjectName("EnrollmentSweepWindow");
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_TransparentForMouseEvents);
    window->setFocusPolicy(Qt::NoFocus);
    window->setGeometry(geometry);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new EnrollmentDirectionSweep(direction, executor_, window.get()));

    // winId() makes Qt create the native window now, while it is still hidden, so the hints below
    // have something to apply to.
    const auto id = static_cast<platform::NativeWindowId>(window->winId());
    if (panels_) {
        // Before the map, so the window manager never sees it in a task bar or taking clicks.
        panels_->makeFloatingPanel(id);
        panels_->setInputRegion(id, std::vector<platform::PixelRect>{});
    }
    window->show();
    // Bottom of the floating layer: over ordinary windows, under the overlay's panel.
    window->lower();
    window_ = std::move(window);
    if (panels_) confirmWhenManaged(id, 0);

    std::weak_ptr<bool> alive = alive_;
    dismiss_ = executor_.postAfter(showDuration, [this, alive] {
        const auto living = alive.lock();
        if (!living || !*living) return;
        closeWindow();
        dismiss_ = {};
    });
}

// Checks every 50 ms, for attempts 0 to 29, which is about 1.5 s and so ends within the 1.6 s the
// sweep is shown. The hints are repeated once, at the first check that finds the window managed.
void EnrollmentSweepWindowController::confirmWhenManaged(platform::NativeWindowId id, int attempt) {
    std::weak_ptr<bool> alive = alive_;
    managedPoll_ = executor_.postAfter(managedPollInterval, [this, alive, id, attempt] {
        const auto living = alive.lock();
        // An empty window_ means the sweep was dismissed and the id no longer belongs to a shown
        // window.
        if (!living || !*living || !window_) return;
        if (panels_->isManaged(id)) {
            panels_->makeFloatingPanel(id);
            panels_->setInputRegion(id, std::vector<platform::PixelRect>{});
        } else if (attempt + 1 < managedPollLimit) {
            confirmWhenManaged(id, attempt + 1);
        }
    });
}

}  // namespace tavi
