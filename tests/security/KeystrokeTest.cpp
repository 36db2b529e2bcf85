/*
 * Checks how a password becomes keystrokes: its UTF-8 bytes are converted to UTF-16 units, the
 * units are cut into chunks, and the chunks are posted to a fake keyboard between clearing the
 * field and pressing Return. The plain tests cover conversion, chunking and the lock screen check
 * on their own. The fixture tests run the whole sequence on a manual scheduler and compare the
 * recorded events. Much of the setup concerns the guard, which lets typing go ahead only while a
 * lock screen holds the input. Its answer depends on what the session saw when the lock began as
 * well as on the keyboard's present state.
 */
#include "Tavi/security/Keystroke.hpp"
#include "tests/security/DesktopFixture.hpp"

#include <gtest/gtest.h>

namespace tavi::test {
namespace {

using platform::FakeKeyboard;
using platform::Key;
using platform::KeyDirection;
using platform::ScreenLockState;
using Event = FakeKeyboard::Event;
using namespace std::chrono_literals;

// Together with toVector, this copies units into vectors because std::span has no equality
// operator, and vectors can be compared and printed by the test macros.
std::vector<char16_t> unitsOf(std::u16string_view text) { return {text.begin(), text.end()}; }

std::vector<char16_t> toVector(std::span<const char16_t> units) { return {units.begin(), units.end()}; }

// The rows cover one to four UTF-8 bytes per character. The euro sign takes three bytes and
// becomes one unit, while the emoji takes four and becomes a surrogate pair, so "a😀b" gives four
// units.
TEST(KeystrokeUnits, ValidUtf8BecomesUtf16) {
    const struct {
        const char* utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},         {"abc 123!", u"abc 123!"}, {"pässwörd €", u"pässwörd €"}, {"пароль", u"пароль"},
        {"密码", u"密码"}, {"a😀b", u"a😀b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        auto units = Keystroke::utf16Units(bytesOf(c.utf8));
        ASSERT_TRUE(units.has_value());
        EXPECT_EQ(toVector(units->units()), unitsOf(c.utf16));
    }
}

// One bad sequence rejects the whole input, even when valid text comes before it, as in the
// truncated row that starts with 'a'. A partly converted password would be typed wrongly.
TEST(KeystrokeUnits, InvalidUtf8GivesNothing) {
    const std::vector<std::vector<std::uint8_t>> cases = {
        {0x80},                    // a continuation byte alone
        {0xC0, 0x80},              // overlong NUL
        {0xE0, 0x80, 0x80},        // overlong three-byte form
        {0xED, 0xA0, 0x80},        // an encoded surrogate
        {0xF4, 0x90, 0x80, 0x80},  // above U+10FFFF
        {0xF5, 0x80, 0x80, 0x80},  // invalid lead byte
        {'a', 0xE2, 0x82},         // truncated at the end
        {0xE2, 'a', 0xAC},         // interrupted
    };
    for (const auto& bytes : cases) {
        // Converted to int because a std::uint8_t would be streamed as a character.
        EXPECT_FALSE(Keystroke::utf16Units(bytes).has_value()) << "first byte " << int(bytes[0]);
    }
}

// Ranges are half-open, and each starts where the previous one ended. With nineteen units and then
// a pair, a cut at 20 would separate the pair's halves, so the first range stops at 19 and the
// second runs from 19 to 21. When the pair occupies units 18 and 19 it fits, and the chunk keeps
// its full twenty.
TEST(KeystrokeChunks, NeverLongerThanTheLengthAndNeverSplittingAPair) {
    std::u16string twenty(20, u'x');
    std::u16string twentyOne(21, u'x');
    std::u16string nineteenThenPair = std::u16string(19, u'x') + u"😀";
    std::u16string fortyFive(45, u'y');
    const struct {
        const char* name;
        std::u16string units;
        // Signed and passed apart from the units, so that a negative count can be tested; it gives
        // no ranges, just as zero does.
        std::ptrdiff_t count;
        std::vector<Keystroke::Range> expected;
    } cases[] = {
        {"empty", u"", 0, {}},
        {"negative count", u"abc", -1, {}},
        {"exactly twenty", twenty, 20, {{0, 20}}},
        {"twenty-one", twentyOne, 21, {{0, 20}, {20, 21}}},
        {"pair across the boundary", nineteenThenPair, 21, {{0, 19}, {19, 21}}},
        {"pair ending the last chunk", std::u16string(18, u'x') + u"😀", 20, {{0, 20}}},
        {"forty-five", fortyFive, 45, {{0, 20}, {20, 40}, {40, 45}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto units = unitsOf(c.units);
        EXPECT_EQ(Keystroke::utf16Chunks(units, c.count, 20), c.expected);
    }
}

// The login session's double keeps the port's word: a session nobody has
// locked has no lock, so a keyboard that looks held by a lock screen is not
// taken for one.
TEST(KeystrokeLockScreen, ASessionThatWasNeverLockedHasNoLockScreen) {
    auto keyboard = std::make_shared<FakeKeyboard>();
    keyboard->secureInput = true;
    keyboard->lockerInFront = true;
    platform::FakeLoginSession session;
    session.lookWith(keyboard);
    EXPECT_FALSE(session.currentLock().has_value());
    EXPECT_FALSE(lockScreenHoldsInput(*keyboard, session));
    // The keyboard stays exactly as it was. The lock request alone turns the same grab and window
    // into a lock screen.
    session.requestLock();
    EXPECT_TRUE(lockScreenHoldsInput(*keyboard, session));
}

class KeystrokeTest : public DesktopFixture {
protected:
    // The buffer is a local variable, which is enough because run returns only when typing has
    // ended and its result is known.
    std::expected<void, KeystrokeError> type(std::string_view password, bool requireLockScreen) {
        auto buffer = SecureBuffer::fromText(password);
        return run(Keystroke::typePassword(keyboard, session, buffer, requireLockScreen));
    }
    // The command flag tells whether Command is held once the event has taken effect, so it is
    // true on Command's own key-down and false on its key-up.
    static Event key(Key k, KeyDirection d, bool command) { return Event{Event::Kind::key, k, d, command, {}}; }
    // Text events have no key of their own, and the field holds Key::command. That keeps it
    // different from returnKey, so a search for Return by key alone is not misled by text.
    static Event text(std::u16string t, KeyDirection d) {
        return Event{Event::Kind::text, Key::command, d, false, std::move(t)};
    }
};

TEST_F(KeystrokeTest, ClearsTheFieldTypesInChunksAndPressesReturn) {
    const MonoTime start = scheduler.now();
    // The emoji counts as two units, giving 19 + 2 + 1 = 22. A plain cut at 20 would fall inside
    // its pair.
    const std::string password = std::string(19, 'p') + "😀q";  // 22 units: chunks (0,19) and (19,22)
    ASSERT_TRUE(type(password, true).has_value());
    using enum KeyDirection;
    // Command with Right Arrow moves the caret to the end of the line, and Command with Delete
    // then erases back to its start. The order matters: deleting first would leave whatever stood
    // after the caret to be mixed into the password.
    const std::vector<Event> expected = {
        key(Key::command, down, true),
        key(Key::rightArrow, down, true),
        key(Key::rightArrow, up, true),
        key(Key::command, up, false),
        key(Key::command, down, true),
        key(Key::deleteBackward, down, true),
        key(Key::deleteBackward, up, true),
        key(Key::command, up, false),
        text(std::u16string(19, u'p'), down),
        text(std::u16string(19, u'p'), up),
        text(u"😀q", down),
        text(u"😀q", up),
        key(Key::returnKey, down, false),
        key(Key::returnKey, up, false),
    };
    EXPECT_EQ(keyboard->events(), expected);
    // Eight 12 ms pauses for clearing, 12 ms after Return's key-down, 8 ms per chunk.
    EXPECT_EQ(scheduler.now() - start, 96ms + 12ms + 16ms);
    // Finishing happens once per typing, on success as well as on the aborted and failed runs
    // tested below.
    EXPECT_EQ(keyboard->finishCount(), 1u);
    EXPECT_TRUE(keyboard->pressedKeys().empty());
}

TEST_F(KeystrokeTest, AnEmptyPasswordClearsAndPressesReturnOnly) {
    ASSERT_TRUE(type("", true).has_value());
    // Eight events clear the field and two press Return. Zero units give no chunks, so no text
    // event is posted, not even an empty one.
    EXPECT_EQ(keyboard->events().size(), 10u);
    EXPECT_TRUE(keyboard->typedText().empty());
    EXPECT_EQ(keyboard->events().back(), key(Key::returnKey, KeyDirection::up, false));
}

// Each row spoils a single condition and leaves the others good, so the error can be traced to
// that condition.
TEST_F(KeystrokeTest, RefusalsBeforeAnythingIsPosted) {
    const struct {
        const char* name;
        bool trusted;
        bool secureInput;
        bool lockerInFront;
        ScreenLockState lock;
        // The invalid password begins with a valid 'p'. Conversion covers all of it before the
        // first event, so that letter isn't typed either.
        std::string password;
        KeystrokeError expected;
    } cases[] = {
        {"not trusted", false, true, true, ScreenLockState::locked, "pw", KeystrokeError::accessibilityNotGranted},
        {"invalid UTF-8", true, true, true, ScreenLockState::locked, "p\xC0\x80", KeystrokeError::eventCreationFailed},
        {"secure input off", true, false, true, ScreenLockState::locked, "pw", KeystrokeError::aborted},
        {"a grab without the lock window in front", true, true, false, ScreenLockState::locked, "pw",
         KeystrokeError::aborted},
        {"screen unlocked", true, true, true, ScreenLockState::unlocked, "pw", KeystrokeError::aborted},
        {"lock state unknown", true, true, true, ScreenLockState::unknown, "pw", KeystrokeError::aborted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share the fixture's keyboard and session, so the recorded events are cleared
        // and each condition is set again every time.
        keyboard->clear();
        keyboard->trusted = c.trusted;
        keyboard->secureInput = c.secureInput;
        keyboard->lockerInFront = c.lockerInFront;
        session->setScreenLockState(c.lock);
        auto result = type(c.password, true);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected);
        EXPECT_TRUE(keyboard->events().empty());
    }
    EXPECT_EQ(description(KeystrokeError::eventCreationFailed), "Couldn't create key event for keystroke.");
    EXPECT_EQ(description(KeystrokeError::aborted),
              "The screen was unlocked before the password finished typing, so typing stopped.");
}

// Besides the grab, the locker must show itself: through the desktop's
// screensaver service where there is one, else by its window in front, the
// window of the one locker the session found for the current lock.
TEST_F(KeystrokeTest, TheLockerShowsItselfByTheScreensaverOrByItsWindow) {
    // How the current lock came about, as the session's looks at the keyboard found it.
    enum class Lock {
        none,          // the session was never asked to lock
        lockerFound,   // the locker held the keyboard with its window in front
        heldBefore,    // a client held the keyboard with no lock window in front as the lock began
        anotherFront,  // the locker found, another client's lock window now in front of it
    };
    // The rows add up to one rule: the keyboard must be held, and in addition either the
    // screensaver is active or the window in front belongs to the locker found for the current
    // lock.
    const struct {
        const char* name;
        // Whether the keyboard is held when typing starts. While the lock begins it is held in
        // every row.
        bool grab;
        bool screensaverActive;
        bool lockerInFront;
        Lock lock;
        bool typed;
    } cases[] = {
        {"the screensaver's owner reports it active", true, true, false, Lock::heldBefore, true},
        {"the locker's window is in front", true, false, true, Lock::lockerFound, true},
        {"neither", true, false, false, Lock::lockerFound, false},
        {"the screensaver active, but nobody holds the keyboard", false, true, true, Lock::lockerFound, false},
        {"a lock window in front, but no locker found for the lock", true, false, true, Lock::heldBefore, false},
        {"the window in front is another client's than the lock's locker", true, false, true, Lock::anotherFront,
         false},
        {"the screensaver active, the keyboard held since before it", true, true, false, Lock::heldBefore, true},
        {"a window in front, but no lock to have come with", true, false, true, Lock::none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session: the fixture's has its locker already.
        session = std::make_shared<platform::FakeLoginSession>();
        session->setScreenLockState(ScreenLockState::locked);
        session->lookWith(keyboard);
        keyboard->clear();
        keyboard->secureInput = true;
        // This is what the session will see as the lock begins. With a window in front it can find
        // its locker; in the heldBefore rows it sees a grab without one, and a window that appears
        // later is not accepted.
        keyboard->lockerInFront = c.lock != Lock::heldBefore;
        // The keyboard outlives the row, unlike the session, so a window set by the anotherFront
        // row has to be taken away again.
        keyboard->inFrontInstead.reset();
        if (c.lock != Lock::none) {
            session->requestLock();
            (void)session->currentLock();  // the look as the lock begins
        }
        // Set after the session's look, so the locker it found stays on record and this window
        // differs from it.
        if (c.lock == Lock::anotherFront) keyboard->inFrontInstead = platform::LockerWindow{7, 7, std::nullopt, 7};
        // From here on the keyboard shows its state at typing time. Moving these lines above the
        // look would change which locker the session finds.
        keyboard->secureInput = c.grab;
        keyboard->lockerInFront = c.lockerInFront;
        session->setScreensaverActive(c.screensaverActive);
        EXPECT_EQ(type("pw", true).has_value(), c.typed);
        EXPECT_EQ(keyboard->typedText(), c.typed ? u"pw" : u"");
    }
}

TEST_F(KeystrokeTest, LosingTheLockScreenWhileTypingStopsBeforeTheNextChunkAndBeforeReturn) {
    const struct {
        const char* name;
        std::function<void()> lose;
    } cases[] = {
        {"the screen unlocks", [this] { session->setScreenLockState(ScreenLockState::unlocked); }},
        {"another window comes in front", [this] { keyboard->lockerInFront = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keyboard->clear();
        keyboard->lockerInFront = true;
        // Undoes what the previous row's lose did, since both rows start from a locked screen with
        // the locker in front.
        session->setScreenLockState(ScreenLockState::locked);
        const std::size_t finishedBefore = keyboard->finishCount();
        // Runs after each posted event. Of the 45 units the first chunk holds 20, so the lock
        // screen is lost as soon as that chunk has been typed. The check before the second chunk
        // then stops the remaining 25 units and Return.
        keyboard->afterPost = [&](std::size_t) {
            if (keyboard->typedText().size() >= 20) c.lose();
        };
        auto result = type(std::string(45, 'z'), true);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), KeystrokeError::aborted);
        EXPECT_EQ(keyboard->typedText(), std::u16string(20, u'z'));
        for (const auto& event : keyboard->events()) EXPECT_NE(event.key, Key::returnKey);
        EXPECT_EQ(keyboard->finishCount(), finishedBefore + 1);
    }
}

TEST_F(KeystrokeTest, WithoutTheGuardNothingIsProbed) {
    // With the guard on, either of these two settings would be enough to refuse the typing.
    session->setScreenLockState(ScreenLockState::unlocked);
    keyboard->secureInput = false;
    // Both probe counts are taken as starting points because setting up the fixture may already
    // have raised them.
    const std::size_t sessionProbes = session->probeCount();
    const std::size_t keyboardProbes = keyboard->secureInputProbes();  // the session's own looks
    ASSERT_TRUE(type("typed anyway", false).has_value());
    EXPECT_EQ(keyboard->typedText(), u"typed anyway");
    EXPECT_EQ(session->probeCount(), sessionProbes);
    EXPECT_EQ(keyboard->secureInputProbes(), keyboardProbes);
}

TEST_F(KeystrokeTest, AFailedEventStopsAtOnceAndReleasesWhatWasPressed) {
    keyboard->failAtPost = 1;  // after Command key-down
    auto result = type("pw", true);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), KeystrokeError::eventCreationFailed);
    // The one event is Command's key-down, with no key-up recorded, yet no key is left pressed:
    // finishing released it. Otherwise Command would stay held and turn the user's next keys into
    // shortcuts.
    EXPECT_EQ(keyboard->events().size(), 1u);
    EXPECT_EQ(keyboard->finishCount(), 1u);
    EXPECT_TRUE(keyboard->pressedKeys().empty());
}

}  // namespace
}  // namespace tavi::test
