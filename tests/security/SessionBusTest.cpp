// The login session adapter against real D-Bus daemons (started by
// scripts/with-services), with logind and the screensaver played by this test
// and, for the keyboard grab, a screen locker of ours on the test X server.
#include "Tavi/base/Logger.hpp"
#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/platform/keyboard/linux/XTestKeyboard.hpp"
#include "Tavi/platform/session/linux/SdBusLoginSession.hpp"
#include "Tavi/platform/session/linux/X11ScreenSaverRequests.hpp"
#include "Tavi/security/LockMonitor.hpp"
#include "tests/support/BusPeer.hpp"
#include "tests/support/PrivateDisplays.hpp"
#include "tests/support/X11Probe.hpp"
#include "tests/support/X11ScreenLocker.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <poll.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

// After gtest, whose own None it would hide.
#include <X11/Xlib.h>

namespace tavi {
namespace {

using platform::ScreenLockState;
using platform::SessionEvent;
using namespace std::chrono_literals;

using test::BusPeer;
using test::kLogin;
using test::kLoginPath;
using test::kManagerInterface;
using test::kOtherSession;
using test::kOurSession;
using test::kScreenSaver;
using test::kScreenSaverPath;
using test::kSessionInterface;

constexpr const char* kGnomeScreenSaver = "org.gnome.ScreenSaver";
constexpr const char* kHeldAtBeginning =
    "a client from before the lock's beginning holds the keyboard: it is no locker until it lets go";
constexpr const char* kHeldLetGo = "the client from before the lock's beginning let go of the keyboard";
constexpr const char* kGnomeScreenSaverPath = "/org/gnome/ScreenSaver";

// Polls `condition` for up to `limit`: the adapter works on its own thread.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
    return test::pollUntil(condition, limit, 5ms);
}

class SessionBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto buses = test::privateBusesFromEnvironment();
        if (!buses) GTEST_SKIP() << buses.error();
        systemAddress = buses->system;
        sessionAddress = buses->session;
        // Some tests here use the X server too: its turn comes first.
        if (const char* display = std::getenv("DISPLAY"); display && *display && !std::getenv("TAVI_X11_UNAVAILABLE")) {
            xTurn.emplace("x11" + std::string(display));
        }
        turn.emplace("dbus" + systemAddress);  // the services' names are bus-wide
        logind = std::make_unique<BusPeer>(systemAddress);
        screensaver = std::make_unique<BusPeer>(sessionAddress);
        ASSERT_TRUE(logind->ok() && screensaver->ok());
        logind->serveLogind();
        screensaver->serveScreenSaver();
        ASSERT_TRUE(logind->requestName(kLogin));
        ASSERT_TRUE(screensaver->requestName(kScreenSaver));
        makeAdapter();
    }
    // A new adapter, once it has heard from logind and the screensaver.
    // With `keyboard`, a locker that only grabs the keyboard after the lock
    // request locks the session too, as in the app; with `screenSaver`, the X
    // screensaver turning on is such a request. The wait for a locker is
    // measured on this test's clocks.
    void makeAdapter(std::shared_ptr<platform::XTestKeyboard> keyboard = {},
                     std::shared_ptr<platform::LockRequestSource> screenSaver = {}) {
        collecting.cancel();
        // This test's lockers and programs from before the lock run in its process.
        if (keyboard) keyboard->tellByConnectionAlone(getpid());
        {
            std::lock_guard lock(mutex);
            received.clear();
            states.clear();
        }
        adapter = std::make_shared<platform::SdBusLoginSession>(platform::SdBusLoginSession::Options{
            systemAddress, sessionAddress, "c7", keyboard, std::move(screenSaver), &waitClock, &suspendClock});
        ASSERT_EQ(adapter->sessionPath(), kOurSession) << adapter->problem();
        ASSERT_TRUE(eventually([&] { return adapter->screenLockState() != ScreenLockState::unknown; }));
        collect();
    }
    // Observers are called in the order they subscribed: once the collector
    // has an event, every observer that came before it has it too.
    void collect() {
        collecting = adapter->observeEvents([this](SessionEvent event) {
            std::lock_guard lock(mutex);
            received.push_back(event);
            states.push_back(adapter->screenLockState());
            arrived.notify_all();
        });
    }
    void TearDown() override {
        collecting.cancel();
        adapter.reset();
        if (screenSaverForced) test::forceScreenSaver(std::getenv("DISPLAY"), false);
    }
    // The X server's screensaver, turned on or off as the user's absence or return does.
    void forceScreenSaver(bool on) {
        screenSaverForced = on;
        ASSERT_TRUE(test::forceScreenSaver(std::getenv("DISPLAY"), on));
    }

    // Waits until `count` events in all have arrived, then gives them.
    std::vector<SessionEvent> waitForEvents(std::size_t count) {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, 5s, [&] { return received.size() >= count; });
        return received;
    }
    // The lock state the adapter read when it delivered each event.
    std::vector<ScreenLockState> statesAtEvents() {
        std::lock_guard lock(mutex);
        return states;
    }

    std::string systemAddress;
    std::string sessionAddress;
    std::optional<test::ServiceTurn> xTurn;  // keyboard grabs are server-wide
    std::optional<test::ServiceTurn> turn;
    std::unique_ptr<BusPeer> logind;
    std::unique_ptr<BusPeer> screensaver;
    std::shared_ptr<platform::SdBusLoginSession> adapter;
    Subscription collecting;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<SessionEvent> received;
    std::vector<ScreenLockState> states;
    ManualMonotonicClock waitClock;
    ManualSuspendClock suspendClock;
    bool screenSaverForced = false;
};

