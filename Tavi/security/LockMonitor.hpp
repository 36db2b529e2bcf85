#pragma once

#include "Tavi/base/Executor.hpp"
#include "Tavi/base/Property.hpp"
#include "Tavi/platform/session/DisplayPower.hpp"
#include "Tavi/platform/session/LoginSession.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace tavi {

// The kind of the latest session event the monitor recorded.
enum class LockEventKind { screenLocked, screenUnlocked, willSleep, displayAsleep, wake };

// The screen-lock and sleep state of the session, as its events report it.
// Lives on the main executor; the unlock engine makes one, starts it at once
// and observes its properties. Nothing else writes them.
//
// It never looks at the actual lock state: isScreenLocked starts false even
// on a locked screen and only events change it.
class LockMonitor : public std::enable_shared_from_this<LockMonitor> {
public:
    // `displays`, when given, reports the displays going to sleep and waking.
    static std::shared_ptr<LockMonitor> make(std::shared_ptr<platform::LoginSession> session, Executor& mainExecutor,
                                             std::shared_ptr<platform::DisplayPower> displays = nullptr);

    LockMonitor(const LockMonitor&) = delete;
    LockMonitor& operator=(const LockMonitor&) = delete;

    // Starts following the session's events. Called once, right after make().
    void startObserving();

    Property<bool> isScreenLocked{false};
    // Workspace wakes received (machine and displays; not a screensaver stop).
    AlwaysNotifyProperty<std::int64_t> wakeEventCount{0};
    // True from a will-sleep until the next wake.
    Property<bool> isSleeping{false};
    Property<std::optional<LockEventKind>> lastEvent;
    // Grows on every recorded event, so repeated events of one kind are seen.
    AlwaysNotifyProperty<std::int64_t> eventCount{0};

    // Applies one event. Main executor; events from the session arrive here.
    void handle(platform::SessionEvent event);

private:
    LockMonitor(std::shared_ptr<platform::LoginSession> session, Executor& mainExecutor,
                std::shared_ptr<platform::DisplayPower> displays);
    void record(LockEventKind kind);
    void wake();

    std::shared_ptr<platform::LoginSession> session_;
    std::shared_ptr<platform::DisplayPower> displays_;
    Executor& mainExecutor_;
    Subscription events_;
    Subscription displayEvents_;
};

// Whether the session's screen is locked right now. An unknown state is not
// locked: callers that need "locked" to go on treat it as a refusal.
bool isSessionScreenLocked(platform::LoginSession& session);

// Whether every online display sleeps: true also with no display online,
// false when the displays cannot be asked. Only the first 16 count.
bool allDisplaysAsleep(platform::DisplayPower& displays);

}  // namespace tavi
