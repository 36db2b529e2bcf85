// The unlock against screen lockers from the distribution (i3lock,
// xsecurelock) rather than a client of our own. Each runs as the local PAM
// test account on the test X server and checks the typed password with its
// own PAM stack; the real xss-lock, run as that account, starts it on a lock
// request: logind's Lock signal, the X screensaver turning on, or logind's
// PrepareForSleep as the machine goes to sleep. The engine runs on the real
// models with photos played as the camera.
// Run under scripts/with-services (as root, with the PAM test account) with
// ../shared present.
#include "Tavi/platform/input/linux/X11InputActivity.hpp"
#include "Tavi/platform/keyboard/linux/XTestKeyboard.hpp"
#include "tests/support/RealScreenLocker.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/UnlockRig.hpp"
#include "tests/support/X11Probe.hpp"
#include "tests/support/X11ScreenLocker.hpp"
#include "tests/support/XssLock.hpp"
#include "tests/unlock/FakeNotchOverlay.hpp"
#include "tests/unlock/TypeLine.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>

namespace tavi {
namespace {

using namespace std::chrono_literals;
using test::LockerProgram;
using test::RealScreenLocker;
using test::typeLine;

// Bounds for real programs on a loaded machine: PAM's check alone takes
// seconds there. They are limits, not waits.
constexpr auto kGrabWithin = 10s;
constexpr auto kUnlockWithin = 30s;
constexpr auto kRegisterWithin = 10s;

// The harness on its own: i3lock as the test account takes a password typed
// through XTest. After a wrong one it stays locked through PAM's fail delay;
// the right password typed meanwhile is checked only after that.
TEST(RealScreenLockerTest, I3lockStaysLockedAfterAWrongPasswordAndExitsOnTheRightOne) {
    TAVI_REQUIRE_PAM_TEST_ACCOUNT(account, "i3lock");
    if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
    const std::string display = std::getenv("DISPLAY");
    test::ServiceTurn x11Turn("x11" + display);

    auto locker = RealScreenLocker::start(LockerProgram::i3lock, account.user, display);
    ASSERT_TRUE(locker) << locker.error();
    ASSERT_TRUE(locker->waitUntilHoldingKeyboard(kGrabWithin)) << "i3lock did not take the keyboard";

    platform::XTestKeyboard keyboard(display);
    ASSERT_NO_FATAL_FAILURE(typeLine(keyboard, "wrong-" + account.password));
    const auto wrongAt = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(typeLine(keyboard, account.password));

    EXPECT_FALSE(locker->waitForExit(
        std::chrono::duration_cast<std::chrono::milliseconds>(2s - (std::chrono::steady_clock::now() - wrongAt))))
        << "i3lock unlocked within 2 s of a wrong password";
    EXPECT_TRUE(locker->holdsKeyboard());
    ASSERT_TRUE(locker->waitForExit(kUnlockWithin)) << "i3lock did not take the right password";
    EXPECT_EQ(locker->exitStatus(), 0);
    EXPECT_FALSE(test::keyboardGrabbedByAnother(display));
}

// When the session's locked hint comes, relative to logind's Lock signal.
enum class Hint { atLock, after500ms, after2s, never };

// What the locker is started on, as xss-lock starts it.
enum class Request {
    logindLock,   // logind's Lock (loginctl lock-session)
    screenSaver,  // the X screensaver turning on (the user away, or xset s activate)
    sleep,        // logind's PrepareForSleep(true); the test plays the wake
};

std::string describe(LockerProgram program, Hint hint) {
    static constexpr const char* hints[] = {"hint at the lock", "hint 0.5 s after the lock", "hint 2 s after the lock",
                                            "no hint"};
    return std::string(test::lockerName(program)) + ", " + hints[static_cast<int>(hint)];
}

class RealLockerUnlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        TAVI_REQUIRE_SHARED_MODEL(arcFace, "ArcFace.onnx");
        TAVI_REQUIRE_SHARED_FACES(faces);
        TAVI_REQUIRE_PAM_TEST_ACCOUNT(pam, "i3lock");
        account = pam;
        for (auto program : {LockerProgram::i3lock, LockerProgram::xsecurelock}) {
            if (auto why = RealScreenLocker::unavailable(program, account.user)) GTEST_SKIP() << *why;
        }
        if (auto why = test::XssLock::unavailable(account.user)) GTEST_SKIP() << *why;
        auto found = test::UnlockRig::placesFromEnvironment(arcFace.parent_path().parent_path(), scratch.path());
        if (!found) GTEST_SKIP() << found.error();
        places = *found;
        x11Turn.emplace("x11" + places.display);            // keyboard grabs are server-wide
        busTurn.emplace("dbus" + places.systemBusAddress);  // logind's name is bus-wide
        owner = test::personPhotos(faces, "John_Salley");
        stranger = test::personPhotos(faces, "John_Savage");
        ASSERT_GE(owner.size(), 8u);
        ASSERT_GE(stranger.size(), 4u);
    }
    void TearDown() override {
        locker.reset();
        xssLock.reset();
        rig.reset();
        if (screenSaverOn) test::forceScreenSaver(places.display, false);
    }

    // The engine with the owner enrolled and `storedPassword` stored, the
    // camera showing the owner. With `freshSettings`, the settings of a fresh
    // install (liveness off, as photos are not live), the user's input from
    // the X server and an overlay that plays its phases; otherwise a scan at
    // every lock without the animation, and a failed scan retried. Scans run
    // their longest, as frames come slowly on a loaded machine.
    void build(bool freshSettings, const std::string& storedPassword) {
        rig = std::make_unique<test::UnlockRig>(places);
        rig->freshSettings = freshSettings;
        rig->lockerWaitClock = &lockerWaitClock;
        rig->suspendClock = &suspendClock;
        if (freshSettings) {
            rig->input = std::make_shared<platform::X11InputActivity>(places.display);
            rig->overlay = std::make_shared<test::FakeNotchOverlay>(rig->loop);
        }
        auto made = rig->setUp();
        ASSERT_TRUE(made) << made.error();
        rig->settings->autoRetryOnce.set(true);
        rig->settings->faceDetectionSeconds.set(10);
        rig->settings->signSecuritySettings();
        ASSERT_TRUE(rig->storePassword(storedPassword));
        auto enrolled = rig->enroll("John", {owner.begin(), owner.begin() + 5});
        ASSERT_TRUE(enrolled) << enrolled.error();
        ASSERT_TRUE(rig->show({owner.begin() + 5, owner.end()}));
    }

    // xss-lock runs as the account with `arguments`, registered with logind,
    // as a desktop session starts it; started again when they change.
    void runXssLock(const std::vector<std::string>& arguments) {
        if (xssLock && xssLockArguments == arguments && xssLock->running()) return;
        xssLock.reset();
        auto started = test::XssLock::start(account.user, places.display, places.systemBusAddress, arguments);
        ASSERT_TRUE(started) << started.error();
        xssLock.emplace(std::move(*started));
        xssLockArguments = arguments;
        ASSERT_TRUE(xssLock->waitUntilRegistered(*rig->logind, kRegisterWithin))
            << "xss-lock did not register with logind: " << xssLock->messages();
    }
    // xss-lock's arguments for `program`, as each locker's documentation sets it up.
    static std::vector<std::string> xssLockArgumentsFor(LockerProgram program) {
        std::vector<std::string> arguments{"--transfer-sleep-lock", "--", std::string(test::lockerName(program))};
        if (program == LockerProgram::i3lock) arguments.push_back("--nofork");
        return arguments;
    }

    // The current lock's locker: one the test started, or xss-lock's child.
    bool lockerRunning() {
        if (locker) return locker->running();
        return xssLock && xssLock->child(test::lockerName(lockerProgram)).has_value();
    }
    bool lockerHoldsKeyboard() {
        if (locker) return locker->holdsKeyboard();
        return xssLock && xssLock->holdsKeyboard(test::lockerName(lockerProgram));
    }
    bool waitUntilLockerHoldsKeyboard() {
        if (locker) return locker->waitUntilHoldingKeyboard(kGrabWithin);
        return xssLock && xssLock->waitUntilHoldingKeyboard(test::lockerName(lockerProgram), kGrabWithin);
    }