TEST_F(SessionBusTest, LockUnlockSleepAndWakeReachTheMonitor) {
    ManualScheduler scheduler;
    auto monitor = LockMonitor::make(adapter, scheduler);
    monitor->startObserving();
    collect();

    logind->emitEmpty(kOurSession, kSessionInterface, "Lock");  // a request: the locker has not locked yet
    logind->emitLockedHint(true);                               // the session is locked
    logind->emitLockedHint(true);                               // the same lock, told again
    logind->emitLockedHint(false);
    logind->emitEmpty(kOurSession, kSessionInterface, "Unlock");  // a request, and nothing is locked
    logind->emitBool(kLoginPath, kManagerInterface, "PrepareForSleep", true);
    logind->emitBool(kLoginPath, kManagerInterface, "PrepareForSleep", false);
    logind->emitLockedHint(true);
    const std::vector<SessionEvent> expected = {SessionEvent::screenLocked, SessionEvent::screenUnlocked,
                                                SessionEvent::willSleep, SessionEvent::didWake,
                                                SessionEvent::screenLocked};
    EXPECT_EQ(waitForEvents(expected.size()), expected);
    // Each lock event comes when the session reads locked, each unlock when it reads unlocked.
    const std::vector<ScreenLockState> states = statesAtEvents();
    ASSERT_EQ(states.size(), expected.size());
    EXPECT_EQ(states[0], ScreenLockState::locked);
    EXPECT_EQ(states[1], ScreenLockState::unlocked);
    EXPECT_EQ(states[4], ScreenLockState::locked);

    scheduler.runUntilIdle();
    EXPECT_TRUE(monitor->isScreenLocked.get());
    EXPECT_FALSE(monitor->isSleeping.get());
    EXPECT_EQ(monitor->wakeEventCount.get(), 1);
    EXPECT_EQ(monitor->lastEvent.get(), LockEventKind::screenLocked);
    EXPECT_EQ(monitor->eventCount.get(), 5);
}

TEST_F(SessionBusTest, ALockRequestIsNoLockUntilTheHintComesHoweverLate) {
    logind->emitEmpty(kOurSession, kSessionInterface, "Lock");
    // The locker takes its time: while it does, the session is not locked.
    // A PrepareForSleep sent after the request arrives after it, so once it
    // is here the request has been handled.
    logind->emitBool(kLoginPath, kManagerInterface, "PrepareForSleep", false);
    ASSERT_EQ(waitForEvents(1), std::vector<SessionEvent>{SessionEvent::didWake});
    EXPECT_EQ(adapter->screenLockState(), ScreenLockState::unlocked);

    logind->emitLockedHint(true);
    EXPECT_EQ(waitForEvents(2), (std::vector<SessionEvent>{SessionEvent::didWake, SessionEvent::screenLocked}));
    EXPECT_EQ(statesAtEvents().back(), ScreenLockState::locked);
}

TEST_F(SessionBusTest, AHintSetBeforeTheLockRequestIsReadAtTheRequest) {
    logind->setLockedHint(true);  // changed without telling anyone
    logind->emitEmpty(kOurSession, kSessionInterface, "Lock");
    EXPECT_EQ(waitForEvents(1), std::vector<SessionEvent>{SessionEvent::screenLocked});
    EXPECT_EQ(adapter->screenLockState(), ScreenLockState::locked);
}

TEST_F(SessionBusTest, TheScreensaversActiveStateLocksWithoutTheHint) {
    screensaver->emitActiveChanged(true);
    EXPECT_EQ(waitForEvents(1), std::vector<SessionEvent>{SessionEvent::screenLocked});
    EXPECT_EQ(adapter->screenLockState(), ScreenLockState::locked);
    EXPECT_TRUE(adapter->isScreensaverActive());
    EXPECT_TRUE(isSessionScreenLocked(*adapter));

    // Its end is the unlock, not a wake.
    screensaver->emitActiveChanged(false);
    EXPECT_EQ(waitForEvents(2), (std::vector<SessionEvent>{SessionEvent::screenLocked, SessionEvent::screenUnlocked}));
    EXPECT_EQ(adapter->screenLockState(), ScreenLockState::unlocked);
    EXPECT_FALSE(adapter->isScreensaverActive());

    // A screensaver already active when we come is asked, and is where we begin.
    screensaver->setActive(true);
    makeAdapter();
    EXPECT_TRUE(eventually([&] { return adapter->screenLockState() == ScreenLockState::locked; }));
    EXPECT_TRUE(adapter->isScreensaverActive());
    EXPECT_TRUE(waitForEvents(0).empty());
}

