/*
 * Turns overlay phases into words and lets a task wait, by polling, until the overlay has closed.
 */
#include "Tavi/unlock/NotchOverlay.hpp"

namespace tavi {

std::string_view word(NotchPhase phase) {
    switch (phase) {
        case NotchPhase::closed: return "closed";
        case NotchPhase::scanning: return "scanning";
        case NotchPhase::success: return "success";
        case NotchPhase::failure: return "failure";
        case NotchPhase::collapsing: return "collapsing";
        case NotchPhase::onboarding: return "onboarding";
    }
    return "closed";
}

Task<void> waitUntilClosed(std::weak_ptr<const NotchOverlay> weakOverlay) {
    const MonoTime deadline = Executor::current()->now() + overlayCloseWaitLimit;
    for (;;) {
        {
            // The strong reference ends with this block, so the wait never keeps the overlay alive
            // while it sleeps.
            auto overlay = weakOverlay.lock();
            if (!overlay || overlay->phase() == NotchPhase::closed) co_return;
        }
        // Checked after the phase, so an overlay found closed ends the wait without a further
        // sleep.
        if (isCancelled() || Executor::current()->now() >= deadline) co_return;
        const bool slept = co_await sleepFor(overlayClosePollInterval);
        (void)slept;  // a cancelled sleep ends the wait at the next look
    }
}

}  // namespace tavi
