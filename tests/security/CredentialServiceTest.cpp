/*
 * Drives password injection from its guards to the report of whether the screen unlocked, on fake
 * keyboard, session and scheduler time. An injection passes the guards, waits for the password
 * field, types the text and Return, and then watches the lock state for about five seconds. The
 * call returns before that watch ends, so tests advance the clock to see the confirmation.
 * Unconfirmed injections add up in the defaults and block later ones, which is why tests with
 * several injections reset or confirm between them.
 */
#include "Tavi/security/CredentialService.hpp"
#include "tests/security/DesktopFixture.hpp"

#include <gtest/gtest.h>

namespace tavi::test {
namespace {

using platform::ScreenLockState;
using Result = CredentialService::InjectionResult;
using namespace std::chrono_literals;

class CredentialServiceTest : public DesktopFixture {
protected:
    // The password is stored before the service is made, so the service starts with
    // hasStoredPassword true. Its text has characters outside ASCII, so the typing checks cover
    // those too.
    CredentialServiceTest() {
        storePassword("pässwörd €");
        makeService();
    }

    // Starts an injection; the result lands in the returned slot.
    std::shared_ptr<std::optional<Result>> startInjection(bool verifyLockScreen = true) {
        // The slot is shared because the task may still be running when this method returns. An
        // empty slot means the injection hasn't finished.
        auto out = std::make_shared<std::optional<Result>>();
        spawn(scheduler, storeResult(service->injectStoredPassword(
                                         verifyLockScreen,
                                         [this](std::optional<std::int64_t> ms) { confirmations.push_back(ms); }),
                                     out));
        // Runs what is ready at the present instant without moving the clock, so a refusal is
        // already in the slot on return while a waiting injection is not.
        settle();
        return out;
    }
    // Runs the injection to its result. The confirmation watch is still open then and needs a
    // further advance().
    Result inject(bool verifyLockScreen = true) {
        return run(service->injectStoredPassword(
            verifyLockScreen, [this](std::optional<std::int64_t> ms) { confirmations.push_back(ms); }));
    }
    // A confirmed unlock removes the key, so a missing value reads as 0.
    std::int64_t unconfirmedCount() const {
        return defaults->integerValue(MacPasswordGuard::unconfirmedInjectionCountKey).value_or(0);
    }

