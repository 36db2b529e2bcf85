/*
 * Exercises the settings model against a fake defaults store, a manually run scheduler and the
 * credentials of a shared fixture. A typical test seeds the store, unlocks or stays locked,
 * creates the settings object, then assigns values or runs the signature check and compares
 * memory, store, signature and log. Five security settings are joined into one text payload, and
 * its MAC under the session key is the stored signature, so an expected MAC has to be computed
 * while the same key is held. Seeding comes before creation because that is when stored values are
 * loaded, and a check started by a session change waits until the scheduler is run. The plain
 * tests at the end pin the enum texts, picker positions and float bit patterns that the payload
 * and the stored values rest on.
 */
#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/base/Bytes.hpp"
#include "Tavi/security/TaviSettings.hpp"
#include "tests/security/CredentialFixture.hpp"

#include <bit>
#include <cmath>
#include <limits>

namespace tavi {
namespace {

using test::keyOf;

// Fields after the version are the threshold's float bits, the liveness switch, the liveness mode,
// the minimum width's float bits and the auto-lock days. Here 1059145646 is 0.63f, 1044549468 is
// 0.19f and 7 is seven days. Using bits instead of decimal text leaves no rounding or formatting
// that could change the MAC.
constexpr std::string_view kDefaultPayload = "v1|1059145646|true|heavy|1044549468|7";
// Differs from the default payload in the threshold alone, 0.68f instead of 0.63f. The other four
// strict values equal the defaults, so a test that has to tell a fallback from a plain reset to
// defaults must look at the threshold.
constexpr std::string_view kStrictPayload = "v1|1059984507|true|heavy|1044549468|7";

class TaviSettingsTest : public test::CredentialFixture {
protected:
    // Uses whichever store the fixture's pointer holds at the moment of the call, so a test that
    // swaps the store has to do so first. A second call gives a second object loaded from the same
    // store, which is how the tests imitate a restart.
    std::shared_ptr<TaviSettings> makeSettings() {
        return TaviSettings::make(defaults, credentials, notifications, scheduler);
    }
    // Computes the expected signature under the key the credentials hold right now. With no MAC
    // available it returns an empty vector, which does not compare equal to an absent signature,
    // so a comparison made while locked cannot pass by both sides being missing.
    std::vector<std::uint8_t> macOf(std::string_view payload) {
        auto mac = credentials->settingsMAC(bytesOf(payload));
        return mac ? std::vector<std::uint8_t>(mac->begin(), mac->end()) : std::vector<std::uint8_t>{};
    }
    // Reads the signature straight from the store, past the settings object, so it shows what was
    // really written. An empty optional means that no signature data is stored.
    std::optional<platform::DefaultsBytes> signature() { return defaults->dataValue("VeskSettings.securitySignature"); }

