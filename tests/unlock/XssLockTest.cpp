// The real xss-lock against the logind played on the private bus: run as the
// PAM test account, it asks for its session and a sleep delay lock, starts its
// locker on logind's Lock, on the sleep and on the X screensaver (with a
// notifier, the notifier first and the locker as the screensaver cycles), and
// tells logind the session's locked hint. This is how the desktops the
// end-to-end tests play start i3lock and xsecurelock. Run under
// scripts/with-services (as root, with the PAM test account).
#include "Tavi/platform/keyboard/linux/XTestKeyboard.hpp"
#include "tests/support/BusPeer.hpp"
#include "tests/support/RealScreenLocker.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/X11Probe.hpp"
#include "tests/support/X11ScreenLocker.hpp"
#include "tests/support/XssLock.hpp"
#include "tests/unlock/TypeLine.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavi {
namespace {

using namespace std::chrono_literals;
using test::BusPeer;
using test::XssLock;

// Bounds for real programs on a loaded machine: PAM's check alone takes
// seconds there. They are limits, not waits.
constexpr auto kRegisterWithin = 10s;
constexpr auto kGrabWithin = 10s;
constexpr auto kUnlockWithin = 30s;
constexpr const char* kDimmer = "/usr/libexec/xsecurelock/dimmer";

// Polls (every 10 ms) until `done` holds or the time is up.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within) {
    return test::pollUntil(done, within, 10ms);
}

class XssLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        TAVI_REQUIRE_PAM_TEST_ACCOUNT(pam, "i3lock");
        account = pam;
        if (auto why = XssLock::unavailable(account.user)) GTEST_SKIP() << *why;
        for (auto program : {test::LockerProgram::i3lock, test::LockerProgram::xsecurelock}) {
            if (auto why = test::RealScreenLocker::unavailable(program, account.user)) GTEST_SKIP() << *why;
        }
        if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
        auto buses = test::privateBusesFromEnvironment();
        if (!buses) GTEST_SKIP() << buses.error();
        display = std::getenv("DISPLAY");
        systemBus = buses->system;
        x11Turn.emplace("x11" + display);     // keyboard grabs are server-wide
        busTurn.emplace("dbus" + systemBus);  // logind's name is bus-wide
        logind = std::make_unique<BusPeer>(systemBus);
        ASSERT_TRUE(logind->ok()) << "cannot connect to the private system bus";
        logind->serveLogind();
        ASSERT_TRUE(logind->requestName(test::kLogin)) << "cannot own logind's name";
    }
    void TearDown() override {
        xssLock.reset();
        saverTimes.reset();
        if (screenSaverOn) test::forceScreenSaver(display, false);
        logind.reset();
    }

    // xss-lock starts with `arguments` and registers with logind.
    void start(std::vector<std::string> arguments) {
        auto started = XssLock::start(account.user, display, systemBus, std::move(arguments));
        ASSERT_TRUE(started) << started.error();
        xssLock.emplace(std::move(*started));
        ASSERT_TRUE(xssLock->waitUntilRegistered(*logind, kRegisterWithin))
            << "xss-lock did not register with logind; it said: " << xssLock->messages();
    }

    void lock() { logind->emitEmpty(test::kOurSession, test::kSessionInterface, "Lock"); }
    void unlock() { logind->emitEmpty(test::kOurSession, test::kSessionInterface, "Unlock"); }
    void sleep(bool entering) {
        logind->emitBool(test::kLoginPath, test::kManagerInterface, "PrepareForSleep", entering);
    }
    void turnScreenSaverOn() {
        screenSaverOn = true;
        ASSERT_TRUE(test::forceScreenSaver(display, true));
    }

    // Polls (every 10 ms) until `done` holds, xss-lock has ended or the time is up.
    bool whileRunning(const std::function<bool()>& done, std::chrono::milliseconds within) {
        return test::pollUntil(done, within, 10ms, [this] { return !xssLock->running(); });
    }

    // xss-lock told logind these locked hints, once there are `count` of them.
    std::vector<bool> lockedHintCalls(std::size_t count) {
        eventually([&] { return logind->lockedHintCalls().size() >= count; }, 5s);
        return logind->lockedHintCalls();
    }

    test::PamTestAccount account;
    std::string display;
    std::string systemBus;
    std::optional<test::ServiceTurn> x11Turn;
    std::optional<test::ServiceTurn> busTurn;
    std::unique_ptr<BusPeer> logind;
    std::optional<test::ScreenSaverTimes> saverTimes;
    bool screenSaverOn = false;  // turned on by the test: turned off after it
    std::optional<XssLock> xssLock;
};