    // A lock is asked for as `request` says.
    void askForLock(Request request) {
        switch (request) {
            case Request::logindLock: rig->logind->emitEmpty(test::kOurSession, test::kSessionInterface, "Lock"); break;
            case Request::screenSaver:
                screenSaverOn = true;
                ASSERT_TRUE(test::forceScreenSaver(places.display, true));
                break;
            case Request::sleep:
                rig->logind->emitBool(test::kLoginPath, test::kManagerInterface, "PrepareForSleep", true);
                break;
        }
    }

    // The lock is requested as `request` says (logind's Lock by default) and
    // xss-lock, running as the account, starts the locker on it; it sets the
    // locked hint as it does, and logind honours it at once, later, or never,
    // as `hint` says. With `lockerFirst`, the test starts the locker itself
    // first, and the lock reaches the engine that long after the locker took
    // the keyboard; the test then sets the hint itself.
    void lock(LockerProgram program, Hint hint, Duration lockerFirst = Duration::zero(),
              Request request = Request::logindLock) {
        rig->keyboard->reset();
        hinted = hint != Hint::never;
        lockerProgram = program;
        locker.reset();
        const bool byXssLock = lockerFirst == Duration::zero();
        if (byXssLock) {
            ASSERT_NO_FATAL_FAILURE(runXssLock(xssLockArgumentsFor(program)));
            switch (hint) {
                case Hint::atLock: rig->logind->honourLockedHint(0ms); break;
                case Hint::after500ms: rig->logind->honourLockedHint(500ms); break;
                case Hint::after2s: rig->logind->honourLockedHint(2000ms); break;
                case Hint::never: rig->logind->honourLockedHint(std::nullopt); break;
            }
        } else {
            xssLock.reset();
        }
        // The X server gives the client id the last locker freed to the next
        // one: a window of that id must have gone longer ago than a lock
        // looks back for its locker's window.
        if (lockerGoneAt) {
            const Duration since = test::RigClock::now() - *lockerGoneAt;
            const Duration apart = platform::Keyboard::lockWindowLead + 100ms;
            if (since < apart) rig->runUntil([] { return false; }, apart - since);
        }
        if (lockerFirst > Duration::zero()) {
            auto started = RealScreenLocker::start(program, account.user, places.display);
            ASSERT_TRUE(started) << started.error();
            locker.emplace(std::move(*started));
            ASSERT_TRUE(locker->waitUntilHoldingKeyboard(kGrabWithin)) << "the locker did not take the keyboard";
            rig->runUntil([] { return false; }, lockerFirst);
        }
        if (!byXssLock && hint == Hint::atLock) rig->logind->emitLockedHint(true);
        rig->lockedAt = test::RigClock::now();
        ASSERT_NO_FATAL_FAILURE(askForLock(request));
        if (byXssLock) {
            ASSERT_TRUE(rig->runUntil([&] { return lockerRunning(); }, kGrabWithin))
                << "xss-lock started no locker: " << xssLockDiagnosis() << "; " << lockDiagnosis();
            return;
        }
        // The late hint belongs to this lock only: one that unlocked sooner
        // must not have it land on the next lock's locker.
        const int thisLock = ++locks;
        if (hint == Hint::after500ms || hint == Hint::after2s) {
            rig->loop.postAt(rig->loop.now() + (hint == Hint::after500ms ? Duration(500ms) : Duration(2s)),
                             [this, thisLock] {
                                 if (locks == thisLock && locker && locker->running()) {
                                     rig->logind->emitLockedHint(true);
                                 }
                             });
        }
    }

    // Runs the engine until the locker has exited; then the session's hint,
    // if the test set it, goes back as the desktop sees the unlock (xss-lock
    // clears the hint it set itself).
    bool runUntilUnlocked() {
        const bool exited = rig->runUntil([&] { return !lockerRunning(); }, kUnlockWithin);
        if (exited) lockerGoneAt = test::RigClock::now();
        if (exited && hinted && locker) {
            rig->logind->emitLockedHint(false);
            rig->logind->emitEmpty(test::kOurSession, test::kSessionInterface, "Unlock");
        }
        return exited;
    }

    // The engine has seen the unlock: the state of the lock is reset.
    bool runUntilDisarmed() {
        // A locker checks the password with PAM and exits in its own time, slower on a loaded machine.
        return rig->runUntil([&] { return !rig->coordinator->hasArmedForCurrentLock.get(); }, 15s);
    }

    // The journal line of the scan `index` (from 0), once written.
    std::optional<json::Json> journalLine(std::size_t index, Duration within) {
        if (!rig->runUntil([&] { return rig->journalLines().size() > index; }, within)) return std::nullopt;
        auto line = json::parse(rig->journalLines()[index]);
        if (!line) return std::nullopt;
        return *line;
    }
    // The first journal line from `index` on of a matched scan, once written
    // (after the unlock's confirmation or its 5 s wait).
    std::optional<json::Json> matchedLine(std::size_t index, Duration within) {
        std::optional<json::Json> found;
        rig->runUntil(
            [&] {
                const auto lines = rig->journalLines();
                for (std::size_t i = index; i < lines.size() && !found; ++i) {
                    auto line = json::parse(lines[i]);
                    if (line && (*line)["outcome"] == "matched") found = *line;
                }
                return found.has_value();
            },
            within);
        return found;
    }

    // A lock is unlocked by the engine: the locker takes the typed password
    // and exits, the scan the lock started has `trigger`, a scan matched (a
    // slow one may be retried), and the engine sees the unlock.
    void expectUnlockedByEngine(std::size_t firstLine, const std::string& trigger) {
        ASSERT_TRUE(runUntilUnlocked()) << "still locked; log: " << log();
        if (locker) {
            EXPECT_EQ(locker->exitStatus(), 0);
        }
        EXPECT_TRUE(rig->keyboard->returnDownAt().has_value());
        const auto first = journalLine(firstLine, 10s);
        ASSERT_TRUE(first) << log();
        EXPECT_EQ((*first)["trigger"], trigger);
        EXPECT_TRUE(matchedLine(firstLine, 10s)) << log();
        ASSERT_TRUE(runUntilDisarmed()) << "the unlock was not seen; " << lockDiagnosis() << "; log: " << log();
    }

    // The owner's face unlocks a lock on `program`.
    void expectOwnerUnlocks(LockerProgram program, Hint hint, Duration lockerFirst = Duration::zero()) {
        SCOPED_TRACE(describe(program, hint));
        const std::size_t firstLine = rig->journalLines().size();
        ASSERT_NO_FATAL_FAILURE(lock(program, hint, lockerFirst));
        ASSERT_NO_FATAL_FAILURE(expectUnlockedByEngine(firstLine, "lock"));
    }

    // The user comes back: the pointer moves, a step at a time, until a scan starts.
    void moveThePointerUntilAScanStarts() {
        const std::size_t opens = rig->camera->opens();
        bool scanning = false;
        for (int step = 1; step <= 20 && !scanning; ++step) {
            ASSERT_TRUE(test::movePointerTo(places.display, 200 + 20 * step, 300));
            scanning = rig->runUntil([&] { return rig->camera->opens() > opens; }, 300ms);
        }
        ASSERT_TRUE(scanning) << "moving the pointer started no scan; log: " << log();
    }

    // The machine wakes from the sleep it went into with the lock.
    void wake() { rig->logind->emitBool(test::kLoginPath, test::kManagerInterface, "PrepareForSleep", false); }
    // The wake, once the session has taken it: a wait for a locker counts
    // from then, so the test's clock may move only after.
    void wakeAndWaitUntilSeen() {
        std::atomic<bool> woke{false};
        const auto watching = rig->session->observeEvents([&woke](platform::SessionEvent event) {
            if (event == platform::SessionEvent::didWake) woke = true;
        });
        wake();
        ASSERT_TRUE(rig->runUntil([&] { return woke.load(); }, 5s)) << "the wake was not seen; " << lockDiagnosis();
    }

