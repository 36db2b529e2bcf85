/*
 * Checks how session and display events become observable lock, sleep and wake state. An emitted
 * event is first queued on the scheduler and changes the monitor when the scheduler runs, so the
 * tests emit, run until idle and then read the values. Observers are counted as well as values,
 * because a property notifies on a change and not on every event. Two further tests cover the
 * direct probes, which read the screen and display state without a monitor.
 */
#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/platform/session/fake/FakeDisplayPower.hpp"
#include "Tavi/platform/session/fake/FakeLoginSession.hpp"
#include "Tavi/security/LockMonitor.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tavi {
namespace {

using platform::ScreenLockState;
using platform::SessionEvent;

class LockMonitorTest : public ::testing::Test {
protected:
    LockMonitorTest() {
        // The monitor has to be told to observe; making one does not start it.
        monitor->startObserving();
        subscriptions.push_back(monitor->isScreenLocked.observe([this](bool) { ++lockedNotes; }));
        subscriptions.push_back(monitor->lastEvent.observe([this](const auto&) { ++lastEventNotes; }));
        subscriptions.push_back(monitor->isSleeping.observe([this](bool) { ++sleepingNotes; }));
    }

    // Emits all the events before running the scheduler, so they are applied in one go, in the
    // order given.
    void deliver(std::initializer_list<SessionEvent> events) {
        for (auto event : events) session->emit(event);
        scheduler.runUntilIdle();
    }

