// The lock's requests and its one locker, on virtual clocks.
#include "Tavi/platform/session/LockerTracker.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tavi::platform {
namespace {

using namespace std::chrono_literals;
using Request = LockerTracker::Request;
using Outcome = LockerTracker::Outcome;

const LockerWindow kLocker{0x400001, 0x400000, 41, 1};
const LockerWindow kLauncher{0x600001, 0x600000, 61, 2};

// A desktop as the keyboard sees it: whether a client holds the keyboard, the
// full-screen window in front with the moment it was mapped, and the windows
// clients showed and hid before. A window counts as a lock window for a
// beginning as the X11 keyboard counts it: mapped at most half a second
// before the beginning, or after it, by a client that showed no window from
// half a second before the lock's first beginning to half a second before
// this one.
class Desk final : public Keyboard {
public:
    struct Front {
        LockerWindow window;
        MonoTime mappedAt;
    };
    struct Shown {
        std::uint64_t client;
        MonoTime from, to;
    };
    bool grabbed = false;
    std::optional<Front> front;
    std::vector<Shown> hidden;

    void hide(MonoTime at) {
        hidden.push_back({front->window.client, front->mappedAt, at});
        front.reset();
    }

    bool isTrusted() override { return true; }
    bool isSecureInputEnabled() override { return grabbed; }
    std::optional<LockerWindow> lockWindowInFront(MonoTime lockBegan, MonoTime beginning) override {
        if (!front || front->mappedAt < beginning - lockWindowLead) return std::nullopt;
        for (const Shown& shown : hidden) {
            if (shown.client == front->window.client && shown.from <= beginning - lockWindowLead &&
                lockBegan - lockWindowLead < shown.to) {
                return std::nullopt;
            }
        }
        return front->window;
    }
    bool isLockerInFront(const LockerWindow& locker) override { return front && front->window == locker; }
    bool hasLockerLeft(const LockerWindow& locker) override { return !front || front->window != locker; }
    Subscription observeLockersLeaving(std::function<void()>) override { return {}; }
    std::expected<void, KeyboardError> postKey(Key, KeyDirection, bool) override { return {}; }
    std::expected<void, KeyboardError> postText(std::span<const char16_t>, KeyDirection) override { return {}; }
    void finishTyping() override {}
};

class LockerTrackerTest : public ::testing::Test {
public:  // the cases of a table drive it too
    // A look with the keyboard held by the client whose lock window is in front.
    Outcome grabbedBy(const LockerWindow& window) { return tracker().looked({true, window, false}); }
    Outcome grabbedWithoutLockWindow() { return tracker().looked({true, std::nullopt, false}); }
    Outcome free() { return tracker().looked({false, std::nullopt, false}); }
    void pass(Duration d) {
        clock.advance(d);
        lockClock.advance(d);
    }
    void sleepFor(Duration d) {
        pass(d);
        suspend.suspend(d);
    }
    // One look at the desk, as the session adapter makes it.
    Outcome look() {
        const auto plan = tracker().plan();
        return plan ? tracker().looked(LockerTracker::lookAt(desk, *plan)) : Outcome::none;
    }
    // Looks every tenth of a second for `d`, as the adapter does while it
    // waits for a locker; whether one was found.
    bool lookFor(Duration d) {
        for (Duration t{}; t < d; t += LockerTracker::searchInterval) {
            if (look() == Outcome::lockerFound) return true;
            pass(LockerTracker::searchInterval);
        }
        return false;
    }
    // A client maps a full-screen window and grabs the keyboard.
    void coverAndGrab(const LockerWindow& window) {
        desk.front = Desk::Front{window, lockClock.now()};
        desk.grabbed = true;
    }
    std::optional<LockerWindow> locker() const {
        const auto lock = tracker().currentLock();
        return lock ? lock->locker : std::nullopt;
    }

