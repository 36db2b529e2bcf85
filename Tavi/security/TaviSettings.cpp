#include "Tavi/security/TaviSettings.hpp"
#include "Tavi/base/Bytes.hpp"

#include "Tavi/platform/crypto/Crypto.hpp"

#include <atomic>
#include <bit>
#include <cmath>

namespace tavi {
namespace {

std::atomic<float> gMinimumFaceWidthMirror{0.18f};

// The security keys, in the order in which their presence is checked.
constexpr std::string_view kSecurityKeys[] = {
    "VeskSettings.matchThreshold",   "VeskSettings.livenessChecksEnabled", "VeskSettings.livenessMode",
    "VeskSettings.minimumFaceWidth", "VeskSettings.autoLockIntervalDays",
};

// Non-finite values become the upper bound; the rest is raised to the lower
// bound, then lowered to the upper one.
float clampFloat(float value, float low, float high) {
    if (!std::isfinite(value)) return high;
    return std::min(std::max(value, low), high);
}

std::int64_t clampSeconds(std::int64_t value) {
    return std::min(std::max(value, TaviSettings::faceDetectionSecondsMin), TaviSettings::faceDetectionSecondsMax);
}

}  // namespace

float minimumFaceWidthMirror() { return gMinimumFaceWidthMirror.load(std::memory_order_relaxed); }

std::string TaviSettings::key(std::string_view name) const { return std::string(keyPrefix) + std::string(name); }

template <class T>
void TaviSettings::bind(Setting<T>& setting, std::function<Saved()> write, std::function<void()> afterWrite) {
    setting.assign_ = [this, &setting, write = std::move(write), afterWrite = std::move(afterWrite)](T value) {
        T previous = setting.get();
        setting.property_.set(std::move(value));
        keepIfSaved(setting, std::move(previous), write());
        if (afterWrite) afterWrite();
    };
}

template <class T>
void TaviSettings::keepIfSaved(Setting<T>& setting, T previous, const Saved& saved) {
    // A value that could not be saved is taken back: the window would show
    // what a restart loses. The strict fallback stays in memory whatever the
    // disk says, as the values it replaces are not to be trusted.
    if (!saved && !isApplyingSecurityFallback_) setting.property_.set(std::move(previous));
}

std::shared_ptr<TaviSettings> TaviSettings::make(std::shared_ptr<platform::UserDefaults> defaults,
                                                 std::shared_ptr<SecureCredentialManager> credentials,
                                                 NotificationCenter& notifications, Executor& mainExecutor) {
    std::shared_ptr<TaviSettings> settings(new TaviSettings(std::move(defaults), std::move(credentials)));
    std::weak_ptr<TaviSettings> weak = settings;
    // Posted from whichever thread changed the session; checked on the main executor.
    auto link = mainExecutor.link();
    settings->sessionObserver_ = notifications.addObserver(std::string(SecureCredentialManager::sessionDidChange),
                                                           [weak, link](const Notification&) {
                                                               link->post([weak] {
                                                                   if (auto self = weak.lock())
                                                                       self->verifySecuritySignature();
                                                               });
                                                           });
    return settings;
}

TaviSettings::TaviSettings(std::shared_ptr<platform::UserDefaults> defaults,
                           std::shared_ptr<SecureCredentialManager> credentials)
    : isFaceUnlockEnabled(true),
      matchThreshold(matchThresholdDefault),
      livenessChecksEnabled(true),
      livenessMode(LivenessMode::heavy),
      minimumFaceWidth(minimumFaceWidthDefault),
      unlockAnimationStyle(UnlockAnimationStyle::original),
      showUnlockAnimation(true),
      unlockTriggers(UnlockTriggers{UnlockTrigger::onWake}),
      retryOnHover(true),
      faceDetectionSeconds(faceDetectionSecondsDefault),
      autoRetryOnce(true),
      adaptiveLearningEnabled(true),
      hapticFeedbackEnabled(true),
      showsInMenuBar(true),
      preferredDisplayID(std::nullopt),
      preferredDisplayName(std::nullopt),
      lockSessionAfterLongSleep(false),
      autoLockInterval(AutoLockInterval::sevenDays),
      defaultCameraID(std::nullopt),
      builtInDisplayCameraID(std::nullopt),
      externalDisplayCameraID(std::nullopt),
      hasCompletedOnboarding(false),
      onboardingResumeStep(std::nullopt),
      hasAcknowledgedSecurityNotice(false),
      defaults_(std::move(defaults)),
      credentials_(std::move(credentials)) {
    platform::UserDefaults& d = *defaults_;

    // Reading at creation: nobody observes yet, and nothing is written back.
    auto readBool = [&](Setting<bool>& setting, std::string_view name) {
        if (auto value = d.boolValue(key(name))) setting.property_.set(*value);
    };
    auto readText = [&](Setting<std::optional<std::string>>& setting, std::string_view name) {
        setting.property_.set(d.stringValue(key(name)));
    };

    readBool(isFaceUnlockEnabled, "isFaceUnlockEnabled");
    matchThreshold.property_.set(clampFloat(d.floatValue(key("matchThreshold")).value_or(matchThresholdDefault),
                                            matchThresholdMin, matchThresholdMax));
    readBool(livenessChecksEnabled, "livenessChecksEnabled");
    livenessMode.property_.set(d.stringValue(key("livenessMode")) == "light" ? LivenessMode::light
                                                                             : LivenessMode::heavy);
    minimumFaceWidth.property_.set(clampFloat(d.floatValue(key("minimumFaceWidth")).value_or(minimumFaceWidthDefault),
                                              minimumFaceWidthMin, minimumFaceWidthMax));

    // The style and its switch: "none" once meant "no animation"; older
    // versions kept the switch under "playUnlockAnimation".
    auto storedStyle = d.stringValue(key("unlockAnimationStyle"));
    bool showAnimation = true;
    if (storedStyle == "minimal") {
        unlockAnimationStyle.property_.set(UnlockAnimationStyle::minimal);
    } else if (storedStyle == "original") {
        unlockAnimationStyle.property_.set(UnlockAnimationStyle::original);
    } else if (storedStyle == "none") {
        unlockAnimationStyle.property_.set(UnlockAnimationStyle::original);
        showAnimation = false;
    } else {
        unlockAnimationStyle.property_.set(UnlockAnimationStyle::original);
        showAnimation = d.boolValue(legacyPlayUnlockAnimationKey).value_or(true);
    }
    if (auto stored = d.boolValue(key("showUnlockAnimation"))) showAnimation = *stored;
    showUnlockAnimation.property_.set(showAnimation);

    UnlockTriggers triggers;
    if (auto stored = d.stringListValue(key("unlockTriggers"))) {
        for (const auto& text : *stored) {
            if (text == "onWake" || text == "onActivity") triggers.insert(UnlockTrigger::onWake);
            else if (text == "onLock") triggers.insert(UnlockTrigger::onLock);
        }
    }
    unlockTriggers.property_.set(triggers.empty() ? UnlockTriggers{UnlockTrigger::onWake} : triggers);

    readBool(retryOnHover, "retryOnHover");
    if (auto seconds = d.integerValue(key("faceDetectionSeconds"))) {
        faceDetectionSeconds.property_.set(clampSeconds(*seconds));
    }
    readBool(autoRetryOnce, "autoRetryOnce");
    readBool(adaptiveLearningEnabled, "adaptiveLearningEnabled");
    readBool(hapticFeedbackEnabled, "hapticFeedbackEnabled");
    readBool(showsInMenuBar, "showsInMenuBar");
    readText(preferredDisplayID, "preferredDisplayID");
    readText(preferredDisplayName, "preferredDisplayName");
    if (auto days = d.integerValue(key("autoLockIntervalDays"))) {
        autoLockInterval.property_.set(autoLockIntervalFromRaw(*days).value_or(AutoLockInterval::sevenDays));
    }
    readBool(lockSessionAfterLongSleep, "lockSessionAfterLongSleep");
    readText(defaultCameraID, "defaultCameraID");
    readText(builtInDisplayCameraID, "builtInDisplayCameraID");
    readText(externalDisplayCameraID, "externalDisplayCameraID");
    readBool(hasCompletedOnboarding, "hasCompletedOnboarding");
    if (auto step = d.stringValue(key("onboardingResumeStep"))) {
        onboardingResumeStep.property_.set(onboardingStepFromRaw(*step));
    }
    readBool(hasAcknowledgedSecurityNotice, "hasAcknowledgedSecurityNotice");

    gMinimumFaceWidthMirror.store(minimumFaceWidth.get(), std::memory_order_relaxed);

    // Assignment and write-back.
    const auto resignAfter = [this] { resign(); };
    auto writeBool = [this, resignAfter](Setting<bool>& setting, std::string_view name, bool security) {
        bind(
            setting, [this, &setting, name = key(name)] { return defaults_->setBool(name, setting.get()); },
            security ? std::function<void()>(resignAfter) : nullptr);
    };
    auto writeText = [this](Setting<std::optional<std::string>>& setting, std::string_view name) {
        bind(setting, [this, &setting, name = key(name)] {
            return setting.get() ? defaults_->setString(name, *setting.get()) : defaults_->removeObject(name);
        });
    };

    writeBool(isFaceUnlockEnabled, "isFaceUnlockEnabled", false);
    writeBool(livenessChecksEnabled, "livenessChecksEnabled", true);
    writeBool(showUnlockAnimation, "showUnlockAnimation", false);
    writeBool(retryOnHover, "retryOnHover", false);
    writeBool(autoRetryOnce, "autoRetryOnce", false);
    writeBool(adaptiveLearningEnabled, "adaptiveLearningEnabled", false);
    writeBool(hapticFeedbackEnabled, "hapticFeedbackEnabled", false);
    writeBool(lockSessionAfterLongSleep, "lockSessionAfterLongSleep", false);
    writeBool(hasCompletedOnboarding, "hasCompletedOnboarding", false);
    writeBool(hasAcknowledgedSecurityNotice, "hasAcknowledgedSecurityNotice", false);
    writeText(preferredDisplayID, "preferredDisplayID");
    writeText(preferredDisplayName, "preferredDisplayName");
    writeText(defaultCameraID, "defaultCameraID");
    writeText(builtInDisplayCameraID, "builtInDisplayCameraID");
    writeText(externalDisplayCameraID, "externalDisplayCameraID");

    // Clamped settings take their clamped value before it is stored, so no
    // observer ever sees a value outside the range.
    matchThreshold.assign_ = [this](float value) {
        const float previous = matchThreshold.get();
        matchThreshold.property_.set(clampFloat(value, matchThresholdMin, matchThresholdMax));
        keepIfSaved(matchThreshold, previous, defaults_->setFloat(key("matchThreshold"), matchThreshold.get()));
        resign();
    };
    minimumFaceWidth.assign_ = [this](float value) {
        const float previous = minimumFaceWidth.get();
        minimumFaceWidth.property_.set(clampFloat(value, minimumFaceWidthMin, minimumFaceWidthMax));
        keepIfSaved(minimumFaceWidth, previous, defaults_->setFloat(key("minimumFaceWidth"), minimumFaceWidth.get()));
        gMinimumFaceWidthMirror.store(minimumFaceWidth.get(), std::memory_order_relaxed);
        resign();
    };
    faceDetectionSeconds.assign_ = [this](std::int64_t value) {
        const std::int64_t previous = faceDetectionSeconds.get();
        faceDetectionSeconds.property_.set(clampSeconds(value));
        keepIfSaved(faceDetectionSeconds, previous,
                    defaults_->setInteger(key("faceDetectionSeconds"), faceDetectionSeconds.get()));
    };
    unlockTriggers.assign_ = [this](UnlockTriggers value) {
        UnlockTriggers previous = unlockTriggers.get();
        // An empty set is refused: the previous one (never empty) stays.
        if (!value.empty()) unlockTriggers.property_.set(std::move(value));
        std::vector<std::string> texts;
        for (UnlockTrigger trigger : unlockTriggers.get()) texts.emplace_back(rawValue(trigger));
        keepIfSaved(unlockTriggers, std::move(previous),
                    defaults_->setStringList(key("unlockTriggers"), std::move(texts)));
    };
    bind(
        livenessMode,
        [this] { return defaults_->setString(key("livenessMode"), std::string(rawValue(livenessMode.get()))); },
        resignAfter);
    bind(
        autoLockInterval,
        [this] { return defaults_->setInteger(key("autoLockIntervalDays"), rawValue(autoLockInterval.get())); },
        resignAfter);
    bind(unlockAnimationStyle, [this] {
        return defaults_->setString(key("unlockAnimationStyle"), std::string(rawValue(unlockAnimationStyle.get())));
    });
    bind(
        showsInMenuBar, [this] { return defaults_->setBool(key("showsInMenuBar"), showsInMenuBar.get()); },
        [this] {
            if (menuBarVisibilityDidChange) menuBarVisibilityDidChange(showsInMenuBar.get());
        });
    bind(onboardingResumeStep, [this] {
        if (auto step = onboardingResumeStep.get()) {
            return defaults_->setString(key("onboardingResumeStep"), std::string(rawValue(*step)));
        }
        return defaults_->removeObject(key("onboardingResumeStep"));
    });
}

void TaviSettings::resign() {
    if (!isApplyingSecurityFallback_) signSecuritySettings();
}

std::string TaviSettings::securitySignaturePayload() const {
    std::string payload = "v1|";
    payload += std::to_string(std::bit_cast<std::uint32_t>(matchThreshold.get()));
    payload += livenessChecksEnabled.get() ? "|true|" : "|false|";
    payload += rawValue(livenessMode.get());
    payload += "|";
    payload += std::to_string(std::bit_cast<std::uint32_t>(minimumFaceWidth.get()));
    payload += "|";
    payload += std::to_string(rawValue(autoLockInterval.get()));
    return payload;
}

void TaviSettings::signSecuritySettings() {
    const std::string payload = securitySignaturePayload();
    auto mac = credentials_->settingsMAC(bytesOf(payload));
    if (!mac) {
        (void)defaults_->removeObject(securitySignatureKey);
        return;
    }
    (void)defaults_->setData(securitySignatureKey, platform::DefaultsBytes(mac->begin(), mac->end()));
}

void TaviSettings::verifySecuritySignature() {
    if (!credentials_->isSessionUnlocked()) return;
    if (auto signature = defaults_->dataValue(securitySignatureKey)) {
        const std::string payload = securitySignaturePayload();
        auto key = credentials_->settingsIntegrityKey();
        if (key && platform::crypto::isValidHmacSha256(*key, bytesOf(payload), *signature)) return;
        log_.error("security settings signature invalid; applying strict values");
        applyStrictSecurityValues();
        return;
    }
    for (std::string_view securityKey : kSecurityKeys) {
        if (defaults_->contains(securityKey)) {
            log_.error("security settings unsigned; applying strict values");
            applyStrictSecurityValues();
            return;
        }
    }
    signSecuritySettings();
}

void TaviSettings::applyStrictSecurityValues() {
    isApplyingSecurityFallback_ = true;
    matchThreshold.set(matchThresholdMax);
    livenessChecksEnabled.set(true);
    livenessMode.set(LivenessMode::heavy);
    minimumFaceWidth.set(minimumFaceWidthDefault);
    autoLockInterval.set(AutoLockInterval::sevenDays);
    isApplyingSecurityFallback_ = false;
    signSecuritySettings();
    securitySettingsWereReset.set(true);
}

}  // namespace tavi
