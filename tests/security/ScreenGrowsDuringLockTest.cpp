// A monitor plugged in during a lock whose locker tells nobody (its keyboard
// grab after the lock request is the lock): the screen grows before the
// locker sizes its cover to it. The login session adapter against the
// private buses of scripts/with-services, with logind played by this test,
// on an X server of the test's own (Xephyr) whose screen grows with xrandr.
#include "Tavi/base/Clock.hpp"
#include "Tavi/base/SuspendClock.hpp"
#include "Tavi/platform/keyboard/linux/XTestKeyboard.hpp"
#include "Tavi/platform/session/linux/SdBusLoginSession.hpp"
#include "Tavi/security/Keystroke.hpp"
#include "tests/support/BusPeer.hpp"
#include "tests/support/PrivateDisplays.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/X11ScreenLocker.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace tavi {
namespace {

using platform::ScreenLockState;
using platform::SdBusLoginSession;
using platform::SessionEvent;
using namespace std::chrono_literals;

// How long the locker's cover lags behind the grown screen: the adapter looks
// at the keyboard six times meanwhile.
constexpr auto kCoverLag = 6 * platform::LockerTracker::holdInterval;

// Polls `condition` for up to `limit`: the adapter works on its own thread.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
    return test::pollUntil(condition, limit, 5ms);
}

// What was seen, sampled every few milliseconds, while the cover lagged.
struct LagSeen {
    int samples = 0;
    std::optional<std::chrono::milliseconds> notLockedAfter;  // since the screen grew
    std::optional<std::chrono::milliseconds> guardHeldAfter;

    friend std::ostream& operator<<(std::ostream& out, const LagSeen& seen) {
        out << seen.samples << " samples";
        if (seen.notLockedAfter) out << ", the session read unlocked " << seen.notLockedAfter->count() << " ms in";
        if (seen.guardHeldAfter) out << ", the typing guard held " << seen.guardHeldAfter->count() << " ms in";
        return out;
    }
};

class ScreenGrowsDuringLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto buses = test::privateBusesFromEnvironment();
        if (!buses) GTEST_SKIP() << buses.error();
        const std::string& system = buses->system;
        const std::string& session = buses->session;
        auto started = test::PrivateXServer::start({.width = 1024, .height = 768, .resizable = true});
        if (!started) {
            TAVI_SKIP_OR_FAIL_ON_CI("no resizable X server (Xephyr nested in Xvfb, xrandr): " << started.error());
        }
        server = std::move(*started);
        display = server->display();

        turn.emplace("dbus" + std::string(system));  // logind's name is bus-wide
        logind = std::make_unique<test::BusPeer>(system);
        ASSERT_TRUE(logind->ok());
        logind->serveLogind();
        ASSERT_TRUE(logind->requestName(test::kLogin));
        keyboard = std::make_shared<platform::XTestKeyboard>(display);
        ASSERT_TRUE(keyboard->isTrusted());
        keyboard->tellByConnectionAlone(getpid());  // this test's lockers run in its process
        // As in the app: a locker that grabs the keyboard after the lock
        // request locks the session. The wait for a locker is measured on
        // this test's clocks.
        adapter = std::make_shared<SdBusLoginSession>(
            SdBusLoginSession::Options{system, session, "c7", keyboard, {}, &waitClock, &suspendClock});
        ASSERT_EQ(adapter->sessionPath(), test::kOurSession) << adapter->problem();
        ASSERT_TRUE(eventually([&] { return adapter->screenLockState() != ScreenLockState::unknown; }));
        collecting = adapter->observeEvents([this](SessionEvent event) {
            std::lock_guard lock(mutex);
            received.push_back(event);
            arrived.notify_all();
        });
    }
    void TearDown() override {
        collecting.cancel();
        adapter.reset();
    }

    // Waits until `count` events in all have arrived, then gives them.
    std::vector<SessionEvent> waitForEvents(std::size_t count) {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, 5s, [&] { return received.size() >= count; });
        return received;
    }

    bool guardHolds() { return lockScreenHoldsInput(*keyboard, *adapter); }

    // As xss-lock does: logind asks to lock and the locker, started on it,
    // covers the screen and takes the keyboard. Long after that request (the
    // wait for a locker is over), a monitor is plugged in and the screen grows.
    void lockThenGrow() {
        logind->emitEmpty(test::kOurSession, test::kSessionInterface, "Lock");
        ASSERT_TRUE(eventually([&] { return adapter->currentLock().has_value(); })) << "the request was not heard";
        locker = std::make_unique<test::X11ScreenLocker>(display, true);
        ASSERT_TRUE(locker->holdsGrab());
        ASSERT_EQ(waitForEvents(1), std::vector<SessionEvent>{SessionEvent::screenLocked});
        ASSERT_TRUE(eventually([&] { return guardHolds(); })) << "the locker's cover was not taken for the locker's";
        waitClock.advance(platform::LockerTracker::lockerWait + 1min);
        ASSERT_TRUE(server->resize(1600, 1200)) << "the screen did not grow";
        grewAt = std::chrono::steady_clock::now();
    }

    // Samples the session and the typing guard until `until` after the screen grew.
    LagSeen watchUntil(std::chrono::milliseconds until) {
        LagSeen seen;
        while (true) {
            const auto in =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - grewAt);
            if (in >= until) return seen;
            ++seen.samples;
            if (!seen.notLockedAfter && adapter->screenLockState() != ScreenLockState::locked) {
                seen.notLockedAfter = in;
            }
            if (!seen.guardHeldAfter && guardHolds()) seen.guardHeldAfter = in;
            std::this_thread::sleep_for(10ms);
        }
    }

    std::unique_ptr<test::PrivateXServer> server;  // ended after every client of it
    std::string display;
    std::optional<test::ServiceTurn> turn;
    std::unique_ptr<test::BusPeer> logind;
    std::shared_ptr<platform::XTestKeyboard> keyboard;
    ManualMonotonicClock waitClock;
    ManualSuspendClock suspendClock;
    std::shared_ptr<SdBusLoginSession> adapter;
    std::unique_ptr<test::X11ScreenLocker> locker;
    std::chrono::steady_clock::time_point grewAt;
    Subscription collecting;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<SessionEvent> received;
};