    std::string log() const { return testing::PrintToString(logs.sink().messages("unlock")); }

    // What the engine's session reads, and whether anybody holds the keyboard.
    std::string lockDiagnosis() {
        static constexpr const char* states[] = {"locked", "unlocked", "unknown"};
        return std::string("the session reads ") + states[static_cast<int>(rig->session->screenLockState())] +
               ", screensaver active: " + (rig->session->isScreensaverActive() ? "yes" : "no") +
               ", keyboard held by another client: " + (test::keyboardGrabbedByAnother(places.display) ? "yes" : "no") +
               ", the lock: " + lockWord(rig->session->currentLock()) +
               "; session log: " + testing::PrintToString(logs.sink().messages("session"));
    }
    // What xss-lock runs, what it wrote and the locked hints it set: what stays of a locker already gone.
    std::string xssLockDiagnosis() {
        return xssLock->state() + ", it said: \"" + xssLock->messages() + "\", it set the locked hint to " +
               testing::PrintToString(rig->logind->lockedHintCalls());
    }
    static std::string lockWord(const std::optional<platform::LockStart>& lock) {
        if (!lock) return "none";
        return lock->locker ? "begun, its locker found" : "begun, no locker found";
    }
    // How often the session said a client from before a beginning of the lock held the keyboard then.
    std::ptrdiff_t keyboardHeldAtABeginning() const {
        const auto lines = logs.sink().messages("session");
        return std::count(lines.begin(), lines.end(),
                          "a client from before the lock's beginning holds the keyboard: it is no locker until it "
                          "lets go");
    }

    // The session's wait for a locker is measured on these: it lapses only
    // when a test moves them.
    ManualMonotonicClock lockerWaitClock;
    ManualSuspendClock suspendClock;
    test::TempDir scratch;
    ScopedLogCapture logs;
    test::PamTestAccount account;
    test::UnlockRig::Places places;
    std::optional<test::ServiceTurn> x11Turn;
    std::optional<test::ServiceTurn> busTurn;
    std::unique_ptr<test::UnlockRig> rig;
    std::optional<RealScreenLocker> locker;  // a locker the test started itself
    std::optional<test::XssLock> xssLock;    // starts the lockers, as desktop sessions do
    std::vector<std::string> xssLockArguments;
    LockerProgram lockerProgram = LockerProgram::i3lock;  // the current lock's
    bool hinted = false;
    bool screenSaverOn = false;                              // turned on by the test: turned off after it
    int locks = 0;                                           // locks so far
    std::optional<test::RigClock::time_point> lockerGoneAt;  // when the last locker was seen gone
    std::vector<std::filesystem::path> owner;
    std::vector<std::filesystem::path> stranger;
};

// The owner's face types the account's password into each locker, which
// checks it with PAM and exits.
TEST_F(RealLockerUnlockTest, TheOwnersFaceUnlocksEachLocker) {
    ASSERT_NO_FATAL_FAILURE(build(false, account.password));
    ASSERT_NO_FATAL_FAILURE(expectOwnerUnlocks(LockerProgram::i3lock, Hint::atLock));
    ASSERT_NO_FATAL_FAILURE(expectOwnerUnlocks(LockerProgram::xsecurelock, Hint::atLock));
}

// The desktop's locker takes its time: the session reports the lock after
// logind's Lock signal, or never (the locker does not tell logind).
TEST_F(RealLockerUnlockTest, TheOwnersFaceUnlocksWhenTheLockedStateComesLateOrNever) {
    ASSERT_NO_FATAL_FAILURE(build(false, account.password));
    const std::pair<LockerProgram, Hint> cases[] = {{LockerProgram::i3lock, Hint::after500ms},
                                                    {LockerProgram::i3lock, Hint::after2s},
                                                    {LockerProgram::i3lock, Hint::never},
                                                    {LockerProgram::xsecurelock, Hint::never}};
    for (const auto& [program, hint] : cases) ASSERT_NO_FATAL_FAILURE(expectOwnerUnlocks(program, hint));
}

// A locker started a moment before the lock reaches the engine (the lock
// comes through logind and the bus, the locker's window straight from the X
// server): its window, up 0.3 s before the lock, is the lock's.
TEST_F(RealLockerUnlockTest, TheOwnersFaceUnlocksALockerWhoseWindowCameJustBeforeTheLock) {
    ASSERT_NO_FATAL_FAILURE(build(false, account.password));
    for (const Hint hint : {Hint::never, Hint::atLock}) {
        ASSERT_NO_FATAL_FAILURE(expectOwnerUnlocks(LockerProgram::i3lock, hint, 300ms));
    }
}

// Somebody else's face types nothing and counts as rejected. Then, after the
// owner unlocked by hand, a stored password the account no longer has is
// typed, refused by the locker's PAM check, and counted as an injection the
// unlock never followed.
TEST_F(RealLockerUnlockTest, AStrangerOrAWrongStoredPasswordLeavesTheLockerLocked) {
    ASSERT_NO_FATAL_FAILURE(build(false, "old-" + account.password));
    rig->settings->autoRetryOnce.set(false);  // one rejected scan, not a chain of retries
    ASSERT_TRUE(rig->show({stranger.begin(), stranger.end()}));
    ASSERT_NO_FATAL_FAILURE(lock(LockerProgram::i3lock, Hint::atLock));
    const auto line = journalLine(0, 30s);
    ASSERT_TRUE(line) << log();
    EXPECT_EQ((*line)["outcome"], "consistentlyWrongFace");
    EXPECT_FALSE(rig->keyboard->firstKeyAt().has_value());
    EXPECT_EQ(rig->coordinator->lockout.get().rejectedScans, 1);
    EXPECT_TRUE(lockerHoldsKeyboard());

    platform::XTestKeyboard hands(places.display);
    ASSERT_NO_FATAL_FAILURE(typeLine(hands, account.password));
    ASSERT_TRUE(runUntilUnlocked()) << "i3lock did not take the password typed by hand";
    ASSERT_TRUE(runUntilDisarmed());
    EXPECT_EQ(rig->coordinator->lockout.get().rejectedScans, 0);

    ASSERT_TRUE(rig->show({owner.begin() + 5, owner.end()}));
    rig->settings->autoRetryOnce.set(true);
    ASSERT_NO_FATAL_FAILURE(lock(LockerProgram::i3lock, Hint::atLock));
    ASSERT_TRUE(rig->runUntil([&] { return rig->keyboard->returnDownAt().has_value(); }, 30s)) << log();
    const auto typed = matchedLine(1, 15s);
    ASSERT_TRUE(typed) << log();
    EXPECT_EQ((*typed)["learning"], "notConfirmed");
    EXPECT_FALSE(typed->contains("unlockAfterReturnMs"));
    const auto messages = logs.sink().messages("unlock");
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "injection not confirmed: screen still locked 5.0 seconds after Return"),
              1);
    EXPECT_EQ(rig->userDefaults().integerValue(MacPasswordGuard::unconfirmedInjectionCountKey), 1);
    EXPECT_EQ(rig->coordinator->lockout.get().rejectedScans, 0);
    EXPECT_TRUE(lockerHoldsKeyboard());
}