// logind's Lock starts i3lock, which takes the keyboard, and xss-lock tells
// logind the session is locked; the account's password typed into i3lock
// ends it, xss-lock tells logind the session is unlocked and waits for the
// next lock, still holding its sleep delay lock.
TEST_F(XssLockTest, LogindsLockStartsTheLockerAndThePasswordEndsIt) {
    ASSERT_NO_FATAL_FAILURE(start({"--", "i3lock", "-n"}));
    ASSERT_EQ(logind->sessionLookups().size(), 1u);
    EXPECT_EQ(logind->sessionLookups()[0].pid, static_cast<std::uint32_t>(xssLock->pid()));
    const auto locks = logind->inhibitors();
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0].what, "sleep");
    EXPECT_EQ(locks[0].mode, "delay");
    EXPECT_EQ(locks[0].who, "xss-lock");
    EXPECT_FALSE(xssLock->child("i3lock"));

    lock();
    ASSERT_TRUE(xssLock->waitUntilHoldingKeyboard("i3lock", kGrabWithin))
        << "i3lock did not take the keyboard; xss-lock said: " << xssLock->messages();
    EXPECT_EQ(lockedHintCalls(1), std::vector<bool>{true});
    EXPECT_TRUE(logind->lockedHint());

    platform::XTestKeyboard keyboard(display);
    ASSERT_NO_FATAL_FAILURE(test::typeLine(keyboard, account.password));
    ASSERT_TRUE(xssLock->waitUntilGone("i3lock", kUnlockWithin)) << "i3lock did not take the password";
    EXPECT_EQ(lockedHintCalls(2), (std::vector<bool>{true, false}));
    EXPECT_FALSE(logind->lockedHint());
    EXPECT_TRUE(xssLock->running()) << xssLock->messages();
    EXPECT_FALSE(test::keyboardGrabbedByAnother(display));
    EXPECT_EQ(logind->heldInhibitors(), 1u);
}

// xss-lock sets the locked hint as its locker starts; the desktop's logind
// honours it at once, late or never, as the test chooses. logind's Unlock
// ends the locker and xss-lock takes the hint back.
TEST_F(XssLockTest, TheLockedHintIsHonouredAtOnceLateOrNever) {
    ASSERT_NO_FATAL_FAILURE(start({"--", "i3lock", "-n"}));
    const std::optional<std::chrono::milliseconds> honours[] = {0ms, 2000ms, std::nullopt};
    std::size_t calls = 0;
    for (const auto& after : honours) {
        SCOPED_TRACE(after ? std::to_string(after->count()) + " ms late" : std::string("never"));
        logind->honourLockedHint(after);
        lock();
        ASSERT_EQ(lockedHintCalls(calls + 1).size(), calls + 1) << xssLock->messages();
        EXPECT_TRUE(logind->lockedHintCalls().back());
        if (after && *after == 0ms) {
            EXPECT_TRUE(logind->lockedHint());
        } else {
            EXPECT_FALSE(logind->lockedHint()) << "the hint came at once";
            EXPECT_EQ(eventually([&] { return logind->lockedHint(); }, 4s), after.has_value());
        }
        ASSERT_TRUE(xssLock->waitUntilHoldingKeyboard("i3lock", kGrabWithin)) << xssLock->messages();
        unlock();
        ASSERT_TRUE(xssLock->waitUntilGone("i3lock", kGrabWithin)) << "logind's Unlock did not end i3lock";
        ASSERT_EQ(lockedHintCalls(calls + 2).size(), calls + 2);
        EXPECT_FALSE(logind->lockedHintCalls().back());
        EXPECT_TRUE(eventually([&] { return !logind->lockedHint(); }, 4s));
        calls += 2;
    }
}

// As logind announces a sleep, xss-lock starts i3lock and hands it the sleep
// delay lock, which i3lock lets go only once it holds the keyboard: the
// machine does not sleep unlocked. On the wake xss-lock takes a new delay
// lock for the next sleep; i3lock stays up.
TEST_F(XssLockTest, TheSleepStartsTheLockerWhichHoldsTheDelayLockUntilItHasTheKeyboard) {
    ASSERT_NO_FATAL_FAILURE(start({"--transfer-sleep-lock", "--", "i3lock", "--nofork"}));
    sleep(true);
    bool releasedBeforeTheGrab = false;
    const bool grabbed = whileRunning(
        [&] {
            const bool held = logind->heldInhibitors() > 0;  // looked at before the keyboard
            const bool holds = xssLock->holdsKeyboard("i3lock");
            if (!held && !holds) releasedBeforeTheGrab = true;
            return holds;
        },
        kGrabWithin);
    ASSERT_TRUE(grabbed) << "i3lock did not take the keyboard; " << xssLock->state()
                         << "; xss-lock said: " << xssLock->messages();
    EXPECT_FALSE(releasedBeforeTheGrab) << "the delay lock went before i3lock held the keyboard";
    EXPECT_TRUE(logind->waitForHeldInhibitors(0, 5s)) << "i3lock kept the delay lock";
    EXPECT_EQ(lockedHintCalls(1), std::vector<bool>{true});

    sleep(false);
    ASSERT_TRUE(logind->waitForHeldInhibitors(1, 5s)) << "no new delay lock after the wake";
    const auto locks = logind->inhibitors();
    ASSERT_EQ(locks.size(), 2u);
    EXPECT_EQ(locks[1].what, "sleep");
    EXPECT_EQ(locks[1].mode, "delay");
    EXPECT_TRUE(xssLock->holdsKeyboard("i3lock"));
}

