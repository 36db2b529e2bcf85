// The engine's lock handling on the real login session adapter: logind and
// the screensaver are played on the private buses of scripts/with-services,
// the engine runs in virtual time. The bus works in real time, so what it
// delivers is waited for with bounded polling.
#include "Tavi/platform/keyboard/linux/XTestKeyboard.hpp"
#include "Tavi/platform/session/linux/SdBusLoginSession.hpp"
#include "tests/support/BusPeer.hpp"
#include "tests/support/X11ScreenLocker.hpp"
#include "tests/unlock/CoordinatorFixture.hpp"

#include <cstdlib>
#include <functional>
#include <thread>

namespace tavi::test {
namespace {

using platform::ScreenLockState;

class LockSourcesTest : public CoordinatorFixture {
protected:
    void SetUp() override {
        auto buses = privateBusesFromEnvironment();
        if (!buses) GTEST_SKIP() << buses.error();
        const std::string& system = buses->system;
        const std::string& sessionBus = buses->session;
        // Some tests here use the X server too: its turn comes first.
        if (const char* display = std::getenv("DISPLAY"); display && *display && !std::getenv("TAVI_X11_UNAVAILABLE")) {
            xTurn.emplace("x11" + std::string(display));
        }
        turn.emplace("dbus" + std::string(system));  // the services' names are bus-wide
        logind = std::make_unique<BusPeer>(system);
        screensaver = std::make_unique<BusPeer>(sessionBus);
        ASSERT_TRUE(logind->ok() && screensaver->ok());
        logind->serveLogind();
        screensaver->serveScreenSaver();
        ASSERT_TRUE(logind->requestName(kLogin));
        ASSERT_TRUE(screensaver->requestName(kScreenSaver));
        adapter = std::make_shared<platform::SdBusLoginSession>(
            platform::SdBusLoginSession::Options{system, sessionBus, "c7"});
        ASSERT_EQ(adapter->sessionPath(), kOurSession) << adapter->problem();
        ASSERT_TRUE(eventually([&] { return adapter->screenLockState() == ScreenLockState::unlocked; }));
        sessionPort = adapter;
        makeReady();
    }
    void TearDown() override {
        coordinator.reset();
        drain();
        adapter.reset();
    }

    // Runs what the bus thread hands to the engine until `condition` holds,
    // for at most `limit` of real time.
    bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            drain();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(5ms);
        }
    }
    std::int64_t events() const { return coordinator->lockMonitor()->eventCount.get(); }
    // `send` unlocks the session: once the event is here and its settle wait
    // is over, the per-lock state is reset.
    void unlock(const std::function<void()>& send) {
        const std::int64_t before = events();
        send();
        ASSERT_TRUE(eventually([&] { return events() > before; }));
        advance(FaceUnlockCoordinator::lockStateSettle);
        EXPECT_FALSE(coordinator->hasArmedForCurrentLock.get());
        EXPECT_EQ(coordinator->lockMonitor()->lastEvent.get(), LockEventKind::screenUnlocked);
    }

    std::optional<ServiceTurn> xTurn;  // keyboard grabs are server-wide
    std::optional<ServiceTurn> turn;
    std::unique_ptr<BusPeer> logind;
    std::unique_ptr<BusPeer> screensaver;
    std::shared_ptr<platform::SdBusLoginSession> adapter;
};

// The locker takes its time after logind's request: the session becomes
// locked long after the settle wait of a request would have ended.
TEST_F(LockSourcesTest, ALockedStateArrivingLateAfterTheLockRequestStillArms) {
    for (const Duration lag : {Duration(450ms), Duration(500ms), Duration(2s)}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(lag).count());
        const std::int64_t before = events();
        logind->emitEmpty(kOurSession, kSessionInterface, "Lock");
        // Whatever the request leads to reaches the engine within this.
        eventually([&] { return events() > before; }, 300ms);
        advance(lag);
        EXPECT_TRUE(script->started.empty());
        EXPECT_FALSE(coordinator->hasArmedForCurrentLock.get());

        logind->emitLockedHint(true);
        ASSERT_TRUE(eventually([&] { return script->started.size() == 1; })) << "the lock never armed";
        EXPECT_EQ(script->started[0].trigger, ScanTrigger::lock);
        EXPECT_TRUE(coordinator->hasArmedForCurrentLock.get());

        // Unlocked again for the next lag: the scan stops, the per-lock state resets.
        unlock([&] { logind->emitLockedHint(false); });
        advance(1s);
        script->started.clear();
    }
}

// xfce4-screensaver, light-locker and the like report their state on the
// session bus and may never set logind's hint.
TEST_F(LockSourcesTest, AScreensaverThatNeverSetsTheHintArms) {
    screensaver->emitActiveChanged(true);
    ASSERT_TRUE(eventually([&] { return script->started.size() == 1; })) << "the lock never armed";
    EXPECT_EQ(script->started[0].trigger, ScanTrigger::lock);
    EXPECT_TRUE(coordinator->isSessionScreenLocked());

    unlock([&] { screensaver->emitActiveChanged(false); });
    EXPECT_FALSE(coordinator->isSessionScreenLocked());
}

// xss-lock starts i3lock on logind's request; i3lock takes the keyboard and
// tells nobody else.
TEST_F(LockSourcesTest, ALockerThatOnlyGrabsTheKeyboardAfterTheRequestArms) {
    if (const char* why = std::getenv("TAVI_X11_UNAVAILABLE")) GTEST_SKIP() << "no X server: " << why;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X server: DISPLAY is not set (run under scripts/with-services)";
    auto keyboard = std::make_shared<platform::XTestKeyboard>(display);
    keyboard->tellByConnectionAlone(getpid());  // this test's lockers run in its process
    coordinator.reset();
    drain();
    adapter = std::make_shared<platform::SdBusLoginSession>(platform::SdBusLoginSession::Options{
        std::getenv("TAVI_TEST_SYSTEM_BUS_ADDRESS"), std::getenv("DBUS_SESSION_BUS_ADDRESS"), "c7", keyboard});
    ASSERT_TRUE(eventually([&] { return adapter->screenLockState() == ScreenLockState::unlocked; }));
    sessionPort = adapter;
    makeCoordinator();

    logind->emitEmpty(kOurSession, kSessionInterface, "Lock");
    logind->sync();
    advance(1s);  // the locker takes its time to start
    auto locker = std::make_unique<X11ScreenLocker>(display, true);
    ASSERT_TRUE(locker->holdsGrab());
    ASSERT_TRUE(eventually([&] { return script->started.size() == 1; })) << "the lock never armed";
    EXPECT_EQ(script->started[0].trigger, ScanTrigger::lock);

    // The password was taken: the locker lets go, and that is the unlock.
    unlock([&] { locker.reset(); });
    EXPECT_FALSE(coordinator->isSessionScreenLocked());
}

}  // namespace
}  // namespace tavi::test