TEST_F(SessionBusTest, SignalsFromAnotherSenderOrForAnotherSessionAreIgnored) {
    BusPeer impostor(systemAddress);
    impostor.emitEmpty(kOurSession, kSessionInterface, "Lock");
    impostor.emitLockedHint(true);
    impostor.emitBool(kLoginPath, kManagerInterface, "PrepareForSleep", true);
    impostor.sync();
    logind->emitLockedHint(true, kOtherSession);
    // The first event to arrive must be the genuine one sent last.
    logind->emitBool(kLoginPath, kManagerInterface, "PrepareForSleep", false);
    EXPECT_EQ(waitForEvents(1), std::vector<SessionEvent>{SessionEvent::didWake});
    EXPECT_EQ(adapter->screenLockState(), ScreenLockState::unlocked);
}

TEST_F(SessionBusTest, OnlyTheScreensaversOwnerIsBelieved) {
    ASSERT_TRUE(screensaver->requestName(kGnomeScreenSaver));
    BusPeer impostor(sessionAddress);
    ASSERT_TRUE(impostor.ok());
    impostor.emitBool(kScreenSaverPath, kScreenSaver, "ActiveChanged", true);
    impostor.emitBool(kGnomeScreenSaverPath, kGnomeScreenSaver, "ActiveChanged", true);
    impostor.sync();
    // The owner of the second name locks and unlocks; had the impostor been
    // believed for the first name, the session would stay locked.
    screensaver->emitBool(kGnomeScreenSaverPath, kGnomeScreenSaver, "ActiveChanged", true);
    screensaver->emitBool(kGnomeScreenSaverPath, kGnomeScreenSaver, "ActiveChanged", false);
    EXPECT_EQ(waitForEvents(2), (std::vector<SessionEvent>{SessionEvent::screenLocked, SessionEvent::screenUnlocked}));
    EXPECT_EQ(adapter->screenLockState(), ScreenLockState::unlocked);
    EXPECT_FALSE(adapter->isScreensaverActive());
}

TEST_F(SessionBusTest, ANewOwnerOfANameIsFollowedAndAsked) {
    logind->releaseName(kLogin);
    BusPeer successor(systemAddress);
    ASSERT_TRUE(successor.requestName(kLogin));
    logind->emitBool(kLoginPath, kManagerInterface, "PrepareForSleep", true);  // no longer logind
    logind->sync();
    successor.emitBool(kLoginPath, kManagerInterface, "PrepareForSleep", false);
    EXPECT_EQ(waitForEvents(1), std::vector<SessionEvent>{SessionEvent::didWake});

    // A screensaver that takes over the free name while active is asked and believed.
    screensaver->releaseName(kScreenSaver);
    BusPeer newScreensaver(sessionAddress);
    newScreensaver.serveScreenSaver();
    newScreensaver.setActive(true);
    ASSERT_TRUE(newScreensaver.requestName(kScreenSaver));
    EXPECT_EQ(waitForEvents(2), (std::vector<SessionEvent>{SessionEvent::didWake, SessionEvent::screenLocked}));
    EXPECT_TRUE(adapter->isScreensaverActive());
}

TEST_F(SessionBusTest, ReadingTheLockStateAsksNoBusAndIsUnknownWithoutAnySource) {
    logind->emitLockedHint(true);
    ASSERT_EQ(waitForEvents(1), std::vector<SessionEvent>{SessionEvent::screenLocked});
    const int reads = logind->lockedHintReads();
    for (int i = 0; i < 200; ++i) EXPECT_EQ(adapter->screenLockState(), ScreenLockState::locked);
    EXPECT_EQ(logind->lockedHintReads(), reads);  // kept current from the signals

    logind.reset();  // logind and the screensaver are gone
    screensaver.reset();
    EXPECT_TRUE(eventually([&] { return adapter->screenLockState() == ScreenLockState::unknown; }));
    EXPECT_FALSE(isSessionScreenLocked(*adapter));
    EXPECT_FALSE(adapter->isScreensaverActive());
}