// Turning the X screensaver on (`xset s activate`, as the user's absence for
// its timeout does) starts the locker at once, also when xss-lock has a
// notifier: that runs only when the screensaver turns on by itself.
TEST_F(XssLockTest, TheScreensaverTurnedOnStartsTheLockerAtOnce) {
    struct Case {
        std::vector<std::string> arguments;
        const char* locker;
    };
    const Case cases[] = {{{"--", "i3lock", "-n"}, "i3lock"},
                          {{"-n", kDimmer, "-l", "--", "xsecurelock"}, "xsecurelock"}};
    std::size_t hints = 0;
    for (const auto& [arguments, locker] : cases) {
        SCOPED_TRACE(locker);
        ASSERT_NO_FATAL_FAILURE(start(arguments));
        ASSERT_NO_FATAL_FAILURE(turnScreenSaverOn());
        bool notified = false;
        const bool grabbed = whileRunning(
            [&] {
                notified = notified || xssLock->child("dimmer");
                return xssLock->holdsKeyboard(locker);
            },
            kGrabWithin);
        ASSERT_TRUE(grabbed) << locker << " did not take the keyboard; " << xssLock->state()
                             << "; xss-lock said: " << xssLock->messages();
        EXPECT_FALSE(notified) << "the notifier ran";
        EXPECT_EQ(lockedHintCalls(hints + 1).size(), hints + 1);
        EXPECT_TRUE(logind->lockedHintCalls().back());
        hints = logind->lockedHintCalls().size();
        // Ending xss-lock ends its locker; the user is back.
        xssLock.reset();
        ASSERT_TRUE(test::forceScreenSaver(display, false));
        ASSERT_TRUE(eventually([&] { return !test::keyboardGrabbedByAnother(display); }, 5s));
    }
}

// The screensaver turning on by itself after its timeout starts the notifier
// (xsecurelock's dimmer) and, one cycle later, the locker, which ends the
// notifier. The test Xvfb's screensaver has no timeout: a timeout of a second
// and a cycle of two play it in three seconds, with time enough to see the
// notifier alone on a loaded machine.
TEST_F(XssLockTest, TheScreensaverTimeoutStartsTheNotifierAndItsCycleTheLocker) {
    ASSERT_NO_FATAL_FAILURE(start({"-n", kDimmer, "-l", "--", "xsecurelock"}));
    ASSERT_TRUE(test::forceScreenSaver(display, false));  // the user was just here
    screenSaverOn = true;
    saverTimes.emplace(display, 1, 2);
    ASSERT_TRUE(saverTimes->ok());

    ASSERT_TRUE(xssLock->waitForChild("dimmer", 10s)) << "no dimmer; xss-lock said: " << xssLock->messages();
    EXPECT_FALSE(xssLock->child("xsecurelock")) << "the locker came with the notifier";
    EXPECT_TRUE(logind->lockedHintCalls().empty());
    ASSERT_TRUE(xssLock->waitUntilHoldingKeyboard("xsecurelock", kGrabWithin))
        << "xsecurelock did not take the keyboard; xss-lock said: " << xssLock->messages();
    EXPECT_TRUE(xssLock->waitUntilGone("dimmer", 5s)) << "the dimmer outlived the lock";
    EXPECT_EQ(lockedHintCalls(1), std::vector<bool>{true});

    // The screensaver stays as it was set after this: no cycle starts another locker.
    saverTimes.reset();
    ASSERT_TRUE(test::forceScreenSaver(display, false));
    unlock();
    ASSERT_TRUE(xssLock->waitUntilGone("xsecurelock", kGrabWithin)) << "logind's Unlock did not end xsecurelock";
    EXPECT_EQ(lockedHintCalls(2), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace tavi