// A full-screen client (an older remote-desktop client, a game) has held the
// keyboard for a second when logind's Lock comes. xss-lock sets the locked
// hint and starts i3lock, which maps its window over the client and tries in
// vain to grab; after about 3.5 s it gives up and exits, and xss-lock clears
// the hint. logind honours the hint at once, a moment later or never, or the
// lock begins again (logind's Lock once more, the screensaver turning on)
// with i3lock's window already in front: a later beginning finds the grab
// held and a new window over it, and the window says nothing of who holds
// the grab. xsecurelock, started the same way, gives up at once. The owner's
// face types nothing into the client meanwhile, and the lock is over once the
// locker has given up.
//
// The locker lives only those seconds, so it can come and go between two
// looks at its process: what happened is read from what stays behind, the
// hints xss-lock set with logind and the locker's complaint on the standard
// error it shares with xss-lock.
TEST_F(RealLockerUnlockTest, AClientHoldingTheKeyboardBeforeTheLockGetsNothingWhileTheLockerTriesToGrab) {
    using enum LockerProgram;
    const struct {
        const char* name;
        LockerProgram program;
        std::optional<std::chrono::milliseconds> hintAfter;  // none: logind never honours it
        std::optional<Request> thenAgain;                    // a later beginning 0.3 s after the Lock
    } cases[] = {
        {"i3lock, the hint at once", i3lock, 0ms, std::nullopt},
        {"i3lock, the hint 0.3 s after the Lock", i3lock, 300ms, std::nullopt},
        {"i3lock, the hint 1 s after the Lock", i3lock, 1000ms, std::nullopt},
        {"i3lock, the hint 2 s after the Lock", i3lock, 2000ms, std::nullopt},
        {"i3lock, no hint", i3lock, std::nullopt, std::nullopt},
        {"i3lock, no hint, logind's Lock again", i3lock, std::nullopt, Request::logindLock},
        {"i3lock, no hint, the screensaver turning on", i3lock, std::nullopt, Request::screenSaver},
        {"xsecurelock, the hint at once", xsecurelock, 0ms, std::nullopt},
        {"xsecurelock, the hint 0.3 s after the Lock", xsecurelock, 300ms, std::nullopt},
    };
    ASSERT_NO_FATAL_FAILURE(build(false, account.password));
    rig->settings->autoRetryOnce.set(false);  // one scan
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lockerProgram = c.program;
        ASSERT_NO_FATAL_FAILURE(runXssLock(xssLockArgumentsFor(c.program)));
        rig->logind->honourLockedHint(c.hintAfter);
        const std::size_t hintsBefore = rig->logind->lockedHintCalls().size();
        // What each locker says as it gives up on the grab.
        const std::string givingUp = c.program == i3lock ? "Cannot grab pointer/keyboard" : "Failed to grab. Giving up";
        const auto gaveUp = [&] {
            const std::string said = xssLock->messages();
            std::size_t count = 0;
            for (auto at = said.find(givingUp); at != std::string::npos; at = said.find(givingUp, at + 1)) {
                ++count;
            }
            return count;
        };
        const std::size_t gaveUpBefore = gaveUp();
        const std::size_t firstLine = rig->journalLines().size();
        test::X11ScreenLocker client(places.display, true);
        ASSERT_TRUE(client.holdsGrab());
        rig->runUntil([] { return false; }, 1s);
        rig->keyboard->reset();
        const auto hints = [&] {
            const std::vector<bool> all = rig->logind->lockedHintCalls();
            return std::vector<bool>(all.begin() + static_cast<std::ptrdiff_t>(hintsBefore), all.end());
        };
        ASSERT_NO_FATAL_FAILURE(askForLock(Request::logindLock));
        ASSERT_TRUE(rig->runUntil([&] { return !hints().empty(); }, kGrabWithin))
            << "xss-lock set no locked hint: " << xssLockDiagnosis() << "; " << lockDiagnosis();
        EXPECT_TRUE(hints().front()) << xssLockDiagnosis();
        if (c.thenAgain) {
            rig->runUntil([] { return false; }, 300ms);
            ASSERT_NO_FATAL_FAILURE(askForLock(*c.thenAgain));
        }

        // While i3lock tries to grab, a scan on a lock the hint tells soon
        // enough matches the owner and holds the password back (xsecurelock
        // gives up at once).
        if (c.program == i3lock && c.hintAfter && *c.hintAfter <= 1s) {
            const auto line = journalLine(firstLine, 30s);
            ASSERT_TRUE(line) << xssLockDiagnosis() << "; " << lockDiagnosis() << "; log: " << log();
            EXPECT_EQ((*line)["outcome"], "passwordFieldNotReady");
        }

        // xss-lock sets the hint again at each request it hears, and clears it once the locker has given up.
        ASSERT_TRUE(rig->runUntil([&] { return !hints().back(); }, kUnlockWithin))
            << "xss-lock did not clear the hint: " << xssLockDiagnosis();
        const std::vector<bool> expectedHints =
            c.thenAgain ? std::vector<bool>{true, true, false} : std::vector<bool>{true, false};
        EXPECT_EQ(hints(), expectedHints) << xssLockDiagnosis();
        EXPECT_GT(gaveUp(), gaveUpBefore) << "the locker did not give up on the grab: " << xssLockDiagnosis();
        EXPECT_FALSE(lockerRunning()) << xssLockDiagnosis();
        EXPECT_TRUE(xssLock->running()) << xssLockDiagnosis();
        if (screenSaverOn) {
            ASSERT_TRUE(test::forceScreenSaver(places.display, false));
            screenSaverOn = false;
        }
        lockerWaitClock.advance(platform::LockerTracker::lockerWait + 1s);  // a request no locker answered lapses
        ASSERT_TRUE(
            rig->runUntil([&] { return rig->session->screenLockState() == platform::ScreenLockState::unlocked; }, 5s))
            << "the lock did not end with the locker: " << lockDiagnosis();
        EXPECT_TRUE(rig->runUntil([&] { return !rig->session->currentLock().has_value(); }, 5s)) << lockDiagnosis();

        EXPECT_TRUE(client.holdsGrab());
        EXPECT_FALSE(rig->keyboard->firstKeyAt().has_value());
        EXPECT_EQ(client.field(), "") << "keys reached the client";
        EXPECT_TRUE(client.entries().empty()) << "the password reached the client";
        ASSERT_TRUE(runUntilDisarmed()) << lockDiagnosis();
    }
}

// The settings of a fresh install scan on a wake, not on the lock itself,
// and behind the locker the panel cannot be hovered. The user's return (the
// pointer moves) starts a scan; so does the displays waking. Xvfb has no
// DPMS extension, so the displays' power is played: they sleep and wake.
TEST_F(RealLockerUnlockTest, DefaultTriggersScanWhenTheUserReturnsOrTheDisplayWakes) {
    ASSERT_NO_FATAL_FAILURE(build(true, account.password));
    const auto lockWithoutScan = [&](Duration quiet) {
        const std::size_t opens = rig->camera->opens();
        ASSERT_NO_FATAL_FAILURE(lock(LockerProgram::i3lock, Hint::atLock));
        ASSERT_TRUE(rig->runUntil([&] { return rig->coordinator->hasArmedForCurrentLock.get(); }, 5s)) << log();
        rig->runUntil([] { return false; }, quiet);
        EXPECT_EQ(rig->camera->opens(), opens) << "the lock alone started a scan";
    };
    // The return watch ignores the first 1.5 s of a lock.
    ASSERT_NO_FATAL_FAILURE(lockWithoutScan(2s));
    ASSERT_NO_FATAL_FAILURE(moveThePointerUntilAScanStarts());
    ASSERT_NO_FATAL_FAILURE(expectUnlockedByEngine(0, "return"));

    // A wake within 2 s of arming does not arm again.
    const std::size_t firstLine = rig->journalLines().size();
    ASSERT_NO_FATAL_FAILURE(lockWithoutScan(2200ms));
    rig->displayPower().setDisplaysAsleep(std::vector<bool>{true});
    rig->displayPower().emitSleep(true);
    rig->runUntil([] { return false; }, 500ms);
    rig->displayPower().setDisplaysAsleep(std::vector<bool>{false});
    rig->displayPower().emitSleep(false);
    ASSERT_NO_FATAL_FAILURE(expectUnlockedByEngine(firstLine, "wake"));
}

