#include "Tavi/security/LockMonitor.hpp"

#include <algorithm>

namespace tavi {
namespace {

constexpr std::size_t kMaxDisplays = 16;

}  // namespace

std::shared_ptr<LockMonitor> LockMonitor::make(std::shared_ptr<platform::LoginSession> session, Executor& mainExecutor,
                                               std::shared_ptr<platform::DisplayPower> displays) {
    return std::shared_ptr<LockMonitor>(new LockMonitor(std::move(session), mainExecutor, std::move(displays)));
}

LockMonitor::LockMonitor(std::shared_ptr<platform::LoginSession> session, Executor& mainExecutor,
                         std::shared_ptr<platform::DisplayPower> displays)
    : session_(std::move(session)), displays_(std::move(displays)), mainExecutor_(mainExecutor) {}

void LockMonitor::startObserving() {
    // Events come on the session's own thread; the state belongs to the main
    // executor, and an event that arrives after the monitor is gone does nothing.
    std::weak_ptr<LockMonitor> weakSelf = weak_from_this();
    Executor* executor = &mainExecutor_;
    auto deliver = [weakSelf, executor](platform::SessionEvent event) {
        executor->post([weakSelf, event] {
            if (auto self = weakSelf.lock()) self->handle(event);
        });
    };
    events_ = session_->observeEvents(deliver);
    if (displays_) {
        displayEvents_ = displays_->observeSleep([deliver](bool allAsleep) {
            deliver(allAsleep ? platform::SessionEvent::displaysDidSleep : platform::SessionEvent::displaysDidWake);
        });
    }
}

void LockMonitor::handle(platform::SessionEvent event) {
    using platform::SessionEvent;
    switch (event) {
        case SessionEvent::screenLocked:
            isScreenLocked.set(true);
            record(LockEventKind::screenLocked);
            break;
        case SessionEvent::screenUnlocked:
            isScreenLocked.set(false);
            record(LockEventKind::screenUnlocked);
            break;
        case SessionEvent::screensaverStopped: record(LockEventKind::wake); break;
        case SessionEvent::willSleep:
            isSleeping.set(true);
            record(LockEventKind::willSleep);
            break;
        case SessionEvent::displaysDidSleep: record(LockEventKind::displayAsleep); break;
        case SessionEvent::displaysDidWake:
        case SessionEvent::didWake: wake(); break;
    }
}

void LockMonitor::wake() {
    isSleeping.set(false);
    wakeEventCount.set(wakeEventCount.get() + 1);
    record(LockEventKind::wake);
}

void LockMonitor::record(LockEventKind kind) {
    lastEvent.set(kind);
    eventCount.set(eventCount.get() + 1);
}

bool isSessionScreenLocked(platform::LoginSession& session) {
    return session.screenLockState() == platform::ScreenLockState::locked;
}

bool allDisplaysAsleep(platform::DisplayPower& displays) {
    const auto asleep = displays.displaysAsleep();
    if (!asleep) return false;
    const std::size_t count = std::min(asleep->size(), kMaxDisplays);
    return std::all_of(asleep->begin(), asleep->begin() + static_cast<std::ptrdiff_t>(count),
                       [](bool displayAsleep) { return displayAsleep; });
}

}  // namespace tavi
