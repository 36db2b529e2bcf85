#include "Tavi/platform/session/fake/FakeLoginSession.hpp"

namespace tavi::platform {

ScreenLockState FakeLoginSession::screenLockState() {
    probes_.fetch_add(1);
    return state_.load();
}

Subscription FakeLoginSession::observeEvents(EventHandler handler) { return events_.connect(std::move(handler)); }

}  // namespace tavi::platform