    // The monitor is built from the scheduler and the session, so both are declared first.
    // Destruction goes the other way: subscriptions end before the monitor, and the monitor before
    // what it was built from.
    ManualScheduler scheduler;
    std::shared_ptr<platform::FakeLoginSession> session = std::make_shared<platform::FakeLoginSession>();
    std::shared_ptr<LockMonitor> monitor = LockMonitor::make(session, scheduler);
    std::vector<Subscription> subscriptions;
    int lockedNotes = 0;
    int lastEventNotes = 0;
    int sleepingNotes = 0;
};

TEST_F(LockMonitorTest, StartsUnlockedWhateverTheScreenSays) {
    auto fresh = LockMonitor::make(session, scheduler);
    session->setScreenLockState(ScreenLockState::locked);
    EXPECT_FALSE(fresh->isScreenLocked.get());
    EXPECT_FALSE(fresh->lastEvent->has_value());
    EXPECT_EQ(fresh->eventCount.get(), 0);
    // The monitor learns of locks through events and doesn't ask the session for its state. The
    // fixture's monitor shares this session and is already observing, so the zero covers it too.
    EXPECT_EQ(session->probeCount(), 0u);
}

struct Sequence {
    const char* name;
    std::vector<SessionEvent> events;
    bool locked;
    bool sleeping;
    std::optional<LockEventKind> last;
    std::int64_t wakes;
    std::int64_t count;
    // Counts notifications and not events. Setting a property to the value it already has notifies
    // nobody, so this and the two counts below can be lower than the event count.
    int lockedNotes;
    int lastEventNotes;
    int sleepingNotes;
};

TEST_F(LockMonitorTest, EventSequencesChangeTheStateAsRecorded) {
    using E = SessionEvent;
    using K = LockEventKind;
    // In the sleep row, the last event goes from sleep to displays asleep to wake, and the second
    // wake changes nothing: three notifications for four events. Each of the two wakes still
    // raises the wake count. A screensaver stopping while locked is recorded as a wake but leaves
    // both the lock and the wake count alone.
    const std::vector<Sequence> cases = {
        {"lock then unlock", {E::screenLocked, E::screenUnlocked}, false, false, K::screenUnlocked, 0, 2, 2, 2, 0},
        {"two locks in a row", {E::screenLocked, E::screenLocked}, true, false, K::screenLocked, 0, 2, 1, 1, 0},
        {"screensaver stop while locked",
         {E::screenLocked, E::screensaverStopped},
         true,
         false,
         K::wake,
         0,
         2,
         1,
         2,
         0},
        {"sleep and both wakes",
         {E::willSleep, E::displaysDidSleep, E::didWake, E::displaysDidWake},
         false,
         false,
         K::wake,
         2,
         4,
         0,
         3,
         2},
        {"sleep only", {E::willSleep}, false, true, K::willSleep, 0, 1, 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a new monitor because the counts start at zero. The fixture's monitor
        // hears the same events, but its values aren't checked here.
        auto fresh = LockMonitor::make(session, scheduler);
        fresh->startObserving();
        int locked = 0, last = 0, sleeping = 0;
        // Declared after the counters that the callbacks write to, so the subscriptions end first.
        std::vector<Subscription> subs;
        subs.push_back(fresh->isScreenLocked.observe([&](bool) { ++locked; }));
        subs.push_back(fresh->lastEvent.observe([&](const auto&) { ++last; }));
        subs.push_back(fresh->isSleeping.observe([&](bool) { ++sleeping; }));
        for (auto event : c.events) session->emit(event);
        scheduler.runUntilIdle();
        EXPECT_EQ(fresh->isScreenLocked.get(), c.locked);
        EXPECT_EQ(fresh->isSleeping.get(), c.sleeping);
        EXPECT_EQ(fresh->lastEvent.get(), c.last);
        EXPECT_EQ(fresh->wakeEventCount.get(), c.wakes);
        EXPECT_EQ(fresh->eventCount.get(), c.count);
        EXPECT_EQ(locked, c.lockedNotes);
        EXPECT_EQ(last, c.lastEventNotes);
        EXPECT_EQ(sleeping, c.sleepingNotes);
    }
}

TEST_F(LockMonitorTest, AWakeNotifiesSleepingThenWakeCountThenLastEventThenCount) {
    // Puts the monitor to sleep first. Otherwise isSleeping would already be false and the wake
    // would not notify its observer.
    deliver({SessionEvent::willSleep});
    std::vector<std::string> order;
    subscriptions.push_back(monitor->isSleeping.observe([&](bool) { order.push_back("sleeping"); }));
    subscriptions.push_back(monitor->wakeEventCount.observe([&](std::int64_t) { order.push_back("wakes"); }));
    subscriptions.push_back(monitor->lastEvent.observe([&](const auto&) { order.push_back("last"); }));
    subscriptions.push_back(monitor->eventCount.observe([&](std::int64_t) { order.push_back("count"); }));
    deliver({SessionEvent::didWake});
    // An observer of the event count is notified last, so it can read the other three values
    // already updated.
    EXPECT_EQ(order, (std::vector<std::string>{"sleeping", "wakes", "last", "count"}));
}

TEST_F(LockMonitorTest, EventsFromAnotherThreadApplyOnTheMainExecutor) {
    std::thread sender([this] { session->emit(SessionEvent::screenLocked); });
    // Joining first makes sure the event has been sent. The unchanged state below is then due to
    // queueing and not to a slow thread.
    sender.join();
    EXPECT_FALSE(monitor->isScreenLocked.get()) << "nothing changes before the main executor runs";
    scheduler.runUntilIdle();
    EXPECT_TRUE(monitor->isScreenLocked.get());
    EXPECT_EQ(monitor->eventCount.get(), 1);
}

TEST_F(LockMonitorTest, AfterDestructionEventsHaveNoEffect) {
    session->emit(SessionEvent::screenLocked);  // queued, not yet applied
    std::weak_ptr<LockMonitor> weak = monitor;
    subscriptions.clear();
    monitor.reset();
    // Neither the queued event nor the session keeps the monitor alive; the fixture's pointer was
    // its last owner.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(session->observerCount(), 0u);
    session->emit(SessionEvent::screenUnlocked);
    // The queue still holds work from before the destruction, which has to notice that its monitor
    // is gone and do nothing.
    EXPECT_NO_FATAL_FAILURE(scheduler.runUntilIdle());
}

TEST_F(LockMonitorTest, DisplaysGoingToSleepAndWakingAreEvents) {
    auto displays = std::make_shared<platform::FakeDisplayPower>();
    // The display source is an optional third argument, which the other tests leave out.
    auto withDisplays = LockMonitor::make(session, scheduler, displays);
    withDisplays->startObserving();
    displays->emitSleep(true);
    scheduler.runUntilIdle();
    EXPECT_EQ(withDisplays->lastEvent.get(), LockEventKind::displayAsleep);
    // Displays going to sleep count as an event but not as a wake.
    EXPECT_EQ(withDisplays->wakeEventCount.get(), 0);
    displays->emitSleep(false);
    scheduler.runUntilIdle();
    EXPECT_EQ(withDisplays->lastEvent.get(), LockEventKind::wake);
    EXPECT_EQ(withDisplays->wakeEventCount.get(), 1);
    EXPECT_EQ(withDisplays->eventCount.get(), 2);
    withDisplays.reset();
    EXPECT_EQ(displays->observerCount(), 0u);
}

// An unknown state is reported as not locked, so a failed look at the screen is not mistaken for a
// lock.
TEST(LockProbes, TheLockProbeCountsOnlyLockedAsLocked) {
    platform::FakeLoginSession session;
    const std::pair<ScreenLockState, bool> cases[] = {
        {ScreenLockState::locked, true}, {ScreenLockState::unlocked, false}, {ScreenLockState::unknown, false}};
    for (auto [state, expected] : cases) {
        session.setScreenLockState(state);
        EXPECT_EQ(isSessionScreenLocked(session), expected);
    }
}

TEST(LockProbes, AllDisplaysAsleep) {
    platform::FakeDisplayPower displays;
    // Sixteen sleeping displays and then one awake: the answer is still true because the awake one
    // lies past the limit.
    std::vector<bool> seventeen(16, true);
    seventeen.push_back(false);  // the 17th is never looked at
    const struct {
        const char* name;
        // Tells an empty list from an unreadable one. With no displays none is awake, so the
        // answer is true; with no list nothing is known, and the answer is false.
        std::optional<std::vector<bool>> displays;
        bool expected;
    } cases[] = {
        {"no display online", std::vector<bool>{}, true},    {"the list cannot be read", std::nullopt, false},
        {"all asleep", std::vector<bool>{true, true}, true}, {"one awake", std::vector<bool>{true, false}, false},
        {"only the first 16 count", seventeen, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        displays.setDisplaysAsleep(c.displays);
        EXPECT_EQ(allDisplaysAsleep(displays), c.expected);
    }
}

}  // namespace
}  // namespace tavi
