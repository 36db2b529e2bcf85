/*
 * Checks the logic behind the settings window without drawing it: slider stops, the identity card,
 * option tiles, the session lock button, and the Face and Password pages. The first tests call
 * pure functions with tables of inputs. The others build an environment from SettingsFixture, act
 * on a model, and compare its state with the keychain, the face file and the recorded flows.
 * Checks placed before settle() look at work still under way, those after it at the finished
 * result, so moving a settle() changes what a test proves.
 */
#include <cmath>
#include <fstream>
#include <limits>

#include "Tavi/settings/FacePageModel.hpp"
#include "Tavi/settings/IdentityCardModel.hpp"
#include "Tavi/settings/PasswordPageModel.hpp"
#include "Tavi/settings/SettingsIndex.hpp"
#include "Tavi/settings/SettingsOptionTiles.hpp"
#include "Tavi/settings/SettingsSession.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace tavi {
namespace {

using platform::FakeKeychainStore;
using platform::PresenceOutcome;
using test::SettingsFixture;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// --- stop indices

TEST(SettingsIndexTest, NearestStopOfAStoredValue) {
    // The match stops are 0.58, 0.63 and 0.68, so 0.60 is 0.02 from the first and 0.03 from the
    // second and stays at index 0, while 0.62 goes to index 1. In the distance table the values
    // fall as the index rises.
    struct Case {
        float value;
        double index;
    };
    for (const Case& c :
         {Case{0.58f, 0}, Case{0.60f, 0}, Case{0.62f, 1}, Case{0.63f, 1}, Case{0.67f, 2}, Case{0.68f, 2}}) {
        EXPECT_EQ(settings_index::nearestStop(settings_index::matchConfidence, c.value), c.index) << c.value;
    }
    for (const Case& c : {Case{0.23f, 0}, Case{0.22f, 0}, Case{0.18f, 1}, Case{0.16f, 2}, Case{0.15f, 2}}) {
        EXPECT_EQ(settings_index::nearestStop(settings_index::detectionDistance, c.value), c.index) << c.value;
    }
    // A tie keeps the lower index.
    const settings_index::StopTable even{{0.0f, 1.0f, 2.0f}, 1.0f};
    EXPECT_EQ(settings_index::nearestStop(even, 0.5f), 0);
    EXPECT_EQ(settings_index::nearestStop(even, 1.5f), 1);
}

TEST(SettingsIndexTest, SettersRoundHalfAwayAndRefuseNonFiniteIndices) {
    struct Case {
        double index;
        std::optional<float> match;
    };
    // The rows with 1e300 matter because converting a double that does not fit to an integer is
    // undefined in C++, so the range has to be checked while the index is still a double.
    for (const Case& c : {Case{0, 0.58f}, Case{1.5, 0.68f}, Case{2.5, 0.63f}, Case{3, 0.63f}, Case{-0.4, 0.58f},
                          Case{-0.5, 0.63f}, Case{1e300, 0.63f}, Case{-1e300, 0.63f}, Case{nan, std::nullopt},
                          Case{inf, std::nullopt}, Case{-inf, std::nullopt}}) {
        EXPECT_EQ(settings_index::valueAt(settings_index::matchConfidence, c.index), c.match) << c.index;
    }
    EXPECT_EQ(settings_index::valueAt(settings_index::detectionDistance, 2), 0.15f);
    EXPECT_EQ(settings_index::valueAt(settings_index::detectionDistance, 7), 0.19f);
}

// Unlike the value tables above, this slider holds an index that is out of range at the nearer
// end: 7 gives never, -2 gives seven days. Falling back to a middle value would silently change
// how long a session lives. Infinity is refused along with NaN, though a huge finite index is
// held.
TEST(SettingsIndexTest, AutoLockIndexOutOfRangeIsHeldAtTheNearestStop) {
    using I = AutoLockInterval;
    struct Case {
        double index;
        std::optional<I> interval;
    };
    for (const Case& c : {Case{0, I::sevenDays}, Case{1, I::fourteenDays}, Case{2.4, I::thirtyDays}, Case{3, I::never},
                          Case{7, I::never}, Case{1e300, I::never}, Case{-2, I::sevenDays}, Case{-1e300, I::sevenDays},
                          Case{nan, std::nullopt}, Case{inf, std::nullopt}}) {
        EXPECT_EQ(settings_index::autoLockInterval(c.index), c.interval) << c.index;
    }
    EXPECT_EQ(settings_index::autoLockIndex(I::never), 3);
    EXPECT_EQ(settings_index::autoLockIndex(I::sevenDays), 0);
}

TEST(SettingsIndexTest, FaceDetectionStopsAreThreeToTenSeconds) {
    // The seconds are the rounded index plus 3: index 2.5 rounds to 3 and gives 6. The way back
    // subtracts 3, so 5 seconds sit at index 2.
    EXPECT_EQ(settings_index::faceDetectionSeconds(0), 3);
    EXPECT_EQ(settings_index::faceDetectionSeconds(7), 10);
    EXPECT_EQ(settings_index::faceDetectionSeconds(2.5), 6);
    EXPECT_EQ(settings_index::faceDetectionSeconds(nan), std::nullopt);
    EXPECT_TRUE(settings_index::faceDetectionSeconds(1e300).has_value());  // held, then clamped by the setting
    EXPECT_EQ(settings_index::faceDetectionIndex(5), 2);
}

// --- identity card

FaceSample sampleWith(std::optional<float> quality) {
    // The quality is the one thing that varies; the embedding and the epoch date are fillers that
    // the card's quality functions do not depend on in these tests.
    return FaceSample::make({0.1f, 0.2f}, std::nullopt, std::chrono::system_clock::time_point{}, quality).value();
}

std::vector<FaceSample> samplesWith(std::initializer_list<std::optional<float>> qualities) {
    std::vector<FaceSample> out;
    for (auto q : qualities) out.push_back(sampleWith(q));
    return out;
}

// The percentage is the share of samples that are not below 0.4, and a sample without a quality
// counts as passing as long as some other sample has one. One low sample of three gives 2/3, shown
// as 67%; two low of nine give 7/9, shown as 78%; one low of eight gives 87.5, rounded up to 88%.
// If no sample has a quality, no number is shown.
TEST(IdentityCardModelTest, QualityLineAndPercent) {
    const std::optional<float> none;
    struct Case {
        std::vector<FaceSample> samples;
        std::string line;
    };
    const std::vector<Case> cases{
        {{}, "No samples captured"},
        {samplesWith({none, none, none}), "Capture quality \u2022 not recorded"},
        {samplesWith({0.2f, none, none}), "Capture quality \u2022 67%"},
        {samplesWith({0.1f, 0.2f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f}), "Capture quality \u2022 78%"},
        {samplesWith({0.1f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f}), "Capture quality \u2022 88%"},
        {samplesWith({0.4f, 0.4f}), "Capture quality \u2022 100%"},
    };
    for (const Case& c : cases) EXPECT_EQ(identity_card::qualityLine(c.samples), c.line);
}

// Each threshold belongs to the better colour: 0.4 is already a warning and 0.5 already good. The
// low count uses the same 0.4 limit, so of the four samples only 0.39 counts.
TEST(IdentityCardModelTest, TickColoursAtTheThresholds) {
    using T = identity_card::TickColor;
    EXPECT_EQ(identity_card::tickColor(std::nullopt), T::empty);
    EXPECT_EQ(identity_card::tickColor(0.39f), T::low);
    EXPECT_EQ(identity_card::tickColor(0.4f), T::warning);
    EXPECT_EQ(identity_card::tickColor(0.49f), T::warning);
    EXPECT_EQ(identity_card::tickColor(0.5f), T::good);
    EXPECT_EQ(identity_card::lowQualitySampleCount(samplesWith({0.39f, 0.4f, 0.49f, 0.5f})), 1);
}

TEST(IdentityCardModelTest, StripWidthAndTicksNeverNegative) {
    // The widths follow from ticks of 3.5 with gaps of 5.5, so n ticks take 9n - 5.5: 28 ticks
    // need 246.5, and 29 would need 255.5 and are held at 250. Zero ticks need their own case, as
    // the formula would give -5.5.
    EXPECT_EQ(identity_card::stripWidth(0), 0);
    EXPECT_EQ(identity_card::stripWidth(1), 3.5);
    EXPECT_EQ(identity_card::stripWidth(28), 246.5);
    EXPECT_EQ(identity_card::stripWidth(29), 250);
    EXPECT_EQ(identity_card::drawnTickWidth(28), 3.5);
    // The counts 45, 46 and 47 straddle the point where gaps of 5.5 alone fill the strip: 45 gaps
    // take 247.5 of the 250, and 46 gaps take 253. Past it, a width left over after the gaps would
    // be negative, so it has to stop at zero.
    for (std::size_t n : {0u, 1u, 29u, 45u, 46u, 47u, 60u, 500u}) {
        const double w = identity_card::drawnTickWidth(n);
        EXPECT_GE(w, 0) << n;
        EXPECT_LE(w, 3.5) << n;
    }
    EXPECT_EQ(identity_card::drawnTickWidth(60), 0);
}

TEST(IdentityCardModelTest, NewForSevenDaysExactly) {
    FaceIdentity identity;
    const auto enrolled = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    identity.createdAt = enrolled;
    using namespace std::chrono_literals;
    // The seven days exclude their end: 6 days and 23 hours is still new, exactly 7 days is not. A
    // creation date ahead of the clock gives a negative age and counts as new, so a clock set back
    // does not hide the notice.
    EXPECT_TRUE(identity_card::isNew(identity, enrolled + 6 * 24h + 23h));
    EXPECT_FALSE(identity_card::isNew(identity, enrolled + 7 * 24h));
    EXPECT_TRUE(identity_card::isNew(identity, enrolled - 1h));  // a date in the future
    EXPECT_EQ(identity_card::enrolledLine(identity, enrolled + 1h, "D"),
              "New \u2022 enrolled D. Didn't add it? Delete it.");
    EXPECT_EQ(identity_card::enrolledLine(identity, enrolled + 8 * 24h, "D"), "Enrolled D");
}

// --- tiles

TEST(OptionTilesTest, TheLastTriggerCannotBeRemoved) {
    using T = UnlockTrigger;
    // A toggle removes a trigger that is in the set and adds one that is not. Nullopt means the
    // change is refused, which callers must keep apart from an empty set: it leaves the current
    // triggers as they are.
    EXPECT_EQ(option_tiles::toggled({T::onWake}, T::onWake), std::nullopt);
    EXPECT_EQ(option_tiles::toggled({T::onWake}, T::onLock), (UnlockTriggers{T::onWake, T::onLock}));
    EXPECT_EQ(option_tiles::toggled({T::onWake, T::onLock}, T::onWake), (UnlockTriggers{T::onLock}));
}

// An empty subclass gives these tests a suite name of their own. GoogleTest builds a new fixture
// object for each test, so no keychain item, face or prompt count carries over between them.
class OptionTilesPreviewTest : public SettingsFixture {};

// Each click keeps its own timer, and a second click neither cancels nor restarts the first. The
// clicks come at 0 and 1000 ms, so nothing has resolved at 1499, the first resolves at 1500 and
// the second at 2500.
TEST_F(OptionTilesPreviewTest, APreviewResolvesWithSuccessAfterOneAndAHalfSeconds) {
    auto env = makeEnvironment();
    option_tiles::playPreview(*env, UnlockAnimationStyle::minimal);
    scheduler.advance(std::chrono::milliseconds(1000));
    option_tiles::playPreview(*env, UnlockAnimationStyle::original);
    ASSERT_EQ(overlay.previews.size(), 2u);
    EXPECT_EQ(overlay.previews[0], UnlockAnimationStyle::minimal);
    scheduler.advance(std::chrono::milliseconds(499));
    EXPECT_TRUE(overlay.resolutions.empty());
    scheduler.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(overlay.resolutions, std::vector<bool>{true});  // the first click's own time
    scheduler.advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(overlay.resolutions, (std::vector<bool>{true, true}));
}

// --- session gate

class SessionGateTest : public SettingsFixture {};

TEST_F(SessionGateTest, LockingTakesNoPromptAndUnlockingOneAtATime) {
    setUpPasswordAndUnlock();
    auto env = makeEnvironment();
    auto button = SessionLockButtonModel::make(*env);
    credentialService->refreshStatus();
    ASSERT_TRUE(button->isSessionUnlocked());
    EXPECT_EQ(button->labelText(), "Session unlocked");
    EXPECT_EQ(button->symbolName(), "lock.open.fill");

    button->toggleSession();
    EXPECT_FALSE(credentials->isSessionUnlocked());
    EXPECT_FALSE(credentialService->isSessionUnlocked.get());
    // Dropping the key needs no proof of presence. The count is exactly zero because the fixture
    // planted its items without going through the guard.
    EXPECT_EQ(presence->requestCount(), 0u);

    auto lockedState = SessionLockedStateModel::make(*env, credentialUnlock(credentialService));
    // There is no settle() after this click, so the prompt is still open for the checks that
    // follow. That is the state in which both models must be disabled, although only the one that
    // was clicked reports itself as unlocking.
    button->toggleSession();
    EXPECT_TRUE(button->isUnlocking.get());
    EXPECT_EQ(button->labelText(), "Authenticating\u2026");
    EXPECT_EQ(button->symbolName(), "lock.fill");
    EXPECT_FALSE(button->isEnabled());
    // A second prompt cannot open while the first is up, from any view.
    EXPECT_FALSE(lockedState->isButtonEnabled());
    lockedState->performUnlock();
    button->toggleSession();
    EXPECT_FALSE(lockedState->isUnlocking.get());
    settle();
    // Three unlock attempts were made, from two models, and one prompt was shown: the two made
    // while it was up were dropped, not queued for later.
    EXPECT_EQ(presence->requestCount(), 1u);
    EXPECT_TRUE(credentialService->isSessionUnlocked.get());
    EXPECT_FALSE(button->isUnlocking.get());
    EXPECT_TRUE(lockedState->isButtonEnabled());
}

TEST_F(SessionGateTest, TheRowFollowsASessionChangedElsewhere) {
    setUpPasswordAndUnlock();
    lockSession();
    auto env = makeEnvironment();
    auto button = SessionLockButtonModel::make(*env);
    credentialService->refreshStatus();
    ASSERT_FALSE(button->isSessionUnlocked());
    // The Face Lab or a page unlocks the credential manager directly.
    ASSERT_TRUE(credentials->unlockSession("test").has_value());
    // The button hears of the change through work posted to the main executor, so it shows the new
    // state only once that has run. The same goes for the lock below.
    settle();
    EXPECT_TRUE(button->isSessionUnlocked());
    credentials->setSessionKey(std::nullopt);
    settle();
    EXPECT_FALSE(button->isSessionUnlocked());
}

TEST_F(SessionGateTest, OnlyTheOverlayClosingRefreshesTheStatus) {
    auto env = makeEnvironment();
    auto button = SessionLockButtonModel::make(*env);
    ASSERT_FALSE(credentialService->hasStoredPassword.get());
    const std::uint8_t sealed[] = {1};
    // Putting the item directly into the store tells nobody, so the service goes on reporting no
    // password until something makes it look again. That is how the test sees which phase change
    // causes the refresh.
    store->put(keychain->baseQuery("encryptedPassword"), sealed,
               platform::ItemProtection::afterFirstUnlockThisDeviceOnly);
    overlay.phase.set(NotchPhase::onboarding);
    EXPECT_FALSE(credentialService->hasStoredPassword.get());
    overlay.phase.set(NotchPhase::closed);
    EXPECT_TRUE(credentialService->hasStoredPassword.get());
}

TEST_F(SessionGateTest, AFailedUnlockShowsItsTextUntilTheNextAttempt) {
    setUpPasswordAndUnlock();
    lockSession();
    auto env = makeEnvironment();
    auto state = SessionLockedStateModel::make(*env, credentialUnlock(credentialService));
    // The script covers one prompt. The second attempt below goes past its end and succeeds.
    presence->script({PresenceOutcome::cancelled});
    state->performUnlock();
    EXPECT_EQ(state->buttonTitle(), "Authenticating\u2026");
    settle();
    ASSERT_TRUE(state->sessionError.get().has_value());
    EXPECT_FALSE(state->isUnlocking.get());
    EXPECT_EQ(state->buttonTitle(), "Unlock session");
    state->performUnlock();
    // Checked before settle(): the old error goes away when the new attempt starts, not when it
    // succeeds, so it is never shown beside a prompt that is still open.
    EXPECT_FALSE(state->sessionError.get().has_value());
    settle();
    EXPECT_FALSE(state->sessionError.get().has_value());
    EXPECT_TRUE(credentialService->isSessionUnlocked.get());
}

// --- Face page

class FacePageModelTest : public SettingsFixture {};

TEST_F(FacePageModelTest, StatesFollowTheStore) {
    auto env = makeEnvironment();
    auto page = FacePageModel::make(*env);
    EXPECT_EQ(page->pageState(), FacePageState::locked);
    setUpPasswordAndUnlock();
    EXPECT_EQ(page->pageState(), FacePageState::notEnrolled);
    enroll("Ana", arcFace);
    EXPECT_EQ(page->pageState(), FacePageState::enrolled);
    lockSession();
    EXPECT_EQ(page->pageState(), FacePageState::locked);
    // A face file this session key cannot open.
    std::filesystem::create_directories(supportDir);
    { std::ofstream(SecureFaceStore::fileIn(supportDir), std::ios::binary | std::ios::trunc) << "not sealed"; }
    // The same key as before is set, so the session is unlocked and only the file's content is at
    // fault. The page has to report this apart from notEnrolled, or a damaged file would look like
    // no face at all.
    setUpPasswordAndUnlock();
    EXPECT_EQ(page->pageState(), FacePageState::unreadable);
}

TEST_F(FacePageModelTest, SwitchesStaleModelsAndTheNoneEnabledWarning) {
    setUpPasswordAndUnlock();
    auto env = makeEnvironment();
    auto page = FacePageModel::make(*env);
    const auto ana = enroll("Ana", arcFace);
    const auto bo = enroll("Bo", featurePrint);
    EXPECT_FALSE(page->isStale(ana));
    EXPECT_TRUE(page->isStale(bo));
    // The warning needs all faces to be off. With Ana off, Bo is still on and holds it back, even
    // though Bo's model is stale.
    page->setEnabled(ana.id, false);
    EXPECT_FALSE(page->showsNoneEnabledWarning());
    page->setEnabled(bo.id, false);
    EXPECT_TRUE(page->showsNoneEnabledWarning());
    EXPECT_FALSE(page->isEnabled(bo.id));
    EXPECT_TRUE(page->isEnabled(Uuid::random()));  // gone from the store
    // A save that fails keeps the switch where it was and says why.
    credentials->setSessionKey(std::nullopt);  // behind the store's back
    page->setEnabled(bo.id, true);
    // The store has not yet heard that the key is gone, because settle() has not run, so it tries
    // to save and fails. The switch must then show what is in the file, which is still off.
    EXPECT_FALSE(page->isEnabled(bo.id));
    ASSERT_TRUE(page->writeError.get().has_value());
    settle();
    setUpPasswordAndUnlock();
    // The next save that succeeds also clears the error left by the failed one.
    page->setEnabled(bo.id, true);
    EXPECT_FALSE(page->writeError.get().has_value());
}

TEST_F(FacePageModelTest, DeletionAfterConfirmationAndItsFailure) {
    setUpPasswordAndUnlock();
    auto env = makeEnvironment();
    auto page = FacePageModel::make(*env);
    const auto ana = enroll("Ana", arcFace);
    const auto bo = enroll("Bo", arcFace);

    page->requestDeletion(ana);
    page->cancelDeletion();
    EXPECT_FALSE(page->identityPendingDeletion.get().has_value());
    EXPECT_EQ(enrollmentStore->identities->size(), 2u);

    // A failed save: the face is still in the file, so it stays listed.
    page->requestDeletion(bo);
    // The key is taken away between the request and the confirmation, so the deletion gets as far
    // as the save and fails there. The face must return to its old place, at index 1, and the
    // confirmation closes even so.
    credentials->setSessionKey(std::nullopt);
    page->confirmDeletion();
    ASSERT_EQ(enrollmentStore->identities->size(), 2u);
    EXPECT_EQ(enrollmentStore->identities->at(1).id, bo.id);
    EXPECT_TRUE(page->writeError.get().has_value());
    EXPECT_FALSE(page->identityPendingDeletion.get().has_value());
    settle();

    setUpPasswordAndUnlock();
    page->requestDeletion(ana);
    page->confirmDeletion();
    ASSERT_EQ(enrollmentStore->identities->size(), 1u);
    EXPECT_EQ(enrollmentStore->identities->at(0).id, bo.id);
    EXPECT_FALSE(page->writeError.get().has_value());
    // Reading the file again proves that the deletion was saved; a change made in memory alone
    // would bring Ana back here.
    enrollmentStore->reload();
    EXPECT_EQ(enrollmentStore->identities->size(), 1u);
}

TEST_F(FacePageModelTest, FlowsStartOnlyWhileNoOnboardingIsShownAndTheCloseReloads) {
    setUpPasswordAndUnlock();
    auto env = makeEnvironment();
    auto page = FacePageModel::make(*env);
    const auto ana = enroll("Ana", arcFace);
    page->setUpFaceUnlock();
    page->enrollAnotherFace();
    page->recapture(ana);
    settle();
    EXPECT_EQ(flows.started, (std::vector<std::string>{"reenrollPrimary", "enrollAnother", "reenroll:Ana"}));
    overlay.phase.set(NotchPhase::onboarding);
    // While onboarding is up a new flow is refused both by this query and by the call itself, so
    // the count stays at 3 even when a caller does not ask first.
    EXPECT_FALSE(page->canStartFlow());
    page->enrollAnotherFace();
    settle();
    EXPECT_EQ(flows.started.size(), 3u);
    // The flow saved a face through another store object; the close shows it.
    auto other = FaceEnrollmentStore::make(credentials, faceStore, notifications, scheduler, scheduler.wallClock());
    ASSERT_TRUE(other
                    ->upsertIdentity(
                        std::nullopt, "Bo",
                        {FaceSample::make({0.1f, 0.2f, 0.3f}, std::nullopt, scheduler.wallClock().now(), 0.9f).value()},
                        arcFace)
                    .has_value());
    // Both stores share one face file, but each holds its own list. This one still shows what it
    // read earlier, and closing the panel is what makes it read the file again, going from 1 face
    // to 2.
    EXPECT_EQ(enrollmentStore->identities->size(), 1u);
    overlay.phase.set(NotchPhase::closed);
    EXPECT_EQ(enrollmentStore->identities->size(), 2u);
}

TEST_F(FacePageModelTest, UnlockToViewAsksWithItsOwnReasonAndReloads) {
    setUpPasswordAndUnlock();
    enroll("Ana", arcFace);
    lockSession();
    auto env = makeEnvironment();
    auto page = FacePageModel::make(*env);
    auto state = SessionLockedStateModel::make(*env, page->unlockToView());
    // The first prompt is denied and the second, past the end of the script, is granted. A denial
    // must leave the page locked with an error; the success must both clear the error and bring
    // the stored face into view.
    presence->script({PresenceOutcome::denied});
    state->performUnlock();
    settle();
    EXPECT_TRUE(state->sessionError.get().has_value());
    EXPECT_EQ(page->pageState(), FacePageState::locked);
    state->performUnlock();
    settle();
    EXPECT_FALSE(state->sessionError.get().has_value());
    EXPECT_EQ(page->pageState(), FacePageState::enrolled);
    ASSERT_FALSE(presence->reasons().empty());
    EXPECT_EQ(presence->reasons().back(), "Authenticate to view your enrolled face");
}

// --- Password page

class PasswordPageModelTest : public SettingsFixture {};

TEST_F(PasswordPageModelTest, StatesAndTheUnverifiedFlag) {
    auto env = makeEnvironment();
    auto page = PasswordPageModel::make(*env);
    EXPECT_EQ(page->pageState(), PasswordPageState::noPassword);
    setUpPasswordAndUnlock();
    // The flag is written behind the page's back, after the page was built, so the page learns of
    // it from onAppear(). Further down, it is removed the same way and the page keeps the old
    // value until the panel closes.
    defaults->setBool(MacPasswordGuard::storedPasswordUnverifiedKey, true);
    page->onAppear();
    EXPECT_EQ(page->pageState(), PasswordPageState::unlocked);
    EXPECT_TRUE(page->passwordIsUnverified.get());
    lockSession();
    credentialService->refreshStatus();
    EXPECT_EQ(page->pageState(), PasswordPageState::locked);
    defaults->removeObject(MacPasswordGuard::storedPasswordUnverifiedKey);
    overlay.phase.set(NotchPhase::onboarding);
    EXPECT_TRUE(page->passwordIsUnverified.get());  // opening the panel refreshes nothing
    overlay.phase.set(NotchPhase::closed);
    EXPECT_FALSE(page->passwordIsUnverified.get());
}

TEST_F(PasswordPageModelTest, AutoLockSliderAndThePasswordPanel) {
    auto env = makeEnvironment();
    auto page = PasswordPageModel::make(*env);
    page->setAutoLockIndex(3);
    EXPECT_EQ(settings->autoLockInterval.get(), AutoLockInterval::never);
    EXPECT_EQ(page->autoLockIndex(), 3);
    // NaN is sent while the setting is never, so treating it as index 0 would show up as seven
    // days. The -4 after it is finite and is held at the first stop.
    page->setAutoLockIndex(nan);
    EXPECT_EQ(settings->autoLockInterval.get(), AutoLockInterval::never);
    page->setAutoLockIndex(-4);
    EXPECT_EQ(settings->autoLockInterval.get(), AutoLockInterval::sevenDays);
    page->setPassword();
    page->changePassword();
    settle();
    EXPECT_EQ(flows.started, (std::vector<std::string>{"passwordOnly", "passwordOnly"}));
}

TEST_F(PasswordPageModelTest, RemovalTakesThePasswordAndThenTheFaces) {
    setUpPasswordAndUnlock();
    enroll("Ana", arcFace);
    defaults->setBool(MacPasswordGuard::storedPasswordUnverifiedKey, true);
    auto env = makeEnvironment();
    auto page = PasswordPageModel::make(*env);
    page->onAppear();
    page->removePasswordAndFaces();
    settle();
    // Both keychain items, the face file, the list in memory and the unverified flag must all go.
    // A face file left without its session key could not be opened any more.
    EXPECT_FALSE(keychain->exists("encryptedPassword"));
    EXPECT_FALSE(keychain->exists("sessionKey"));
    EXPECT_FALSE(std::filesystem::exists(SecureFaceStore::fileIn(supportDir)));
    EXPECT_TRUE(enrollmentStore->identities->empty());
    EXPECT_EQ(page->pageState(), PasswordPageState::noPassword);
    EXPECT_FALSE(page->passwordIsUnverified.get());
    EXPECT_EQ(page->statusMessage.get(), "Password and face enrollment removed.");
}

TEST_F(PasswordPageModelTest, AFailedRemovalAtEitherItemKeepsEveryFace) {
    // Both rounds run in one fixture. The setup puts both keychain items back, but the face from
    // the first round is still there and is reused; enrolling again would make two and break the
    // count of 1 below.
    for (const char* account : {"encryptedPassword", "sessionKey"}) {
        SCOPED_TRACE(account);
        setUpPasswordAndUnlock();
        if (enrollmentStore->identities->empty()) enroll("Ana", arcFace);
        auto env = makeEnvironment();
        auto page = PasswordPageModel::make(*env);
        store->injectStatus(FakeKeychainStore::Operation::remove, platform::keychain_status::internalComponent,
                            account);
        page->removePasswordAndFaces();
        settle();
        ASSERT_TRUE(page->statusMessage.get().has_value());
        EXPECT_TRUE(page->statusMessage.get()->starts_with("Couldn't remove: ")) << *page->statusMessage.get();
        EXPECT_TRUE(keychain->exists("sessionKey"));
        EXPECT_TRUE(std::filesystem::exists(SecureFaceStore::fileIn(supportDir)));
        // The faces still open with the key that is still there.
        enrollmentStore->reload();
        EXPECT_EQ(enrollmentStore->identities->size(), 1u);
        // Compared with the keychain and not with a fixed value, because a removal that fails at
        // the session key may already have taken the password. Either way the service must report
        // what is really stored.
        EXPECT_EQ(credentialService->hasStoredPassword.get(), keychain->exists("encryptedPassword"));
    }
}

}  // namespace
}  // namespace tavi