    // One entry for each watch that ended: milliseconds from Return to the unlock, or no value if
    // the screen didn't unlock in time.
    std::vector<std::optional<std::int64_t>> confirmations;
};

TEST_F(CredentialServiceTest, InitialValuesAndRefresh) {
    EXPECT_TRUE(service->accessibilityGranted.get());
    EXPECT_TRUE(service->hasStoredPassword.get());
    EXPECT_TRUE(service->isSessionUnlocked.get());
    EXPECT_EQ(service->statusMessage.get(), "Idle");
    EXPECT_FALSE(service->sessionError->has_value());

    int notes = 0;
    auto sub = service->hasStoredPassword.observe([&](bool) { ++notes; });
    ASSERT_TRUE(keychain->remove("encryptedPassword").has_value());
    service->refreshStatus();
    service->refreshStatus();
    EXPECT_FALSE(service->hasStoredPassword.get());
    // Two refreshes after one removal give one note: observing doesn't report the current value,
    // and a refresh that finds no change stays silent.
    EXPECT_EQ(notes, 1);
}

// The order under test is Accessibility, session, stale password, lock state, password field. The
// first three cases also break a later guard, so the status shows which guard answered first.
TEST_F(CredentialServiceTest, GuardsRefuseInOrderWithTheirTexts) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Result result;
        std::string status;
        std::string logLine;  // empty: no line
    };
    const std::vector<Case> cases = {
        {"everything refused: Accessibility comes first",
         [this] {
             keyboard->trusted = false;
             credentials->setSessionKey(std::nullopt);
             ASSERT_TRUE(defaults->setBool(MacPasswordGuard::storedPasswordSuspectedStaleKey, true).has_value());
             session->setScreenLockState(ScreenLockState::unlocked);
         },
         Result::skipped, "Typing not granted — Tavi Unlock needs an X11 session with the XTest extension.",
         "injection skipped: Accessibility not granted"},
        {"credential session locked",
         [this] {
             credentials->setSessionKey(std::nullopt);
             ASSERT_TRUE(defaults->setBool(MacPasswordGuard::storedPasswordSuspectedStaleKey, true).has_value());
         },
         Result::skipped, "Session locked — authenticate with your password first.",
         "injection skipped: credential session locked"},
        {"stale password",
         [this] {
             ASSERT_TRUE(defaults->setBool(MacPasswordGuard::storedPasswordSuspectedStaleKey, true).has_value());
             session->setScreenLockState(ScreenLockState::unlocked);
         },
         Result::skipped, "Paused: the stored password didn't unlock the computer. Save the current password again.",
         "injection skipped: stored password suspected stale"},
        {"screen not locked", [this] { session->setScreenLockState(ScreenLockState::unlocked); }, Result::skipped,
         "Skipped: the login session reports screen is not actually locked.", ""},
        {"lock state unknown", [this] { session->setScreenLockState(ScreenLockState::unknown); }, Result::skipped,
         "Skipped: the login session reports screen is not actually locked.", ""},
        {"password field never up", [this] { keyboard->secureInput = false; }, Result::passwordFieldNotReady,
         "Skipped: the lock screen's password field isn't up.",
         "injection held back: secure input off at the lock screen"},
        {"a grab held without the lock window in front", [this] { keyboard->lockerInFront = false; },
         Result::passwordFieldNotReady, "Skipped: the lock screen's password field isn't up.",
         "injection held back: secure input off at the lock screen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back what earlier cases broke. A fault left over from a guard that comes first
        // would hide the one under test.
        keyboard->trusted = true;
        keyboard->secureInput = true;
        keyboard->lockerInFront = true;
        keyboard->clear();
        unlockWith(keyOf(7));
        (void)defaults->removeObject(MacPasswordGuard::storedPasswordSuspectedStaleKey);
        session->setScreenLockState(ScreenLockState::locked);
        // Cleared after the resets, so the comparison below sees only what this case logs.
        log.sink().clear();
        c.arrange();
        EXPECT_EQ(inject(), c.result);
        EXPECT_EQ(service->statusMessage.get(), c.status);
        EXPECT_TRUE(keyboard->events().empty());
        const auto lines = log.sink().messages("unlock");
        if (c.logLine.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            // Compares the whole list, so a second line from a later guard would fail too.
            EXPECT_EQ(lines, std::vector<std::string>{c.logLine});
        }
    }
    // A refused injection must not start a watch.
    EXPECT_TRUE(confirmations.empty());
}

// The field is probed every 50 ms for at most 1500 ms. A field that comes up at 320 ms is missed
// by the probe at 300 and found at 350.
TEST_F(CredentialServiceTest, SecureInputWait) {
    const struct {
        const char* name;
        std::optional<Duration> onAfter;  // none: never
        Result result;
        Duration waited;
    } cases[] = {
        {"already on", 0ms, Result::injected, 0ms},
        {"on after 0.3 s", 300ms, Result::injected, 300ms},
        {"on after 0.32 s: the next poll", 320ms, Result::injected, 350ms},
        {"never on", std::nullopt, Result::passwordFieldNotReady, 1500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keyboard->clear();
        // The screen stays locked here, so an injected case ends unconfirmed. Two of those mark
        // the password stale, and without the reset the third case would be skipped.
        passwordGuard->reset();
        // Scheduler time runs on from case to case, so waits are measured from here.
        const MonoTime start = scheduler.now();
        std::optional<MonoTime> firstTyped;
        keyboard->secureInputProbe = [&] { return c.onAfter && scheduler.now() - start >= *c.onAfter; };
        keyboard->afterPost = [&](std::size_t) {
            // Later keys must not overwrite the time of the first one.
            if (!firstTyped) firstTyped = scheduler.now();
        };
        // The loop below jumps from timer to timer and stops once there is a result, so the
        // measured waits are exact.
        auto out = startInjection();
        while (!*out && scheduler.advanceToNextTimer()) settle();
        ASSERT_TRUE(out->has_value());
        EXPECT_EQ(**out, c.result);
        if (c.result == Result::injected) {
            ASSERT_TRUE(firstTyped.has_value());
            // The first key goes out at the same instant the probe succeeds, with no extra delay.
            EXPECT_EQ(*firstTyped - start, c.waited);
        } else {
            // Giving up happens at the limit itself, and no key has been typed.
            EXPECT_EQ(scheduler.now() - start, c.waited);
            EXPECT_FALSE(firstTyped.has_value());
        }
        advance(6s);  // let a confirmation watch end
    }
}

// The screen unlocking during a scan cancels it: the injection must end at
// that moment, with no further probe of the keyboard and no further key.
TEST_F(CredentialServiceTest, ACancelledInjectionEndsAtOnce) {
    const struct {
        const char* name;
        bool fieldUp;
        // 120 ms falls between the probes at 100 and 150, so the cancel has to wake a sleeping
        // wait. 30 ms falls within the typing.
        Duration cancelAfter;
        Result result;
        const char* logLine;
    } cases[] = {
        {"waiting for the password field", false, 120ms, Result::skipped,
         "injection cancelled while waiting for the lock screen's password field"},
        {"typing", true, 30ms, Result::aborted,
         "injection aborted: screen unlocked or password field gone while typing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keyboard->clear();
        log.sink().clear();
        // A spinning wait would probe without end at one instant: the field
        // comes up after many probes so that the fault shows as typing.
        std::size_t probes = 0;
        keyboard->secureInputProbe = [&] { return ++probes > 200 || c.fieldUp; };
        auto out = std::make_shared<std::optional<Result>>();
        // The handle is kept because the cancel goes through it.
        const TaskHandle injection = spawn(scheduler, storeResult(service->injectStoredPassword(true, nullptr), out));
        advance(c.cancelAfter);
        // If the injection were already over, the cancel below would prove nothing.
        ASSERT_FALSE(out->has_value());
        // Probes and posts are counted just before the cancel; equal counts afterwards show that
        // the keyboard was left alone.
        const std::size_t probesBefore = probes;
        const std::size_t postsBefore = keyboard->events().size();
        const MonoTime cancelledAt = scheduler.now();
        // A job of someone else, due 10 ms after the cancel. It must run on time, which shows that
        // the ending injection neither moved the clock nor held up the scheduler.
        std::optional<MonoTime> uiJobRanAt;
        (void)scheduler.postAt(cancelledAt + 10ms, [&] { uiJobRanAt = scheduler.now(); });

        injection.cancel();
        // The clock isn't advanced, so the injection has to finish at the instant of the cancel.
        settle();
        ASSERT_TRUE(out->has_value()) << "the injection goes on after the cancel";
        EXPECT_EQ(**out, c.result);
        EXPECT_EQ(scheduler.now(), cancelledAt);
        EXPECT_EQ(probes, probesBefore) << "the keyboard was probed after the cancel";
        EXPECT_EQ(keyboard->events().size(), postsBefore) << "keys were posted after the cancel";
        // Return would submit a half-typed password.
        for (const auto& event : keyboard->events()) EXPECT_NE(event.key, platform::Key::returnKey);
        // No event may follow the cancel, not even a key release, so the injection must not have
        // been sleeping with a key held down.
        EXPECT_TRUE(keyboard->pressedKeys().empty());
        EXPECT_TRUE(log.sink().contains(c.logLine, LogLevel::notice));
        advance(10ms);
        EXPECT_EQ(uiJobRanAt, std::optional<MonoTime>(cancelledAt + 10ms));
        EXPECT_FALSE(service->isInjecting());
        // Longer than the five-second watch, so a watch started by mistake would have ended by
        // now.
        advance(6s);
        EXPECT_TRUE(confirmations.empty());
        // The probe refers to locals of this pass, so it has to go before they do.
        keyboard->secureInputProbe = nullptr;
    }
}

TEST_F(CredentialServiceTest, InjectionTypesTheStoredPasswordAndConfirmsTheUnlock) {
    // Both values are set beforehand so that their absence at the end shows the confirmed unlock
    // cleared them.
    ASSERT_TRUE(defaults->setInteger(MacPasswordGuard::unconfirmedInjectionCountKey, 1).has_value());
    ASSERT_TRUE(defaults->setBool(MacPasswordGuard::storedPasswordUnverifiedKey, true).has_value());
    auto out = startInjection();
    while (!*out && scheduler.advanceToNextTimer()) settle();
    ASSERT_EQ(out->value(), Result::injected);
    EXPECT_EQ(keyboard->typedText(), u"pässwörd €");
    EXPECT_TRUE(service->statusMessage->starts_with("Injected stored password + Return at "));
    EXPECT_TRUE(log.sink().contains("injection starting: secureInput=true", LogLevel::notice));
    EXPECT_TRUE(log.sink().contains("injection completed", LogLevel::notice));
    EXPECT_TRUE(confirmations.empty()) << "the callback comes after the call returned";

    // The screen stays locked for 600 ms after Return, then unlocks. The watch notices at its next
    // look, so the reported time may be up to 50 ms longer.
    advance(600ms);
    session->setScreenLockState(ScreenLockState::unlocked);
    advance(1s);
    ASSERT_EQ(confirmations.size(), 1u);
    ASSERT_TRUE(confirmations[0].has_value());
    EXPECT_GE(*confirmations[0], 600);
    EXPECT_LE(*confirmations[0], 650);
    EXPECT_TRUE(log.sink().contains("injection confirmed: screen unlocked " + std::to_string(*confirmations[0]) +
                                    "ms after Return"));
    EXPECT_FALSE(defaults->contains(MacPasswordGuard::unconfirmedInjectionCountKey));
    EXPECT_FALSE(defaults->contains(MacPasswordGuard::storedPasswordUnverifiedKey));
    // Runs past the end of the watch: a confirmed injection must not report again as timed out.
    advance(10s);
    EXPECT_EQ(confirmations.size(), 1u);
}

TEST_F(CredentialServiceTest, UnconfirmedInjectionsCountAndTheSecondMarksThePasswordStale) {
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(inject(), Result::injected);
        // Just past the five-second watch, so the round's report has arrived before the next
        // injection starts.
        advance(5100ms);
        ASSERT_EQ(confirmations.size(), static_cast<std::size_t>(round));
        EXPECT_FALSE(confirmations.back().has_value());
        EXPECT_EQ(unconfirmedCount(), round);
    }
    EXPECT_TRUE(
        log.sink().contains("injection not confirmed: screen still locked 5.0 seconds after Return", LogLevel::error));
    EXPECT_TRUE(defaults->boolValue(MacPasswordGuard::storedPasswordSuspectedStaleKey).value_or(false));
    // The screen is still locked and the session open, so the stale mark alone causes this
    // refusal.
    EXPECT_EQ(inject(), Result::skipped);
}

// A session manager that cannot answer must not pass for an unlock: that
// would clear the count of unconfirmed injections and report an unlock that
// never happened.
TEST_F(CredentialServiceTest, AnUnknownLockStateIsNeverAConfirmation) {
    EXPECT_EQ(inject(), Result::injected);
    session->setScreenLockState(ScreenLockState::unknown);
    // The state is unknown for the whole watch, so it ends like a screen that stayed locked: no
    // value, and a count of 1.
    advance(5100ms);
    ASSERT_EQ(confirmations.size(), 1u);
    EXPECT_FALSE(confirmations[0].has_value());
    EXPECT_EQ(unconfirmedCount(), 1);

    // An unknown state also fails the lock guard, so the second injection needs a locked screen to
    // start.
    session->setScreenLockState(ScreenLockState::locked);
    EXPECT_EQ(inject(), Result::injected);
    session->setScreenLockState(ScreenLockState::unknown);
    // Unknown must not end the watch either. It goes on for this second and then sees the real
    // unlock.
    advance(1s);
    session->setScreenLockState(ScreenLockState::unlocked);
    advance(5s);
    ASSERT_EQ(confirmations.size(), 2u);
    ASSERT_TRUE(confirmations[1].has_value());
    // A time below 1000 would mean the unknown state had been taken for the unlock.
    EXPECT_GE(*confirmations[1], 1000);
    EXPECT_FALSE(defaults->contains(MacPasswordGuard::unconfirmedInjectionCountKey));
}

TEST_F(CredentialServiceTest, OneInjectionAtATime) {
    auto first = startInjection();
    EXPECT_TRUE(service->isInjecting());
    auto second = startInjection();
    // The second call is refused at once, while the first is still under way.
    ASSERT_TRUE(second->has_value());
    EXPECT_EQ(**second, Result::skipped);
    while (!*first && scheduler.advanceToNextTimer()) settle();
    EXPECT_EQ(first->value(), Result::injected);
    // The text appears once and in order, so the refused call added no keys.
    EXPECT_EQ(keyboard->typedText(), u"pässwörd €");
    EXPECT_FALSE(service->isInjecting());
    advance(6s);
    session->setScreenLockState(ScreenLockState::locked);
    EXPECT_EQ(inject(), Result::injected) << "the next injection runs once the first is over";
}

TEST_F(CredentialServiceTest, TypingStoppedByAnUnlockIsAborted) {
    keyboard->afterPost = [this](std::size_t) {
        // The unlock comes from inside the post callback, right after the eighth event and so in
        // the middle of the password. Testing for equality makes it happen once.
        if (keyboard->events().size() == 8) session->setScreenLockState(ScreenLockState::unlocked);
    };
    EXPECT_EQ(inject(), Result::aborted);
    EXPECT_EQ(service->statusMessage.get(), "Stopped typing: the screen unlocked mid-injection.");
    EXPECT_TRUE(log.sink().contains("injection aborted: screen unlocked or password field gone while typing",
                                    LogLevel::notice));
    EXPECT_TRUE(keyboard->typedText().empty());
    // An aborted injection starts no watch, although the screen did unlock.
    advance(6s);
    EXPECT_TRUE(confirmations.empty());
}

TEST_F(CredentialServiceTest, FailuresReportTheirDescription) {
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string description;
    } cases[] = {
        {"the session locks before the read",
         [this] {
             // The guards have passed by the time the field is probed. Locking here makes the
             // password read fail, which gives failed and not the skipped of the session guard.
             keyboard->secureInputProbe = [this] {
                 credentials->setSessionKey(std::nullopt);
                 return true;
             };
         },
         "Session is locked. Authenticate with your password before storing or using the password."},
        {"an event cannot be made", [this] { keyboard->failAtPost = 3; }, "Couldn't create key event for keystroke."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves the session locked and its probe in place; the probe would lock it
        // again during the second case.
        unlockWith(keyOf(7));
        keyboard->secureInputProbe = nullptr;
        keyboard->failAtPost.reset();
        c.arrange();
        EXPECT_EQ(inject(), Result::failed);
        EXPECT_EQ(service->statusMessage.get(), "Injection failed: " + c.description);
        EXPECT_TRUE(log.sink().contains("injection failed: " + c.description, LogLevel::error));
        // A failure at the third post must not leave a key held down.
        EXPECT_TRUE(keyboard->pressedKeys().empty());
    }
}

TEST_F(CredentialServiceTest, WithoutLockScreenVerificationNothingIsProbedOrWatched) {
    // With verification on, either of these two settings would refuse the injection.
    session->setScreenLockState(ScreenLockState::unlocked);
    keyboard->secureInput = false;
    EXPECT_EQ(inject(false), Result::injected);
    // Counts reads of the lock state: it is not asked for before or during typing.
    EXPECT_EQ(session->probeCount(), 0u);
    EXPECT_EQ(keyboard->typedText(), u"pässwörd €");
    advance(10s);
    EXPECT_TRUE(confirmations.empty());
}

TEST_F(CredentialServiceTest, UnlockSessionReportsFailureThenSuccess) {
    credentials->setSessionKey(std::nullopt);
    service->refreshStatus();
    // One outcome is scripted, so only the first attempt is cancelled and the second one succeeds.
    presence->script({platform::PresenceOutcome::cancelled});
    run(service->unlockSession());
    EXPECT_FALSE(service->isSessionUnlocked.get());
    EXPECT_EQ(service->sessionError.get(), std::optional<std::string>("Authentication was cancelled."));

    std::vector<std::optional<std::string>> errors;
    // Observed after the failure, so the list holds only what the second attempt changes: the old
    // error is cleared once and no new one appears.
    auto sub = service->sessionError.observe([&](const auto& e) { errors.push_back(e); });
    run(service->unlockSession());
    EXPECT_TRUE(service->isSessionUnlocked.get());
    EXPECT_EQ(errors, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_EQ(presence->reasons().back(), "Authenticate to set up or use Tavi Unlock");
}

}  // namespace
}  // namespace tavi::test