TEST_F(SessionBusTest, AKeyboardGrabLocksOnlyAfterALockRequestUntilTheLockerLetsGo) {
    if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
    const char* display = std::getenv("DISPLAY");
    makeAdapter(std::make_shared<platform::XTestKeyboard>(display));

    // A grab without a lock request (a menu, a game) is no lock.
    auto menu = std::make_unique<test::X11ScreenLocker>(display, true);
    ASSERT_TRUE(menu->holdsGrab());
    logind->emitBool(kLoginPath, kManagerInterface, "PrepareForSleep", false);
    ASSERT_EQ(waitForEvents(1), std::vector<SessionEvent>{SessionEvent::didWake});
    EXPECT_EQ(adapter->screenLockState(), ScreenLockState::unlocked);
    menu.reset();

    // As xss-lock does: logind asks to lock, the locker starts and grabs.
    logind->emitEmpty(kOurSession, kSessionInterface, "Lock");
    logind->sync();
    auto locker = std::make_unique<test::X11ScreenLocker>(display, true);
    ASSERT_TRUE(locker->holdsGrab());
    EXPECT_EQ(waitForEvents(2), (std::vector<SessionEvent>{SessionEvent::didWake, SessionEvent::screenLocked}));
    EXPECT_EQ(adapter->screenLockState(), ScreenLockState::locked);
    EXPECT_FALSE(adapter->isScreensaverActive());

    // A request to unlock does not end the lock while the locker holds on.
    logind->emitEmpty(kOurSession, kSessionInterface, "Unlock");
    logind->emitBool(kLoginPath, kManagerInterface, "PrepareForSleep", false);
    ASSERT_EQ(waitForEvents(3).size(), 3u);
    EXPECT_EQ(adapter->screenLockState(), ScreenLockState::locked);

    // The locker took the password and let go: unlocked, and a later grab is no lock.
    locker.reset();
    EXPECT_EQ(waitForEvents(4), (std::vector<SessionEvent>{SessionEvent::didWake, SessionEvent::screenLocked,
                                                           SessionEvent::didWake, SessionEvent::screenUnlocked}));
    EXPECT_EQ(adapter->screenLockState(), ScreenLockState::unlocked);
    menu = std::make_unique<test::X11ScreenLocker>(display, true);
    logind->emitBool(kLoginPath, kManagerInterface, "PrepareForSleep", false);
    ASSERT_EQ(waitForEvents(5).size(), 5u);
    EXPECT_EQ(adapter->screenLockState(), ScreenLockState::unlocked);

    // A locker that tells logind its lock tells its unlock too: that is the
    // unlock, whoever holds the keyboard then.
    logind->emitEmpty(kOurSession, kSessionInterface, "Lock");
    logind->emitLockedHint(true);
    ASSERT_EQ(waitForEvents(6).back(), SessionEvent::screenLocked);
    logind->emitLockedHint(false);
    EXPECT_EQ(waitForEvents(7).back(), SessionEvent::screenUnlocked);
    EXPECT_EQ(adapter->screenLockState(), ScreenLockState::unlocked);
}

// A full-screen client (an older remote-desktop client, a game) covers the
// screen and holds the keyboard before the lock begins; the locker cannot
// grab. X11 cannot name the grab's owner, but the client's window and grab
// were there before the lock: it is no locker until it lets go.
TEST_F(SessionBusTest, AClientHoldingTheKeyboardAsTheLockBeginsIsNoLockerUntilItLetsGo) {
    if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
    const char* display = std::getenv("DISPLAY");
    ScopedLogCapture logs;
    makeAdapter(std::make_shared<platform::XTestKeyboard>(display));
    // How often the session said a client from before held the keyboard as a beginning came.
    const auto heldTold = [&] {
        const auto lines = logs.sink().messages("session");
        return std::count(lines.begin(), lines.end(), kHeldAtBeginning);
    };
    // There longer than a locker's window may come before its lock.
    const auto clientForASecond = [&] {
        auto client = std::make_unique<test::X11ScreenLocker>(display, true);
        EXPECT_TRUE(client->holdsGrab());
        std::this_thread::sleep_for(platform::Keyboard::lockWindowLead + 500ms);
        return client;
    };

    // logind asks to lock, with no hint: the client's grab is no lock, however
    // long it is looked at.
    auto client = clientForASecond();
    logind->emitEmpty(kOurSession, kSessionInterface, "Lock");
    logind->emitBool(kLoginPath, kManagerInterface, "PrepareForSleep", false);
    ASSERT_EQ(waitForEvents(1), std::vector<SessionEvent>{SessionEvent::didWake});
    EXPECT_FALSE(eventually([&] { return adapter->screenLockState() == ScreenLockState::locked; },
                            10 * platform::LockerTracker::searchInterval));
    EXPECT_EQ(waitForEvents(1).size(), 1u);
    EXPECT_EQ(heldTold(), 1);

    // It lets go and the locker, started with the lock, takes the keyboard:
    // that is the lock.
    auto locker = std::make_unique<test::X11ScreenLocker>(display, test::X11ScreenLocker::Input::none,
                                                          test::X11ScreenLocker::Window::lockCover);
    client.reset();
    ASSERT_TRUE(eventually([&] { return logs.sink().contains(kHeldLetGo); }));
    ASSERT_TRUE(locker->show());
    ASSERT_TRUE(locker->holdsGrab());
    EXPECT_EQ(waitForEvents(2), (std::vector<SessionEvent>{SessionEvent::didWake, SessionEvent::screenLocked}));
    locker.reset();
    ASSERT_EQ(waitForEvents(3).back(), SessionEvent::screenUnlocked);
    EXPECT_FALSE(adapter->currentLock().has_value());

    // The hint locks with no request (xss-lock sets it as it starts its
    // locker): the lock is real, but the client holding the keyboard is
    // still not its locker, until it lets go.
    client = clientForASecond();
    logind->emitLockedHint(true);
    ASSERT_EQ(waitForEvents(4).back(), SessionEvent::screenLocked);
    EXPECT_TRUE(eventually([&] { return heldTold() == 2; }));
    EXPECT_FALSE(eventually([&] { return adapter->currentLock()->locker.has_value(); },
                            4 * platform::LockerTracker::searchInterval));
    // The locker started with the lock maps its cover over the client, unable
    // to grab, and logind asks to lock again: the new cover in front says
    // nothing of who holds the keyboard, which is still the client.
    auto cover = std::make_unique<test::X11ScreenLocker>(display, test::X11ScreenLocker::Input::focus,
                                                         test::X11ScreenLocker::Window::lockCover);
    logind->emitEmpty(kOurSession, kSessionInterface, "Lock");
    EXPECT_FALSE(eventually([&] { return adapter->currentLock()->locker.has_value(); },
                            10 * platform::LockerTracker::searchInterval))
        << "the client's grab was taken for the new cover's";
    cover.reset();
    client.reset();
    logind->emitLockedHint(false);
    ASSERT_EQ(waitForEvents(5).back(), SessionEvent::screenUnlocked);
    EXPECT_FALSE(adapter->currentLock().has_value());
}

