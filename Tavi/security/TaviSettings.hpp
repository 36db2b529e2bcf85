#pragma once

#include "Tavi/base/Executor.hpp"
#include "Tavi/base/Logger.hpp"
#include "Tavi/base/NotificationCenter.hpp"
#include "Tavi/base/Property.hpp"
#include "Tavi/liveness/LivenessMode.hpp"
#include "Tavi/platform/defaults/UserDefaults.hpp"
#include "Tavi/recognition/CameraDeviceChoice.hpp"
#include "Tavi/security/OnboardingStep.hpp"
#include "Tavi/security/SecureCredentialManager.hpp"
#include "Tavi/security/SettingsEnums.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavi {

// A copy of TaviSettings::minimumFaceWidth for frame-processing code on any
// thread. 0.18 until the settings model is made.
float minimumFaceWidthMirror();

// One persisted setting: read with get(), observed with observe(), assigned
// with set(), which runs the setting's write-back even when the value is
// unchanged (observers hear only changes).
template <class T>
class Setting {
public:
    using Observer = typename Property<T>::Observer;

    const T& get() const { return property_.get(); }
    const T& operator*() const { return property_.get(); }
    void set(T value) { assign_(std::move(value)); }
    Subscription observe(Observer observer) { return property_.observe(std::move(observer)); }

private:
    friend class TaviSettings;
    explicit Setting(T initial) : property_(std::move(initial)) {}

    Property<T> property_;
    std::function<void(T)> assign_;
};

// The program's settings: read once from the user defaults when made, each
// written back the moment it is assigned. Numbers are clamped, unknown or
// mistyped stored values fall back to defaults. Five settings are security
// relevant: every assignment to one re-signs them with a key derived from the
// session key, and a failed check replaces them with strict values.
//
// Lives on the main executor; made once by the application.
class TaviSettings : public std::enable_shared_from_this<TaviSettings> {
public:
    static constexpr std::string_view keyPrefix = "VeskSettings.";
    static constexpr std::string_view securitySignatureKey = "VeskSettings.securitySignature";
    static constexpr std::string_view legacyPlayUnlockAnimationKey = "VeskSettings.playUnlockAnimation";

    static constexpr float matchThresholdDefault = 0.63f;
    static constexpr float matchThresholdMin = 0.58f;
    static constexpr float matchThresholdMax = 0.68f;
    static constexpr float minimumFaceWidthDefault = 0.19f;
    static constexpr float minimumFaceWidthMin = 0.15f;
    static constexpr float minimumFaceWidthMax = 0.23f;
    static constexpr std::int64_t faceDetectionSecondsDefault = 5;
    static constexpr std::int64_t faceDetectionSecondsMin = 3;
    static constexpr std::int64_t faceDetectionSecondsMax = 10;

    // Reads every key; writes nothing; does not check the signature. Observes
    // "SecureCredentialManager.sessionDidChange" and checks the signature on
    // `mainExecutor` after each change.
    static std::shared_ptr<TaviSettings> make(std::shared_ptr<platform::UserDefaults> defaults,
                                              std::shared_ptr<SecureCredentialManager> credentials,
                                              NotificationCenter& notifications, Executor& mainExecutor);

    TaviSettings(const TaviSettings&) = delete;
    TaviSettings& operator=(const TaviSettings&) = delete;

    // Called by the showsInMenuBar write-back with the current value.
    std::function<void(bool)> menuBarVisibilityDidChange;

    Setting<bool> isFaceUnlockEnabled;
    Setting<float> matchThreshold;
    Setting<bool> livenessChecksEnabled;
    Setting<LivenessMode> livenessMode;
    Setting<float> minimumFaceWidth;
    Setting<UnlockAnimationStyle> unlockAnimationStyle;
    Setting<bool> showUnlockAnimation;
    Setting<UnlockTriggers> unlockTriggers;
    Setting<bool> retryOnHover;
    Setting<std::int64_t> faceDetectionSeconds;
    Setting<bool> autoRetryOnce;
    Setting<bool> adaptiveLearningEnabled;
    Setting<bool> hapticFeedbackEnabled;
    Setting<bool> showsInMenuBar;
    Setting<std::optional<std::string>> preferredDisplayID;
    Setting<std::optional<std::string>> preferredDisplayName;
    Setting<bool> lockSessionAfterLongSleep;
    Setting<AutoLockInterval> autoLockInterval;
    Setting<std::optional<std::string>> defaultCameraID;
    Setting<std::optional<std::string>> builtInDisplayCameraID;
    Setting<std::optional<std::string>> externalDisplayCameraID;
    Setting<bool> hasCompletedOnboarding;
    Setting<std::optional<OnboardingStep>> onboardingResumeStep;
    Setting<bool> hasAcknowledgedSecurityNotice;

    // Set when the security settings were found changed outside the program
    // and reset; the settings window shows a notice. Not persisted.
    Property<bool> securitySettingsWereReset{false};

    // The three camera choices, for a camera manager's device rule.
    CameraChoiceSettings cameraChoice() const {
        return {defaultCameraID.get(), builtInDisplayCameraID.get(), externalDisplayCameraID.get()};
    }

    // The signed bytes: "v1|<threshold bits>|<checks>|<mode>|<width bits>|<days>".
    std::string securitySignaturePayload() const;
    // Stores the signature of the current values, or removes it while locked.
    void signSecuritySettings();
    // Checks the stored signature while the session is unlocked; a wrong or
    // missing one (with security settings stored) applies the strict values.
    void verifySecuritySignature();

private:
    TaviSettings(std::shared_ptr<platform::UserDefaults> defaults,
                 std::shared_ptr<SecureCredentialManager> credentials);

    using Saved = std::expected<void, platform::DefaultsError>;
    // Assigning stores the value, writes it with `write` (keeping the old
    // value when that fails), then runs `afterWrite`.
    template <class T>
    void bind(Setting<T>& setting, std::function<Saved()> write, std::function<void()> afterWrite = nullptr);
    template <class T>
    void keepIfSaved(Setting<T>& setting, T previous, const Saved& saved);
    void applyStrictSecurityValues();
    void resign();
    std::string key(std::string_view name) const;

    std::shared_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<SecureCredentialManager> credentials_;
    Subscription sessionObserver_;
    bool isApplyingSecurityFallback_ = false;
    Logger log_{"settings"};
};

}  // namespace tavi