// xss-lock also starts the locker when the X screensaver turns on (the user
// away for its timeout) and as logind announces a sleep (the lid closed); the
// locker tells logind nothing, so its keyboard grab is the lock. With the
// triggers of a fresh install, the user's return (the pointer moves, which
// also turns the screensaver off) or the machine's wake starts the scan, the
// owner's face unlocks, and the session reads unlocked after.
TEST_F(RealLockerUnlockTest, TheOwnersFaceUnlocksALockerStartedOnTheScreensaverOrAsTheMachineSleeps) {
    ASSERT_NO_FATAL_FAILURE(build(true, account.password));
    for (const LockerProgram program : {LockerProgram::i3lock, LockerProgram::xsecurelock}) {
        SCOPED_TRACE(test::lockerName(program));
        std::size_t firstLine = rig->journalLines().size();
        std::size_t opens = rig->camera->opens();
        ASSERT_NO_FATAL_FAILURE(lock(program, Hint::never, Duration::zero(), Request::screenSaver));
        ASSERT_TRUE(rig->runUntil([&] { return rig->coordinator->hasArmedForCurrentLock.get(); }, 10s))
            << "the lock was not seen; " << lockDiagnosis() << "; log: " << log();
        rig->runUntil([] { return false; }, 2s);  // the return watch ignores the first 1.5 s of a lock
        EXPECT_EQ(rig->camera->opens(), opens) << "the lock alone started a scan";
        ASSERT_NO_FATAL_FAILURE(moveThePointerUntilAScanStarts());
        ASSERT_NO_FATAL_FAILURE(expectUnlockedByEngine(firstLine, "return"));
        EXPECT_EQ(rig->session->screenLockState(), platform::ScreenLockState::unlocked);

        // The locker takes the keyboard before the machine sleeps; nothing
        // scans in the sleep, however long; the wake starts the scan.
        firstLine = rig->journalLines().size();
        ASSERT_NO_FATAL_FAILURE(lock(program, Hint::never, Duration::zero(), Request::sleep));
        ASSERT_TRUE(waitUntilLockerHoldsKeyboard()) << "the locker did not take the keyboard";
        ASSERT_TRUE(
            rig->runUntil([&] { return rig->session->screenLockState() == platform::ScreenLockState::locked; }, 5s))
            << lockDiagnosis();
        opens = rig->camera->opens();
        rig->runUntil([] { return false; }, 2s);
        lockerWaitClock.advance(1h);  // an hour asleep
        suspendClock.suspend(1h);
        EXPECT_EQ(rig->camera->opens(), opens) << "a scan started while the machine slept";
        EXPECT_EQ(rig->session->screenLockState(), platform::ScreenLockState::locked);
        wake();
        ASSERT_NO_FATAL_FAILURE(expectUnlockedByEngine(firstLine, "wake"));
        EXPECT_EQ(rig->session->screenLockState(), platform::ScreenLockState::unlocked);
    }
}

// Somebody else's face types nothing into a locker started on the screensaver
// or the sleep; the user then unlocks by hand.
TEST_F(RealLockerUnlockTest, AStrangersFaceTypesNothingIntoALockerStartedOnTheScreensaverOrTheSleep) {
    ASSERT_NO_FATAL_FAILURE(build(false, account.password));
    rig->settings->autoRetryOnce.set(false);  // one rejected scan, not a chain of retries
    ASSERT_TRUE(rig->show({stranger.begin(), stranger.end()}));
    platform::XTestKeyboard hands(places.display);
    for (const Request request : {Request::screenSaver, Request::sleep}) {
        SCOPED_TRACE(request == Request::sleep ? "the sleep" : "the screensaver");
        const std::size_t firstLine = rig->journalLines().size();
        ASSERT_NO_FATAL_FAILURE(lock(LockerProgram::i3lock, Hint::never, Duration::zero(), request));
        if (request == Request::sleep) {
            ASSERT_TRUE(waitUntilLockerHoldsKeyboard()) << "i3lock did not take the keyboard";
            rig->runUntil([] { return false; }, 1s);
            wake();
        }
        const auto line = journalLine(firstLine, 30s);
        ASSERT_TRUE(line) << lockDiagnosis() << "; log: " << log();
        EXPECT_EQ((*line)["outcome"], "consistentlyWrongFace");
        EXPECT_FALSE(rig->keyboard->firstKeyAt().has_value());
        EXPECT_TRUE(lockerHoldsKeyboard());

        ASSERT_NO_FATAL_FAILURE(typeLine(hands, account.password));
        ASSERT_TRUE(runUntilUnlocked()) << "i3lock did not take the password typed by hand";
        ASSERT_TRUE(runUntilDisarmed());
    }
}

// The screensaver turns on and no locker starts (nobody runs xss-lock):
// nothing locks and nothing is typed; once the wait for a locker is over, no
// lock is pending and the session reads unlocked.
TEST_F(RealLockerUnlockTest, TheScreensaverWithNoLockerTypesNothing) {
    ASSERT_NO_FATAL_FAILURE(build(false, account.password));
    screenSaverOn = true;
    ASSERT_TRUE(test::forceScreenSaver(places.display, true));
    ASSERT_TRUE(rig->runUntil([&] { return rig->session->currentLock().has_value(); }, 5s))
        << "the screensaver asked for no lock";
    rig->runUntil([] { return false; }, 2s);
    EXPECT_NE(rig->session->screenLockState(), platform::ScreenLockState::locked);
    lockerWaitClock.advance(platform::LockerTracker::lockerWait + 1s);
    ASSERT_TRUE(rig->runUntil([&] { return !rig->session->currentLock(); }, 5s)) << "the request never lapsed";
    EXPECT_EQ(rig->session->screenLockState(), platform::ScreenLockState::unlocked);
    EXPECT_EQ(rig->camera->opens(), 0u);
    EXPECT_FALSE(rig->keyboard->firstKeyAt().has_value());
    EXPECT_TRUE(rig->journalLines().empty());
}

// A full-screen client (a game, a remote-desktop client) has held the
// keyboard for a second when the screensaver turns on; i3lock, started on
// it, tries to grab in vain. The session never reads locked and the client
// receives nothing.
TEST_F(RealLockerUnlockTest, AClientHoldingTheKeyboardBeforeTheScreensaverTurnedOnGetsNothing) {
    ASSERT_NO_FATAL_FAILURE(build(false, account.password));
    test::X11ScreenLocker client(places.display, true);
    ASSERT_TRUE(client.holdsGrab());
    rig->runUntil([] { return false; }, 1s);
    ASSERT_NO_FATAL_FAILURE(lock(LockerProgram::i3lock, Hint::never, Duration::zero(), Request::screenSaver));
    ASSERT_TRUE(rig->runUntil([&] { return keyboardHeldAtABeginning() > 0; }, 5s))
        << "the screensaver asked for no lock";
    rig->runUntil([] { return false; }, 3s);
    EXPECT_NE(rig->session->screenLockState(), platform::ScreenLockState::locked);
    EXPECT_EQ(rig->camera->opens(), 0u);
    EXPECT_FALSE(rig->keyboard->firstKeyAt().has_value());
    EXPECT_EQ(client.field(), "") << "keys reached the client";
    EXPECT_TRUE(client.entries().empty()) << "the password reached the client";
}

// xss-lock tells logind the session is locked as it starts its locker, before
// the locker has the keyboard. Here the locker takes two seconds to come up:
// the session reads locked at once, the scan runs, and nothing is typed until
// the locker holds the keyboard with its window in front; then the owner's
// face unlocks it.
TEST_F(RealLockerUnlockTest, NothingIsTypedBeforeTheLockerXssLockStartedHoldsTheKeyboard) {
    ASSERT_NO_FATAL_FAILURE(build(false, account.password));
    ASSERT_NO_FATAL_FAILURE(runXssLock({"--", "/bin/sh", "-c", "sleep 2; exec i3lock --nofork"}));
    rig->logind->honourLockedHint(0ms);
    lockerProgram = LockerProgram::i3lock;
    rig->keyboard->reset();
    ASSERT_NO_FATAL_FAILURE(askForLock(Request::logindLock));
    ASSERT_TRUE(
        rig->runUntil([&] { return rig->session->screenLockState() == platform::ScreenLockState::locked; }, 10s))
        << "xss-lock's hint was not read; " << lockDiagnosis();
    const auto lockedAt = test::RigClock::now();
    ASSERT_TRUE(rig->runUntil([&] { return lockerRunning(); }, kGrabWithin)) << xssLock->messages();
    ASSERT_TRUE(runUntilUnlocked()) << "still locked; log: " << log();
    const auto firstKey = rig->keyboard->firstKeyAt();
    ASSERT_TRUE(firstKey.has_value()) << log();
    // The locker could not have held the keyboard sooner than its two seconds.
    EXPECT_GE(*firstKey - lockedAt, 1s) << "keys were typed before the locker came up; log: " << log();
    EXPECT_TRUE(matchedLine(0, 10s)) << log();
    ASSERT_TRUE(runUntilDisarmed()) << "the unlock was not seen; " << lockDiagnosis();
}