// xss-lock starts its locker when the X server's screensaver turns on (the
// user away for its timeout, or `xset s activate`): that is a lock request, as
// logind's Lock is, with every rule of the grab and the locker's window.
TEST_F(SessionBusTest, TheXScreensaverTurningOnIsALockRequest) {
    if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
    const char* display = std::getenv("DISPLAY");
    auto screenSaver = std::make_shared<platform::X11ScreenSaverRequests>(display);
    ASSERT_EQ(screenSaver->problem(), "");
    ScopedLogCapture logs;
    makeAdapter(std::make_shared<platform::XTestKeyboard>(display), screenSaver);
    const auto heldTold = [&] { return logs.sink().contains(kHeldAtBeginning); };

    // A full-screen client that held the keyboard for a second as the
    // screensaver turned on is no locker.
    auto client = std::make_unique<test::X11ScreenLocker>(display, true);
    ASSERT_TRUE(client->holdsGrab());
    std::this_thread::sleep_for(platform::Keyboard::lockWindowLead + 500ms);
    ASSERT_NO_FATAL_FAILURE(forceScreenSaver(true));
    ASSERT_TRUE(eventually(heldTold)) << "the screensaver asked for no lock";
    EXPECT_FALSE(eventually([&] { return adapter->screenLockState() == ScreenLockState::locked; },
                            10 * platform::LockerTracker::searchInterval));
    // The locker's connection comes first: a process's new connection
    // under the id the client just freed would be that client again.
    auto locker = std::make_unique<test::X11ScreenLocker>(display, test::X11ScreenLocker::Input::none,
                                                          test::X11ScreenLocker::Window::lockCover);
    client.reset();
    ASSERT_NO_FATAL_FAILURE(forceScreenSaver(false));
    waitClock.advance(platform::LockerTracker::lockerWait + 1s);  // no locker came: the request lapses
    ASSERT_TRUE(eventually([&] { return !adapter->currentLock(); }));

    // The screensaver turns on and the locker started on it takes the keyboard.
    ASSERT_NO_FATAL_FAILURE(forceScreenSaver(true));
    ASSERT_TRUE(eventually([&] { return adapter->currentLock().has_value(); }));
    ASSERT_TRUE(locker->show());
    ASSERT_TRUE(locker->holdsGrab());
    ASSERT_EQ(waitForEvents(1), std::vector<SessionEvent>{SessionEvent::screenLocked});
    EXPECT_EQ(statesAtEvents().back(), ScreenLockState::locked);
    EXPECT_FALSE(adapter->isScreensaverActive());  // that is the desktop's screensaver service

    // The user's return turns the screensaver off; the lock stays until the
    // locker lets go, however long after its request.
    ASSERT_NO_FATAL_FAILURE(forceScreenSaver(false));
    waitClock.advance(platform::LockerTracker::lockerWait + 1s);
    EXPECT_FALSE(eventually([&] { return adapter->screenLockState() != ScreenLockState::locked; },
                            4 * platform::LockerTracker::holdInterval));
    locker.reset();
    EXPECT_EQ(waitForEvents(2), (std::vector<SessionEvent>{SessionEvent::screenLocked, SessionEvent::screenUnlocked}));
    EXPECT_FALSE(adapter->currentLock().has_value());
}

// The screensaver turning on with no locker started on it (nobody runs
// xss-lock): the request lapses after its wait awake, and nothing was locked.
TEST_F(SessionBusTest, AScreensaverRequestWithNoLockerLapsesAfterItsWait) {
    if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
    const char* display = std::getenv("DISPLAY");
    makeAdapter(std::make_shared<platform::XTestKeyboard>(display),
                std::make_shared<platform::X11ScreenSaverRequests>(display));

    ASSERT_NO_FATAL_FAILURE(forceScreenSaver(true));
    ASSERT_TRUE(eventually([&] { return adapter->currentLock().has_value(); })) << "the screensaver asked for no lock";
    waitClock.advance(platform::LockerTracker::lockerWait - 1s);
    EXPECT_FALSE(
        eventually([&] { return !adapter->currentLock(); }, 5 * platform::LockerTracker::searchInterval));
    waitClock.advance(2s);
    EXPECT_TRUE(eventually([&] { return !adapter->currentLock(); }));
    EXPECT_EQ(adapter->screenLockState(), ScreenLockState::unlocked);
    ASSERT_NO_FATAL_FAILURE(forceScreenSaver(false));
}

