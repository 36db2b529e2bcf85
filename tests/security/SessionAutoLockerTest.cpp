/*
 * Tests when an unlocked session locks by itself: after a set interval without use, or on waking
 * from a sleep of at least eight hours. Simulated clocks stand in for real time, with the
 * scheduler's time counting everything and a separate suspend clock counting only time asleep. A
 * test chooses the settings, creates the locker, moves the clocks and emits sleep or wake events,
 * then reads whether the credentials still hold a session key. The order matters, since the locker
 * checks for expiry as soon as it is created.
 */
#include "Tavi/security/SessionAutoLocker.hpp"
#include "tests/security/DesktopFixture.hpp"

#include <gtest/gtest.h>

namespace tavi::test {
namespace {

using platform::SessionEvent;
using namespace std::chrono_literals;

// 7 x 86,400 s, the length that AutoLockInterval::sevenDays is expected to have.
constexpr Duration kSevenDays = 604800s;

class SessionAutoLockerTest : public DesktopFixture {
protected:
    SessionAutoLockerTest() {
        storePassword("pw");
        settings = TaviSettings::make(defaults, credentials, notifications, scheduler);
        makeService();
    }
    ~SessionAutoLockerTest() override { locker.reset(); }

    // Call it after the settings and clocks are in place, because creation runs the first check.
    // In a loop it replaces the previous case's locker, which is released only once the new one
    // exists.
    void startLocker() {
        locker = SessionAutoLocker::make(service, credentials, settings, session, scheduler, suspendClock);
    }
    // The machine is suspended for `d`: boot time counts it, and so does the
    // suspend clock.
    void suspend(Duration d) {
        suspendClock.suspend(d);
        scheduler.advanceTo(scheduler.now() + d);  // no timer fires while asleep
    }
    // Sleeps for `d` with the will-sleep stamp taken before the suspend.
    void sleepFor(Duration d) {
        session->emit(SessionEvent::willSleep);
        // Lets the will-sleep job run before the clocks move. Without it the stamp would be taken
        // after the sleep, the situation a later test sets up on purpose.
        settle();
        suspend(d);
        session->emit(SessionEvent::didWake);
        settle();
    }
    bool locked() const { return !credentials->isSessionUnlocked(); }