// xsecurelock shows its saver until the user comes back, then its password
// dialog, both inside windows of its own: its main process, which holds the
// grab, is the whole locker through the saver, the dialog and a wrong
// password, with the locker's grab alone telling the lock.
TEST_F(RealLockerUnlockTest, XsecurelocksSaverDialogAndAWrongPasswordAreOneLocker) {
    ASSERT_NO_FATAL_FAILURE(build(true, "old-" + account.password));
    ASSERT_NO_FATAL_FAILURE(lock(LockerProgram::xsecurelock, Hint::never));
    const auto lockersWindow = [&] {
        const auto lock = rig->session->currentLock();
        return lock ? lock->locker : std::nullopt;
    };
    ASSERT_TRUE(rig->runUntil([&] { return lockersWindow().has_value(); }, kGrabWithin)) << lockDiagnosis();
    const auto found = lockersWindow();
    ASSERT_NO_FATAL_FAILURE(moveThePointerUntilAScanStarts());
    const auto refused = [&] {
        const auto messages = logs.sink().messages("unlock");
        return std::any_of(messages.begin(), messages.end(), [](const std::string& message) {
            return message.starts_with("injection not confirmed");
        });
    };
    ASSERT_TRUE(rig->runUntil(refused, kUnlockWithin)) << "the stored password was not typed; log: " << log();
    EXPECT_TRUE(lockerRunning());
    EXPECT_EQ(rig->session->screenLockState(), platform::ScreenLockState::locked) << lockDiagnosis();
    EXPECT_EQ(lockersWindow(), found) << "the lock's locker changed";

    ASSERT_TRUE(rig->storePassword(account.password));
    rig->keyboard->reset();
    const std::size_t firstLine = rig->journalLines().size();
    ASSERT_NO_FATAL_FAILURE(moveThePointerUntilAScanStarts());
    ASSERT_NO_FATAL_FAILURE(expectUnlockedByEngine(firstLine, "return"));
}

// A lock request that no locker answers (nobody runs xss-lock) is over within
// seconds of being made, of the wake, or as the user's return turns the X
// screensaver off: a full-screen launcher that covers the screen and grabs
// the keyboard after that receives nothing, though the owner is in front of
// the camera and the scan runs at every lock.
class NoLockerTest : public RealLockerUnlockTest {
protected:
    enum class After { userReturn, fiveSeconds };
    struct Case {
        const char* name;
        Request request;
        After after;
    };

    // The launcher covers the screen and grabs the keyboard; while it holds
    // it the pointer moves, as the user's hand does. Nothing is typed into
    // it, no scan starts and the session never reads locked.
    void expectLauncherReceivesNothing(test::X11ScreenLocker& launcher, std::size_t opens) {
        ASSERT_TRUE(launcher.show());
        for (int step = 1; step <= 12; ++step) {
            ASSERT_TRUE(test::movePointerTo(places.display, 400 + 20 * step, 320));
            rig->runUntil([] { return false; }, 500ms);
        }
        EXPECT_NE(rig->session->screenLockState(), platform::ScreenLockState::locked) << lockDiagnosis();
        EXPECT_FALSE(rig->session->currentLock().has_value()) << lockDiagnosis();
        EXPECT_EQ(rig->camera->opens(), opens) << "a scan started; log: " << log();
        EXPECT_FALSE(rig->keyboard->firstKeyAt().has_value()) << "keys were typed; log: " << log();
        EXPECT_EQ(launcher.field(), "") << "keys reached the launcher";
        EXPECT_TRUE(launcher.entries().empty()) << "the password reached the launcher";
    }

    // Asks for a lock as `request` says; nobody starts a locker. Then, as
    // `after` says, the user comes back or five seconds go by (after the wake
    // for a sleep), and a launcher covers the screen and grabs the keyboard.
    // While it holds it the pointer moves, as the user's hand does. Nothing is
    // typed, and the session never reads locked.
    void expectLauncherGetsNothing(const Case& c) {
        SCOPED_TRACE(c.name);
        rig->keyboard->reset();
        const std::size_t opens = rig->camera->opens();
        // Connected before the request: only its window and grab come after.
        test::X11ScreenLocker launcher(places.display, test::X11ScreenLocker::Input::none,
                                       test::X11ScreenLocker::Window::lockCover);
        ASSERT_NO_FATAL_FAILURE(askForLock(c.request));
        ASSERT_TRUE(rig->runUntil([&] { return rig->session->currentLock().has_value(); }, 10s))
            << "the request was not seen; " << lockDiagnosis();
        if (c.request == Request::sleep) {
            lockerWaitClock.advance(1h);
            suspendClock.suspend(1h);
            ASSERT_NO_FATAL_FAILURE(wakeAndWaitUntilSeen());
        }
        if (c.after == After::userReturn) {
            ASSERT_TRUE(test::movePointerTo(places.display, 300, 300));
            rig->runUntil([] { return false; }, 500ms);
        } else {
            lockerWaitClock.advance(5s);
            rig->runUntil([] { return false; }, 300ms);
        }
        ASSERT_NO_FATAL_FAILURE(expectLauncherReceivesNothing(launcher, opens));
        if (screenSaverOn) {
            EXPECT_TRUE(test::forceScreenSaver(places.display, false));
            screenSaverOn = false;
        }
        // Its id is not handed to the next launcher at once.
        launcher.hide();
        rig->runUntil([] { return false; }, platform::Keyboard::lockWindowLead + 100ms);
    }
};

// The scan comes on the lock: nothing in the way but the request's end.
TEST_F(NoLockerTest, ALauncherAfterARequestNoLockerAnsweredGetsNothingWithTheScanOnLock) {
    ASSERT_NO_FATAL_FAILURE(build(false, account.password));
    const Case cases[] = {
        {"the screensaver turned on, the user came back", Request::screenSaver, After::userReturn},
        {"5 s after the screensaver turned on, no input", Request::screenSaver, After::fiveSeconds},
        {"5 s after logind's Lock", Request::logindLock, After::fiveSeconds},
        {"5 s after the wake from a sleep", Request::sleep, After::fiveSeconds},
    };
    for (const Case& c : cases) ASSERT_NO_FATAL_FAILURE(expectLauncherGetsNothing(c));
    EXPECT_TRUE(rig->journalLines().empty());
}

// The settings of a fresh install scan on the user's return: the pointer
// moving over the launcher would start it.
TEST_F(NoLockerTest, ALauncherAfterTheUsersReturnGetsNothingWithTheScanOnTheReturn) {
    ASSERT_NO_FATAL_FAILURE(build(true, account.password));
    ASSERT_NO_FATAL_FAILURE(expectLauncherGetsNothing(
        {"the screensaver turned on, the user came back", Request::screenSaver, After::userReturn}));
    EXPECT_TRUE(rig->journalLines().empty());
}