// xss-lock also starts its locker as logind announces the sleep: the request
// lasts through the sleep, which may be hours, so the locker is still taken
// for one when it comes up only at the wake. The wait for it counts the time
// awake.
TEST_F(SessionBusTest, ALockRequestedAsTheMachineSleepsLastsThroughTheSleep) {
    if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
    const char* display = std::getenv("DISPLAY");
    makeAdapter(std::make_shared<platform::XTestKeyboard>(display));
    const auto sleepFor = [&](Duration night) {
        waitClock.advance(night);
        suspendClock.suspend(night);
    };

    // The locker comes up as the machine wakes after an hour asleep.
    logind->emitBool(kLoginPath, kManagerInterface, "PrepareForSleep", true);
    ASSERT_EQ(waitForEvents(1), std::vector<SessionEvent>{SessionEvent::willSleep});
    ASSERT_TRUE(eventually([&] { return adapter->currentLock().has_value(); })) << "the sleep asked for no lock";
    sleepFor(1h);
    logind->emitBool(kLoginPath, kManagerInterface, "PrepareForSleep", false);
    ASSERT_EQ(waitForEvents(2).back(), SessionEvent::didWake);
    EXPECT_FALSE(
        eventually([&] { return !adapter->currentLock(); }, 5 * platform::LockerTracker::searchInterval));
    auto locker = std::make_unique<test::X11ScreenLocker>(display, true);
    ASSERT_TRUE(locker->holdsGrab());
    ASSERT_EQ(waitForEvents(3).back(), SessionEvent::screenLocked);
    // Each next locker connects while the last one runs (see above).
    auto next = std::make_unique<test::X11ScreenLocker>(display, test::X11ScreenLocker::Input::none,
                                                        test::X11ScreenLocker::Window::lockCover);
    locker.reset();
    ASSERT_EQ(waitForEvents(4).back(), SessionEvent::screenUnlocked);

    // The locker takes the keyboard before the machine sleeps: after a night
    // asleep, and long after its request, the session still reads locked.
    logind->emitBool(kLoginPath, kManagerInterface, "PrepareForSleep", true);
    locker = std::move(next);
    ASSERT_TRUE(locker->show());
    ASSERT_TRUE(locker->holdsGrab());
    ASSERT_EQ(waitForEvents(6).back(), SessionEvent::screenLocked);
    sleepFor(10h);
    logind->emitBool(kLoginPath, kManagerInterface, "PrepareForSleep", false);
    ASSERT_EQ(waitForEvents(7).back(), SessionEvent::didWake);
    waitClock.advance(platform::LockerTracker::lockerWait + 1s);
    EXPECT_FALSE(eventually([&] { return adapter->screenLockState() != ScreenLockState::locked; },
                            4 * platform::LockerTracker::holdInterval));
    next = std::make_unique<test::X11ScreenLocker>(display, test::X11ScreenLocker::Input::none,
                                                   test::X11ScreenLocker::Window::lockCover);
    locker.reset();
    ASSERT_EQ(waitForEvents(8).back(), SessionEvent::screenUnlocked);

    // A sleep announced and not taken (the machine stayed awake): logind
    // says so with the wake, and the request lapses its wait after that.
    logind->emitBool(kLoginPath, kManagerInterface, "PrepareForSleep", true);
    ASSERT_EQ(waitForEvents(9).back(), SessionEvent::willSleep);
    ASSERT_TRUE(eventually([&] { return adapter->currentLock().has_value(); }));
    waitClock.advance(platform::LockerTracker::lockerWait + 1s);
    EXPECT_FALSE(
        eventually([&] { return !adapter->currentLock(); }, 5 * platform::LockerTracker::searchInterval));
    logind->emitBool(kLoginPath, kManagerInterface, "PrepareForSleep", false);
    ASSERT_EQ(waitForEvents(10).back(), SessionEvent::didWake);
    waitClock.advance(platform::LockerTracker::lockerWait - 1s);
    EXPECT_FALSE(
        eventually([&] { return !adapter->currentLock(); }, 5 * platform::LockerTracker::searchInterval));
    waitClock.advance(2s);
    EXPECT_TRUE(eventually([&] { return !adapter->currentLock(); }));
    locker = std::move(next);  // now a game, not a locker
    ASSERT_TRUE(locker->show());
    ASSERT_TRUE(locker->holdsGrab());
    EXPECT_FALSE(eventually([&] { return adapter->screenLockState() == ScreenLockState::locked; },
                            5 * platform::LockerTracker::searchInterval));
    EXPECT_EQ(waitForEvents(10).size(), 10u);
    locker.reset();

    // A sleep whose wake never comes lapses after a longer wait awake.
    logind->emitBool(kLoginPath, kManagerInterface, "PrepareForSleep", true);
    ASSERT_EQ(waitForEvents(11).back(), SessionEvent::willSleep);
    ASSERT_TRUE(eventually([&] { return adapter->currentLock().has_value(); }));
    waitClock.advance(platform::LockerTracker::wakeWait - 1s);
    EXPECT_FALSE(
        eventually([&] { return !adapter->currentLock(); }, 5 * platform::LockerTracker::searchInterval));
    waitClock.advance(2s);
    EXPECT_TRUE(eventually([&] { return !adapter->currentLock(); }));
}