// The screen grows; the locker's cover follows 1.5 s later. Throughout, the
// session reads locked, and nothing may be typed while no locker's window
// covers the screen; once it does again, the guard holds. The locker's
// letting go is the unlock.
TEST_F(ScreenGrowsDuringLockTest, TheLockLastsWhileTheLockersCoverLagsBehindTheGrownScreen) {
    ASSERT_NO_FATAL_FAILURE(lockThenGrow());
    const LagSeen seen = watchUntil(kCoverLag);
    EXPECT_GT(seen.samples, 0);
    EXPECT_FALSE(seen.notLockedAfter) << "the session read unlocked while its locker held the keyboard: " << seen;
    EXPECT_FALSE(seen.guardHeldAfter) << "typing was allowed with no locker's window covering the screen: " << seen;

    ASSERT_TRUE(locker->coverTheRootAgain().get()) << "the cover did not follow the screen";
    EXPECT_TRUE(eventually([&] { return guardHolds(); })) << "the guard does not hold once the cover follows";
    EXPECT_EQ(adapter->screenLockState(), ScreenLockState::locked);
    EXPECT_FALSE(eventually([&] { return adapter->screenLockState() != ScreenLockState::locked; },
                            4 * platform::LockerTracker::holdInterval));

    // The locker took the password and lets go.
    locker.reset();
    EXPECT_EQ(waitForEvents(2), (std::vector<SessionEvent>{SessionEvent::screenLocked, SessionEvent::screenUnlocked}));
    EXPECT_EQ(adapter->screenLockState(), ScreenLockState::unlocked);
    EXPECT_FALSE(adapter->currentLock().has_value());
}

// The user unlocks by hand while the cover still lags: the locker lets go
// with no window of its covering the screen, and that is the unlock all the
// same.
TEST_F(ScreenGrowsDuringLockTest, ALockerLettingGoWhileItsCoverLagsEndsTheLock) {
    ASSERT_NO_FATAL_FAILURE(lockThenGrow());
    const LagSeen seen = watchUntil(kCoverLag / 2);
    EXPECT_FALSE(seen.notLockedAfter) << "the session read unlocked while its locker held the keyboard: " << seen;

    locker.reset();
    EXPECT_EQ(waitForEvents(2), (std::vector<SessionEvent>{SessionEvent::screenLocked, SessionEvent::screenUnlocked}));
    EXPECT_EQ(adapter->screenLockState(), ScreenLockState::unlocked);
    EXPECT_FALSE(adapter->currentLock().has_value());
}

}  // namespace
}  // namespace tavi
