/*
 * Drives the face unlock coordinator through locks, wakes, pointer moves, hovers and display
 * sleeps in virtual time, and checks when a scan starts, is retried or is refused. A typical test
 * prepares the fixture, sends a signal, moves the clock and reads the results from the shared scan
 * script, the overlay double's call list, the captured log and the coordinator's own properties.
 * Scans are scripted: they last as long as the script says and end as its queue says, or without a
 * face when the queue is empty. What the coordinator is built from, such as a failing runtime, has
 * to be set before makeReady or makeCoordinator. The last tests leave scanning aside and check the
 * scan journal and the learning of new face samples.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "Tavi/base/Iso8601.hpp"
#include "tests/unlock/CoordinatorFixture.hpp"

namespace tavi {
namespace {

using namespace std::chrono_literals;
using platform::ScreenLockState;
using platform::SessionEvent;
using test::ScriptedEnd;
using ArmCondition = FaceUnlockCoordinator::ArmCondition;
using RetryCondition = FaceUnlockCoordinator::RetryCondition;
using Calls = std::vector<std::string>;

// Counts by prefix, so that lines which go on with varying text, such as a duration or a reason,
// are counted together.
std::size_t count(const std::vector<std::string>& lines, std::string_view prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
}

class FaceUnlockCoordinatorTest : public test::CoordinatorFixture {};

// The scan and its overlay have separate clocks: the camera side starts at the lock itself and the
// overlay 250 ms later. That is why nothing is on the overlay at 249 ms and both calls are there
// one millisecond on.
TEST_F(FaceUnlockCoordinatorTest, LockStartsAScanWhoseOverlayEntersAQuarterSecondAfterTheCamera) {
    makeReady();
    const MonoTime t0 = scheduler.now();
    // Longer than the 2.25 s this test covers, so the scan never ends here and no retry can add to
    // the count of started scans.
    script->duration = 10s;
    lockScreen();

    ASSERT_EQ(script->started.size(), 1u);
    EXPECT_EQ(script->started[0].trigger, ScanTrigger::lock);
    EXPECT_EQ(script->started[0].signalledAt, t0);
    EXPECT_EQ(script->started[0].overlayDelay, Duration(250ms));
    EXPECT_EQ(script->startedAt[0], t0);
    EXPECT_TRUE(coordinator->hasArmedForCurrentLock.get());
    EXPECT_EQ(coordinator->lastArmedAt.get(), t0);
    EXPECT_EQ(coordinator->retryBudget.get(), (AutoRetryBudget{0, 0}));  // a lock gives no no-face retry

    advance(249ms);
    EXPECT_TRUE(overlay->calls.empty());
    EXPECT_FALSE(coordinator->isScanOverlayUp.get());
    advance(1ms);
    EXPECT_EQ(overlay->calls, (Calls{"arm", "beginScan"}));
    EXPECT_TRUE(coordinator->isScanOverlayUp.get());

    // A second lock notice without an unlock in between arms nothing.
    advance(1s);
    lockScreen();
    advance(1s);
    EXPECT_EQ(script->started.size(), 1u);
}

// The notice comes before the screen reads as locked. Looks fall on multiples of 50 ms, so a lock
// that takes hold at 120 ms is missed at 100 ms and seen at 150 ms. The request still carries the
// time of the notice, not the time of the look that succeeded.
TEST_F(FaceUnlockCoordinatorTest, SettleWaitLooksEveryFiftyMillisecondsUntilTheScreenIsLocked) {
    makeReady();
    const MonoTime t0 = scheduler.now();
    scheduler.postAfter(120ms, [this] { session->setScreenLockState(ScreenLockState::locked); });
    emit(SessionEvent::screenLocked, ScreenLockState::unlocked);
    advance(1s);
    ASSERT_EQ(script->started.size(), 1u);
    EXPECT_EQ(script->startedAt[0], t0 + 150ms);
    EXPECT_EQ(script->started[0].signalledAt, t0);
}

// When the settle time runs out with the screen still unlocked, the notice has the effects of an
// unlock. The three rejected scans are forgotten, the overlay is disarmed, and the retry budget
// goes from two spent and none left without a face to none spent and one left.
TEST_F(FaceUnlockCoordinatorTest, ALockNeverSeenLockedIsHandledAsAnUnlockAfterThreeHundredMilliseconds) {
    makeReady();
    coordinator->lockout.set(UnlockLockout{3});
    coordinator->retryBudget.set(AutoRetryBudget{2, 0});
    emit(SessionEvent::screenLocked, ScreenLockState::unlocked);
    advance(299ms);
    EXPECT_EQ(coordinator->lockout.get().rejectedScans, 3);
    advance(1ms);
    EXPECT_EQ(coordinator->lockout.get().rejectedScans, 0);
    EXPECT_EQ(coordinator->retryBudget.get(), (AutoRetryBudget{0, 1}));
    EXPECT_TRUE(script->started.empty());
    EXPECT_EQ(overlay->calls, Calls{"disarm"});  // the unlock's stop
}

// An unlock notice alone proves nothing: the state read after the settle time decides. Were an
// unknown state taken for unlocked, a lockout could be lifted while the screen is still locked.
TEST_F(FaceUnlockCoordinatorTest, OnlyAScreenSeenUnlockedResetsTheLockout) {
    struct Case {
        ScreenLockState state;
        std::int64_t rejectedAfter;
        bool armedAfter;
        bool scanStopped;
    };
    // Each case starts from three rejected scans and a running scan. Unlocked clears the count and
    // the arming and stops the scan; unknown and locked leave all three as they were.
    for (const Case& c :
         {Case{ScreenLockState::unlocked, 0, false, true}, Case{ScreenLockState::unknown, 3, true, false},
          Case{ScreenLockState::locked, 3, true, false}}) {
        SCOPED_TRACE(static_cast<int>(c.state));
        script->started.clear();
        script->stale = 0;
        // With 10 s to run, the scan can be counted as stale within the 300 ms only if stopping it
        // also cuts its sleep short.
        script->duration = 10s;
        makeReady();
        lockScreen();
        ASSERT_EQ(script->started.size(), 1u);
        coordinator->lockout.set(UnlockLockout{3});
        emit(SessionEvent::screenUnlocked, c.state);
        advance(300ms);  // an unlock notice waits the full settle time
        EXPECT_EQ(coordinator->lockout.get().rejectedScans, c.rejectedAfter);
        EXPECT_EQ(coordinator->hasArmedForCurrentLock.get(), c.armedAfter);
        EXPECT_EQ(script->stale, c.scanStopped ? 1 : 0);
        // A real unlock closes the case, so that a scan left running by the unknown or locked case
        // is stopped before the next pass resets the counters and builds another coordinator.
        emit(SessionEvent::screenUnlocked, ScreenLockState::unlocked);
        advance(300ms);
    }
}

// Pass k lets the first k conditions hold and makes condition k and all after it fail. With k = 3,
// conditions 0 to 2 hold and 3 to 9 fail, so the answer 3 shows that the order is kept. The last
// pass, k = 10, fails none and must start a scan. Changing the order of the enum or adding to it
// means changing this test as well.
TEST_F(FaceUnlockCoordinatorTest, ArmConditionsAreTestedInOrderAndRefuseSilently) {
    constexpr int conditions = 10;
    for (int k = 0; k <= conditions; ++k) {
        const auto fails = [k](ArmCondition c) { return static_cast<int>(c) >= k; };
        SCOPED_TRACE(k < conditions ? std::string(word(static_cast<ArmCondition>(k))) : "none");

        // Set before makeCoordinator, because the models are loaded while it runs.
        runtime.fails = fails(ArmCondition::primaryEmbedder);
        credentials->setSessionKey(fails(ArmCondition::credentialSessionUnlocked) ? std::nullopt
                                                                                  : std::optional(keyOf(7)));
        if (fails(ArmCondition::passwordStored)) {
            ASSERT_TRUE(keychain->remove(SecureCredentialManager::encryptedPasswordAccount));
        } else {
            // The condition asks only whether an item is stored, so any bytes will do; nothing
            // here decrypts them.
            const std::uint8_t sealed[] = {1, 2, 3};
            ASSERT_TRUE(keychain->save(SecureCredentialManager::encryptedPasswordAccount, sealed, std::nullopt));
        }
        overlay->targetScreen = !fails(ArmCondition::targetScreen);
        // Either the lock trigger or the animation is enough to arm, so failing this condition
        // takes both: a wake-only trigger here and the animation off below.
        settings->unlockTriggers.set(fails(ArmCondition::scanOrAnimation)
                                         ? UnlockTriggers{UnlockTrigger::onWake}
                                         : UnlockTriggers{UnlockTrigger::onWake, UnlockTrigger::onLock});
        settings->showUnlockAnimation.set(!fails(ArmCondition::scanOrAnimation));
        displays->setDisplaysAsleep(std::vector<bool>{fails(ArmCondition::displayAwake)});
        session->setScreenLockState(ScreenLockState::locked);
        script->started.clear();
        makeCoordinator();
        // From here on the state belongs to the coordinator, which every pass builds anew, so it
        // can only be set after makeCoordinator. What was set above belongs to the fixture and
        // lasts from pass to pass, which is why each pass writes all of it again.
        coordinator->lockMonitor()->lastEvent.set(fails(ArmCondition::lockOrWakeEvent) ? LockEventKind::screenUnlocked
                                                                                       : LockEventKind::screenLocked);
        coordinator->lockout.set(UnlockLockout{fails(ArmCondition::notLockedOut) ? 5 : 0});
        coordinator->hasArmedForCurrentLock.set(fails(ArmCondition::notArmedForThisLock));
        coordinator->setEnabled(!fails(ArmCondition::enabled));

        const auto refusal = coordinator->armRefusal();
        if (k < conditions) {
            ASSERT_TRUE(refusal);
            EXPECT_EQ(*refusal, static_cast<ArmCondition>(k));
        } else {
            EXPECT_FALSE(refusal);
        }

        // Cleared after the setup, which logs its own warm-up, so that an empty log below shows
        // that the refusal itself wrote nothing.
        logs.sink().clear();
        overlay->calls.clear();
        coordinator->handleLockState(scheduler.now());
        advance(1s);
        if (k < conditions) {
            EXPECT_TRUE(script->started.empty());
            // Only the arm calls are counted; a refusal may still take the overlay down.
            EXPECT_EQ(std::count(overlay->calls.begin(), overlay->calls.end(), "arm"), 0);
            // A refusal must leave the flag as the pass set it. Marking the lock as armed without
            // having armed would make later notices of the same lock be refused as well.
            EXPECT_EQ(coordinator->hasArmedForCurrentLock.get(), fails(ArmCondition::notArmedForThisLock));
            EXPECT_TRUE(unlockLog().empty()) << unlockLog().front();
        } else {
            EXPECT_EQ(script->started.size(), 1u);
        }
    }
}

// Uses the same scheme as the arm conditions, with thirteen of them. A refused signal must neither
// start a scan nor log its source; the pass in which all hold must do both.
TEST_F(FaceUnlockCoordinatorTest, ReturnConditionsAreTestedInOrderAndOnlyThenASignalStartsAScan) {
    using RC = FaceUnlockCoordinator::ReturnCondition;
    constexpr int conditions = 13;
    for (int k = 0; k <= conditions; ++k) {
        const auto fails = [k](RC c) { return static_cast<int>(c) >= k; };
        SCOPED_TRACE(k < conditions ? std::string(word(static_cast<RC>(k))) : "none");
        runtime.fails = fails(RC::primaryEmbedder);
        credentials->setSessionKey(fails(RC::credentialSessionUnlocked) ? std::nullopt : std::optional(keyOf(7)));
        const std::uint8_t sealed[] = {1, 2, 3};
        ASSERT_TRUE(keychain->save(SecureCredentialManager::encryptedPasswordAccount, sealed, std::nullopt));
        // A new overlay for each pass, since the passes that fail overlayClosed leave theirs
        // scanning.
        overlay = std::make_shared<test::FakeNotchOverlay>(scheduler);
        overlay->targetScreen = !fails(RC::targetScreen);
        if (fails(RC::overlayClosed)) overlay->beginScan();
        settings->showUnlockAnimation.set(true);
        settings->unlockTriggers.set(fails(RC::wakeTriggerSelected) ? UnlockTriggers{UnlockTrigger::onLock}
                                                                    : UnlockTriggers{UnlockTrigger::onWake});
        displays->setDisplaysAsleep(std::vector<bool>{fails(RC::displayAwake)});
        // The failing value is unknown rather than unlocked, which also shows that a screen whose
        // state cannot be read does not count as locked.
        session->setScreenLockState(fails(RC::screenLocked) ? ScreenLockState::unknown : ScreenLockState::locked);
        script->started.clear();
        makeCoordinator();
        coordinator->setEnabled(!fails(RC::enabled));
        coordinator->lockMonitor()->isSleeping.set(fails(RC::notSleeping));
        // Any number stands for a running scan here; only its presence is looked at.
        coordinator->activeScanGeneration.set(fails(RC::noScanRunning) ? std::optional<std::int64_t>(9) : std::nullopt);
        coordinator->isRetryPending.set(fails(RC::noRetryPending));
        // Four rejected scans still allow a scan and five do not, so the two values sit on either
        // side of the limit.
        coordinator->lockout.set(UnlockLockout{fails(RC::notLockedOut) ? 5 : 4});
        // The end of the quiet period belongs to the allowed time: a resume time equal to now
        // passes, and one a millisecond ahead refuses.
        coordinator->returnSignalsResumeAt.set(scheduler.now() + (fails(RC::quietPeriodOver) ? 1ms : 0ms));

        const auto refusal = coordinator->returnRefusal();
        if (k < conditions) {
            ASSERT_TRUE(refusal);
            EXPECT_EQ(*refusal, static_cast<RC>(k));
        } else {
            EXPECT_FALSE(refusal);
        }
        logs.sink().clear();
        coordinator->handleReturnSignal(ReturnSignalSource::pointer);
        drain();
        EXPECT_EQ(script->started.size(), k < conditions ? 0u : 1u);
        EXPECT_EQ(logged("return signal: source=pointer"), k == conditions);
        if (k == conditions) {
            EXPECT_EQ(script->started[0].trigger, ScanTrigger::returned);
            EXPECT_EQ(script->started[0].overlayDelay, Duration::zero());
            EXPECT_TRUE(coordinator->hasArmedForCurrentLock.get());
            EXPECT_EQ(coordinator->lastArmedAt.get(), scheduler.now());
            EXPECT_EQ(coordinator->retryBudget.get(), (AutoRetryBudget{0, 1}));
        }
    }
    // Every condition holds but the password is gone: the signal is dropped.
    coordinator->activeScanGeneration.set(std::nullopt);
    settings->showUnlockAnimation.set(false);
    ASSERT_TRUE(keychain->remove(SecureCredentialManager::encryptedPasswordAccount));
    // The stored password is not one of the return conditions, so the check still says yes. It is
    // the start of the scan that finds the password missing and drops the signal.
    EXPECT_TRUE(coordinator->canStartReturnScan());
    script->started.clear();
    coordinator->handleReturnSignal(ReturnSignalSource::input);
    drain();
    EXPECT_TRUE(script->started.empty());
}

// Follows one watch from the lock to the unlock: its quiet time, the first movement that counts,
// the hint it offers and its end.
TEST_F(FaceUnlockCoordinatorTest, TheReturnWatchIgnoresTheFirstSecondAndAHalfAndOffersAKeyPress) {
    makeReady();
    settings->unlockTriggers.set({UnlockTrigger::onWake});
    settings->showUnlockAnimation.set(false);  // the lock arms nothing
    lockScreen();
    EXPECT_FALSE(coordinator->hasArmedForCurrentLock.get());
    EXPECT_EQ(coordinator->returnSignalsResumeAt.get(), scheduler.now() + 1500ms);
    // Ticks at 0.25 s (reference), 0.5 s, ... : the pointer moves on every tick.
    for (int tick = 1; tick <= 5; ++tick) {
        input->setPointerLocation({10.0 * tick, 0});
        // Five ticks end at 1.25 s, inside the quiet time of 1.5 s. The next move is seen by the
        // tick at exactly 1.5 s, which is already late enough to start the scan.
        advance(250ms);
    }
    EXPECT_TRUE(script->started.empty());  // before 1.5 s: ignored
    input->setPointerLocation({100, 0});
    advance(250ms);
    ASSERT_EQ(script->started.size(), 1u);
    EXPECT_EQ(script->started[0].trigger, ScanTrigger::returned);
    EXPECT_TRUE(logged("return signal: source=pointer"));

    // A second lock notice while the watch runs does not restart its quiet time.
    const MonoTime resumeAt = coordinator->returnSignalsResumeAt.get();
    lockScreen();
    // If repeated notices moved the resume time, a session that sends several of them could keep
    // putting off the user's return.
    EXPECT_EQ(coordinator->returnSignalsResumeAt.get(), resumeAt);

    // The press-a-key hint shows only with the animation on, once a scan could start.
    advance(6s);  // the return scan and its one retry without a face have ended
    // The scan takes 2 s, its retry follows 1 s later and takes another 2 s, so both are over
    // after 5 of the 6 seconds. The hint is missing only because the animation is still off.
    EXPECT_FALSE(overlay->retryHint());
    settings->showUnlockAnimation.set(true);
    advance(250ms);
    EXPECT_EQ(overlay->retryHint(), RetryHint::pressKey());
    EXPECT_TRUE(overlay->isArmed());
    // With a scan no longer possible, the next tick has to take the hint back, or it would offer a
    // key press that starts nothing.
    coordinator->lockout.set(UnlockLockout{5});
    advance(250ms);
    EXPECT_FALSE(overlay->retryHint());

    // The unlock ends the watch.
    emit(SessionEvent::screenUnlocked, ScreenLockState::unlocked);
    advance(1s);
    // Takes the lockout away as a possible reason for the missing scan, so that only the ended
    // watch can explain it.
    coordinator->lockout.set(UnlockLockout{0});
    const auto before = script->started.size();
    input->setPointerLocation({500, 500});
    advance(1s);
    EXPECT_EQ(script->started.size(), before);
}

// With only the wake trigger chosen, the lock still counts as armed, but what it arms is the
// overlay. The scan waits for the hover, which gets no overlay delay and, unlike a lock, allows
// one retry after a scan without a face.
TEST_F(FaceUnlockCoordinatorTest, AnAnimationWithoutTheTriggerArmsTheOverlayAndAHoverStartsTheScan) {
    makeReady();
    settings->unlockTriggers.set({UnlockTrigger::onWake});
    script->duration = 10s;
    lockScreen();
    EXPECT_TRUE(coordinator->hasArmedForCurrentLock.get());
    EXPECT_TRUE(script->started.empty());
    advance(249ms);
    EXPECT_TRUE(overlay->calls.empty());
    advance(1ms);
    EXPECT_EQ(overlay->calls, Calls{"arm"});

    const MonoTime hoverAt = scheduler.now();
    ASSERT_TRUE(overlay->hover());
    drain();
    ASSERT_EQ(script->started.size(), 1u);
    EXPECT_EQ(script->started[0].trigger, ScanTrigger::hover);
    EXPECT_EQ(script->started[0].signalledAt, hoverAt);
    EXPECT_EQ(script->started[0].overlayDelay, Duration::zero());
    EXPECT_EQ(overlay->calls, (Calls{"arm", "beginScan"}));  // at once: already armed
    EXPECT_TRUE(coordinator->isScanOverlayUp.get());
    EXPECT_EQ(coordinator->retryBudget.get(), (AutoRetryBudget{0, 1}));
}

// The first wake comes 1 s after the lock armed and is ignored; the second comes at 3 s and arms.
// The lock's scan ends at 2 s without a face, and as a lock allows no retry for that, the second
// scan can only be the wake's.
TEST_F(FaceUnlockCoordinatorTest, AWakeRearmsOnlyTwoSecondsAfterTheLastArming) {
    makeReady();
    const MonoTime t0 = scheduler.now();
    lockScreen();
    advance(1s);
    wake();
    EXPECT_EQ(script->started.size(), 1u);
    advance(2s);
    wake();
    ASSERT_EQ(script->started.size(), 2u);
    EXPECT_EQ(script->started[1].trigger, ScanTrigger::wake);
    EXPECT_EQ(coordinator->lastArmedAt.get(), t0 + 3s);
    EXPECT_EQ(coordinator->retryBudget.get(), (AutoRetryBudget{0, 1}));
}

TEST_F(FaceUnlockCoordinatorTest, WithTheFallbackEmbedderNothingEverArms) {
    // Has to come before makeReady, which builds the coordinator; the pipeline then settles on its
    // fallback embedder.
    runtime.fails = true;
    makeReady();
    EXPECT_TRUE(coordinator->pipeline()->usingFallbackEmbedder().get());
    lockScreen();
    advance(3s);
    wake();
    advance(1s);
    EXPECT_TRUE(script->started.empty());
    EXPECT_FALSE(coordinator->hasArmedForCurrentLock.get());
}

TEST_F(FaceUnlockCoordinatorTest, RetriesWaitForTheOverlayToCloseAndStopAfterFourAfterAFace) {
    makeReady();
    // This ending shows a failure and saw a face but is not counted as a rejection, so the lockout
    // stays out of the way and the retry budget alone ends the series.
    script->ends.assign(5, ScriptedEnd::passwordFieldNotReady);
    const MonoTime t0 = scheduler.now();
    wake();
    advance(20s);  // the fifth scan ended at 18.8 s; its failure shows until 24.5 s

    // Each failure holds 1.5 s and collapses in 0.7 s: the retry starts 2.2 s after the scan ended.
    ASSERT_EQ(script->started.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        // One round is 2 s of scan, 1.5 s of failure and 0.7 s of collapse, 4.2 s in all, so the
        // scans start at 0, 4.2, 8.4, 12.6 and 16.8 s.
        EXPECT_EQ(script->startedAt[i], t0 + i * 4200ms) << i;
        EXPECT_EQ(script->started[i].trigger, i == 0 ? ScanTrigger::wake : ScanTrigger::retry) << i;
    }
    // The first number counts the retries spent after a face, up to four; the second is what is
    // left for scans without a face, and it is untouched because every scan here saw one.
    EXPECT_EQ(coordinator->retryBudget.get(), (AutoRetryBudget{4, 1}));
    for (int spent = 1; spent <= 4; ++spent) {
        EXPECT_TRUE(logged("auto retry: " + std::to_string(spent) + "/4 after a face, 1 left with no face"));
    }
    EXPECT_EQ(std::count(overlay->calls.begin(), overlay->calls.end(), "resolve failure 1500ms"), 4);
    EXPECT_EQ(overlay->calls.back(), "resolve failure");  // the last one keeps the overlay's own hold
    EXPECT_EQ(overlay->retryHint(), RetryHint::hover());
    EXPECT_FALSE(coordinator->isRetryPending.get());

    // Once the overlay has closed, the return watch offers a key press instead.
    advance(40s);
    EXPECT_EQ(script->started.size(), 5u);
    EXPECT_EQ(overlay->retryHint(), RetryHint::pressKey());
}

// With no overlay to wait for, the retry is timed from the end of the scan. Whether there is one
// depends on what started the series: none after a lock, one after a wake.
TEST_F(FaceUnlockCoordinatorTest, WithoutTheAnimationARetryFollowsAfterOneSecondWithinTheTriggersBudget) {
    makeReady();
    settings->showUnlockAnimation.set(false);

    lockScreen();  // a lock allows no retry after a scan without a face
    advance(10s);
    EXPECT_EQ(script->started.size(), 1u);
    EXPECT_TRUE(overlay->calls.empty());

    emit(SessionEvent::screenUnlocked, ScreenLockState::unlocked);
    advance(1s);
    // The records of the lock's scan are dropped so that index 0 below is the scan of the wake.
    script->started.clear();
    script->startedAt.clear();
    script->endedAt.clear();
    wake();  // a wake allows one
    advance(10s);
    ASSERT_EQ(script->started.size(), 2u);
    EXPECT_EQ(script->started[1].trigger, ScanTrigger::retry);
    EXPECT_EQ(script->startedAt[1], script->endedAt[0] + 1s);
    EXPECT_EQ(coordinator->retryBudget.get(), (AutoRetryBudget{0, 0}));
    EXPECT_TRUE(logged("auto retry: 0/4 after a face, 0 left with no face"));
}

// A retry normally waits for the overlay to close. Here no failure is shown, so the overlay goes
// on scanning and never closes, and the wait must have an end or the pending flag would hold off
// return scans for the rest of the lock.
TEST_F(FaceUnlockCoordinatorTest, ARetryWhoseOverlayStaysUpIsDroppedAfterFivePointSevenSeconds) {
    makeReady();
    wake();  // the scan ends without a face and shows no failure: the overlay keeps scanning
    advance(2s);
    ASSERT_EQ(script->endedAt.size(), 1u);
    EXPECT_TRUE(coordinator->isRetryPending.get());
    advance(5699ms);
    EXPECT_TRUE(coordinator->isRetryPending.get());
    advance(1ms);
    EXPECT_FALSE(coordinator->isRetryPending.get());
    EXPECT_TRUE(logged("auto retry dropped: notch scanning"));
    EXPECT_EQ(script->started.size(), 1u);
}

// These conditions are read from live state, so one coordinator serves all passes.
TEST_F(FaceUnlockCoordinatorTest, RetryConditionsAreTestedInOrder) {
    makeReady();
    constexpr int conditions = 5;
    for (int k = 0; k <= conditions; ++k) {
        const auto fails = [k](RetryCondition c) { return static_cast<int>(c) >= k; };
        SCOPED_TRACE(k < conditions ? std::string(word(static_cast<RetryCondition>(k))) : "none");
        settings->autoRetryOnce.set(!fails(RetryCondition::autoRetryOn));
        // Both values are chosen to give the same answer with and without a face: four spent and
        // none left refuses either way, while three spent and one left allows either.
        coordinator->retryBudget.set(fails(RetryCondition::budgetLeft) ? AutoRetryBudget{4, 0} : AutoRetryBudget{3, 1});
        coordinator->lockout.set(UnlockLockout{fails(RetryCondition::notLockedOut) ? 5 : 4});
        // An unknown lock state is not a locked screen.
        session->setScreenLockState(fails(RetryCondition::screenLocked) ? ScreenLockState::unknown
                                                                        : ScreenLockState::locked);
        displays->setDisplaysAsleep(std::vector<bool>{fails(RetryCondition::displayAwake)});
        for (bool sawFace : {true, false}) {
            const auto refusal = coordinator->retryRefusal(sawFace);
            EXPECT_EQ(coordinator->canAutoRetry(sawFace), !refusal);
            if (k < conditions) {
                ASSERT_TRUE(refusal);
                EXPECT_EQ(*refusal, static_cast<RetryCondition>(k));
            } else {
                EXPECT_FALSE(refusal);
            }
        }
    }
}

TEST_F(FaceUnlockCoordinatorTest, FiveRejectedScansLockOutUntilTheScreenIsSeenUnlocked) {
    makeReady();
    // The first scan and its four retries make exactly five rejections, so the retry budget and
    // the lockout run out together. The log line and the refused wake below are what tell the
    // lockout apart from a spent budget.
    script->ends.assign(5, ScriptedEnd::wrongFace);
    wake();
    advance(60s);
    ASSERT_EQ(script->started.size(), 5u);
    EXPECT_EQ(coordinator->lockout.get().rejectedScans, 5);
    const auto lockoutLines = count(unlockLog(), "face unlock locked out after");
    EXPECT_EQ(lockoutLines, 1u);
    EXPECT_TRUE(logs.sink().contains("face unlock locked out after 5 rejected scans; waiting for a password unlock",
                                     LogLevel::error));
    EXPECT_EQ(overlay->retryHint(), RetryHint::useSystemUnlock());

    // A wake arms nothing; a hover only shows the hint and stops nothing.
    wake();
    advance(1s);
    EXPECT_EQ(script->started.size(), 5u);
    // The hint and the calls are cleared first, so that what is seen afterwards comes from the
    // activation alone.
    overlay->setRetryHint(std::nullopt);
    overlay->calls.clear();
    coordinator->handleNotchActivation();
    drain();
    EXPECT_EQ(script->started.size(), 5u);
    EXPECT_EQ(overlay->retryHint(), RetryHint::useSystemUnlock());
    EXPECT_TRUE(overlay->calls.empty());

    // An unlock notice with an unknown state must keep the lockout; only the notice after it, with
    // the screen seen unlocked, clears the count and renews the budget.
    emit(SessionEvent::screenUnlocked, ScreenLockState::unknown);
    advance(1s);
    EXPECT_EQ(coordinator->lockout.get().rejectedScans, 5);
    emit(SessionEvent::screenUnlocked, ScreenLockState::unlocked);
    advance(1s);
    EXPECT_EQ(coordinator->lockout.get().rejectedScans, 0);
    EXPECT_EQ(coordinator->retryBudget.get(), (AutoRetryBudget{0, 1}));

    // With the animation off a locked-out scan start stops everything instead.
    coordinator->lockout.set(UnlockLockout{5});
    settings->showUnlockAnimation.set(false);
    overlay->calls.clear();
    coordinator->beginScan(ScanTrigger::hover, scheduler.now(), Duration::zero());
    EXPECT_EQ(overlay->calls, Calls{"disarm"});
}

// The scan is stopped only once the displays have stayed asleep for 300 ms, so at 299 ms it is
// still running. The script's 10 s make sure that it does not end by itself first.
TEST_F(FaceUnlockCoordinatorTest, ADisplaySleepStopsTheScanOfTheLockAfterItsOwnSettleTime) {
    makeReady();
    script->duration = 10s;
    lockScreen();
    ASSERT_TRUE(coordinator->activeScanGeneration.get());
    advance(1s);
    displays->setDisplaysAsleep(std::vector<bool>{true, true});
    displays->emitSleep(true);
    // The display double only sends its notice; unlike the fixture's emit, it does not run the
    // work that follows from it.
    drain();
    advance(299ms);
    EXPECT_EQ(script->stale, 0);
    advance(1ms);
    EXPECT_EQ(script->stale, 1);
    EXPECT_TRUE(logged("display asleep: camera stopped"));
    EXPECT_EQ(overlay->calls.back(), "disarm");
}

// A fresh install's triggers behind a real locker: the lock arms only the
// overlay's hover, which nobody can reach behind the locker; the user's return
// or the displays waking from their sleep starts the scan.
TEST_F(FaceUnlockCoordinatorTest, WithTheFreshDefaultsAReturnOrADisplayWakeStartsTheScanAfterALock) {
    makeReady();
    // makeReady has chosen both triggers, so the defaults are read from a second settings object
    // over a new store and copied into the one the coordinator uses.
    auto fresh =
        TaviSettings::make(std::make_shared<platform::FakeUserDefaults>(), credentials, notifications, scheduler);
    settings->unlockTriggers.set(fresh->unlockTriggers.get());
    settings->showUnlockAnimation.set(fresh->showUnlockAnimation.get());
    ASSERT_EQ(settings->unlockTriggers.get(), UnlockTriggers{UnlockTrigger::onWake});
    ASSERT_TRUE(settings->showUnlockAnimation.get());

    // The session becomes locked: armed for a hover, no scan.
    lockScreen();
    advance(250ms);
    EXPECT_TRUE(coordinator->hasArmedForCurrentLock.get());
    EXPECT_TRUE(script->started.empty());
    EXPECT_EQ(overlay->calls, Calls{"arm"});

    // The user comes back and moves the pointer (the locker shows its field).
    advance(2s);
    // This is 2.25 s after the lock and so past the 1.5 s of quiet time; the next tick of the
    // watch sees the move.
    input->setPointerLocation({40, 0});
    advance(250ms);
    ASSERT_EQ(script->started.size(), 1u);
    EXPECT_EQ(script->started[0].trigger, ScanTrigger::returned);

    // Later the displays go to sleep; their wake starts the next scan.
    advance(20s);
    displays->setDisplaysAsleep(std::vector<bool>{true});
    displays->emitSleep(true);
    advance(1s);
    // Counted only now because the scans and retries of the past seconds do not matter, just that
    // the wake adds one.
    const std::size_t beforeWake = script->started.size();
    displays->setDisplaysAsleep(std::vector<bool>{false});
    displays->emitSleep(false);
    // No time passes here: with the screen already seen as locked, the wake's scan starts without
    // a settle wait.
    drain();
    ASSERT_EQ(script->started.size(), beforeWake + 1);
    EXPECT_EQ(script->started.back().trigger, ScanTrigger::wake);
}

TEST_F(FaceUnlockCoordinatorTest, SwitchingOffStopsTheScanAndAlwaysWritesTheSetting) {
    makeReady();
    script->duration = 10s;
    lockScreen();
    int notices = 0;
    auto subscription = coordinator->observeIsEnabled([&](bool) { ++notices; });
    const auto generation = coordinator->scanGeneration.get();

    coordinator->setEnabled(false);
    drain();
    EXPECT_EQ(script->stale, 1);
    // A running scan compares its own generation with this one when it wakes up. Raising the
    // number is what makes it end as stale instead of reporting a result.
    EXPECT_GT(coordinator->scanGeneration.get(), generation);
    EXPECT_EQ(overlay->calls.back(), "disarm");
    EXPECT_FALSE(settings->isFaceUnlockEnabled.get());
    EXPECT_EQ(notices, 1);

    settings->isFaceUnlockEnabled.set(true);  // changed behind the coordinator's back
    overlay->calls.clear();
    coordinator->setEnabled(false);
    EXPECT_EQ(notices, 1);                              // no change notice
    EXPECT_FALSE(settings->isFaceUnlockEnabled.get());  // but written
    EXPECT_EQ(overlay->calls, Calls{"disarm"});         // and stopped again
}

TEST_F(FaceUnlockCoordinatorTest, WarmUpsAreSpacedByTheirReason) {
    makeReady();
    // The duration is 0 ms because the clock is virtual and stands still while the models load.
    EXPECT_TRUE(logged("models warmed up (launch) in 0ms"));
    EXPECT_FALSE(coordinator->modelWarmth.get().isWarming);
    advance(30s);
    lockScreen();  // 30 s after the launch warm-up: refused
    advance(3s);
    wake();  // a wake needs only 2 s
    const auto lines = unlockLog();
    // The two are the launch's and the wake's; a third would mean that the lock's request had not
    // been held back.
    EXPECT_EQ(count(lines, "models warmed up"), 2u);
    EXPECT_TRUE(logged("models warmed up (wake) in 0ms"));
}

TEST_F(FaceUnlockCoordinatorTest, GuidanceHintsShowOnlyOverAScanAndOnlyWhenTheyChange) {
    makeReady();
    coordinator->showGuidanceHint(ScanGuidance::Advice::blink);
    EXPECT_EQ(overlay->hintWrites, 0);
    // Set by hand in place of a running scan, so that the hints can be tested without any timing.
    coordinator->isScanOverlayUp.set(true);
    overlay->setRetryHint(RetryHint::pressKey());
    // Taken after the key hint was written, so that the two equal requests below must add exactly
    // one write.
    const int before = overlay->hintWrites;
    coordinator->showGuidanceHint(ScanGuidance::Advice::blink);
    coordinator->showGuidanceHint(ScanGuidance::Advice::blink);
    EXPECT_EQ(overlay->retryHint(), RetryHint::guidance(ScanGuidance::Advice::blink));
    EXPECT_EQ(overlay->hintWrites, before + 1);
    coordinator->showGuidanceHint(std::nullopt);
    EXPECT_FALSE(overlay->retryHint());
}

// Reads one JSON value per line. A file that does not exist yet gives an empty list, which the
// test below uses to show that nothing was written; a line that is not JSON must not occur, as the
// result is used unchecked.
std::vector<json::Json> journalLines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<json::Json> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(*json::parse(line));
    return lines;
}

// The decision time doubles as a tag: each entry gets another number, by which the test recognises
// its line in the journal.
ScanJournal::Entry matchedEntry(std::int64_t decisionMs) {
    ScanJournal::Entry e;
    e.at = *parseIso8601("2026-12-16T03:36:22Z");
    e.trigger = "wake";
    e.outcome = "matched";
    e.decisionMs = decisionMs;
    e.threshold = 0.63f;
    e.liveness = "light";
    return e;
}

// Ties a candidate sample to the scan it came from through the generation, so that the report of
// another scan does not take it.
FaceUnlockCoordinator::PendingLearning learningFor(Uuid id, std::vector<float> embedding, std::int64_t generation) {
    return {id, AdaptiveTemplatePolicy::Candidate{std::move(embedding), 0.9f, 0.0f, 0.0f, true}, generation};
}

// A matched scan's entry and the report on its unlock may come in either order and are paired by
// generation. A line is written once both are there, or without a report when the next scan's
// entry arrives first.
TEST_F(FaceUnlockCoordinatorTest, EachConfirmationCompletesTheJournalLineOfItsOwnScan) {
    makeReady();
    const auto file = paths.applicationSupportDirectory() / "scan-journal.jsonl";

    // Entry first, then the report; the identity is gone by then.
    coordinator->pendingLearning.set(learningFor(Uuid::random(), {1, 0}, 3));
    coordinator->attachMatchedJournalEntry(matchedEntry(1), 3);
    EXPECT_TRUE(journalLines(file).empty());
    coordinator->handleUnlockConfirmed(640, 3);
    EXPECT_FALSE(coordinator->pendingLearning.get());

    // The report first, for an unlock that was not observed.
    coordinator->pendingLearning.set(learningFor(Uuid::random(), {1, 0}, 4));
    coordinator->handleUnlockConfirmed(std::nullopt, 4);
    coordinator->attachMatchedJournalEntry(matchedEntry(2), 4);

    // A second matched scan inside the first one's confirmation window.
    coordinator->attachMatchedJournalEntry(matchedEntry(3), 5);
    coordinator->pendingLearning.set(learningFor(Uuid::random(), {1, 0}, 6));
    coordinator->attachMatchedJournalEntry(matchedEntry(4), 6);
    coordinator->handleUnlockConfirmed(900, 5);       // late, for scan 5: its line is already written
    EXPECT_TRUE(coordinator->pendingLearning.get());  // scan 6's candidate is not taken
    coordinator->handleUnlockConfirmed(std::nullopt, 6);

    const auto lines = journalLines(file);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["decisionMs"], 1);
    EXPECT_EQ(lines[0]["unlockAfterReturnMs"], 640);
    EXPECT_EQ(lines[0]["learning"], "identityGone");
    EXPECT_EQ(lines[1]["decisionMs"], 2);
    EXPECT_FALSE(lines[1].contains("unlockAfterReturnMs"));
    EXPECT_EQ(lines[1]["learning"], "notConfirmed");
    // Scan 5 was overtaken by scan 6, so its line has neither an unlock time nor a learning
    // result, and the late 900 ms appear nowhere.
    EXPECT_EQ(lines[2]["decisionMs"], 3);
    EXPECT_FALSE(lines[2].contains("unlockAfterReturnMs"));
    EXPECT_FALSE(lines[2].contains("learning"));
    EXPECT_EQ(lines[3]["decisionMs"], 4);
    EXPECT_FALSE(lines[3].contains("unlockAfterReturnMs"));
    EXPECT_EQ(lines[3]["learning"], "notConfirmed");
    // The journal may be read and written by its owner only.
    EXPECT_EQ(test::permissionsOf(file), 0600u);
}

// Starts with 20 learned samples, which is as many as are kept. Learning one more drops the
// oldest, so the log must say 20; a count taken before the drop would say 21.
TEST_F(FaceUnlockCoordinatorTest, LearningLogsTheLearnedCountAfterTheOldestWasDropped) {
    makeReady();
    drain();
    std::vector<float> embedding(512, 0.04f);
    const auto now = scheduler.wallClock().now();
    auto enrolled = FaceSample::make(embedding, std::string("center"), now, 0.9f);
    ASSERT_TRUE(enrolled);
    auto made = enrollmentStore->upsertIdentity(std::nullopt, "Ana", {*enrolled}, coordinator->pipeline()->embedder());
    ASSERT_TRUE(made && *made);
    const Uuid id = (*made)->id;
    for (int i = 0; i < 20; ++i) {
        // The samples are between 2 h and 2 h 19 min old, so the newest is old enough for another
        // to be learned. The sample learned below is then brand new, which is why the second
        // attempt is too soon.
        auto old = FaceSample::make(embedding, std::string("learned"), now - 2h - std::chrono::minutes(i), 0.8f);
        ASSERT_TRUE(enrollmentStore->addLearnedSample(*old, id));
    }

    EXPECT_EQ(coordinator->commitPendingLearning(learningFor(id, embedding, 1)), "learned");
    EXPECT_TRUE(logged("template learned a sample; 20 learned"));
    EXPECT_EQ(enrollmentStore->identities.get().at(0).learnedSamples.size(), 20u);
    // A second one right after is too soon.
    EXPECT_EQ(coordinator->commitPendingLearning(learningFor(id, embedding, 2)), "tooSoon");
}

}  // namespace
}  // namespace tavi