// A request that no locker answers must not stand for long: a full-screen
// program that grabs the keyboard a few seconds later (a launcher, a
// screenshot selector, a game) is not the locker, whatever asked for the lock.
TEST_F(SessionBusTest, ARequestNoLockerAnsweredIsOverBeforeAFullScreenGrabberComesSecondsLater) {
    if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
    const char* display = std::getenv("DISPLAY");
    makeAdapter(std::make_shared<platform::XTestKeyboard>(display),
                std::make_shared<platform::X11ScreenSaverRequests>(display));
    enum class Request { logindLock, screenSaver, sleepAndWake };
    const std::pair<Request, const char*> requests[] = {{Request::logindLock, "logind's Lock"},
                                                        {Request::screenSaver, "the X screensaver turning on"},
                                                        {Request::sleepAndWake, "a sleep, after the wake"}};
    // Each launcher connects while the last one runs: a new connection under
    // the id of one just gone would be that client again.
    auto launcher = std::make_unique<test::X11ScreenLocker>(display, test::X11ScreenLocker::Input::none,
                                                            test::X11ScreenLocker::Window::lockCover);
    for (const auto& [request, name] : requests) {
        SCOPED_TRACE(name);
        switch (request) {
            case Request::logindLock: logind->emitEmpty(kOurSession, kSessionInterface, "Lock"); break;
            case Request::screenSaver: ASSERT_NO_FATAL_FAILURE(forceScreenSaver(true)); break;
            case Request::sleepAndWake: logind->emitBool(kLoginPath, kManagerInterface, "PrepareForSleep", true); break;
        }
        ASSERT_TRUE(eventually([&] { return adapter->currentLock().has_value(); })) << "no lock was asked for";
        if (request == Request::sleepAndWake) {
            waitClock.advance(1h);
            suspendClock.suspend(1h);
            logind->emitBool(kLoginPath, kManagerInterface, "PrepareForSleep", false);
            // The wait counts from the wake as the adapter takes it: only then may the clock move.
            ASSERT_TRUE(eventually([&] {
                std::lock_guard lock(mutex);
                return std::find(received.begin(), received.end(), SessionEvent::didWake) != received.end();
            })) << "the wake was not seen";
        }
        waitClock.advance(5s);
        ASSERT_TRUE(eventually([&] { return !adapter->currentLock(); })) << "the request still stands";
        auto next = std::make_unique<test::X11ScreenLocker>(display, test::X11ScreenLocker::Input::none,
                                                            test::X11ScreenLocker::Window::lockCover);
        ASSERT_TRUE(launcher->show());
        EXPECT_FALSE(eventually([&] { return adapter->screenLockState() == ScreenLockState::locked; },
                                10 * platform::LockerTracker::searchInterval));
        EXPECT_FALSE(adapter->currentLock().has_value());
        launcher = std::move(next);
        if (request == Request::screenSaver) {
            ASSERT_NO_FATAL_FAILURE(forceScreenSaver(false));
        }
    }
    const auto events = waitForEvents(0);
    EXPECT_EQ(std::count(events.begin(), events.end(), SessionEvent::screenLocked), 0);
}

// The user's return turns the X screensaver off: its request is over at
// once, unless a locker has taken the keyboard by then. A request from
// logind is not the screensaver's to end.
TEST_F(SessionBusTest, TheXScreensaverTurningOffEndsItsRequestUnlessALockerHoldsTheKeyboard) {
    if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
    const char* display = std::getenv("DISPLAY");
    makeAdapter(std::make_shared<platform::XTestKeyboard>(display),
                std::make_shared<platform::X11ScreenSaverRequests>(display));
    auto launcher = std::make_unique<test::X11ScreenLocker>(display, test::X11ScreenLocker::Input::none,
                                                            test::X11ScreenLocker::Window::lockCover);
    auto locker = std::make_unique<test::X11ScreenLocker>(display, test::X11ScreenLocker::Input::none,
                                                          test::X11ScreenLocker::Window::lockCover);

    // Nobody started a locker; the user comes back, then opens a launcher.
    ASSERT_NO_FATAL_FAILURE(forceScreenSaver(true));
    ASSERT_TRUE(eventually([&] { return adapter->currentLock().has_value(); })) << "the screensaver asked for no lock";
    ASSERT_NO_FATAL_FAILURE(forceScreenSaver(false));
    EXPECT_TRUE(eventually([&] { return !adapter->currentLock(); })) << "the request outlived the screensaver";
    ASSERT_TRUE(launcher->show());
    EXPECT_FALSE(eventually([&] { return adapter->screenLockState() == ScreenLockState::locked; },
                            10 * platform::LockerTracker::searchInterval));
    launcher->hide();

    // logind asks while the screensaver is on: the screensaver turning off
    // leaves logind's request standing.
    ASSERT_NO_FATAL_FAILURE(forceScreenSaver(true));
    ASSERT_TRUE(eventually([&] { return adapter->currentLock().has_value(); }));
    logind->emitEmpty(kOurSession, kSessionInterface, "Lock");
    logind->sync();
    ASSERT_NO_FATAL_FAILURE(forceScreenSaver(false));
    EXPECT_FALSE(
        eventually([&] { return !adapter->currentLock(); }, 5 * platform::LockerTracker::searchInterval));
    waitClock.advance(platform::LockerTracker::lockerWait + 1s);
    ASSERT_TRUE(eventually([&] { return !adapter->currentLock(); }));

    // The locker takes the keyboard as the screensaver turns on, and the
    // user is back a moment later: the lock stands until the locker lets go.
    ASSERT_NO_FATAL_FAILURE(forceScreenSaver(true));
    ASSERT_TRUE(eventually([&] { return adapter->currentLock().has_value(); }));
    ASSERT_TRUE(locker->show());
    ASSERT_NO_FATAL_FAILURE(forceScreenSaver(false));
    ASSERT_TRUE(eventually([&] { return adapter->screenLockState() == ScreenLockState::locked; }));
    EXPECT_FALSE(eventually([&] { return adapter->screenLockState() != ScreenLockState::locked; },
                            4 * platform::LockerTracker::holdInterval));
    locker.reset();
    EXPECT_EQ(waitForEvents(2), (std::vector<SessionEvent>{SessionEvent::screenLocked, SessionEvent::screenUnlocked}));
}