    // Work posted to it stays queued until a test calls runUntilIdle, which lets a test look at
    // the state both before and after a session change has been handled.
    ManualScheduler scheduler;
};

TEST_F(TaviSettingsTest, NoStoredKeysGiveTheDefaultsAndWriteNothing) {
    auto s = makeSettings();
    EXPECT_TRUE(s->isFaceUnlockEnabled.get());
    EXPECT_EQ(s->matchThreshold.get(), 0.63f);
    EXPECT_TRUE(s->livenessChecksEnabled.get());
    EXPECT_EQ(s->livenessMode.get(), LivenessMode::heavy);
    EXPECT_EQ(s->minimumFaceWidth.get(), 0.19f);
    EXPECT_EQ(s->unlockAnimationStyle.get(), UnlockAnimationStyle::original);
    EXPECT_TRUE(s->showUnlockAnimation.get());
    EXPECT_EQ(s->unlockTriggers.get(), UnlockTriggers{UnlockTrigger::onWake});
    EXPECT_TRUE(s->retryOnHover.get());
    EXPECT_EQ(s->faceDetectionSeconds.get(), 5);
    EXPECT_TRUE(s->autoRetryOnce.get());
    EXPECT_TRUE(s->adaptiveLearningEnabled.get());
    EXPECT_TRUE(s->hapticFeedbackEnabled.get());
    EXPECT_TRUE(s->showsInMenuBar.get());
    EXPECT_FALSE(s->preferredDisplayID.get());
    EXPECT_FALSE(s->preferredDisplayName.get());
    EXPECT_EQ(s->autoLockInterval.get(), AutoLockInterval::sevenDays);
    EXPECT_FALSE(s->lockSessionAfterLongSleep.get());
    EXPECT_FALSE(s->defaultCameraID.get());
    EXPECT_FALSE(s->builtInDisplayCameraID.get());
    EXPECT_FALSE(s->externalDisplayCameraID.get());
    EXPECT_FALSE(s->hasCompletedOnboarding.get());
    EXPECT_FALSE(s->onboardingResumeStep.get());
    EXPECT_FALSE(s->hasAcknowledgedSecurityNotice.get());
    EXPECT_FALSE(s->securitySettingsWereReset.get());
    // Creation already brings the mirror into step with the loaded width. It is read without
    // naming a settings object, so a test that creates several objects sees the mirror overwritten
    // each time.
    EXPECT_EQ(minimumFaceWidthMirror(), 0.19f);
    EXPECT_EQ(s->securitySignaturePayload(), kDefaultPayload);
    // Defaults exist in memory alone until something is assigned or checked. Writing them at
    // creation would leave security keys without a signature, a state that the check answers with
    // the strict values.
    EXPECT_EQ(defaults->writeCount(), 0u);
}

// Table of single stored values, each read by a newly created object. Numbers outside their range
// move to the nearest limit, so a threshold of 0.9 becomes 0.68 and 0.5 becomes 0.58, while a
// value of the wrong type or an unknown name gives the default, so the text "0.6" yields 0.63.
TEST_F(TaviSettingsTest, StoredValuesAreReadWithClampsAndFallbacks) {
    // NaN compares false with both limits, so an ordinary min/max clamp could let it through. A
    // stored NaN has to end at the upper limit, 0.68f for the threshold, and not at the default.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, platform::DefaultsValue>> stored;
        std::function<void(TaviSettings&)> check;
    };
    const std::vector<Case> cases = {
        {"threshold above range",
         {{"VeskSettings.matchThreshold", 0.9f}},
         [](TaviSettings& s) { EXPECT_EQ(s.matchThreshold.get(), 0.68f); }},
        {"threshold below range",
         {{"VeskSettings.matchThreshold", 0.5f}},
         [](TaviSettings& s) { EXPECT_EQ(s.matchThreshold.get(), 0.58f); }},
        {"threshold NaN",
         {{"VeskSettings.matchThreshold", nan}},
         [](TaviSettings& s) { EXPECT_EQ(s.matchThreshold.get(), 0.68f); }},
        {"threshold text",
         {{"VeskSettings.matchThreshold", std::string("0.6")}},
         [](TaviSettings& s) { EXPECT_EQ(s.matchThreshold.get(), 0.63f); }},
        {"threshold as double",
         {{"VeskSettings.matchThreshold", 0.6}},
         [](TaviSettings& s) { EXPECT_EQ(s.matchThreshold.get(), 0.6f); }},
        {"width infinite",
         {{"VeskSettings.minimumFaceWidth", inf}},
         [](TaviSettings& s) {
             // Infinity is treated like any width that is too large and lands on the upper limit,
             // not on the default of 0.19f.
             EXPECT_EQ(s.minimumFaceWidth.get(), 0.23f);
             EXPECT_EQ(minimumFaceWidthMirror(), 0.23f);
         }},
        {"width below range",
         {{"VeskSettings.minimumFaceWidth", 0.1f}},
         [](TaviSettings& s) {
             // The mirror must receive the clamped width, 0.15f, and not the stored 0.1f.
             EXPECT_EQ(s.minimumFaceWidth.get(), 0.15f);
             EXPECT_EQ(minimumFaceWidthMirror(), 0.15f);
         }},
        {"seconds below range",
         {{"VeskSettings.faceDetectionSeconds", std::int64_t{1}}},
         [](TaviSettings& s) { EXPECT_EQ(s.faceDetectionSeconds.get(), 3); }},
        {"seconds above range",
         {{"VeskSettings.faceDetectionSeconds", std::int64_t{60}}},
         [](TaviSettings& s) { EXPECT_EQ(s.faceDetectionSeconds.get(), 10); }},
        {"seconds text",
         {{"VeskSettings.faceDetectionSeconds", std::string("7")}},
         [](TaviSettings& s) { EXPECT_EQ(s.faceDetectionSeconds.get(), 5); }},
        {"unknown day count",
         {{"VeskSettings.autoLockIntervalDays", std::int64_t{21}}},
         [](TaviSettings& s) { EXPECT_EQ(s.autoLockInterval.get(), AutoLockInterval::sevenDays); }},
        {"zero days",
         {{"VeskSettings.autoLockIntervalDays", std::int64_t{0}}},
         [](TaviSettings& s) { EXPECT_EQ(s.autoLockInterval.get(), AutoLockInterval::never); }},
        {"thirty days",
         {{"VeskSettings.autoLockIntervalDays", std::int64_t{30}}},
         [](TaviSettings& s) { EXPECT_EQ(s.autoLockInterval.get(), AutoLockInterval::thirtyDays); }},
        {"mode in other case",
         {{"VeskSettings.livenessMode", std::string("Light")}},
         [](TaviSettings& s) { EXPECT_EQ(s.livenessMode.get(), LivenessMode::heavy); }},
        {"mode light",
         {{"VeskSettings.livenessMode", std::string("light")}},
         [](TaviSettings& s) { EXPECT_EQ(s.livenessMode.get(), LivenessMode::light); }},
        {"style none, no switch",
         {{"VeskSettings.unlockAnimationStyle", std::string("none")}},
         [](TaviSettings& s) {
             // The style "none" is not kept as a style when loaded. It is split into the original
             // style plus a switch that is off, so turning the animation on again has a real style
             // to show.
             EXPECT_EQ(s.unlockAnimationStyle.get(), UnlockAnimationStyle::original);
             EXPECT_FALSE(s.showUnlockAnimation.get());
         }},
        {"style none, switch on",
         {{"VeskSettings.unlockAnimationStyle", std::string("none")}, {"VeskSettings.showUnlockAnimation", true}},
         [](TaviSettings& s) {
             // An explicitly stored switch wins over the one implied by "none", so the animation
             // is on here although the stored style says otherwise.
             EXPECT_EQ(s.unlockAnimationStyle.get(), UnlockAnimationStyle::original);
             EXPECT_TRUE(s.showUnlockAnimation.get());
         }},
        {"unknown style, legacy switch off",
         {{"VeskSettings.unlockAnimationStyle", std::string("fancy")}, {"VeskSettings.playUnlockAnimation", false}},
         [](TaviSettings& s) {
             // An unknown style falls back to the original one. With no current switch key stored,
             // the older playUnlockAnimation key decides, and it says off.
             EXPECT_EQ(s.unlockAnimationStyle.get(), UnlockAnimationStyle::original);
             EXPECT_FALSE(s.showUnlockAnimation.get());
         }},
        {"minimal style",
         {{"VeskSettings.unlockAnimationStyle", std::string("minimal")}},
         [](TaviSettings& s) {
             EXPECT_EQ(s.unlockAnimationStyle.get(), UnlockAnimationStyle::minimal);
             EXPECT_TRUE(s.showUnlockAnimation.get());
         }},
        {"older trigger name",
         {{"VeskSettings.unlockTriggers", std::vector<std::string>{"onActivity"}}},
         [](TaviSettings& s) { EXPECT_EQ(s.unlockTriggers.get(), UnlockTriggers{UnlockTrigger::onWake}); }},
        {"unknown trigger skipped",
         {{"VeskSettings.unlockTriggers", std::vector<std::string>{"onLock", "onShake"}}},
         [](TaviSettings& s) { EXPECT_EQ(s.unlockTriggers.get(), UnlockTriggers{UnlockTrigger::onLock}); }},
        {"no triggers",
         {{"VeskSettings.unlockTriggers", std::vector<std::string>{}}},
         [](TaviSettings& s) { EXPECT_EQ(s.unlockTriggers.get(), UnlockTriggers{UnlockTrigger::onWake}); }},
        {"triggers not a list",
         {{"VeskSettings.unlockTriggers", std::string("onLock")}},
         [](TaviSettings& s) { EXPECT_EQ(s.unlockTriggers.get(), UnlockTriggers{UnlockTrigger::onWake}); }},
        {"both triggers",
         {{"VeskSettings.unlockTriggers", std::vector<std::string>{"onWake", "onLock"}}},
         [](TaviSettings& s) {
             EXPECT_EQ(s.unlockTriggers.get(), (UnlockTriggers{UnlockTrigger::onWake, UnlockTrigger::onLock}));
         }},
        {"display id stored as a number",
         {{"VeskSettings.preferredDisplayID", std::int64_t{69733382}}},
         [](TaviSettings& s) { EXPECT_EQ(s.preferredDisplayID.get(), "69733382"); }},
        {"resume step",
         {{"VeskSettings.onboardingResumeStep", std::string("selectCamera")}},
         [](TaviSettings& s) { EXPECT_EQ(s.onboardingResumeStep.get(), OnboardingStep::selectCamera); }},
        {"unknown resume step",
         {{"VeskSettings.onboardingResumeStep", std::string("Password")}},
         [](TaviSettings& s) { EXPECT_FALSE(s.onboardingResumeStep.get()); }},
        {"boolean stored as 0",
         {{"VeskSettings.retryOnHover", std::int64_t{0}}},
         [](TaviSettings& s) { EXPECT_FALSE(s.retryOnHover.get()); }},
        {"boolean stored as text",
         {{"VeskSettings.hasCompletedOnboarding", std::string("true")}},
         [](TaviSettings& s) { EXPECT_FALSE(s.hasCompletedOnboarding.get()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each row keeps keys from one row out of the next. It is replaced before
        // makeSettings, which passes on the current pointer.
        defaults = std::make_shared<platform::FakeUserDefaults>();
        for (const auto& [key, value] : c.stored) ASSERT_TRUE(defaults->setObject(key, value));
        // Seeding counts as writing, so the baseline is taken after it. The comparison below then
        // measures creation alone, and shows that a clamped or replaced value is corrected in
        // memory without being written back.
        const auto writes = defaults->writeCount();
        auto s = makeSettings();
        c.check(*s);
        EXPECT_EQ(defaults->writeCount(), writes) << "creation writes nothing";
    }
}

// Assigns each setting a value that differs from its default, checks the stored type, then loads a
// second object from the same store. A setting that was never written would come back as its
// default and fail the second half.
TEST_F(TaviSettingsTest, EverySettingIsWrittenInItsKindAndReadBack) {
    auto s = makeSettings();
    s->isFaceUnlockEnabled.set(false);
    s->matchThreshold.set(0.58f);
    s->livenessChecksEnabled.set(false);
    s->livenessMode.set(LivenessMode::light);
    s->minimumFaceWidth.set(0.23f);
    s->unlockAnimationStyle.set(UnlockAnimationStyle::none);
    s->showUnlockAnimation.set(false);
    s->unlockTriggers.set({UnlockTrigger::onWake, UnlockTrigger::onLock});
    s->retryOnHover.set(false);
    s->faceDetectionSeconds.set(8);
    s->autoRetryOnce.set(false);
    s->adaptiveLearningEnabled.set(false);
    s->hapticFeedbackEnabled.set(false);
    s->showsInMenuBar.set(false);
    s->preferredDisplayID.set("2");
    s->preferredDisplayName.set("Studio Display");
    s->lockSessionAfterLongSleep.set(true);
    // This setting is stored as a day count under a key whose name ends in Days, and "never" is
    // the count 0. Zero therefore has to be read as a choice and not as a missing value.
    s->autoLockInterval.set(AutoLockInterval::never);
    s->defaultCameraID.set("usb-cam-1");
    s->builtInDisplayCameraID.set("usb-cam-2");
    s->externalDisplayCameraID.set("usb-cam-3");
    s->hasCompletedOnboarding.set(true);
    s->onboardingResumeStep.set(OnboardingStep::alternate);
    s->hasAcknowledgedSecurityNotice.set(true);

    // The stored type is part of the format: a value of another type may load as the default, as
    // the text cases for threshold and seconds show. Enums are kept as their raw texts, except the
    // auto-lock interval, which is an integer.
    const std::vector<std::pair<std::string, platform::DefaultsType>> kinds = {
        {"VeskSettings.isFaceUnlockEnabled", platform::DefaultsType::boolean},
        {"VeskSettings.matchThreshold", platform::DefaultsType::float32},
        {"VeskSettings.livenessChecksEnabled", platform::DefaultsType::boolean},
        {"VeskSettings.livenessMode", platform::DefaultsType::string},
        {"VeskSettings.minimumFaceWidth", platform::DefaultsType::float32},
        {"VeskSettings.unlockAnimationStyle", platform::DefaultsType::string},
        {"VeskSettings.showUnlockAnimation", platform::DefaultsType::boolean},
        {"VeskSettings.unlockTriggers", platform::DefaultsType::stringList},
        {"VeskSettings.retryOnHover", platform::DefaultsType::boolean},
        {"VeskSettings.faceDetectionSeconds", platform::DefaultsType::integer},
        {"VeskSettings.autoRetryOnce", platform::DefaultsType::boolean},
        {"VeskSettings.adaptiveLearningEnabled", platform::DefaultsType::boolean},
        {"VeskSettings.hapticFeedbackEnabled", platform::DefaultsType::boolean},
        {"VeskSettings.showsInMenuBar", platform::DefaultsType::boolean},
        {"VeskSettings.preferredDisplayID", platform::DefaultsType::string},
        {"VeskSettings.preferredDisplayName", platform::DefaultsType::string},
        {"VeskSettings.autoLockIntervalDays", platform::DefaultsType::integer},
        {"VeskSettings.lockSessionAfterLongSleep", platform::DefaultsType::boolean},
        {"VeskSettings.defaultCameraID", platform::DefaultsType::string},
        {"VeskSettings.builtInDisplayCameraID", platform::DefaultsType::string},
        {"VeskSettings.externalDisplayCameraID", platform::DefaultsType::string},
        {"VeskSettings.hasCompletedOnboarding", platform::DefaultsType::boolean},
        {"VeskSettings.onboardingResumeStep", platform::DefaultsType::string},
        {"VeskSettings.hasAcknowledgedSecurityNotice", platform::DefaultsType::boolean},
    };
    for (const auto& [key, kind] : kinds) EXPECT_EQ(defaults->storedType(key), kind) << key;
    // The raw choice "none" is what gets stored; the split into original style and switch happens
    // when it is loaded.
    EXPECT_EQ(defaults->stringValue("VeskSettings.unlockAnimationStyle"), "none");
    EXPECT_EQ(defaults->integerValue("VeskSettings.autoLockIntervalDays"), 0);
    EXPECT_EQ(defaults->stringValue("VeskSettings.onboardingResumeStep"), "alternate");
    // Locked: the signature is removed rather than written.
    EXPECT_FALSE(defaults->contains("VeskSettings.securitySignature"));

    // Reads the values back from the store, since this object shares no memory state with the
    // first one.
    auto again = makeSettings();
    EXPECT_FALSE(again->isFaceUnlockEnabled.get());
    EXPECT_EQ(again->matchThreshold.get(), 0.58f);
    EXPECT_FALSE(again->livenessChecksEnabled.get());
    EXPECT_EQ(again->livenessMode.get(), LivenessMode::light);
    EXPECT_EQ(again->minimumFaceWidth.get(), 0.23f);
    // A stored "none" reads back as the original style with the switch off.
    EXPECT_EQ(again->unlockAnimationStyle.get(), UnlockAnimationStyle::original);
    EXPECT_FALSE(again->showUnlockAnimation.get());
    EXPECT_EQ(again->unlockTriggers.get(), (UnlockTriggers{UnlockTrigger::onWake, UnlockTrigger::onLock}));
    EXPECT_FALSE(again->retryOnHover.get());
    EXPECT_EQ(again->faceDetectionSeconds.get(), 8);
    EXPECT_FALSE(again->autoRetryOnce.get());
    EXPECT_FALSE(again->adaptiveLearningEnabled.get());
    EXPECT_FALSE(again->hapticFeedbackEnabled.get());
    EXPECT_FALSE(again->showsInMenuBar.get());
    EXPECT_EQ(again->preferredDisplayID.get(), "2");
    EXPECT_EQ(again->preferredDisplayName.get(), "Studio Display");
    EXPECT_TRUE(again->lockSessionAfterLongSleep.get());
    EXPECT_EQ(again->autoLockInterval.get(), AutoLockInterval::never);
    EXPECT_EQ(again->defaultCameraID.get(), "usb-cam-1");
    EXPECT_EQ(again->builtInDisplayCameraID.get(), "usb-cam-2");
    EXPECT_EQ(again->externalDisplayCameraID.get(), "usb-cam-3");
    EXPECT_TRUE(again->hasCompletedOnboarding.get());
    EXPECT_EQ(again->onboardingResumeStep.get(), OnboardingStep::alternate);
    EXPECT_TRUE(again->hasAcknowledgedSecurityNotice.get());

    // Absent optionals remove their keys.
    again->preferredDisplayID.set(std::nullopt);
    again->onboardingResumeStep.set(std::nullopt);
    EXPECT_FALSE(defaults->contains("VeskSettings.preferredDisplayID"));
    EXPECT_FALSE(defaults->contains("VeskSettings.onboardingResumeStep"));
    EXPECT_FALSE(makeSettings()->preferredDisplayID.get());
}

// Clamping comes before the other steps, so memory, stored key, observer and signature agree on
// 0.68f. If 0.7f were signed or written, the next start would load a clamped value and find a
// signature for a different payload.
TEST_F(TaviSettingsTest, AnOutOfRangeThresholdIsStoredWrittenAndSignedClamped) {
    unlockWith(keyOf(30));
    auto s = makeSettings();
    std::vector<float> seen;
    auto watch = s->matchThreshold.observe([&](const float& v) { seen.push_back(v); });

    s->matchThreshold.set(0.7f);
    EXPECT_EQ(s->matchThreshold.get(), 0.68f);
    EXPECT_EQ(defaults->floatValue("VeskSettings.matchThreshold"), 0.68f);
    // One call, with the clamped value: observers do not hear the raw 0.7f first.
    EXPECT_EQ(seen, std::vector<float>{0.68f});
    EXPECT_EQ(signature(), macOf(kStrictPayload));

    // The same value again: nobody hears it, but the key and signature are written.
    const auto writes = defaults->writeCount();
    ASSERT_TRUE(defaults->removeObject("VeskSettings.securitySignature"));
    s->matchThreshold.set(0.68f);
    EXPECT_EQ(seen.size(), 1u);
    // The three writes are the removal of the signature by the test, then the threshold key and
    // the new signature by the assignment.
    EXPECT_EQ(defaults->writeCount(), writes + 3);
    EXPECT_EQ(signature(), macOf(kStrictPayload));

    // NaN becomes the upper limit, which is the value already held, so observers stay silent.
    // Storing NaN itself would break that comparison, as NaN is not equal to itself.
    s->matchThreshold.set(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(s->matchThreshold.get(), 0.68f);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(TaviSettingsTest, OtherClampsAndRefusals) {
    auto s = makeSettings();
    s->faceDetectionSeconds.set(60);
    EXPECT_EQ(s->faceDetectionSeconds.get(), 10);
    EXPECT_EQ(defaults->integerValue("VeskSettings.faceDetectionSeconds"), 10);
    // From 10, the value set by the first clamp, -4 goes to the lower limit of 3.
    s->faceDetectionSeconds.set(-4);
    EXPECT_EQ(s->faceDetectionSeconds.get(), 3);

    // Starts with a width inside the range, so the mirror is seen to follow an ordinary assignment
    // before the clamped one, where 1.0f becomes 0.23f.
    s->minimumFaceWidth.set(0.2f);
    EXPECT_EQ(minimumFaceWidthMirror(), 0.2f);
    s->minimumFaceWidth.set(1.0f);
    EXPECT_EQ(s->minimumFaceWidth.get(), 0.23f);
    EXPECT_EQ(minimumFaceWidthMirror(), 0.23f);

    s->unlockTriggers.set({UnlockTrigger::onLock});
    int heard = 0;
    auto watch = s->unlockTriggers.observe([&](const UnlockTriggers&) { ++heard; });
    // An empty set is refused outright: value, stored list and observers stay as they were. The
    // starting value is onLock because a fallback to the default, onWake, would then show up as a
    // change.
    s->unlockTriggers.set({});
    EXPECT_EQ(s->unlockTriggers.get(), UnlockTriggers{UnlockTrigger::onLock});
    EXPECT_EQ(defaults->stringListValue("VeskSettings.unlockTriggers"), std::vector<std::string>{"onLock"});
    EXPECT_EQ(heard, 0);
}

// A value that cannot be saved (a full disk) is not shown either: the window
// would show what the next start loses.
TEST_F(TaviSettingsTest, AValueThatCannotBeSavedIsTakenBack) {
    auto s = makeSettings();
    // Gives the settings a saved starting point while writes still work. Seven seconds and a width
    // of 0.2 differ from the defaults of 5 and 0.19, so returning to the previous value cannot be
    // confused with returning to the default.
    s->isFaceUnlockEnabled.set(true);
    s->faceDetectionSeconds.set(7);
    s->minimumFaceWidth.set(0.2f);
    s->livenessMode.set(LivenessMode::heavy);
    s->unlockTriggers.set({UnlockTrigger::onWake});
    // Has to follow the assignments above, or those would be taken back as well.
    defaults->failWrites = true;
    const struct {
        const char* name;
        std::function<void()> assign;
        std::function<bool()> unchanged;
    } cases[] = {
        {"a switch", [&] { s->isFaceUnlockEnabled.set(false); }, [&] { return s->isFaceUnlockEnabled.get(); }},
        {"a clamped number", [&] { s->faceDetectionSeconds.set(4); },
         [&] { return s->faceDetectionSeconds.get() == 7; }},
        {"a security number", [&] { s->minimumFaceWidth.set(0.16f); },
         [&] { return s->minimumFaceWidth.get() == 0.2f && minimumFaceWidthMirror() == 0.2f; }},
        {"a choice", [&] { s->livenessMode.set(LivenessMode::light); },
         [&] { return s->livenessMode.get() == LivenessMode::heavy; }},
        {"a set of triggers", [&] { s->unlockTriggers.set({UnlockTrigger::onLock}); },
         [&] { return s->unlockTriggers.get() == UnlockTriggers{UnlockTrigger::onWake}; }},
        {"an optional text", [&] { s->defaultCameraID.set("usb-cam"); },
         [&] { return !s->defaultCameraID.get().has_value(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.assign();
        EXPECT_TRUE(c.unchanged());
    }
    EXPECT_EQ(defaults->integerValue("VeskSettings.faceDetectionSeconds"), 7);

    // Once writes work again, assignments stick.
    defaults->failWrites = false;
    s->livenessMode.set(LivenessMode::light);
    EXPECT_EQ(s->livenessMode.get(), LivenessMode::light);
    EXPECT_EQ(defaults->stringValue("VeskSettings.livenessMode"), "light");
}

// The strict values replace untrusted ones in memory even when the disk
// takes nothing.
TEST_F(TaviSettingsTest, TheStrictValuesHoldEvenWhenTheyCannotBeSaved) {
    // A security key without a signature is what makes the check fall back. It is seeded before
    // writes are made to fail, and loaded by the creation below.
    ASSERT_TRUE(defaults->setFloat("VeskSettings.matchThreshold", 0.6f));
    ASSERT_TRUE(defaults->setBool("VeskSettings.livenessChecksEnabled", false));
    unlockWith(keyOf(32));
    auto s = makeSettings();
    // An ordinary assignment would be undone here. The fallback has to behave differently: undoing
    // it would bring back the loaded threshold of 0.6 and the disabled liveness checks.
    defaults->failWrites = true;
    s->verifySecuritySignature();
    EXPECT_EQ(s->matchThreshold.get(), 0.68f);
    EXPECT_TRUE(s->livenessChecksEnabled.get());
    EXPECT_TRUE(s->securitySettingsWereReset.get());
}

// The first call assigns true, which is already the default, and is still reported. The callback
// therefore hears assignments, unlike an observer, which stays silent when the value does not
// change.
TEST_F(TaviSettingsTest, MenuBarCallbackHearsEveryAssignment) {
    auto s = makeSettings();
    std::vector<bool> calls;
    s->menuBarVisibilityDidChange = [&](bool visible) { calls.push_back(visible); };
    s->showsInMenuBar.set(true);
    s->showsInMenuBar.set(false);
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
}

TEST_F(TaviSettingsTest, FirstCheckWhileUnlockedSignsQuietly) {
    // Created before unlocking, so that the object is already listening when the session
    // notification is posted.
    auto s = makeSettings();
    unlockWith(keyOf(31));  // posts the session notification
    EXPECT_FALSE(signature()) << "checked on the main executor, not on the posting thread";
    scheduler.runUntilIdle();
    // With no security key and no signature stored there is nothing to distrust, so the current
    // defaults are signed without a log line or a reset. One stored security key without a
    // signature is enough to change this outcome.
    EXPECT_EQ(signature(), macOf(kDefaultPayload));
    EXPECT_TRUE(log.sink().messages("settings").empty());
    EXPECT_FALSE(s->securitySettingsWereReset.get());
}

TEST_F(TaviSettingsTest, NothingIsCheckedWhileLocked) {
    ASSERT_TRUE(defaults->setFloat("VeskSettings.matchThreshold", 0.58f));
    ASSERT_TRUE(defaults->setData("VeskSettings.securitySignature", platform::DefaultsBytes(32, 1)));
    auto s = makeSettings();
    const auto writes = defaults->writeCount();
    s->verifySecuritySignature();
    EXPECT_EQ(s->matchThreshold.get(), 0.58f);
    EXPECT_EQ(defaults->writeCount(), writes);
    EXPECT_FALSE(s->securitySettingsWereReset.get());
    EXPECT_TRUE(log.sink().records().empty());
}

// Each row seeds the same five weak values and varies just the signature. A signature that is
// present but does not match is logged as invalid; one that is missing, or stored as text, is
// logged as unsigned. Both end in the same strict values.
TEST_F(TaviSettingsTest, ABadSignatureAppliesTheStrictValues) {
    struct Case {
        const char* name;
        std::function<void()> store;
        std::string logLine;
    };
    const std::vector<Case> cases = {
        {"signed under another key",
         [&] {
             // The MAC covers the right payload but is made under key 77, and the loop then
             // switches to key 32. Only the key is wrong, which shows that a matching payload is
             // not enough.
             unlockWith(keyOf(77));
             ASSERT_TRUE(
                 defaults->setData("VeskSettings.securitySignature", macOf("v1|1058642330|false|light|1041865114|0")));
         },
         "security settings signature invalid; applying strict values"},
        {"31 bytes",
         [&] {
             // The key is the one the previous row left in the credentials, key 32, so this MAC
             // would be correct at its full length. Keep this row after one that has unlocked,
             // because macOf needs a key to give bytes to shorten.
             auto mac = macOf("v1|1058642330|false|light|1041865114|0");
             mac.pop_back();
             ASSERT_TRUE(defaults->setData("VeskSettings.securitySignature", mac));
         },
         "security settings signature invalid; applying strict values"},
        {"signature removed", [] {}, "security settings unsigned; applying strict values"},
        {"text instead of data", [&] { ASSERT_TRUE(defaults->setString("VeskSettings.securitySignature", "abc")); },
         "security settings unsigned; applying strict values"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults = std::make_shared<platform::FakeUserDefaults>();
        log.sink().clear();
        ASSERT_TRUE(defaults->setFloat("VeskSettings.matchThreshold", 0.6f));
        ASSERT_TRUE(defaults->setBool("VeskSettings.livenessChecksEnabled", false));
        ASSERT_TRUE(defaults->setString("VeskSettings.livenessMode", "light"));
        ASSERT_TRUE(defaults->setFloat("VeskSettings.minimumFaceWidth", 0.15f));
        ASSERT_TRUE(defaults->setInteger("VeskSettings.autoLockIntervalDays", 0));
        c.store();
        // Comes after the row's store step, because the first row signs under its own key, and
        // before creation, so the session change is not queued for the new object. The check below
        // is the direct call alone.
        unlockWith(keyOf(32));
        auto s = makeSettings();
        // Confirms that the seeded values produce the very payload the rows above signed:
        // 1058642330 is 0.6f and 1041865114 is 0.15f. Without this, a typing slip in a row would
        // also look like a bad signature.
        EXPECT_EQ(s->securitySignaturePayload(), "v1|1058642330|false|light|1041865114|0");
        int widthChanges = 0;
        auto watch = s->minimumFaceWidth.observe([&](const float&) { ++widthChanges; });

        s->verifySecuritySignature();
        EXPECT_EQ(s->matchThreshold.get(), 0.68f);
        EXPECT_TRUE(s->livenessChecksEnabled.get());
        EXPECT_EQ(s->livenessMode.get(), LivenessMode::heavy);
        EXPECT_EQ(s->minimumFaceWidth.get(), 0.19f);
        EXPECT_EQ(minimumFaceWidthMirror(), 0.19f);
        EXPECT_EQ(s->autoLockInterval.get(), AutoLockInterval::sevenDays);
        // The width goes from 0.15 to 0.19 in a single step, so observers hear the strict value
        // once and no value in between.
        EXPECT_EQ(widthChanges, 1);
        EXPECT_TRUE(s->securitySettingsWereReset.get());
        EXPECT_EQ(log.sink().messages("settings"), std::vector<std::string>{c.logLine});
        EXPECT_TRUE(log.sink().contains(c.logLine, LogLevel::error));
        EXPECT_EQ(defaults->floatValue("VeskSettings.matchThreshold"), 0.68f);
        EXPECT_EQ(defaults->integerValue("VeskSettings.autoLockIntervalDays"), 7);
        // The strict values are signed at once under the current key. Left unsigned, they would be
        // reset and reported again at the next check.
        EXPECT_EQ(signature(), macOf(kStrictPayload));

        // The new signature holds: the next check passes without a word.
        log.sink().clear();
        s->verifySecuritySignature();
        EXPECT_TRUE(log.sink().records().empty());
    }
}

TEST_F(TaviSettingsTest, AChangeMadeWhileLockedIsCaughtAtTheNextCheck) {
    unlockWith(keyOf(33));
    auto s = makeSettings();
    // First check with nothing stored: it signs the defaults, so there is a valid signature for
    // the change below to remove.
    s->verifySecuritySignature();
    ASSERT_EQ(signature(), macOf(kDefaultPayload));

    // Takes the session key away. A new MAC cannot be made from here on, and keeping the old one
    // would leave a signature that no longer fits the values.
    credentials->setSessionKey(std::nullopt);
    s->livenessMode.set(LivenessMode::light);
    EXPECT_FALSE(signature()) << "a change while locked removes the signature";

    // The same key returns, so the fallback comes from the missing signature and not from a
    // different key. The check itself runs when the scheduler does.
    unlockWith(keyOf(33));
    scheduler.runUntilIdle();
    EXPECT_EQ(s->livenessMode.get(), LivenessMode::heavy);
    EXPECT_TRUE(log.sink().contains("security settings unsigned; applying strict values"));
}

TEST_F(TaviSettingsTest, AValueEditedOutsideTheProgramIsCaughtAtTheNextStart) {
    unlockWith(keyOf(34));
    auto s = makeSettings();
    // Unlocked, so this writes both the key and a signature for 0.58f.
    s->matchThreshold.set(0.58f);
    ASSERT_TRUE(defaults->setFloat("VeskSettings.matchThreshold", 0.6f));  // edited behind our back
    s->verifySecuritySignature();
    EXPECT_EQ(s->matchThreshold.get(), 0.58f) << "the payload is built from memory";
    EXPECT_FALSE(s->securitySettingsWereReset.get());

    // The new object loads the edited 0.6f, whose bits differ from those of 0.58f, so its payload
    // no longer fits the stored signature.
    auto next = makeSettings();
    EXPECT_EQ(next->matchThreshold.get(), 0.6f);
    next->verifySecuritySignature();
    EXPECT_EQ(next->matchThreshold.get(), 0.68f);
    EXPECT_TRUE(next->securitySettingsWereReset.get());
    EXPECT_TRUE(log.sink().contains("security settings signature invalid; applying strict values"));
}

TEST_F(TaviSettingsTest, FallbackOverStrictValuesStillWritesEveryKeyAndSignsOnce) {
    unlockWith(keyOf(35));
    // The stored threshold already equals the strict one, and the other four values are strict by
    // default. The fallback therefore changes no value, yet it must still write the keys and
    // report the reset.
    ASSERT_TRUE(defaults->setFloat("VeskSettings.matchThreshold", 0.68f));
    auto s = makeSettings();
    s->verifySecuritySignature();  // a security key, no signature
    EXPECT_TRUE(s->securitySettingsWereReset.get());
    for (std::string_view key :
         {"VeskSettings.matchThreshold", "VeskSettings.livenessChecksEnabled", "VeskSettings.livenessMode",
          "VeskSettings.minimumFaceWidth", "VeskSettings.autoLockIntervalDays"}) {
        EXPECT_TRUE(defaults->contains(key)) << key;
    }
    // Five keys and one signature.
    const auto before = defaults->writeCount();
    ASSERT_TRUE(defaults->removeObject("VeskSettings.securitySignature"));
    s->verifySecuritySignature();
    EXPECT_EQ(defaults->writeCount(), before + 1 + 6);
    EXPECT_EQ(signature(), macOf(kStrictPayload));
}

TEST_F(TaviSettingsTest, AssigningTheCurrentValueRewritesTheSameSignature) {
    unlockWith(keyOf(36));
    auto s = makeSettings();
    // Assigning the value already held is enough to write the key and sign; no earlier check is
    // needed.
    s->autoLockInterval.set(AutoLockInterval::sevenDays);
    const auto first = signature();
    ASSERT_EQ(first, macOf(kDefaultPayload));
    ASSERT_TRUE(defaults->removeObject("VeskSettings.securitySignature"));
    // A different setting, again given its current value, leads to the same bytes, because the
    // signature covers the whole payload and not the setting that was assigned.
    s->livenessChecksEnabled.set(true);
    EXPECT_EQ(signature(), first);
}

TEST_F(TaviSettingsTest, TheSessionObserverEndsWithTheModel) {
    auto s = makeSettings();
    // The settings object is destroyed before the session changes. An observer that outlived it
    // would act on a destroyed object or sign the defaults, and a signature would then appear
    // below.
    s.reset();
    unlockWith(keyOf(37));
    scheduler.runUntilIdle();
    EXPECT_FALSE(signature());
    EXPECT_EQ(notifications.observerCount(SecureCredentialManager::sessionDidChange), 1u);  // the fixture's own
}

TEST(SettingsEnums, RawValuesNamesAndPickerPositions) {
    EXPECT_EQ(rawValue(AutoLockInterval::sevenDays), 7);
    EXPECT_EQ(rawValue(AutoLockInterval::never), 0);
    EXPECT_EQ(autoLockIntervalFromRaw(14), AutoLockInterval::fourteenDays);
    EXPECT_FALSE(autoLockIntervalFromRaw(21));
    // Positions are rounded with halves away from zero: 0.4 gives 0, 0.5 gives 1 and 2.5 gives 3,
    // where rounding halves to even would give 0 and 2. What falls outside 0 to 3, such as -0.5
    // rounded to -1, and NaN give thirty days, which is also the regular choice at position 2.
    const std::vector<std::pair<double, AutoLockInterval>> positions = {
        {0, AutoLockInterval::sevenDays},      {0.4, AutoLockInterval::sevenDays},
        {0.5, AutoLockInterval::fourteenDays}, {1, AutoLockInterval::fourteenDays},
        {2, AutoLockInterval::thirtyDays},     {2.5, AutoLockInterval::never},
        {3, AutoLockInterval::never},          {-0.5, AutoLockInterval::thirtyDays},
        {4, AutoLockInterval::thirtyDays},     {std::nan(""), AutoLockInterval::thirtyDays},
    };
    for (auto [index, expected] : positions) EXPECT_EQ(autoLockIntervalFromIndex(index), expected) << index;

    EXPECT_EQ(displayName(AutoLockInterval::sevenDays), "7 days");
    EXPECT_EQ(displayName(AutoLockInterval::fourteenDays), "14 days");
    EXPECT_EQ(displayName(AutoLockInterval::thirtyDays), "30 days");
    EXPECT_EQ(displayName(AutoLockInterval::never), "Never");
    EXPECT_EQ(displayName(UnlockAnimationStyle::none), "None");
    EXPECT_EQ(displayName(UnlockAnimationStyle::minimal), "Minimal");
    EXPECT_EQ(displayName(UnlockAnimationStyle::original), "Original");
    EXPECT_EQ(displayName(UnlockTrigger::onWake), "On wake");
    EXPECT_EQ(displayName(UnlockTrigger::onLock), "On lock");
    EXPECT_EQ(unlockAnimationStyleFromRaw("minimal"), UnlockAnimationStyle::minimal);
    EXPECT_FALSE(unlockAnimationStyleFromRaw("Minimal"));
    EXPECT_EQ(unlockTriggerFromRaw("onLock"), UnlockTrigger::onLock);
    // The plain lookup refuses this name, although loading a stored list that holds just this name
    // gives onWake. Loading is thus more lenient than the lookup.
    EXPECT_FALSE(unlockTriggerFromRaw("onActivity"));
}

TEST(OnboardingSteps, RoundTripTheirRawTextsExactly) {
    // Written out by hand and in order, because these texts are what the store keeps for the
    // resume step. Renaming one would make a stored step unreadable, and it would load as absent.
    const std::vector<std::string_view> raw = {"intro",  "permissions", "securityNotice", "preSetup",  "selectCamera",
                                               "enroll", "name",        "password",       "alternate", "complete"};
    // Stops the test when the counts differ, since the loop uses one index for both lists and
    // could otherwise run past the shorter one.
    ASSERT_EQ(raw.size(), allOnboardingSteps.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        EXPECT_EQ(rawValue(allOnboardingSteps[i]), raw[i]);
        EXPECT_EQ(onboardingStepFromRaw(raw[i]), allOnboardingSteps[i]);
    }
    // Texts are matched with their exact case, so a capital letter is enough to be refused.
    EXPECT_FALSE(onboardingStepFromRaw("Intro"));
    EXPECT_FALSE(onboardingStepFromRaw(""));
}

// Ties the numbers in the expected payloads to the float values they stand for. If a signature
// test fails while this one passes, the literals are right and the cause lies in how the payload
// is built or signed.
TEST(SecurityPayload, BitPatternsOfTheStrictAndDefaultValues) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(0.63f), 1059145646u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(0.68f), 1059984507u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(0.19f), 1044549468u);
}

}  // namespace
}  // namespace tavi