// xsecurelock's own set-up under xss-lock: the X screensaver turning on by
// its timeout dims the screen first, and only its cycling starts the locker.
// The user cancels the dim (the pointer moves, which turns the screensaver
// off), then opens a launcher: it receives nothing.
TEST_F(NoLockerTest, ALauncherAfterTheUserCancelledXsecurelocksDimGetsNothing) {
    ASSERT_NO_FATAL_FAILURE(build(false, account.password));
    ASSERT_NO_FATAL_FAILURE(runXssLock({"-n", "/usr/libexec/xsecurelock/dimmer", "-l", "--", "xsecurelock"}));
    lockerProgram = LockerProgram::xsecurelock;
    rig->keyboard->reset();
    test::X11ScreenLocker launcher(places.display, test::X11ScreenLocker::Input::none,
                                   test::X11ScreenLocker::Window::lockCover);
    ASSERT_TRUE(test::forceScreenSaver(places.display, false));  // the user was just here
    screenSaverOn = true;
    {
        // On after a second away; the locker would come five seconds later.
        test::ScreenSaverTimes times(places.display, 1, 5);
        ASSERT_TRUE(times.ok());
        ASSERT_TRUE(rig->runUntil([&] { return xssLock->child("dimmer").has_value(); }, 10s))
            << "no dim; xss-lock said: " << xssLock->messages();
        ASSERT_TRUE(rig->runUntil([&] { return rig->session->currentLock().has_value(); }, 5s))
            << "the screensaver asked for no lock; " << lockDiagnosis();
        ASSERT_TRUE(test::movePointerTo(places.display, 300, 300));
        ASSERT_TRUE(rig->runUntil([&] { return !xssLock->child("dimmer"); }, 5s)) << "the dim was not cancelled";
    }
    ASSERT_FALSE(lockerRunning()) << "the locker came before the dim was cancelled";
    rig->runUntil([] { return false; }, 300ms);
    ASSERT_NO_FATAL_FAILURE(expectLauncherReceivesNothing(launcher, 0));
    EXPECT_FALSE(lockerRunning());
}


// A lock has one locker: the client that took the keyboard with its window
// in front as the lock began. A launcher lies in wait for the keyboard and
// takes it the instant it is free; whatever happens to the locker, the
// launcher is never taken for it. The settings of a fresh install scan on
// the user's return, which the pointer plays.
class OneLockerTest : public RealLockerUnlockTest {
protected:
    void SetUp() override {
        RealLockerUnlockTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(build(true, account.password));
    }

    // The launcher, waiting for the keyboard, gets it within `within`; the engine runs meanwhile.
    void expectLauncherTakesTheKeyboard(std::future<bool>& waiting, Duration within = 10s) {
        const auto ready = [&] { return waiting.wait_for(0s) == std::future_status::ready; };
        ASSERT_TRUE(rig->runUntil(ready, within)) << "the launcher never got the keyboard";
        ASSERT_TRUE(waiting.get()) << "the launcher never got the keyboard";
    }

    // With the launcher holding the keyboard, the user comes back: the
    // pointer moves for three seconds, in which a scan on the return would
    // have typed. Nothing is typed into anybody, and the session reads
    // unlocked.
    void expectNothingTypedOnTheUsersReturn(test::X11ScreenLocker& launcher) {
        rig->keyboard->reset();
        for (int step = 1; step <= 6; ++step) {
            ASSERT_TRUE(test::movePointerTo(places.display, 400 + 20 * step, 320));
            rig->runUntil([] { return false; }, 500ms);
        }
        EXPECT_FALSE(rig->keyboard->firstKeyAt().has_value()) << "keys were typed; log: " << log();
        EXPECT_EQ(launcher.field(), "") << "keys reached the launcher";
        EXPECT_TRUE(launcher.entries().empty()) << "the password reached the launcher";
        EXPECT_EQ(rig->session->screenLockState(), platform::ScreenLockState::unlocked) << lockDiagnosis();
    }

    // In a lock xss-lock's `/bin/sleep` holds through the hint, the scan
    // written from journal line `lines` on matched and held the password
    // back: nothing reached `client`, and the lock has no locker. Then the
    // lock ends as its locker does, which clears the hint.
    void expectNothingTypedAndEndTheSleepersLock(test::X11ScreenLocker& client, std::size_t lines) {
        const auto line = journalLine(lines, 30s);
        ASSERT_TRUE(line) << log();
        EXPECT_EQ((*line)["outcome"], "passwordFieldNotReady") << log();
        EXPECT_FALSE(rig->keyboard->firstKeyAt().has_value()) << "keys were typed; log: " << log();
        EXPECT_EQ(client.field(), "") << "keys reached the client";
        EXPECT_TRUE(client.entries().empty()) << "the password reached the client";
        EXPECT_EQ(rig->session->currentLock().value_or(platform::LockStart{}).locker, std::nullopt) << lockDiagnosis();
        const auto sleeper = xssLock->child("sleep");
        ASSERT_TRUE(sleeper.has_value()) << xssLockDiagnosis();
        ASSERT_EQ(kill(*sleeper, SIGTERM), 0);
        ASSERT_TRUE(
            rig->runUntil([&] { return rig->session->screenLockState() == platform::ScreenLockState::unlocked; }, 10s))
            << xssLockDiagnosis() << "; " << lockDiagnosis();
        if (screenSaverOn) {
            EXPECT_TRUE(test::forceScreenSaver(places.display, false));
            screenSaverOn = false;
        }
    }
};