// logind asks first, then the screensaver turns on and off before the
// locker, started on logind's request, takes the keyboard: only the
// screensaver's request is over, and the locker is still the lock's.
TEST_F(SessionBusTest, TheScreensaverTurningOffLeavesLogindsEarlierRequestStanding) {
    if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
    const char* display = std::getenv("DISPLAY");
    makeAdapter(std::make_shared<platform::XTestKeyboard>(display),
                std::make_shared<platform::X11ScreenSaverRequests>(display));
    auto locker = std::make_unique<test::X11ScreenLocker>(display, test::X11ScreenLocker::Input::none,
                                                          test::X11ScreenLocker::Window::lockCover);
    logind->emitEmpty(kOurSession, kSessionInterface, "Lock");
    logind->sync();
    ASSERT_TRUE(eventually([&] { return adapter->currentLock().has_value(); }));
    ASSERT_NO_FATAL_FAILURE(forceScreenSaver(true));
    waitClock.advance(1s);
    ASSERT_NO_FATAL_FAILURE(forceScreenSaver(false));
    EXPECT_FALSE(
        eventually([&] { return !adapter->currentLock(); }, 5 * platform::LockerTracker::searchInterval))
        << "the screensaver turning off withdrew logind's request";
    waitClock.advance(1s);  // 2 s after logind's Lock
    ASSERT_TRUE(locker->show());
    EXPECT_TRUE(eventually([&] { return adapter->screenLockState() == ScreenLockState::locked; }))
        << "the locker started on logind's Lock was not taken for the lock's";
    locker.reset();
    EXPECT_EQ(waitForEvents(2), (std::vector<SessionEvent>{SessionEvent::screenLocked, SessionEvent::screenUnlocked}));
}

// The X screensaver's connection breaks (the server closes it): the source
// stops and says so once, and the rest of the session goes on. Xlib would
// end the whole program if the broken connection were read.
TEST_F(SessionBusTest, TheXScreensaverSourceStopsAloneWhenItsConnectionBreaks) {
    if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
    const char* display = std::getenv("DISPLAY");
    auto forwarding = test::ForwardingDisplay::start(display, test::ForwardingDisplay::Others::passedUntilCut);
    ASSERT_TRUE(forwarding) << forwarding.error();
    // The first connection stays whole; the source's is the one cut.
    Display* first = XOpenDisplay((*forwarding)->display().c_str());
    ASSERT_NE(first, nullptr);
    ScopedLogCapture logs;
    auto screenSaver = std::make_shared<platform::X11ScreenSaverRequests>((*forwarding)->display());
    ASSERT_EQ(screenSaver->problem(), "");
    makeAdapter({}, screenSaver);

    // Heard while whole: on is a request, off ends it.
    ASSERT_NO_FATAL_FAILURE(forceScreenSaver(true));
    ASSERT_TRUE(eventually([&] { return adapter->currentLock().has_value(); })) << "the screensaver was not heard";
    ASSERT_NO_FATAL_FAILURE(forceScreenSaver(false));
    ASSERT_TRUE(eventually([&] { return !adapter->currentLock(); }));

    (*forwarding)->cut();
    const auto stops = [&] {
        const auto lines = logs.sink().messages("session");
        return std::count(lines.begin(), lines.end(),
                          "the X screensaver is not heard any more (the X server closed its connection)");
    };
    ASSERT_TRUE(eventually([&] { return stops() > 0; })) << "the source never said it stopped";
    EXPECT_TRUE(screenSaver->stopped());

    // logind is still heard, and the stop was said once.
    logind->emitLockedHint(true);
    EXPECT_EQ(waitForEvents(1), std::vector<SessionEvent>{SessionEvent::screenLocked});
    logind->emitLockedHint(false);
    EXPECT_EQ(waitForEvents(2).back(), SessionEvent::screenUnlocked);
    EXPECT_EQ(stops(), 1);
    adapter.reset();
    XCloseDisplay(first);
}

}  // namespace
}  // namespace tavi
