/*
 * Drives the set-up flow: it moves between steps, watches permissions, runs the face capture and
 * stores the face and password. Camera frames go from scheduleFramePass() to analysis on the pool
 * and back to handleEnrollFrameOutcome(), which feeds the capture until it is done. submitName()
 * and submitPassword() then take over, and runClosingTask() ends the flow. State lives in signals
 * used on the main executor; slow work gets copies or shared pointers. Coroutines hold the
 * controller weakly across waits and must lock it again after each one.
 */
#include "Tavi/onboarding/OnboardingController.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>

#include "Tavi/onboarding/OnboardingNames.hpp"
#include "Tavi/onboarding/OnboardingText.hpp"
#include "Tavi/onboarding/TimedPoolCall.hpp"
#include "Tavi/recognition/ArcFaceEmbedder.hpp"
#include "Tavi/recognition/FaceDetection.hpp"

namespace tavi {

namespace {

using Step = OnboardingStep;

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // The casts matter: std::tolower is undefined for a negative char other than EOF, which a
        // non-ASCII byte can be.
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// The detector reports a raised head as a positive pitch; the capture's
// geometry (ring, gate, pose names) counts raised as negative.
float capturePitch(float detectorPitch) { return -detectorPitch; }

// The analysis of one frame, off the main executor: only what it is given.
OnboardingController::EnrollFrameOutcome analyzeFrame(platform::Image image,
                                                      std::shared_ptr<const FaceRecognitionPipeline> pipeline,
                                                      std::shared_ptr<const platform::FaceAnalyzer> analyzer,
                                                      float widthFloor) {
    using Outcome = OnboardingController::EnrollFrameOutcome;
    using Kind = OnboardingController::FrameOutcomeKind;
    // Any exception counts as a frame without a face. Passed on to processEnrollFrame(), it could
    // skip the line that clears isProcessingFrame, and later frames would then be dropped.
    try {
        if (!pipeline || !analyzer) return Outcome{Kind::noFace, std::nullopt};
        auto faces = detectFaces(*analyzer, image);
        if (!faces) return Outcome{Kind::noFace, std::nullopt};
        auto face = FaceRecognitionPipeline::largestFace(*faces);
        if (!face) return Outcome{Kind::noFace, std::nullopt};
        // Checked before process(), so a distant face costs no further work. The floor itself
        // passes: with a floor of 0.17, a width of 0.16 is tooFar and 0.17 goes on.
        if (widthFloor > static_cast<float>(std::fabs(face->normalizedBoundingBox.width))) {
            return Outcome{Kind::tooFar, std::nullopt};
        }
        auto result = pipeline->process(*face, image);
        if (!result) return Outcome{Kind::noFace, std::nullopt};
        return Outcome{Kind::ready, std::move(*result)};
    } catch (...) {
        return Outcome{Kind::noFace, std::nullopt};
    }
}

// Seals the password and stores it; the error's text, or none.
std::optional<std::string> sealAndStorePassword(std::shared_ptr<const SecureBuffer> password,
                                                MacPasswordGuard::Verification verification,
                                                std::shared_ptr<SecureCredentialManager> credentials,
                                                std::shared_ptr<Keychain> keychain,
                                                std::shared_ptr<MacPasswordGuard> guard,
                                                std::shared_ptr<platform::UserDefaults> defaults) {
    // The order matters: the guard is reset and the unverified mark changed after the save has
    // succeeded, so a failure leaves both as they were. Verification::invalid does not get this
    // far, because submitPassword() returns on it, so the else branch below stands for a confirmed
    // password and removes an older mark.
    if (!password || password->empty()) return std::string(description(SecureCredentialError::emptyPassword));
    auto sealed = credentials->seal(password->bytes(), SealPurpose::password);
    if (!sealed) return std::string(description(sealed.error()));
    auto saved = keychain->save(SecureCredentialManager::encryptedPasswordAccount, *sealed, std::nullopt);
    if (!saved) return description(saved.error());
    guard->reset();
    if (verification == MacPasswordGuard::Verification::unknown) {
        (void)defaults->setBool(MacPasswordGuard::storedPasswordUnverifiedKey, true);
    } else {
        (void)defaults->removeObject(MacPasswordGuard::storedPasswordUnverifiedKey);
    }
    return std::nullopt;
}

// None means success here, which is why the caller can treat any returned text as a refusal.
std::optional<std::string> reauthenticate(std::shared_ptr<SecureCredentialManager> credentials, std::string reason) {
    auto result = credentials->reauthenticate(reason);
    if (!result) return description(result.error());
    return std::nullopt;
}

// Takes shared pointers by value so that guard and password live as long as the call does, even
// when verify() has stopped waiting for it.
MacPasswordGuard::Verification verifyOnce(std::shared_ptr<MacPasswordGuard> guard,
                                          std::shared_ptr<const SecureBuffer> password) {
    return guard->verify(*password);
}

}  // namespace

void OverlayOnboardingStage::presentOnboarding(std::shared_ptr<OnboardingController> controller) {
    overlay_->presentOnboarding(std::move(controller));
}

void OverlayOnboardingStage::dismissOnboarding(const OnboardingController& controller) {
    overlay_->dismissOnboarding(controller);
}

bool OverlayOnboardingStage::isShowingOnboarding() const { return overlay_->phase.get() == NotchPhase::onboarding; }

// Matches by prefix: "eDP-1" and "edp-1" count as built in, while "DP-1" does not.
bool isBuiltInConnectorName(std::string_view connector) {
    return startsWithIgnoringCase(connector, "eDP") || startsWithIgnoringCase(connector, "LVDS") ||
           startsWithIgnoringCase(connector, "DSI");
}

// A factory rather than a public constructor, because the observers need a weak pointer and none
// exists until a shared_ptr owns the object. The pointer has to be weak: the controller owns the
// camera whose signals hold these callbacks, and a strong one would keep both alive for good. The
// special modes set step directly, since their steps are not persisted; a first run keeps the step
// it was built with.
std::shared_ptr<OnboardingController> OnboardingController::make(const OnboardingServices& services, Mode mode,
                                                                 EnrollmentTarget target) {
    std::shared_ptr<OnboardingController> self(new OnboardingController(services, mode, target));
    std::weak_ptr<OnboardingController> weak = self;
    self->frameObserver_ = self->camera_->currentFrame.observe([weak](const std::optional<CameraFrame>&) {
        if (auto strong = weak.lock()) strong->scheduleFramePass();
    });
    self->cameraErrorObserver_ = self->camera_->errorMessage.observe([weak](const std::optional<std::string>& message) {
        if (auto strong = weak.lock()) strong->handleCameraError(message);
    });
    if (mode.isEnrollmentOnly) {
        self->step.set(Step::enroll);
        spawn(services.mainExecutor, startEnrollmentSoon(weak));
    } else if (mode.isPasswordOnly) {
        self->step.set(Step::password);
    } else if (mode.isPostUpdateNotice) {
        self->step.set(Step::securityNotice);
    }
    return self;
}

// Without a makePipeline function the pipeline stays null. That is allowed: beginEnrollment()
// reports it as a model error and analyzeFrame() answers noFace.
OnboardingController::OnboardingController(const OnboardingServices& services, Mode mode, EnrollmentTarget target)
    : mode(mode),
      enrollmentTarget(target),
      captureReadyAt(services.mainExecutor.now()),
      services_(services),
      camera_(CameraManager::make(false, services.cameraPorts, services.mainExecutor)),
      pipeline_(services.makePipeline ? services.makePipeline() : nullptr) {}

// Suspended coroutines need no cancelling here, as they hold weak pointers and stop when the lock
// fails. The camera does, because startCamera() may still share ownership of it.
OnboardingController::~OnboardingController() {
    permissionsPollTask_.cancel();
    if (camera_) camera_->stop();
}

// MARK: steps

bool OnboardingController::persistsSteps() const {
    // An alternate look is captured after the first run has been recorded as complete. Persisting
    // its enroll step would write a resume step again, and the finished flow would look
    // interrupted.
    return !mode.isEnrollmentOnly && !mode.isPasswordOnly && !mode.isPostUpdateNotice && !isCapturingAlternate.get();
}

void OnboardingController::setStep(OnboardingStep newStep) {
    step.set(newStep);
    // The poll belongs to the permissions step alone, whichever way it is left.
    if (newStep != Step::permissions) cancelPermissionsPoll();
    if (!persistsSteps()) return;
    TaviSettings& settings = *services_.settings;
    switch (newStep) {
        // The alternate step already counts as completed: in a first run submitPassword() shows it
        // after face and password are stored, so leaving there loses nothing required.
        case Step::alternate:
        case Step::complete:
            settings.hasCompletedOnboarding.set(true);
            settings.hasAcknowledgedSecurityNotice.set(true);
            settings.onboardingResumeStep.set(std::nullopt);
            return;
        // The samples and the accepted name exist in this object alone. A run interrupted in one
        // of these steps therefore resumes at preSetup, from where they can be collected again.
        case Step::enroll:
        case Step::name:
        case Step::password: settings.onboardingResumeStep.set(Step::preSetup); return;
        default: settings.onboardingResumeStep.set(newStep); return;
    }
}

void OnboardingController::changeStep(NavDirection direction, OnboardingStep newStep) {
    navDirection.set(direction);
    setStep(newStep);
}

void OnboardingController::advance() {
    navDirection.set(NavDirection::forward);
    const Step current = step.get();
    std::optional<Step> next;
    if (mode.isPostUpdateNotice) {
        next = Step::complete;
    } else {
        // The steps not listed have no plain "next": enroll, name and password move on through
        // completeEnrollmentCapture(), submitName() and submitPassword() once their work has
        // succeeded. For them advance() changes the direction and nothing else.
        switch (current) {
            case Step::intro: next = Step::permissions; break;
            case Step::permissions: next = Step::securityNotice; break;
            case Step::securityNotice: next = Step::preSetup; break;
            case Step::preSetup: next = Step::selectCamera; break;
            case Step::selectCamera: next = Step::enroll; break;
            default: break;
        }
    }
    if (!next) return;
    setStep(*next);
    if (current == Step::permissions) cancelPermissionsPoll();
    if (*next == Step::enroll) {
        spawn(services_.mainExecutor, startEnrollmentSoon(weak_from_this()));
    } else if (*next == Step::permissions) {
        startPermissionsPolling();
    } else if (*next == Step::complete && mode.isPostUpdateNotice) {
        // setStep() did not record this, because persistsSteps() is false for the post-update
        // notice.
        services_.settings->hasAcknowledgedSecurityNotice.set(true);
        startClosingTask();
    }
}

void OnboardingController::goBack() {
    const Step current = step.get();
    // Back from naming throws the capture away. While a submission runs it
    // would save no face and still store the password and end the first run:
    // the capture stays until the submission has ended.
    if (current == Step::name && isSavingPassword.get() && !mode.isEnrollmentOnly && !mode.isPasswordOnly) return;
    navDirection.set(NavDirection::backward);
    if (mode.isPasswordOnly) {
        closeFlow();
        return;
    }
    switch (current) {
        // Keeps the samples, so the name can be corrected without another capture.
        case Step::password:
            nameError.set(std::nullopt);
            setStep(Step::name);
            return;
        case Step::name:
            if (mode.isEnrollmentOnly) {
                closeFlow();
                return;
            }
            // Going forward again captures from the start, so the old samples must go; otherwise
            // the new ones would be added to them. The camera needs no stop here, as
            // completeEnrollmentCapture() stopped it before showing the name step.
            resetCapture();
            setStep(Step::selectCamera);
            return;
        case Step::enroll:
            // Back out of an alternate look finishes the flow, as the main face is already stored.
            // The flag is cleared before finishWithoutAlternate() so that persistsSteps() is true
            // again in a first run and the complete step is recorded.
            if (isCapturingAlternate.get()) {
                stopCamera();
                isCapturingAlternate.set(false);
                finishWithoutAlternate();
                return;
            }
            if (mode.isEnrollmentOnly) {
                closeFlow();
                return;
            }
            resetCapture();
            stopCamera();
            hideSweep();
            setStep(Step::selectCamera);
            return;
        default: break;
    }
    // Uses the enum value as an index, so allOnboardingSteps must list the steps in the order of
    // their values. The first step has nothing before it and stays.
    const auto index = static_cast<std::size_t>(current);
    if (index == 0) return;
    const Step previous = allOnboardingSteps[index - 1];
    setStep(previous);
    if (previous == Step::permissions) startPermissionsPolling();
}

void OnboardingController::closeDown() {
    cancelPermissionsPoll();
    stopCamera();
    hideSweep();
}

void OnboardingController::closeFlow() {
    closeDown();
    if (services_.stage) services_.stage->dismissOnboarding(*this);
}

void OnboardingController::showAlternateStep() { changeStep(NavDirection::forward, Step::alternate); }

void OnboardingController::startClosingTask() { spawn(services_.mainExecutor, runClosingTask(weak_from_this())); }

// The delay keeps the last step on screen for a moment. The controller is held weakly meanwhile,
// so if it goes away during the wait nothing is dismissed or called.
Task<void> OnboardingController::runClosingTask(std::weak_ptr<OnboardingController> weakSelf) {
    (void)co_await sleepFor(closingDelay);
    auto self = weakSelf.lock();
    if (!self) co_return;
    // Copied before the stage is told to dismiss, so the call at the end does not depend on what
    // the dismissal does to the controller.
    std::function<void()> action = self->onFirstRunComplete;
    self->closeDown();
    if (self->services_.stage) self->services_.stage->dismissOnboarding(*self);
    // Adding a face or changing the password on its own is not the end of a first run, so those
    // two modes skip the callback. The post-update notice and the full flow make it.
    const bool calls = self->mode.isPostUpdateNotice || (!self->mode.isEnrollmentOnly && !self->mode.isPasswordOnly);
    if (calls && action) action();
}

void OnboardingController::stopCamera() {
    // A start still on its way finds the generation moved and stops again.
    ++cameraGeneration_;
    camera_->stop();
}

void OnboardingController::hideSweep() {
    if (services_.desktop.hideSweep) services_.desktop.hideSweep();
}

void OnboardingController::cancelPermissionsPoll() {
    if (permissionsPollTask_) {
        permissionsPollTask_.cancel();
        permissionsPollTask_ = {};
    }
}

std::string OnboardingController::guidanceText() const {
    // The order is the priority: the first condition that holds decides the text. A turn that is
    // too wide or a face too far away is named before the general advice, as the capture cannot
    // use the frame until it is corrected.
    if (enrollmentComplete.get()) return std::string(OnboardingText::faceCaptured);
    if (excessiveTurn.get()) return std::string(OnboardingText::excessiveTurn(*excessiveTurn.get()));
    if (isTooFar.get()) return std::string(OnboardingText::bringCloser);
    if (!faceDetected.get()) return std::string(OnboardingText::positionFace);
    if (capture->phase == EnrollmentCapture::Phase::front) return std::string(OnboardingText::lookStraight);
    // capturedPoses leaves out the centre, so six means six of the eight outer directions.
    if (capture->phase == EnrollmentCapture::Phase::circle && capturedPoses->size() >= 6) {
        return std::string(OnboardingText::almostThere);
    }
    return std::string(OnboardingText::moveInCircle);
}

std::string OnboardingController::namePrimaryButtonTitle() const {
    return std::string(mode.isEnrollmentOnly ? OnboardingText::save : OnboardingText::continueTitle);
}

std::optional<OnboardingController::HeadTurn> OnboardingController::headTurnIndicator() const {
    // Each condition guards a value used below or hides the indicator when it would mislead. The
    // ring view observes the signals read here, so a new condition on another signal needs an
    // observer there too.
    if (step.get() != Step::enroll || enrollmentComplete.get() || capture->phase != EnrollmentCapture::Phase::circle ||
        !faceDetected.get() || isTooFar.get() || excessiveTurn.get() || !currentYaw.get() || !currentPitch.get()) {
        return std::nullopt;
    }
    const auto head = capture->direction(*currentYaw.get(), *currentPitch.get());
    // Written as a negated comparison so that a NaN magnitude is turned away as well.
    if (!(head.magnitude > headTurnDeadzone)) return std::nullopt;
    const EnrollmentPose pose = enrollmentPoseForAngle(head.angle);
    const double required = capture->requiredReach(pose, services_.mainExecutor.now());
    // The share of the way to the reach this pose needs: a magnitude of 9 against a required 12
    // gives 0.75, and anything beyond the required reach stays at 1.
    return HeadTurn{head.angle, std::min(1.0, head.magnitude / required)};
}

// MARK: permissions and camera choice

void OnboardingController::refreshPermissions() {
    // The old answers are kept to recognise a change at the end, because the signals are
    // overwritten on the way.
    const bool typingBefore = accessibilityGranted.get();
    const CameraPermissionState cameraBefore = cameraPermission.get();

    platform::TypingPermission typing =
        services_.typingAccess ? services_.typingAccess->typingPermission() : platform::TypingPermission{false, {}};
    accessibilityGranted.set(typing.granted);
    accessibilityDetail.set(typing.granted || typing.explanation.empty() ? std::nullopt
                                                                         : std::optional(typing.explanation));

    const auto devices = connectedCameras();
    auto device = selectedCaptureDevice(devices);
    // A chosen camera that is not connected gives no device. Another one is then checked in its
    // place, so that the step reports on camera access rather than on the missing choice.
    if (!device && !devices.empty()) device = devices.front();
    if (!device || !services_.cameraAccess) {
        cameraPermission.set(CameraPermissionState::denied);
        cameraPermissionDetail.set(std::string(OnboardingText::noCamera));
    } else {
        const platform::CameraAccessAnswer answer = services_.cameraAccess->check(*device);
        switch (answer.state) {
            case platform::CameraAccessState::granted:
                cameraPermission.set(CameraPermissionState::granted);
                cameraPermissionDetail.set(std::nullopt);
                break;
            case platform::CameraAccessState::denied:
                cameraPermission.set(CameraPermissionState::denied);
                cameraPermissionDetail.set(OnboardingText::cameraDenied(answer.detail));
                break;
            case platform::CameraAccessState::noCamera:
                cameraPermission.set(CameraPermissionState::denied);
                cameraPermissionDetail.set(std::string(OnboardingText::noCamera));
                break;
        }
    }

    // Only the change to granted brings the application forward. This runs on every poll, so
    // acting on the state itself would pull the focus away from the settings again and again while
    // the second permission is still being set.
    const bool justGranted =
        (accessibilityGranted.get() && !typingBefore) ||
        (cameraPermission.get() == CameraPermissionState::granted && cameraBefore != CameraPermissionState::granted);
    if (justGranted && services_.prompts && services_.prompts->isSystemSettingsFrontmost() &&
        services_.desktop.activateApplication) {
        services_.desktop.activateApplication();
    }
}

// Refreshes at once so the step does not show old answers for the first interval, and cancels
// before spawning so that two polls do not run side by side.
void OnboardingController::startPermissionsPolling() {
    refreshPermissions();
    cancelPermissionsPoll();
    permissionsPollTask_ = spawn(services_.mainExecutor, pollPermissions(weak_from_this()));
}

Task<void> OnboardingController::pollPermissions(std::weak_ptr<OnboardingController> weakSelf) {
    while (true) {
        if (isCancelled() || weakSelf.expired()) co_return;
        (void)co_await sleepFor(permissionPollInterval);
        // The strong pointer lives for one round of the loop and is gone before the next sleep, so
        // polling does not keep a closed controller alive.
        auto self = weakSelf.lock();
        if (!self) co_return;
        self->refreshPermissions();
    }
}

void OnboardingController::requestAccessibility() {
    if (hasPromptedAccessibility.get()) {
        if (services_.settingsLauncher) (void)services_.settingsLauncher->open(platform::SettingsPane::keyboard);
        return;
    }
    // Linux has no system prompt for typing: the first press only reads the state again.
    hasPromptedAccessibility.set(true);
    refreshPermissions();
}

void OnboardingController::requestCamera() {
    // Camera access on Linux is decided already (the node opens or not): the
    // user changes it outside, so the settings application is all we can offer.
    if (services_.settingsLauncher) (void)services_.settingsLauncher->open(platform::SettingsPane::camera);
}

// True while a permission is missing and the settings application is in front. As soon as both are
// granted the answer is false, even if the settings are still in front.
bool OnboardingController::shouldYieldToSystemSettings() const {
    if (step.get() != Step::permissions) return false;
    if (accessibilityGranted.get() && cameraPermission.get() == CameraPermissionState::granted) return false;
    return services_.prompts && services_.prompts->isSystemSettingsFrontmost();
}

void OnboardingController::refreshCameraDevices() {
    const auto devices = connectedCameras();
    cameraDevices.set(cameraDevicesFrom(devices));
    syncPreferredDisplayToCamera();
}

std::vector<platform::CameraDeviceInfo> OnboardingController::connectedCameras() const {
    if (!services_.cameraPorts.devices) return {};
    return colourCameras(services_.cameraPorts.devices->devices());
}

void OnboardingController::selectCamera(std::optional<std::string> id) {
    // An empty id stands for no choice of its own: selectedCaptureDevice() then picks the camera
    // itself. The preferred display depends on the camera, so it has to follow each change.
    services_.settings->defaultCameraID.set(std::move(id));
    syncPreferredDisplayToCamera();
}

std::optional<platform::CameraDeviceInfo> OnboardingController::selectedCaptureDevice(
    const std::vector<platform::CameraDeviceInfo>& devices) const {
    // An explicit choice is respected strictly: if that camera is not connected the result is
    // none, not another camera. Without a choice a built-in camera comes first, then the first in
    // the list, and none when the list is empty.
    if (const auto& chosen = services_.settings->defaultCameraID.get()) {
        for (const auto& device : devices) {
            if (device.uniqueID == *chosen) return device;
        }
        return std::nullopt;
    }
    for (const auto& device : devices) {
        if (device.isBuiltIn) return device;
    }
    if (!devices.empty()) return devices.front();
    return std::nullopt;
}

std::string OnboardingController::selectedCameraLabel() const {
    if (const auto& chosen = services_.settings->defaultCameraID.get()) {
        for (const CameraDevice& device : cameraDevices.get()) {
            if (device.id == *chosen) return device.name;
        }
    }
    const auto devices = connectedCameras();
    for (const auto& device : devices) {
        if (device.isBuiltIn) return OnboardingText::defaultCamera(device.name);
    }
    if (!devices.empty()) return OnboardingText::defaultCamera(devices.front().name);
    return std::string(OnboardingText::systemDefault);
}

void OnboardingController::syncPreferredDisplayToCamera() {
    if (!services_.screens) return;
    const auto screens = services_.screens->screens();
    // With one screen there is nothing to choose, and an earlier preference is kept for when a
    // second screen returns.
    if (screens.size() < 2) return;
    const auto devices = connectedCameras();
    const auto device = selectedCaptureDevice(devices);
    TaviSettings& settings = *services_.settings;
    // Only a built-in camera says which screen the user faces. For an external one, or none, the
    // preference is cleared.
    if (!device || !device->isBuiltIn) {
        settings.preferredDisplayID.set(std::nullopt);
        settings.preferredDisplayName.set(std::nullopt);
        return;
    }
    // Takes the first screen that has a built-in connector and a usable id. If none qualifies, the
    // stored preference stays as it was.
    for (const OverlayScreen& screen : screens) {
        if (!isBuiltInConnectorName(screen.name)) continue;
        const auto id = displayID(screen);
        if (!id) continue;
        settings.preferredDisplayID.set(*id);
        settings.preferredDisplayName.set(screen.model.empty() ? screen.name : screen.model);
        return;
    }
}

// MARK: the capture

Task<void> OnboardingController::startEnrollmentSoon(std::weak_ptr<OnboardingController> weakSelf) {
    if (auto self = weakSelf.lock()) self->beginEnrollment();
    co_return;
}

void OnboardingController::beginEnrollment() {
    // This runs from a spawned task, so the user may have left the step by the time it starts.
    if (step.get() != Step::enroll) return;
    // Without ArcFace only padded crops come out, which the capture never
    // accepts: say so rather than run a capture that cannot end.
    if (!pipeline_ || pipeline_->usingFallbackEmbedder().get()) {
        guideVisible.set(false);
        captureError.set(faceModelError());
        return;
    }
    captureError.set(std::nullopt);
    guideVisible.set(true);
    cameraPreviewVisible.set(true);
    showCheckmark.set(false);
    // Begins a new capture but leaves collectedSamples, capturedPoses and litTicks alone. Whoever
    // returns to this step after an earlier capture must have called resetCapture() first, as
    // goBack() and beginAlternateLook() do.
    capture.set(EnrollmentCapture{});
    // Frames before this time still drive the guidance and the ring's signals, but
    // handleEnrollFrameOutcome() does not accept them as samples.
    captureReadyAt.set(services_.mainExecutor.now() + initialCaptureDelay);
    excessiveTurn.set(std::nullopt);
    // The generation is passed as it stands now. If it is 3 here and stopCamera() raises it to 4
    // before the camera is up, startCamera() sees the difference and does not leave the camera
    // running.
    spawn(services_.mainExecutor, startCamera(weak_from_this(), cameraGeneration_));
}

Task<void> OnboardingController::startCamera(std::weak_ptr<OnboardingController> weakSelf, std::uint64_t generation) {
    std::shared_ptr<CameraManager> camera;
    {
        auto self = weakSelf.lock();
        // A stop since beginEnrollment wins: the start never happens.
        if (!self || self->cameraGeneration_ != generation || self->step.get() != Step::enroll) co_return;
        // The camera is held on its own across the wait, so it can be stopped afterwards even if
        // the controller is gone.
        camera = self->camera_;
    }
    co_await camera->start();
    auto self = weakSelf.lock();
    if (!self) {
        camera->stop();
        co_return;
    }
    if (self->cameraGeneration_ != generation || self->step.get() != Step::enroll) camera->stop();
}

// Goes from the most basic cause to the most specific: no paths to search, then no model file,
// where the searched directories are listed, then a file that is there but could not be used, with
// the pipeline's reason. A cause that cannot be named gets the general text.
std::string OnboardingController::faceModelError() const {
    const platform::AppPaths* paths = services_.modelPaths.get();
    if (!paths) return std::string(OnboardingText::fallbackEmbedder);
    if (!ArcFaceEmbedder::modelURL(*paths)) return OnboardingText::faceModelMissing(paths->modelSearchDirectories());
    const auto& reason = pipeline_ ? pipeline_->fallbackReason().get() : std::nullopt;
    return reason ? OnboardingText::faceModelUnusable(*reason) : std::string(OnboardingText::fallbackEmbedder);
}

void OnboardingController::handleCameraError(const std::optional<std::string>& message) {
    // After the capture is complete the camera is no longer needed, so its errors are of no
    // interest. A message that becomes empty does not clear captureError; beginEnrollment() and
    // resetCapture() do that.
    if (step.get() != Step::enroll || enrollmentComplete.get()) return;
    if (message) captureError.set(*message);
}

// Clears what belongs to one capture. It leaves the camera running or stopped as it is, and keeps
// enrollmentTarget and the names, so a face already saved in this flow is replaced rather than
// added a second time.
void OnboardingController::resetCapture() {
    collectedSamples.set({});
    nameError.set(std::nullopt);
    capture.set(EnrollmentCapture{});
    capturedPoses.set({});
    litTicks.set({});
    isTooFar.set(false);
    excessiveTurn.set(std::nullopt);
    enrollmentComplete.set(false);
    guideVisible.set(false);
    cameraPreviewVisible.set(true);
    showCheckmark.set(false);
    passwordError.set(std::nullopt);
    captureError.set(std::nullopt);
}

void OnboardingController::scheduleFramePass() {
    // Several frames may arrive before the task gets its turn. They share one pass, which reads
    // the camera's latest frame when it runs.
    if (framePassScheduled_) return;
    framePassScheduled_ = true;
    spawn(services_.mainExecutor, processEnrollFrame(weak_from_this()));
}

Task<void> OnboardingController::processEnrollFrame(std::weak_ptr<OnboardingController> weakSelf) {
    platform::Image image;
    std::shared_ptr<const FaceRecognitionPipeline> pipeline;
    std::shared_ptr<const platform::FaceAnalyzer> analyzer;
    float widthFloor = 0.17f;
    TaskPool* pool = nullptr;
    {
        auto self = weakSelf.lock();
        if (!self) co_return;
        // Cleared before the checks, so that a pass which ends early does not block the frames
        // after it.
        self->framePassScheduled_ = false;
        const auto& frame = self->camera_->currentFrame.get();
        // One frame is analysed at a time. Frames that arrive meanwhile are dropped, not queued,
        // so the guidance does not fall behind the user's movement.
        if (self->step.get() != Step::enroll || self->enrollmentComplete.get() || self->isProcessingFrame.get() ||
            !frame) {
            co_return;
        }
        self->isProcessingFrame.set(true);
        image = frame->image;
        pipeline = self->pipeline_;
        analyzer = self->services_.faceAnalyzer;
        // The setting can raise the floor but not lower it: 0.25 gives 0.25, while 0.10 gives
        // 0.17.
        widthFloor = std::max(0.17f, self->services_.settings->minimumFaceWidth.get());
        // A plain pointer used after the controller has been released, so the pool has to outlive
        // it.
        pool = &self->services_.pool;
    }
    EnrollFrameOutcome outcome =
        co_await runOnPool(*pool, analyzeFrame, std::move(image), pipeline, analyzer, widthFloor);
    // For the last frame this wait includes the closing sequence of about three seconds, and
    // isProcessingFrame stays true all that time.
    co_await handleEnrollFrameOutcome(weakSelf, std::move(outcome));
    if (auto self = weakSelf.lock()) self->isProcessingFrame.set(false);
}

Task<void> OnboardingController::handleEnrollFrameOutcome(std::weak_ptr<OnboardingController> weakSelf,
                                                          EnrollFrameOutcome outcome) {
    auto self = weakSelf.lock();
    if (!self) co_return;
    const FaceRecognitionResult* result = outcome.result ? &*outcome.result : nullptr;
    // A frame without both angles cannot be placed on the ring, so it ends here like a failed one.
    // It still counts as a detected face if the outcome is tooFar or ready. Clearing the angles
    // removes the head-turn indicator, which would otherwise stay at the last position.
    if (outcome.kind != FrameOutcomeKind::ready || !result || !result->face.yaw || !result->face.pitch) {
        self->faceDetected.set(outcome.kind != FrameOutcomeKind::noFace);
        self->currentYaw.set(std::nullopt);
        self->currentPitch.set(std::nullopt);
        self->isTooFar.set(outcome.kind == FrameOutcomeKind::tooFar);
        self->excessiveTurn.set(std::nullopt);
        co_return;
    }
    const float yaw = *result->face.yaw;
    const float pitch = capturePitch(*result->face.pitch);
    self->faceDetected.set(true);
    self->currentYaw.set(yaw);
    self->currentPitch.set(pitch);
    self->isTooFar.set(false);
    self->excessiveTurn.set(self->poseGate.classify(yaw, pitch));
    const MonoTime now = self->services_.mainExecutor.now();
    // All conditions must hold for a sample: the initial delay is over, the turn is not excessive
    // and the face was aligned on five points. A missing quality value passes; one that is present
    // must reach the floor, which itself is enough.
    const bool accept = now >= self->captureReadyAt.get() && !self->excessiveTurn.get() &&
                        result->alignmentTier == AlignmentTier::fivePoint &&
                        (!result->quality || *result->quality >= qualityFloor);

    EnrollmentCapture capture = self->capture.get();
    // Does not depend on accept, so ticks follow the head even for a frame too poor to keep. It
    // comes before process(), so lightTicks() measures against the capture as it was before this
    // frame.
    if (capture.phase == EnrollmentCapture::Phase::circle && !self->excessiveTurn.get()) {
        const auto head = capture.direction(yaw, pitch);
        self->lightTicks(head.angle, head.magnitude, now);
    }
    const auto previousPhase = capture.phase;
    const auto pose = capture.process(accept, now, yaw, pitch);
    self->capture.set(capture);
    bool haptic = false;
    if (pose) {
        auto samples = self->collectedSamples.get();
        // Stored samples carry wall clock time because the date outlives the program; the timing
        // of the capture uses the monotonic clock, which does not jump when the clock is set.
        samples.push_back({result->embedding, *pose, result->quality, self->services_.wallClock.now()});
        self->collectedSamples.set(std::move(samples));
        std::set<EnrollmentPose> completed;
        for (EnrollmentPose p : allEnrollmentPoses) {
            if (p != EnrollmentPose::center && capture.isCompleted(p)) completed.insert(p);
        }
        // A sample does not have to complete its pose. The signal and the haptic follow the set of
        // completed poses, so a further sample for an unfinished pose changes neither.
        if (completed != self->capturedPoses.get()) {
            self->capturedPoses.set(std::move(completed));
            haptic = true;
        }
    }
    // Leaving the front phase makes the ring pulse, since its view observes this counter. The
    // haptic flag is shared with the branch above, so a frame that does both gives a single tap.
    if (previousPhase == EnrollmentCapture::Phase::front && capture.phase != EnrollmentCapture::Phase::front) {
        self->centerPulseTick.set(self->centerPulseTick.get() + 1);
        haptic = true;
    }
    if (haptic && self->services_.desktop.playAlignmentHaptic) self->services_.desktop.playAlignmentHaptic();
    if (capture.phase == EnrollmentCapture::Phase::done) {
        // Lets go of the controller before the closing sequence, which takes seconds, so that
        // closing the flow in between can free it.
        self.reset();
        co_await completeEnrollmentCapture(weakSelf);
    }
}

void OnboardingController::lightTicks(double angle, double magnitude, MonoTime now) {
    const EnrollmentPose pose = enrollmentPoseForAngle(angle);
    const double required = capture->requiredReach(pose, now);
    // NaN needs its own test because comparing it with required is false and would let it through.
    // An infinite angle must not reach std::lround either, as its result would be unspecified.
    if (std::isnan(magnitude) || magnitude < required || !std::isfinite(angle)) return;
    const long centre = std::lround(angle / 4.5);
    std::set<int> ticks = litTicks.get();
    bool added = false;
    // Lights the nearest tick and three on either side. The double modulo brings negative numbers
    // back into range: with 80 ticks, an angle of 2 degrees has centre 0, and offset -3 becomes
    // 77, so ticks 77 to 79 and 0 to 3 light up.
    for (long offset = -3; offset <= 3; ++offset) {
        const int tick = static_cast<int>(((centre + offset) % ringTickCount + ringTickCount) % ringTickCount);
        added |= ticks.insert(tick).second;
    }
    // Observers repaint on a change, so a head that stays in a lit area does not trigger them.
    if (added) litTicks.set(std::move(ticks));
}

// Plays the end of the capture in steps: completion at once, the preview gone at 350 ms, the
// checkmark at 950 ms and the next step at 3 s. The controller is locked again after each group of
// waits and the sequence stops if it is gone. enrollmentComplete comes first because it makes
// processEnrollFrame() drop further frames.
Task<void> OnboardingController::completeEnrollmentCapture(std::weak_ptr<OnboardingController> weakSelf) {
    {
        auto self = weakSelf.lock();
        if (!self) co_return;
        self->enrollmentComplete.set(true);
        self->hideSweep();
    }
    (void)co_await sleepFor(std::chrono::milliseconds(350));
    if (auto self = weakSelf.lock()) {
        self->cameraPreviewVisible.set(false);
    } else {
        co_return;
    }
    (void)co_await sleepFor(std::chrono::milliseconds(400));
    (void)co_await sleepFor(std::chrono::milliseconds(200));
    if (auto self = weakSelf.lock()) {
        self->showCheckmark.set(true);
    } else {
        co_return;
    }
    (void)co_await sleepFor(std::chrono::milliseconds(2050));
    auto self = weakSelf.lock();
    if (!self) co_return;
    self->stopCamera();
    // An alternate look has its name already and needs no password, so it is saved here without
    // passing through the name step.
    if (self->isCapturingAlternate.get()) {
        self->finishCapturedEnrollment();
    } else {
        self->changeStep(NavDirection::forward, Step::name);
    }
}

// MARK: naming, saving and the password

bool OnboardingController::isNameTaken(std::string_view name, std::optional<Uuid> skipping) const {
    const std::string t = trimmedName(name);
    // A blank name is not reported as taken; submitName() has its own message for it. The identity
    // given as skipping may keep its own name, which lets a new capture replace a face without a
    // clash with itself.
    if (t.empty()) return false;
    for (const FaceIdentity& identity : services_.store->identities.get()) {
        if (skipping && identity.id == *skipping) continue;
        if (sameNameIgnoringCaseAndDiacritics(identity.name, t)) return true;
    }
    return false;
}

std::optional<std::string> OnboardingController::saveEnrollment(const std::string& name) {
    std::vector<FaceSample> samples;
    // All samples are converted before the store is touched, so one that cannot be used fails the
    // save and leaves the stored identity unchanged.
    for (const CollectedSample& s : collectedSamples.get()) {
        auto sample = FaceSample::make(s.embedding, std::string(storedName(s.pose)), s.capturedAt, s.quality);
        if (!sample) return std::string(description(sample.error()));
        samples.push_back(std::move(*sample));
    }
    const auto replacing = enrollmentTarget->replacing;
    auto written = services_.store->upsertIdentity(replacing, name, std::move(samples), pipeline_->embedder());
    if (!written) return description(written.error());
    // Nothing written (a blank name or no samples) is a failure, not a save.
    if (!*written) return std::string(OnboardingText::nothingSaved);
    // A later save of this flow (a retry after the password failed, a new
    // capture after Back) replaces this identity instead of adding another.
    enrollmentTarget.set(EnrollmentTarget::replacingIdentity((*written)->id));
    return std::nullopt;
}

void OnboardingController::submitName() {
    const std::string name = trimmedName(pendingName.get());
    if (name.empty()) {
        nameError.set(std::string(OnboardingText::enterName));
        return;
    }
    if (isNameTaken(name, enrollmentTarget->replacing)) {
        nameError.set(OnboardingText::nameTaken(name));
        return;
    }
    nameError.set(std::nullopt);
    // submitPassword() saves under this name, as the field can still be edited after the check.
    validatedName_ = name;
    // Adding a face has no password step, so it is saved right here. In the full flow the face
    // waits in collectedSamples until submitPassword() has checked the password and the user.
    if (mode.isEnrollmentOnly) {
        services_.store->reload();
        if (auto error = saveEnrollment(name)) {
            nameError.set(*error);
            return;
        }
        showAlternateStep();
        return;
    }
    changeStep(NavDirection::forward, Step::password);
}

Task<MacPasswordGuard::Verification> OnboardingController::verify(std::weak_ptr<OnboardingController> weakSelf,
                                                                  std::shared_ptr<const SecureBuffer> password) {
    using Verification = MacPasswordGuard::Verification;
    std::shared_ptr<MacPasswordGuard> guard;
    TaskPool* pool = nullptr;
    Executor* executor = nullptr;
    {
        auto self = weakSelf.lock();
        if (!self) co_return Verification::unknown;
        guard = self->services_.passwordGuard;
        pool = &self->services_.pool;
        executor = &self->services_.mainExecutor;
    }
    // One deadline covers all attempts and the pauses between them, so more attempts do not make
    // the user wait longer.
    const MonoTime deadline = executor->now() + verificationDeadline;
    int attempts = 0;
    Verification result = Verification::unknown;
    while (true) {
        ++attempts;
        // A directory that never answers must not hold the step: each check
        // gets what is left of the deadline.
        const Duration left = std::max(Duration::zero(), deadline - executor->now());
        std::optional<Verification> answer = co_await runOnPoolWithin(*pool, left, verifyOnce, guard, password);
        result = answer.value_or(Verification::unknown);
        // Valid and invalid are final answers and end the loop. Only unknown, which includes a
        // check that ran out of time, is tried again.
        if (result != Verification::unknown) co_return result;
        // No pause is begun that would use up what is left: with one second remaining and a pause
        // of one second, the loop ends.
        if (attempts >= verificationAttempts || !(executor->now() + verificationPause < deadline)) break;
        (void)co_await sleepFor(verificationPause);
    }
    if (auto self = weakSelf.lock()) {
        self->unlockLog_.error("password could not be verified after " + std::to_string(attempts) +
                               " attempt(s); saving it unverified");
    }
    co_return Verification::unknown;
}

Task<bool> OnboardingController::submitPassword(std::weak_ptr<OnboardingController> weakSelf, SecureBuffer typed) {
    using Verification = MacPasswordGuard::Verification;
    // Shared and constant so that the pool calls below use one buffer without copying it, and keep
    // it alive if the controller goes away meanwhile.
    auto password = std::make_shared<const SecureBuffer>(std::move(typed));
    std::shared_ptr<PasswordAttemptThrottle> throttle;
    {
        auto self = weakSelf.lock();
        if (!self) co_return false;
        // A second press while a submission is running is ignored. The checks from here to the
        // throttle return without setting the flag, so they have nothing to undo.
        if (self->isSavingPassword.get()) co_return false;
        if (password->empty()) {
            self->passwordError.set(std::string(OnboardingText::enterPassword));
            co_return false;
        }
        throttle = self->services_.passwordThrottle;
        const Duration wait = throttle ? throttle->remaining(self->services_.mainExecutor.now()) : Duration::zero();
        if (wait > Duration::zero()) {
            self->passwordError.set(OnboardingText::passwordWait(PasswordAttemptThrottle::secondsOf(wait)));
            co_return false;
        }
        // From here on each return with a living controller has to clear this flag. Left set, it
        // would turn away every later submission and keep goBack() from leaving the name step in a
        // first run.
        self->isSavingPassword.set(true);
        self->passwordNotice.set(std::nullopt);
    }

    const Verification verification = co_await verify(weakSelf, password);
    auto self = weakSelf.lock();
    if (!self) co_return false;
    if (verification == Verification::invalid) {
        // Recorded before the wait is read, so the message includes the wait this wrong attempt
        // has caused.
        if (throttle) throttle->recordWrong(self->services_.mainExecutor.now());
        const long wait =
            throttle ? PasswordAttemptThrottle::secondsOf(throttle->remaining(self->services_.mainExecutor.now())) : 0;
        self->passwordError.set(wait > 0 ? OnboardingText::wrongPasswordWait(wait)
                                         : std::string(OnboardingText::wrongPassword));
        self->isSavingPassword.set(false);
        co_return false;
    }
    // An unknown result neither counts as wrong nor clears earlier wrong attempts, since it says
    // nothing about the password.
    if (verification == Verification::valid && throttle) throttle->recordRight();

    std::shared_ptr<SecureCredentialManager> credentials = self->services_.credentials;
    TaskPool& pool = self->services_.pool;
    // Released for the length of the call, which may wait for the user. The pool reference taken
    // above stays usable because the controller does not own the pool.
    self.reset();
    std::optional<std::string> refused =
        co_await runOnPool(pool, reauthenticate, credentials, std::string(OnboardingText::setUpReason));
    self = weakSelf.lock();
    if (!self) co_return false;
    if (refused) {
        self->passwordError.set(*refused);
        self->isSavingPassword.set(false);
        co_return false;
    }

    self->services_.store->reload();
    // There are no samples when only the password is being changed; the face part is then skipped
    // and the flow ends after storing.
    const bool capturedFace = !self->collectedSamples->empty();
    if (capturedFace) {
        // The name the name step accepted, not whatever the field holds now.
        const std::string name = self->validatedName_.value_or(trimmedName(self->pendingName.get()));
        // Checked again because the store has just been reloaded and may hold a name that was free
        // in the name step. The samples are kept, so another name is all that is needed.
        if (!name.empty() && self->isNameTaken(name, self->enrollmentTarget->replacing)) {
            self->nameError.set(OnboardingText::nameTaken(name));
            self->changeStep(NavDirection::backward, Step::name);
            self->isSavingPassword.set(false);
            co_return false;
        }
        // The face is saved before the password. If storing the password fails afterwards, a
        // second try saves the face again under the identity that saveEnrollment() has put in
        // enrollmentTarget.
        if (auto error = self->saveEnrollment(name)) {
            self->passwordError.set(*error);
            self->isSavingPassword.set(false);
            co_return false;
        }
    }

    std::shared_ptr<Keychain> keychain = self->services_.keychain;
    std::shared_ptr<MacPasswordGuard> guard = self->services_.passwordGuard;
    std::shared_ptr<platform::UserDefaults> defaults = self->services_.defaults;
    self.reset();
    std::optional<std::string> storeError =
        co_await runOnPool(pool, sealAndStorePassword, password, verification, credentials, keychain, guard, defaults);
    self = weakSelf.lock();
    if (!self) co_return false;
    if (storeError) {
        self->passwordError.set(*storeError);
        self->isSavingPassword.set(false);
        co_return false;
    }
    self->passwordError.set(std::nullopt);
    if (verification == Verification::unknown) self->passwordNotice.set(std::string(OnboardingText::storedUnverified));
    if (capturedFace) {
        self->showAlternateStep();
    } else {
        self->changeStep(NavDirection::forward, Step::complete);
        self->startClosingTask();
    }
    // Cleared after the step has changed, so the guard in goBack() holds until the submission is
    // over.
    self->isSavingPassword.set(false);
    co_return true;
}

void OnboardingController::beginAlternateLook() {
    const std::string base = trimmedName(pendingName.get());
    std::string candidate = OnboardingText::otherLook(base);
    // Counts up until a name is free: if the plain candidate and the one ending in 2 are both
    // taken, the result ends in 3. Nothing is skipped in the check, because the alternate look
    // becomes an identity of its own.
    for (int i = 2; isNameTaken(candidate, std::nullopt); ++i) {
        candidate = OnboardingText::otherLook(base) + " " + std::to_string(i);
    }
    alternateName.set(candidate);
    alternateError.set(std::nullopt);
    // Set before changeStep(), which would otherwise record a resume step for a flow already
    // complete.
    isCapturingAlternate.set(true);
    // Without a new target saveEnrollment() would replace the main face that was saved a moment
    // ago.
    enrollmentTarget.set(EnrollmentTarget::newIdentity());
    resetCapture();
    changeStep(NavDirection::forward, Step::enroll);
    spawn(services_.mainExecutor, startEnrollmentSoon(weak_from_this()));
}

void OnboardingController::finishCapturedEnrollment() {
    services_.store->reload();
    if (auto error = saveEnrollment(alternateName.get())) {
        alternateError.set(*error);
        // Cleared so that the alternate step is shown as a normal step again and can offer another
        // try. On success the flag stays set, and the complete step below is not persisted; a
        // first run was recorded as complete when it reached the alternate step.
        isCapturingAlternate.set(false);
        changeStep(NavDirection::backward, Step::alternate);
        return;
    }
    changeStep(NavDirection::forward, Step::complete);
    startClosingTask();
}

void OnboardingController::finishWithoutAlternate() {
    changeStep(NavDirection::forward, Step::complete);
    startClosingTask();
}

}  // namespace tavi