    ManualMonotonicClock clock;
    ManualSuspendClock suspend;
    ManualMonotonicClock lockClock;
    Desk desk;
    std::optional<LockerTracker> made{std::in_place, clock, suspend, lockClock};
    LockerTracker& tracker() { return *made; }
    const LockerTracker& tracker() const { return *made; }
};

// Each beginning gives a locker 3 s awake to take the keyboard; a client that
// takes it later is none, and a request nobody answered lapses.
TEST_F(LockerTrackerTest, TheLockerIsTheFirstClientToTakeTheKeyboardWithin3sAwakeOfABeginning) {
    const struct {
        const char* name;
        std::function<void(LockerTrackerTest&)> begin;
        Duration grabAfter;
        bool found;
    } cases[] = {
        {"logind's Lock", [](auto& t) { t.tracker().request(Request::lock); }, 2900ms, true},
        {"logind's Lock, too late", [](auto& t) { t.tracker().request(Request::lock); }, 3100ms, false},
        {"the screensaver turning on", [](auto& t) { t.tracker().request(Request::screenSaver); }, 2900ms, true},
        {"the screensaver turning on, too late", [](auto& t) { t.tracker().request(Request::screenSaver); }, 3100ms,
         false},
        {"a report of the session locked", [](auto& t) { t.tracker().sourcesSay(true); }, 2900ms, true},
        {"a report of the session locked, too late", [](auto& t) { t.tracker().sourcesSay(true); }, 3100ms, false},
        {"a sleep, counted from the wake",
         [](auto& t) {
             t.tracker().request(Request::sleep);
             t.pass(10s);  // awake, before the sleep is taken
             t.sleepFor(2h);
             t.tracker().woke();
         },
         2900ms, true},
        {"a sleep, too late after the wake",
         [](auto& t) {
             t.tracker().request(Request::sleep);
             t.sleepFor(2h);
             t.tracker().woke();
         },
         3100ms, false},
        {"a sleep whose wake is never heard, within its bound", [](auto& t) { t.tracker().request(Request::sleep); },
         14s, true},
        {"a sleep whose wake is never heard, beyond it", [](auto& t) { t.tracker().request(Request::sleep); }, 16s,
         false},
        {"a screensaver cycle after the first wait ran out",
         [](auto& t) {
             t.tracker().request(Request::screenSaver);
             t.pass(5s);
             EXPECT_EQ(t.free(), Outcome::requestLapsed);
             t.tracker().sourcesSay(true);  // the hint still holds the lock
             t.pass(5s);
             t.tracker().request(Request::screenSaver);
         },
         2900ms, true},
        {"a wake while the hint holds a lock no locker took",
         [](auto& t) {
             t.tracker().sourcesSay(true);
             t.pass(5s);
             EXPECT_EQ(t.free(), Outcome::none);
             t.sleepFor(1h);
             t.tracker().woke();
         },
         2900ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        made.emplace(clock, suspend, lockClock);
        c.begin(*this);
        EXPECT_EQ(free(), Outcome::none) << "the keyboard is free as the lock begins";
        pass(c.grabAfter);
        const Outcome outcome = grabbedBy(kLocker);
        EXPECT_EQ(outcome == Outcome::lockerFound, c.found);
        EXPECT_EQ(locker(), c.found ? std::optional(kLocker) : std::nullopt);
        EXPECT_EQ(tracker().lockerHolds(), c.found);
    }
}

// Each kind of request is its own: the screensaver turning off withdraws only
// the screensaver's, so a locker started on logind's Lock is still found.
TEST_F(LockerTrackerTest, TheScreensaverTurningOffWithdrawsOnlyItsOwnRequest) {
    tracker().request(Request::lock);
    pass(500ms);
    tracker().request(Request::screenSaver);
    pass(500ms);
    EXPECT_TRUE(tracker().withdraw(Request::screenSaver));
    pass(1s);
    EXPECT_EQ(grabbedBy(kLocker), Outcome::lockerFound);

    // With only the screensaver's request, its turning off ends the lock.
    LockerTracker alone{clock, suspend, lockClock};
    alone.request(Request::screenSaver);
    EXPECT_TRUE(alone.withdraw(Request::screenSaver));
    EXPECT_FALSE(alone.currentLock().has_value());
    EXPECT_FALSE(alone.withdraw(Request::screenSaver)) << "withdrawn twice";
}

// From the moment it is found until the lock ends, the locker alone holds the
// lock: its window leaving or its letting go ends it, even when another client
// took the keyboard between two looks; requests meanwhile change nothing.
TEST_F(LockerTrackerTest, TheLockEndsWithItsLocker) {
    const struct {
        const char* name;
        LockerTracker::Look look;
        Outcome outcome;
        bool held;
    } cases[] = {
        {"its window left, another client took the keyboard", {true, kLauncher, true}, Outcome::lockerLeft, false},
        {"its window left while it still held the keyboard", {true, std::nullopt, true}, Outcome::lockerLeft, false},
        {"it let go of the keyboard", {false, std::nullopt, false}, Outcome::lockerLetGo, false},
        {"another client's window in front, its own still there", {true, kLauncher, false}, Outcome::none, true},
        {"its window not in front (a cover that lags behind a grown screen)",
         {true, std::nullopt, false},
         Outcome::none,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LockerTracker t{clock, suspend, lockClock};
        t.request(Request::lock);
        ASSERT_EQ(t.looked({true, kLocker, false}), Outcome::lockerFound);
        t.request(Request::screenSaver);  // ignored while the locker holds the lock
        pass(10s);
        EXPECT_EQ(t.looked(c.look), c.outcome);
        EXPECT_EQ(t.lockerHolds(), c.held);
        EXPECT_EQ(t.currentLock().has_value(), c.held) << "nothing else holds the lock";
        if (c.held) {
            EXPECT_EQ(t.currentLock()->locker, std::optional(kLocker)) << "the locker changed";
        }
    }
}

// A lock its locker left while the hint still says locked has no locker until
// a new beginning: the client that takes the keyboard next is none.
TEST_F(LockerTrackerTest, AfterTheLockerLeftNoOtherClientIsTheLockerUntilANewBeginning) {
    tracker().sourcesSay(true);
    ASSERT_EQ(grabbedBy(kLocker), Outcome::lockerFound);
    EXPECT_EQ(tracker().looked({true, kLauncher, true}), Outcome::lockerLeft);
    EXPECT_TRUE(tracker().currentLock().has_value()) << "the hint still holds the lock";
    EXPECT_EQ(tracker().plan()->windowsSince, std::nullopt) << "no window can be the locker now";
    EXPECT_EQ(grabbedBy(kLauncher), Outcome::none);
    EXPECT_EQ(locker(), std::nullopt);
    // The hint's end is the end of the lock, locker and all.
    tracker().sourcesSay(false);
    EXPECT_FALSE(tracker().currentLock().has_value());
}

// A lock the hint holds with no locker (xss-lock's locker never took the
// keyboard): a program that covered the screen and took the keyboard since
// is no locker of a later beginning, which takes only a locker new to it.
TEST_F(LockerTrackerTest, ALaterBeginningTakesOnlyALockerNewToIt) {
    const struct {
        const char* name;
        std::function<void(LockerTrackerTest&)> begin;
    } beginnings[] = {
        {"logind's Lock again", [](auto& t) { t.tracker().request(Request::lock); }},
        {"the screensaver turning on", [](auto& t) { t.tracker().request(Request::screenSaver); }},
        {"a sleep and a wake",
         [](auto& t) {
             t.tracker().request(Request::sleep);
             t.sleepFor(1h);
             t.tracker().woke();
         }},
        {"a wake",
         [](auto& t) {
             t.sleepFor(1h);
             t.tracker().woke();
         }},
    };
    for (const auto& b : beginnings) {
        SCOPED_TRACE(b.name);
        made.emplace(clock, suspend, lockClock);
        desk = Desk{};
        tracker().request(Request::lock);
        tracker().sourcesSay(true);
        EXPECT_FALSE(lookFor(3200ms)) << "no locker took the keyboard";
        EXPECT_TRUE(tracker().currentLock().has_value()) << "the hint holds the lock";
        EXPECT_EQ(tracker().lookInterval(), std::nullopt) << "nothing to look for";
        pass(2s);
        coverAndGrab(kLauncher);  // 5 s in
        pass(3s);
        b.begin(*this);
        EXPECT_EQ(look(), Outcome::keyboardHeldAtBeginning);
        EXPECT_FALSE(lookFor(20s)) << "the launcher was taken for the locker";
        EXPECT_EQ(locker(), std::nullopt);
        EXPECT_TRUE(tracker().currentLock().has_value());

        // A program that covers and grabs within the wait of a beginning that
        // came while the keyboard was free is taken for the locker (the
        // documented limit): the launcher lets go, a new beginning, and it
        // grabs again with a new window.
        desk = Desk{};
        EXPECT_NE(look(), Outcome::lockerFound);
        b.begin(*this);
        EXPECT_NE(look(), Outcome::lockerFound);
        pass(1s);
        coverAndGrab(kLocker);
        EXPECT_TRUE(lookFor(1s));
        EXPECT_EQ(locker(), std::optional(kLocker));
    }
}

// A game holds the keyboard as the lock begins; the locker started on it
// maps its cover and tries in vain to grab. A later beginning finds the grab
// held with that new cover in front, but X11 cannot tie the grab to the
// window: the grab is still the game's, for that beginning and every later
// one, until a look finds the keyboard free.
TEST_F(LockerTrackerTest, AGrabHeldAtAnEarlierBeginningIsFromBeforeEveryLaterOne) {
    const struct {
        const char* name;
        Duration after;  // the later beginning, after the first
        std::function<void(LockerTrackerTest&)> begin;
    } later[] = {
        {"the hint at once", 0ms, [](auto& t) { t.tracker().sourcesSay(true); }},
        {"the hint 0.3 s later", 300ms, [](auto& t) { t.tracker().sourcesSay(true); }},
        {"the hint 1 s later", 1s, [](auto& t) { t.tracker().sourcesSay(true); }},
        {"the hint 2 s later", 2s, [](auto& t) { t.tracker().sourcesSay(true); }},
        {"logind's Lock again 0.3 s later", 300ms, [](auto& t) { t.tracker().request(Request::lock); }},
        {"the screensaver turning on 0.3 s later", 300ms, [](auto& t) { t.tracker().request(Request::screenSaver); }},
    };
    for (const auto& c : later) {
        SCOPED_TRACE(c.name);
        made.emplace(clock, suspend, lockClock);
        desk = Desk{};
        desk.grabbed = true;  // the game's grab; its window long up
        desk.front = Desk::Front{kLauncher, lockClock.now() - 1h};
        pass(1s);
        tracker().request(Request::lock);
        EXPECT_EQ(look(), Outcome::keyboardHeldAtBeginning);
        pass(50ms);
        desk.front = Desk::Front{kLocker, lockClock.now()};  // the locker's cover, no grab
        EXPECT_EQ(look(), Outcome::none);
        pass(c.after);
        c.begin(*this);
        EXPECT_FALSE(lookFor(5s)) << "the game's grab was taken for the locker's";
        EXPECT_EQ(locker(), std::nullopt);

        // Once a look finds the keyboard free, a beginning may take a new
        // cover in front as the grab's owner again.
        desk = Desk{};
        EXPECT_NE(look(), Outcome::lockerFound);
        tracker().request(Request::lock);
        EXPECT_NE(look(), Outcome::lockerFound);
        pass(300ms);
        coverAndGrab(kLocker);
        EXPECT_TRUE(lookFor(1s));
    }
}

// A program that had a window showing as the lock began hides it, then covers
// the screen and takes the keyboard around a later beginning of a lock the
// hint holds with no locker: it is from before that beginning too.
TEST_F(LockerTrackerTest, AClientThatShowedAWindowSinceTheLockBeganIsNoLockerOfALaterBeginning) {
    const struct {
        const char* name;
        bool heldTheKeyboard;  // as the lock began, with its window
        std::function<void(LockerTrackerTest&)> begin;
        Duration coverAfter;  // negative: before the later beginning
    } cases[] = {
        {"logind's Lock again, covered 0.3 s before", false, [](auto& t) { t.tracker().request(Request::lock); },
         -300ms},
        {"logind's Lock again, covered 1 s after", false, [](auto& t) { t.tracker().request(Request::lock); }, 1s},
        {"the screensaver turning on, covered 0.3 s before", false,
         [](auto& t) { t.tracker().request(Request::screenSaver); }, -300ms},
        {"the screensaver turning on, covered 1 s after", true,
         [](auto& t) { t.tracker().request(Request::screenSaver); }, 1s},
        {"logind's Lock again, covered 0.3 s before, it held the keyboard", true,
         [](auto& t) { t.tracker().request(Request::lock); }, -300ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        made.emplace(clock, suspend, lockClock);
        desk = Desk{};
        desk.front = Desk::Front{kLauncher, lockClock.now()};
        desk.grabbed = c.heldTheKeyboard;
        pass(1200ms);
        tracker().request(Request::lock);
        tracker().sourcesSay(true);
        EXPECT_FALSE(lookFor(5s)) << "no locker took the keyboard";
        desk.hide(lockClock.now());  // 5 s in
        desk.grabbed = false;
        look();
        pass(5s);
        const auto coverAndGrabNow = [&] {
            desk.front = Desk::Front{kLauncher, lockClock.now()};
            desk.grabbed = true;
        };
        if (c.coverAfter < Duration::zero()) {
            coverAndGrabNow();
            pass(-c.coverAfter);
        }
        c.begin(*this);
        if (c.coverAfter > Duration::zero()) {
            EXPECT_FALSE(lookFor(c.coverAfter));
            coverAndGrabNow();
        }
        EXPECT_FALSE(lookFor(5s)) << "the program was taken for the locker";
        EXPECT_EQ(locker(), std::nullopt);
        EXPECT_TRUE(tracker().currentLock().has_value());
    }
}

// A window counts for a beginning only when it went up after it, or at most
// half a second before it (a locker started with the lock can show its window
// before the lock reaches us); and only for a beginning whose wait is open.
TEST_F(LockerTrackerTest, AWindowCountsOnlyForAnOpenBeginningItCameWith) {
    const struct {
        const char* name;
        Duration mappedBeforeTheBeginning;
        Duration firstLookAfter;
        bool found;
    } cases[] = {
        {"mapped 0.4 s before", 400ms, 0ms, true},
        {"mapped 0.6 s before", 600ms, 0ms, false},
        {"mapped 0.4 s before, looked at after the wait", 400ms, 3100ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        made.emplace(clock, suspend, lockClock);
        desk = Desk{};
        tracker().sourcesSay(true);  // the hint holds a lock whose wait is over
        pass(5s);
        EXPECT_EQ(look(), Outcome::none);
        pass(10s);
        coverAndGrab(kLocker);
        pass(c.mappedBeforeTheBeginning);
        tracker().request(Request::lock);
        pass(c.firstLookAfter);
        EXPECT_EQ(look() == Outcome::lockerFound, c.found);
    }
}

// A locker that grabs before it maps its window, with the hint coming in
// between: the keyboard held as the hint came is no locker of the hint's
// beginning, but it is of the request's, which came while it was free.
TEST_F(LockerTrackerTest, AGrabBetweenTwoBeginningsIsALockerOfTheFirst) {
    tracker().request(Request::lock);
    EXPECT_EQ(look(), Outcome::none);
    pass(300ms);
    desk.grabbed = true;  // the grab, no window yet
    pass(200ms);
    tracker().sourcesSay(true);
    EXPECT_EQ(look(), Outcome::keyboardHeldAtBeginning);
    pass(100ms);
    desk.front = Desk::Front{kLocker, lockClock.now()};
    EXPECT_EQ(look(), Outcome::lockerFound);
}

// A client that held the keyboard as the lock began, with no lock window in
// front, is no locker until it lets go; a locker found after that is.
TEST_F(LockerTrackerTest, AClientHoldingTheKeyboardAsTheLockBeganIsNoLockerUntilItLetsGo) {
    tracker().request(Request::lock);
    EXPECT_EQ(tracker().lookInterval(), Duration::zero()) << "the first look is at once";
    EXPECT_EQ(grabbedWithoutLockWindow(), Outcome::keyboardHeldAtBeginning);
    pass(100ms);
    EXPECT_EQ(grabbedBy(kLauncher), Outcome::none) << "a window came, but the keyboard is still the same client's";
    pass(100ms);
    EXPECT_EQ(free(), Outcome::heldKeyboardLetGo);
    pass(100ms);
    EXPECT_EQ(grabbedBy(kLocker), Outcome::lockerFound);
}

// A request that comes again adds a wait of its own: a locker whose window
// came with the first is still found while the first's wait is open.
TEST_F(LockerTrackerTest, ARequestMadeAgainKeepsTheFirstWait) {
    tracker().request(Request::lock);
    EXPECT_EQ(look(), Outcome::none);
    pass(200ms);
    desk.front = Desk::Front{kLocker, lockClock.now()};  // the window, no grab yet
    pass(800ms);
    tracker().request(Request::lock);
    EXPECT_EQ(look(), Outcome::none);
    pass(500ms);
    desk.grabbed = true;
    EXPECT_EQ(look(), Outcome::lockerFound);
}

TEST_F(LockerTrackerTest, LooksAreQuickWhileSearchingSlowWhileHeldAndNoneOtherwise) {
    EXPECT_EQ(tracker().lookInterval(), std::nullopt);
    tracker().request(Request::lock);
    EXPECT_EQ(tracker().lookInterval(), Duration::zero());
    EXPECT_EQ(free(), Outcome::none);
    EXPECT_EQ(tracker().lookInterval(), Duration(LockerTracker::searchInterval));
    pass(3100ms);
    EXPECT_EQ(free(), Outcome::requestLapsed);
    EXPECT_FALSE(tracker().currentLock().has_value());
    EXPECT_EQ(tracker().lookInterval(), std::nullopt);

    tracker().sourcesSay(true);
    EXPECT_EQ(grabbedBy(kLocker), Outcome::lockerFound);
    EXPECT_EQ(tracker().lookInterval(), Duration(LockerTracker::holdInterval));
    // A request to unlock does not end a lock its locker holds.
    tracker().unlockRequested();
    EXPECT_TRUE(tracker().lockerHolds());
}

}  // namespace
}  // namespace tavi::platform