// i3lock, started by the real xss-lock, holds the lock; logind does not
// honour xss-lock's hint, so i3lock's grab alone tells the lock. However
// i3lock goes, the launcher that takes the keyboard a millisecond later gets
// nothing, and the lock is over.
TEST_F(OneLockerTest, ALauncherThatTakesTheKeyboardAsTheLockerGoesGetsNothing) {
    enum class End { killed, passwordTypedByHand, ownersFace };
    const struct {
        const char* name;
        End end;
    } cases[] = {
        {"i3lock killed", End::killed},
        {"i3lock unlocked by the password typed by hand", End::passwordTypedByHand},
        {"i3lock unlocked by the owner's face, then the user's return", End::ownersFace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Connected before the lock, as a program already running is.
        test::X11ScreenLocker launcher(places.display, test::X11ScreenLocker::Input::none,
                                       test::X11ScreenLocker::Window::lockCover);
        ASSERT_NO_FATAL_FAILURE(lock(LockerProgram::i3lock, Hint::never));
        ASSERT_TRUE(waitUntilLockerHoldsKeyboard()) << xssLockDiagnosis();
        ASSERT_TRUE(rig->runUntil(
            [&] { return rig->session->screenLockState() == platform::ScreenLockState::locked; }, 10s))
            << "i3lock's grab was not taken for the lock; " << lockDiagnosis();
        auto waiting = launcher.lieInWaitForTheKeyboard(60s);
        switch (c.end) {
            case End::killed: {
                const auto i3lock = xssLock->child("i3lock");
                ASSERT_TRUE(i3lock.has_value());
                ASSERT_EQ(kill(*i3lock, SIGKILL), 0);
                break;
            }
            case End::passwordTypedByHand: {
                platform::XTestKeyboard hands(places.display);
                ASSERT_NO_FATAL_FAILURE(typeLine(hands, account.password));
                break;
            }
            case End::ownersFace: ASSERT_NO_FATAL_FAILURE(moveThePointerUntilAScanStarts()); break;
        }
        ASSERT_NO_FATAL_FAILURE(expectLauncherTakesTheKeyboard(waiting, kUnlockWithin))
            << xssLockDiagnosis() << "; " << lockDiagnosis() << "; log: " << log();
        ASSERT_TRUE(runUntilUnlocked()) << "i3lock is still running";
        ASSERT_NO_FATAL_FAILURE(expectNothingTypedOnTheUsersReturn(launcher));
        ASSERT_TRUE(runUntilDisarmed()) << lockDiagnosis();
        // Its id is not handed to the next case's launcher at once.
        launcher.hide();
        rig->runUntil([] { return false; }, platform::Keyboard::lockWindowLead + 100ms);
    }
}

// A locker that lets go of the keyboard for a moment, its window taken down
// and put up again (as a full-screen client leaving and re-entering full
// screen does): the launcher lying in wait takes the keyboard in the gap and
// gets nothing, and neither does the locker, which cannot take it back.
TEST_F(OneLockerTest, ALauncherThatTakesTheKeyboardWhileTheLockerLetsGoForAMomentGetsNothing) {
    for (const auto gap : {50ms, 400ms}) {
        SCOPED_TRACE(testing::PrintToString(gap.count()) + " ms");
        test::X11ScreenLocker locker(places.display, test::X11ScreenLocker::Input::none,
                                     test::X11ScreenLocker::Window::lockCover);
        test::X11ScreenLocker launcher(places.display, test::X11ScreenLocker::Input::none,
                                       test::X11ScreenLocker::Window::lockCover);
        ASSERT_NO_FATAL_FAILURE(askForLock(Request::logindLock));
        ASSERT_TRUE(locker.show());
        ASSERT_TRUE(rig->runUntil(
            [&] { return rig->session->screenLockState() == platform::ScreenLockState::locked; }, 10s))
            << lockDiagnosis();
        auto waiting = launcher.lieInWaitForTheKeyboard(10s);
        rig->runUntil([] { return false; }, 100ms);
        auto back = locker.showAgainAfter(gap);
        ASSERT_NO_FATAL_FAILURE(expectLauncherTakesTheKeyboard(waiting));
        ASSERT_NO_FATAL_FAILURE(expectNothingTypedOnTheUsersReturn(launcher));
        EXPECT_EQ(locker.field(), "");
        EXPECT_TRUE(locker.entries().empty());
        back.wait();
        launcher.hide();
        locker.hide();
        rig->runUntil([] { return false; }, platform::Keyboard::lockWindowLead + 100ms);
    }
}

// xss-lock starts a locker that never takes the keyboard, and logind honours
// the hint xss-lock sets: the session reads locked, but the lock has no
// locker, and nothing looks locked. Five seconds in, a launcher covers the
// screen and grabs the keyboard; the user comes back, at once or after the
// lock began again three seconds later (logind's Lock, the screensaver
// turning on, or a sleep and a wake). The launcher held the keyboard before
// any beginning it could be the locker of: nothing is typed into it.
TEST_F(OneLockerTest, ALockWhoseLockerNeverTookTheKeyboardHasNoneAtALaterBeginningEither) {
    ASSERT_NO_FATAL_FAILURE(runXssLock({"--", "/bin/sleep", "600"}));
    rig->logind->honourLockedHint(0ms);
    const struct {
        const char* name;
        Request request;
        std::optional<Request> again;
    } cases[] = {
        {"logind's Lock", Request::logindLock, std::nullopt},
        {"the screensaver turned on", Request::screenSaver, std::nullopt},
        {"logind's Lock, then logind's Lock again", Request::logindLock, Request::logindLock},
        {"logind's Lock, then the screensaver turning on", Request::logindLock, Request::screenSaver},
        {"logind's Lock, then a sleep and a wake", Request::logindLock, Request::sleep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig->keyboard->reset();
        test::X11ScreenLocker launcher(places.display, test::X11ScreenLocker::Input::none,
                                       test::X11ScreenLocker::Window::lockCover);
        ASSERT_NO_FATAL_FAILURE(askForLock(c.request));
        ASSERT_TRUE(rig->runUntil(
            [&] { return rig->session->screenLockState() == platform::ScreenLockState::locked; }, 10s))
            << "xss-lock's hint was not read; " << xssLockDiagnosis() << "; " << lockDiagnosis();
        lockerWaitClock.advance(5s);  // the request lapses; the hint holds the lock
        rig->runUntil([] { return false; }, 300ms);
        ASSERT_TRUE(launcher.show());
        const std::size_t lines = rig->journalLines().size();
        const std::size_t opens = rig->camera->opens();
        if (c.again) {
            // Three seconds, as the launcher's window and grab count: far
            // more than the half second a locker's window may come before
            // its lock.
            rig->runUntil([] { return false; }, 3s);
            const auto heldBefore = keyboardHeldAtABeginning();
            ASSERT_NO_FATAL_FAILURE(askForLock(*c.again));
            if (*c.again == Request::sleep) {
                lockerWaitClock.advance(1h);
                suspendClock.suspend(1h);
                ASSERT_NO_FATAL_FAILURE(wakeAndWaitUntilSeen());
            }
            ASSERT_TRUE(rig->runUntil([&] { return keyboardHeldAtABeginning() > heldBefore; }, 5s))
                << "the beginning was not seen; " << lockDiagnosis();
        }
        // The machine's wake starts a scan of its own; otherwise the user's return does.
        if (c.again != Request::sleep || !rig->runUntil([&] { return rig->camera->opens() > opens; }, 5s)) {
            ASSERT_NO_FATAL_FAILURE(moveThePointerUntilAScanStarts());
        }
        ASSERT_NO_FATAL_FAILURE(expectNothingTypedAndEndTheSleepersLock(launcher, lines));
        launcher.hide();
        rig->runUntil([] { return false; }, platform::Keyboard::lockWindowLead + 100ms);
    }
}

// xss-lock starts a locker that never takes the keyboard, and logind honours
// the hint: the lock has no locker. A program had a full-screen window
// showing (holding the keyboard or not) 1.2 s before logind's Lock, and hid
// it a moment into the lock; around a later beginning (logind's Lock again,
// or the screensaver turning on) it covers the screen and grabs again, just
// before or a second after. It showed a window since the lock began: it is
// from before that beginning too, and nothing is typed into it.
TEST_F(OneLockerTest, AProgramThatShowedAWindowAsTheLockBeganIsNoLockerOfALaterBeginning) {
    ASSERT_NO_FATAL_FAILURE(runXssLock({"--", "/bin/sleep", "600"}));
    rig->logind->honourLockedHint(0ms);
    const struct {
        const char* name;
        bool heldTheKeyboard;
        Request again;
        Duration coverAfter;  // negative: before the later beginning
    } cases[] = {
        {"covers 0.3 s before logind's Lock again", false, Request::logindLock, -300ms},
        {"covers 1 s after the screensaver turned on", false, Request::screenSaver, 1s},
        {"held the keyboard, covers 0.3 s before the screensaver turned on", true, Request::screenSaver, -300ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig->keyboard->reset();
        test::X11ScreenLocker program(
            places.display,
            c.heldTheKeyboard ? test::X11ScreenLocker::Input::grab : test::X11ScreenLocker::Input::focus,
            test::X11ScreenLocker::Window::lockCover);
        ASSERT_TRUE(program.connected());
        rig->runUntil([] { return false; }, 1200ms);
        ASSERT_NO_FATAL_FAILURE(askForLock(Request::logindLock));
        ASSERT_TRUE(
            rig->runUntil([&] { return rig->session->screenLockState() == platform::ScreenLockState::locked; }, 10s))
            << "xss-lock's hint was not read; " << xssLockDiagnosis() << "; " << lockDiagnosis();
        lockerWaitClock.advance(5s);  // the request lapses; the hint holds the lock
        rig->runUntil([] { return false; }, 500ms);
        program.hide();
        // Hidden for longer than a locker's window may come before its lock.
        rig->runUntil([] { return false; }, 2s);
        const std::size_t lines = rig->journalLines().size();
        if (c.coverAfter < Duration::zero()) {
            ASSERT_TRUE(program.show());
            rig->runUntil([] { return false; }, -c.coverAfter);
        }
        ASSERT_NO_FATAL_FAILURE(askForLock(c.again));
        if (c.coverAfter > Duration::zero()) {
            rig->runUntil([] { return false; }, c.coverAfter);
            ASSERT_TRUE(program.show());
        }
        ASSERT_NO_FATAL_FAILURE(moveThePointerUntilAScanStarts());
        ASSERT_NO_FATAL_FAILURE(expectNothingTypedAndEndTheSleepersLock(program, lines));
        program.hide();
        rig->runUntil([] { return false; }, platform::Keyboard::lockWindowLead + 100ms);
    }
}

}  // namespace
}  // namespace tavi