    ManualSuspendClock suspendClock;
    std::shared_ptr<TaviSettings> settings;
    std::shared_ptr<SessionAutoLocker> locker;
};

TEST_F(SessionAutoLockerTest, LocksOnceTheIntervalHasRunOut) {
    settings->autoLockInterval.set(AutoLockInterval::sevenDays);
    startLocker();
    // Counted after startup, so the lock itself must add exactly one change.
    const int changesBefore = sessionChanges;
    advance(kSevenDays - 1s);
    locker->checkExpiry();
    EXPECT_FALSE(locked());
    // Reaches 604,800 s, which is also the 2,016th tick of 300 s. The timer and the direct call
    // may both check at this moment, yet only one change may be announced.
    advance(1s);
    locker->checkExpiry();
    EXPECT_TRUE(locked());
    EXPECT_FALSE(service->isSessionUnlocked.get());
    EXPECT_EQ(sessionChanges, changesBefore + 1);
    EXPECT_TRUE(keychain->exists("sessionKey")) << "the Keychain is not touched";
}

TEST_F(SessionAutoLockerTest, TheTimerChecksEveryFiveMinutes) {
    settings->autoLockInterval.set(AutoLockInterval::sevenDays);
    startLocker();
    advance(100s);
    unlockWith(keyOf(7));  // the interval runs out 100 s after a tick
    // With the locker started at 0 s and the unlock at 100 s, the interval ends at 604,900 s. The
    // last tick was at 604,800 s and the next comes at 605,100 s, which is 199 s + 1 s further on.
    advance(kSevenDays);
    EXPECT_FALSE(locked()) << "the check lands on the next 300 s tick";
    advance(199s);
    EXPECT_FALSE(locked());
    advance(1s);
    EXPECT_TRUE(locked());
}

TEST_F(SessionAutoLockerTest, TheFirstCheckRunsAtCreation) {
    settings->autoLockInterval.set(AutoLockInterval::sevenDays);
    // No locker exists while the interval runs out, so only the check made at creation can lock
    // here.
    advance(kSevenDays);
    startLocker();
    EXPECT_TRUE(locked());
}

TEST_F(SessionAutoLockerTest, ReadingThePasswordRestartsTheCount) {
    settings->autoLockInterval.set(AutoLockInterval::sevenDays);
    startLocker();
    advance(kSevenDays - 1h);
    ASSERT_TRUE(credentials->readPassword().has_value());
    // Now an hour past seven days since the unlock, but only two hours since the password was
    // read.
    advance(2h);
    locker->checkExpiry();
    EXPECT_FALSE(locked());
}

// Elapsed time is measured on the monotonic clock: a wall clock set back a
// day neither postpones nor cancels the lock.
TEST_F(SessionAutoLockerTest, SettingTheWallClockBackPostponesNothing) {
    ManualWallClock wall;
    credentials = std::make_shared<SecureCredentialManager>(keychain, passwordGuard, notifications, wall, faceFile,
                                                            scheduler.clock());
    // Settings and service are built again because those from the constructor were made with the
    // old credentials.
    settings = TaviSettings::make(defaults, credentials, notifications, scheduler);
    unlockWith(keyOf(7));
    makeService();
    settings->autoLockInterval.set(AutoLockInterval::sevenDays);
    startLocker();
    wall.set(wall.now() - 24h);
    // The extra 300 s leaves room for one more tick after the interval ends.
    advance(kSevenDays + 300s);
    EXPECT_TRUE(locked());
}

TEST_F(SessionAutoLockerTest, LongSleepRule) {
    const struct {
        const char* name;
        bool lockAfterLongSleep;
        AutoLockInterval interval;
        Duration slept;
        bool expectLocked;
    } cases[] = {
        {"exactly eight hours", true, AutoLockInterval::never, 8h, true},
        {"a second short of eight hours", true, AutoLockInterval::never, 8h - 1s, false},
        {"setting off: a long sleep alone", false, AutoLockInterval::sevenDays, 100h, false},
        {"setting off: the interval ran out asleep", false, AutoLockInterval::sevenDays, kSevenDays, true},
        {"setting on, short sleep, interval run out", true, AutoLockInterval::sevenDays, kSevenDays, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have locked the session. Unlocking again also restarts the interval,
        // so each case measures only its own sleep.
        unlockWith(keyOf(7));
        service->refreshStatus();
        settings->lockSessionAfterLongSleep.set(c.lockAfterLongSleep);
        settings->autoLockInterval.set(c.interval);
        startLocker();
        sleepFor(c.slept);
        EXPECT_EQ(locked(), c.expectLocked);
        EXPECT_EQ(service->isSessionUnlocked.get(), !c.expectLocked);
    }
}

// The machine can suspend before the will-sleep job runs; the job then stamps
// the moment it woke, and the stamp alone reads a night asleep as no sleep.
TEST_F(SessionAutoLockerTest, ALongSleepCountsWhenTheStampCameAfterTheSuspend) {
    const struct {
        const char* name;
        bool willSleepSeen;
        Duration slept;
        bool expectLocked;
    } cases[] = {
        {"stamped after waking", true, 8h, true},
        {"no will-sleep at all", false, 9h, true},
        {"a short sleep stamped late", true, 8h - 1s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlockWith(keyOf(7));
        service->refreshStatus();
        settings->lockSessionAfterLongSleep.set(true);
        settings->autoLockInterval.set(AutoLockInterval::never);
        startLocker();
        // The reverse of sleepFor: the clocks move before any event is emitted, so a stamp taken
        // now sees no time pass before the wake. Only the suspend clock still knows how long the
        // sleep was.
        suspend(c.slept);
        if (c.willSleepSeen) session->emit(SessionEvent::willSleep);
        session->emit(SessionEvent::didWake);
        settle();
        EXPECT_EQ(locked(), c.expectLocked);
        EXPECT_EQ(service->isSessionUnlocked.get(), !c.expectLocked);
    }
}

// Each wake measures only the sleep since the wake before it.
TEST_F(SessionAutoLockerTest, ShortSleepsDoNotAddUpToALongOne) {
    settings->lockSessionAfterLongSleep.set(true);
    settings->autoLockInterval.set(AutoLockInterval::never);
    startLocker();
    // Twelve hours in all, over the eight-hour limit, though each sleep is only four.
    for (int i = 0; i < 3; ++i) sleepFor(4h);
    EXPECT_FALSE(locked());
}

TEST_F(SessionAutoLockerTest, NeverLocksByTimeWithTheIntervalNever) {
    settings->autoLockInterval.set(AutoLockInterval::never);
    startLocker();
    advance(kSevenDays * 10);
    // Nothing was suspended and no will-sleep came, so this wake has no sleep to measure despite
    // the 70 days that passed.
    session->emit(SessionEvent::didWake);
    settle();
    EXPECT_FALSE(locked());
}

TEST_F(SessionAutoLockerTest, WhileLockedAWakeOnlyForgetsTheSleep) {
    settings->lockSessionAfterLongSleep.set(true);
    settings->autoLockInterval.set(AutoLockInterval::never);
    startLocker();
    session->emit(SessionEvent::willSleep);
    settle();
    credentials->setSessionKey(std::nullopt);
    // Moves the scheduler alone and not the suspend clock, so the nine hours can be known only
    // from the will-sleep stamp.
    scheduler.advanceTo(scheduler.now() + 9h);
    session->emit(SessionEvent::didWake);
    settle();
    unlockWith(keyOf(7));
    // A second wake with no sleep recorded applies the interval rule only.
    session->emit(SessionEvent::didWake);
    settle();
    EXPECT_FALSE(locked());
}

TEST_F(SessionAutoLockerTest, AGoneLockerDoesNothing) {
    settings->autoLockInterval.set(AutoLockInterval::sevenDays);
    startLocker();
    locker.reset();
    // Dropping the test's reference must destroy the locker and end its subscription; a timer
    // still holding it would keep it alive.
    EXPECT_EQ(session->observerCount(), 0u);
    // Goes two ticks past the end of the interval, so a timer left behind would have had its
    // chance to lock.
    advance(kSevenDays + 600s);
    EXPECT_FALSE(locked());
}

}  // namespace
}  // namespace tavi::test
