/*
 * Walks an OnboardingController through its steps and checks what it stores, shows, starts and
 * stops along the way. The fixture supplies the stores, cameras, permission answers and screens,
 * so a test sets these up, calls make() or an entry point, and then reads the controller's
 * observable values. Time comes from the manual `scheduler`, which stands still until a test
 * advances it. Starting and stopping the camera is queued work, so a test calls settle() before it
 * checks whether `frames` is open. Fixture state outlives a single controller, which lets a test
 * build several in a row and look at what they left behind together.
 */
#include "tests/onboarding/OnboardingFixture.hpp"

#include "Tavi/platform/camera/linux/V4l2CameraDevices.hpp"
#include "tests/platform/camera/V4l2Fixture.hpp"

namespace tavi {
namespace {

using namespace std::chrono_literals;
using Step = OnboardingStep;
using Mode = OnboardingController::Mode;
using Target = OnboardingController::EnrollmentTarget;

// Adds shortcuts for reaching a first-run step, for putting a face in the store without a capture,
// and for reading the raw resume key.
class OnboardingControllerTest : public test::OnboardingFixture {
protected:
    // A controller of a first run moved on to `target` by its own operations.
    std::shared_ptr<OnboardingController> firstRunAt(Step target) {
        // The loop also ends at enroll, because no frames are fed here to complete a capture. A
        // target beyond enroll therefore fails the check below instead of looping on.
        auto controller = make();
        while (controller->step.get() != target && controller->step.get() != Step::enroll) controller->advance();
        // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_EQ(controller->step.get(), target);
        return controller;
    }
    // Writes one sample straight to the store, bypassing the controller, and returns the new
    // identity's id. The result has two layers, the success of the call and the presence of a
    // record, and both must hold before the id is read.
    Uuid enroll(std::string name) {
        auto sample = FaceSample::make(std::vector<float>(512, 0.1f), std::string("center"), {}, 0.9f);
        auto written = store->upsertIdentity(std::nullopt, name, {*sample}, pipeline->embedder());
        EXPECT_TRUE(written && *written);
        return (*written)->id;
    }
    // Reads the key from the defaults themselves, so a test sees what a restart would find. It is
    // empty once the key has been removed.
    std::optional<std::string> resumeStored() { return defaults->stringValue("VeskSettings.onboardingResumeStep"); }
};

TEST_F(OnboardingControllerTest, FirstRunStepsPersistTheirResumeStep) {
    auto controller = make();
    // From enroll onward the stored value is preSetup and not the step itself: a run broken off at
    // password comes back at preSetup and goes through the capture again.
    const struct {
        Step step;
        std::optional<std::string> stored;
    } cases[] = {
        {Step::intro, "intro"},       {Step::permissions, "permissions"},   {Step::securityNotice, "securityNotice"},
        {Step::preSetup, "preSetup"}, {Step::selectCamera, "selectCamera"}, {Step::enroll, "preSetup"},
        {Step::name, "preSetup"},     {Step::password, "preSetup"}};
    for (const auto& c : cases) {
        controller->setStep(c.step);
        EXPECT_EQ(resumeStored(), c.stored) << rawValue(c.step);
    }
    // Writing the same step again writes the key again.
    ASSERT_TRUE(defaults->removeObject("VeskSettings.onboardingResumeStep"));
    controller->setStep(Step::password);
    EXPECT_EQ(resumeStored(), "preSetup");
    // Even the password step, the last one in the table, doesn't count as a completed onboarding.
    EXPECT_FALSE(settings->hasCompletedOnboarding.get());

    // Reaching alternate ends the first run as far as storage is concerned: the resume key goes
    // away and both flags are set, before any second look has begun.
    controller->setStep(Step::alternate);
    EXPECT_FALSE(resumeStored());
    EXPECT_TRUE(settings->hasCompletedOnboarding.get());
    EXPECT_TRUE(settings->hasAcknowledgedSecurityNotice.get());
}

TEST_F(OnboardingControllerTest, SpecialModesAndSecondLooksPersistNothing) {
    // Each mode visits every step, including those that would write in a normal first run. The
    // checks at the end of the test cover these controllers too, as all share one defaults store.
    for (Mode mode : {Mode{.isEnrollmentOnly = true}, Mode{.isPasswordOnly = true}, Mode{.isPostUpdateNotice = true}}) {
        auto controller = make(mode);
        for (Step step : allOnboardingSteps) controller->setStep(step);
    }
    auto alternate = make();
    alternate->setStep(Step::alternate);
    // A normal controller wrote both flags on reaching alternate. Removing them makes a write
    // during the second look visible below.
    ASSERT_TRUE(defaults->removeObject("VeskSettings.hasCompletedOnboarding"));
    ASSERT_TRUE(defaults->removeObject("VeskSettings.hasAcknowledgedSecurityNotice"));
    // The second look's name is built from this one, so it has to be set before
    // beginAlternateLook().
    alternate->pendingName.set("Ana");
    alternate->beginAlternateLook();
    alternate->setStep(Step::name);
    EXPECT_FALSE(resumeStored());
    EXPECT_FALSE(defaults->contains("VeskSettings.hasCompletedOnboarding"));
    EXPECT_FALSE(defaults->contains("VeskSettings.hasAcknowledgedSecurityNotice"));
}

// Only the steps before the capture are resumed; anything later, even a
// corrupt "complete", resumes before the capture and never ends the flow.
TEST_F(OnboardingControllerTest, FirstRunResumesOnlyBeforeTheCapture) {
    const struct {
        std::optional<Step> stored;
        Step start;
    } cases[] = {{std::nullopt, Step::intro},
                 {Step::intro, Step::intro},
                 {Step::permissions, Step::permissions},
                 {Step::securityNotice, Step::securityNotice},
                 {Step::preSetup, Step::preSetup},
                 {Step::selectCamera, Step::selectCamera},
                 {Step::enroll, Step::preSetup},
                 {Step::name, Step::preSetup},
                 {Step::password, Step::preSetup},
                 {Step::alternate, Step::preSetup},
                 {Step::complete, Step::preSetup}};
    auto entry = OnboardingEntryPoints::make(services());
    for (const auto& c : cases) {
        // The stored step goes through the real entry point, so the mapping to a start step is
        // tested together with what that start sets going.
        auto controller = entry->presentFirstRun(c.stored, [] {});
        EXPECT_EQ(controller->step.get(), c.start) << (c.stored ? rawValue(*c.stored) : "none");
        // A run resumed directly on permissions must start the poll itself, as no advance() leads
        // into the step. On the other start steps it stays off.
        EXPECT_EQ(controller->isPermissionsPollRunning(), c.start == Step::permissions);
        EXPECT_FALSE(frames->isOpen());
        // Each controller is closed before the next is presented, so a poll left over from the
        // permissions case can't run on into later ones.
        controller->closeDown();
    }
    EXPECT_FALSE(settings->hasCompletedOnboarding.get());
    // Ten seconds is well past the three after which a completed flow closes, so a run wrongly
    // resumed at complete would show up as a dismissal.
    scheduler.advance(10s);
    settle();
    EXPECT_EQ(stage->dismissals, 0) << "no resumed flow closes by itself";
}

TEST_F(OnboardingControllerTest, ThePermissionPollLivesOnlyOnThePermissionsStep) {
    auto controller = firstRunAt(Step::permissions);
    EXPECT_TRUE(controller->isPermissionsPollRunning());
    // Taken after the step was entered, so checks made on entry don't count. The poll runs once a
    // second: three seconds add exactly three.
    const int checks = cameraAccess->checks();
    scheduler.advance(3s);
    settle();
    EXPECT_EQ(cameraAccess->checks(), checks + 3);

    controller->goBack();  // to intro: the poll stops with the step
    EXPECT_EQ(controller->step.get(), Step::intro);
    EXPECT_FALSE(controller->isPermissionsPollRunning());
    scheduler.advance(3s);
    settle();
    // The bound leaves room for one check more than the three already counted. What matters is
    // that the number then stays put for five further seconds.
    EXPECT_LE(cameraAccess->checks(), checks + 4);
    const int stopped = cameraAccess->checks();
    scheduler.advance(5s);
    settle();
    EXPECT_EQ(cameraAccess->checks(), stopped);

    controller->advance();
    controller->advance();  // permissions, then securityNotice
    EXPECT_FALSE(controller->isPermissionsPollRunning());
    // Returning from a later step has to start the poll again, not just entering the step going
    // forward.
    controller->goBack();
    EXPECT_EQ(controller->step.get(), Step::permissions);
    EXPECT_TRUE(controller->isPermissionsPollRunning());
    controller->closeDown();
    EXPECT_FALSE(controller->isPermissionsPollRunning());
}

TEST_F(OnboardingControllerTest, BackMovesAsTheStepsSay) {
    auto controller = make();
    // There is nothing before intro, so the step stays, but the direction still turns to backward.
    controller->goBack();
    EXPECT_EQ(controller->step.get(), Step::intro);
    EXPECT_EQ(controller->navDirection.get(), OnboardingController::NavDirection::backward);

    // Going back from password clears the name error, so the name step opens without an old
    // message, and leaves the password error alone.
    controller->setStep(Step::password);
    controller->nameError.set("kept?");
    controller->passwordError.set("kept");
    controller->goBack();
    EXPECT_EQ(controller->step.get(), Step::name);
    EXPECT_FALSE(controller->nameError.get());
    EXPECT_EQ(controller->passwordError.get(), "kept");

    // From name, Back skips enroll and lands on selectCamera, so the camera isn't started again
    // merely by stepping back.
    controller->goBack();
    EXPECT_EQ(controller->step.get(), Step::selectCamera);

    // Password-only mode has no earlier step to show. Back dismisses the panel, and the completion
    // callback stays silent because nothing was completed.
    auto password = make({.isPasswordOnly = true});
    int called = 0;
    password->onFirstRunComplete = [&] { ++called; };
    stage->presentOnboarding(password);
    password->goBack();
    EXPECT_EQ(stage->dismissals, 1);
    EXPECT_EQ(called, 0);
}

TEST_F(OnboardingControllerTest, PostUpdateNoticeAcknowledgesAtOnceAndClosesThreeSecondsLater) {
    auto controller = make({.isPostUpdateNotice = true});
    EXPECT_EQ(controller->step.get(), Step::securityNotice);
    int called = 0;
    controller->onFirstRunComplete = [&] { ++called; };
    stage->presentOnboarding(controller);
    // The acknowledgement is stored on this call, not when the panel closes. Onboarding as a whole
    // is not marked completed by a notice.
    controller->advance();
    EXPECT_EQ(controller->step.get(), Step::complete);
    EXPECT_TRUE(settings->hasAcknowledgedSecurityNotice.get());
    EXPECT_FALSE(settings->hasCompletedOnboarding.get());
    // 2999 ms and then 1 ms pin the delay to exactly 3000 ms: the callback must not have run at
    // the first check and must have run once at the second.
    scheduler.advance(2999ms);
    settle();
    EXPECT_EQ(called, 0);
    scheduler.advance(1ms);
    settle();
    EXPECT_EQ(called, 1);
    EXPECT_EQ(stage->dismissals, 1);
}

TEST_F(OnboardingControllerTest, BackOnTheCaptureStopsTheCameraAndTheSweep) {
    auto controller = firstRunAt(Step::selectCamera);
    // advance() into enroll only queues the camera start, so the frames are not open until
    // settle() has run it.
    controller->advance();
    settle();
    ASSERT_TRUE(frames->isOpen());
    controller->goBack();
    settle();
    EXPECT_EQ(controller->step.get(), Step::selectCamera);
    EXPECT_FALSE(frames->isOpen());
    // Leaving the capture has to hide the sweep exactly once and drop the guide, besides closing
    // the camera.
    EXPECT_EQ(sweepHides, 1);
    EXPECT_FALSE(controller->guideVisible.get());
}

// A stop asked for before the start has run, or while it runs, wins.
TEST_F(OnboardingControllerTest, StopWinsOverAStartStillOnItsWay) {
    auto controller = firstRunAt(Step::selectCamera);
    controller->advance();  // the start task is queued, not run
    controller->goBack();
    settle();
    // A count of zero is stronger than a closed camera: the queued start was dropped before it
    // reached the device at all.
    EXPECT_EQ(frames->openCount(), 0u);
    EXPECT_FALSE(frames->isOpen());

    // Opens now block until released, which makes the narrow moment in the middle of an open
    // repeatable.
    frames->holdOpens(true);
    controller->advance();
    scheduler.runUntilIdle();
    frames->waitForHeldOpen();  // the camera is being opened on its thread
    controller->goBack();
    // Released only after goBack(), so the open finishes when nobody wants it any more. The
    // controller must close that late camera rather than let it count as running.
    frames->holdOpens(false);
    settle();
    EXPECT_FALSE(frames->isOpen());
    EXPECT_FALSE(controller->camera()->isRunning.get());
}

TEST_F(OnboardingControllerTest, CameraFailuresOnTheCaptureStepAreShown) {
    // Set before the capture step is entered, because that step is what opens the device.
    frames->setOpenError("/dev/video0", platform::CameraOpenError{platform::CameraOpenError::Kind::accessDenied,
                                                                  "/dev/video0", "Permission denied"});
    auto controller = firstRunAt(Step::selectCamera);
    controller->advance();
    settle();
    ASSERT_TRUE(controller->captureError.get());
    // The step shows the camera's own message word for word, so both places tell the user the same
    // thing.
    EXPECT_EQ(*controller->captureError.get(), *controller->camera()->errorMessage.get());
}

TEST_F(OnboardingControllerTest, WithoutTheRecognitionModelTheCaptureSaysSoInsteadOfRunningForEver) {
    test::TempDir empty;
    auto noModels = std::make_shared<platform::FakeAppPaths>(empty.path());
    // Both the paths and the pipeline are replaced before make(), so the controller is built over
    // the empty folder from the start.
    modelPaths = noModels;
    pipeline = pipelineOver(*noModels, {1});
    auto controller = make({.isEnrollmentOnly = true});
    settle();
    // The error names the model and every folder it was looked for in.
    ASSERT_TRUE(controller->captureError.get());
    const std::string error = *controller->captureError.get();
    EXPECT_NE(error.find("ArcFace.onnx"), std::string::npos) << error;
    const auto folders = noModels->modelSearchDirectories();
    // Without this guard an empty folder list would let the loop below pass without checking
    // anything.
    ASSERT_FALSE(folders.empty());
    for (const auto& folder : folders) EXPECT_NE(error.find(folder.string()), std::string::npos) << error;
    EXPECT_FALSE(controller->guideVisible.get());
    // The missing model is noticed before the camera is touched, so the device was not opened even
    // once.
    EXPECT_EQ(frames->openCount(), 0u);
}

// One frame at a time on the capture step, after the first second.
TEST_F(OnboardingControllerTest, EachFrameUpdatesTheFlagsAndOnlyGoodFramesBecomeSamples) {
    // With the setting at 0.15 alone, the 0.1699 face below would be wide enough. It is refused
    // because the lower limit of 0.17 still applies.
    settings->minimumFaceWidth.set(0.15f);  // the floor is still 0.17
    auto controller = make({.isEnrollmentOnly = true});
    settle();
    ASSERT_TRUE(frames->isOpen());

    // Before the first second nothing is taken, but the flags follow.
    frame(looking(0, 0));
    EXPECT_TRUE(controller->faceDetected.get());
    EXPECT_TRUE(controller->collectedSamples->empty());
    scheduler.advance(1s);

    using Face = test::ScriptedFaceAnalyzer::Face;
    auto face = [](double width, std::optional<float> quality, bool landmarks, bool angles) {
        Face f;
        f.width = width;
        f.quality = quality;
        f.landmarks = landmarks;
        f.angles = angles;
        return f;
    };
    // Being detected, being too far and giving a sample are separate results. A missing quality is
    // accepted while a low one, 0.19, is refused. Missing landmarks or head angles cost the sample
    // but not the detection.
    const struct {
        const char* what;
        std::optional<Face> face;
        bool detected, tooFar, sample;
    } cases[] = {
        {"no face", std::nullopt, false, false, false},
        {"a hair narrower than the floor", face(0.1699, 0.8f, true, true), true, true, false},
        {"exactly the floor", face(0.17, 0.8f, true, true), true, false, true},
        {"quality 0.19", face(0.3, 0.19f, true, true), true, false, false},
        {"no quality", face(0.3, std::nullopt, true, true), true, false, true},
        {"no landmarks: a padded crop", face(0.3, 0.8f, false, true), true, false, false},
        {"no head angles", face(0.3, 0.8f, true, false), true, false, false},
    };
    for (const auto& c : cases) {
        // The count is compared with the one before the frame, so a row doesn't depend on how many
        // samples earlier rows gave.
        const std::size_t before = controller->collectedSamples->size();
        frame(c.face);
        EXPECT_EQ(controller->faceDetected.get(), c.detected) << c.what;
        EXPECT_EQ(controller->isTooFar.get(), c.tooFar) << c.what;
        EXPECT_EQ(controller->collectedSamples->size(), before + (c.sample ? 1 : 0)) << c.what;
    }
    // Only two rows gave a sample, the exact floor and the missing quality. That is short of the
    // five frontal samples that start the circle, so the hint still asks for the centre.
    EXPECT_EQ(controller->guidanceText(), "Look straight at the camera");

    // In looking(), a positive first value points left and a negative second one points up, hence
    // top left.
    frame(looking(0.6f, -0.4f));
    EXPECT_EQ(controller->excessiveTurn.get(), ExcessiveTurn::topLeft);
    EXPECT_EQ(controller->guidanceText(), "Too far toward the top left");
    frame(test::ScriptedFaceAnalyzer::Face{.width = 0.1});
    EXPECT_EQ(controller->guidanceText(), "Bring your face closer");
    frame(std::nullopt);
    EXPECT_EQ(controller->guidanceText(), "Position your face in the circle");
}

TEST_F(OnboardingControllerTest, TheRingLightsWhereTheHeadPointsAcceptedOrNot) {
    auto controller = make({.isEnrollmentOnly = true});
    settle();
    scheduler.advance(1s);
    // Five good frontal frames finish the centre and move the capture on to the circle, with one
    // pulse and one haptic for the whole set and no tick lit yet.
    for (int i = 0; i < 5; ++i) frame(looking(0, 0));
    ASSERT_EQ(controller->capture->phase, EnrollmentCapture::Phase::circle);
    EXPECT_EQ(controller->centerPulseTick.get(), 1);
    EXPECT_EQ(haptics, 1);
    EXPECT_TRUE(controller->litTicks->empty());

    // Straight up, in a padded crop (never a sample), still lights 77...3.
    auto up = toward(0);
    // Ticks are numbered from the top and wrap from 79 to 0, so the seven lit ones are three on
    // either side of tick 0. Lighting depends on the head's direction alone, and the sample count
    // stays at five.
    up.landmarks = false;
    frame(up);
    EXPECT_EQ(controller->litTicks.get(), (std::set<int>{77, 78, 79, 0, 1, 2, 3}));
    EXPECT_EQ(controller->collectedSamples->size(), 5u);
    // An excessive turn lights nothing.
    frame(looking(0.3f, -0.45f));
    // Still the seven from the upward frame: ticks stay lit when a later frame lights none.
    EXPECT_EQ(controller->litTicks->size(), 7u);

    // Two frames complete a direction, so the samples go from 5 to 7 and the haptics from 1 to 2.
    frame(toward(90));
    frame(toward(90));
    EXPECT_EQ(controller->capturedPoses.get(), (std::set<EnrollmentPose>{EnrollmentPose::right}));
    EXPECT_EQ(haptics, 2);
    frame(toward(90));  // the pose is complete: no sample, no haptic
    EXPECT_EQ(haptics, 2);
    EXPECT_EQ(controller->collectedSamples->size(), 7u);
}

TEST_F(OnboardingControllerTest, HeadTurnIndicatorHasADeadZoneAndEasierLowerDirections) {
    auto controller = make({.isEnrollmentOnly = true});
    settle();
    scheduler.advance(1s);
    // Finishes the centre first, so the turns below are read in the circle phase.
    for (int i = 0; i < 5; ++i) frame(looking(0, 0));
    // Straight down at magnitude 0.5: the bottom direction needs 0.6 / 1.2.
    frame(looking(0, 0.085f));
    auto turn = controller->headTurnIndicator();
    ASSERT_TRUE(turn);
    EXPECT_NEAR(turn->angle, 180, 1e-6);
    EXPECT_NEAR(turn->progress, 1.0, 1e-6);
    frame(looking(0, 0.017f));  // magnitude 0.1: inside the dead zone
    EXPECT_FALSE(controller->headTurnIndicator());
    // 0.0272 / 0.17 is 0.16, just outside the dead zone, and 0.16 / 0.5 gives 0.32. Progress is
    // measured from zero, not from the edge of the dead zone.
    frame(looking(0, 0.0272f));  // 0.16 of the 0.5 needed
    turn = controller->headTurnIndicator();
    ASSERT_TRUE(turn);
    EXPECT_NEAR(turn->progress, 0.32, 1e-5);
}

TEST_F(OnboardingControllerTest, NamesClashIgnoringCaseAndDiacriticsExceptTheFaceBeingReplaced) {
    const Uuid ana = enroll("ana");
    enroll("Aná Souza");
    auto controller = make();
    controller->setStep(Step::name);
    // The name is trimmed before it is compared, and the message quotes the trimmed input, "Ana",
    // not the stored "ana".
    controller->pendingName.set("  Ana \n");
    controller->submitName();
    EXPECT_EQ(controller->nameError.get(), "A face named \"Ana\" is already enrolled.");
    controller->pendingName.set("ANA SOUZA");
    controller->submitName();
    EXPECT_EQ(controller->nameError.get(), "A face named \"ANA SOUZA\" is already enrolled.");
    // Whitespace alone trims to nothing and gets its own message. None of the three refusals
    // leaves the name step.
    controller->pendingName.set(" \t");
    controller->submitName();
    EXPECT_EQ(controller->nameError.get(), "Enter a name.");
    EXPECT_EQ(controller->step.get(), Step::name);

    auto recapture = make({.isEnrollmentOnly = true}, Target::replacingIdentity(ana));
    recapture->setStep(Step::name);
    // The id passed in is left out of the comparison, so a recaptured face may keep its name.
    // Without an id, the same name clashes with its own record.
    EXPECT_FALSE(recapture->isNameTaken("Ana", ana));
    EXPECT_TRUE(recapture->isNameTaken("Ana", std::nullopt));
}

// The store writes nothing for a capture without samples: that is an error,
// not a save that went through.
TEST_F(OnboardingControllerTest, ASaveThatWritesNothingIsAnError) {
    auto controller = make({.isEnrollmentOnly = true});
    settle();
    // The camera is closed without a single frame having been fed, so the capture reaches the name
    // step with no samples.
    controller->closeDown();
    controller->setStep(Step::name);
    controller->pendingName.set("Bia");
    controller->submitName();
    EXPECT_EQ(controller->nameError.get(), std::string(OnboardingText::nothingSaved));
    // The step must not move on, or the user would believe that a face had been saved.
    EXPECT_EQ(controller->step.get(), Step::name);
    EXPECT_TRUE(store->identities->empty());
}

TEST_F(OnboardingControllerTest, SecondLookNamesAvoidTakenNames) {
    // Occupies the first name a second look would get, so the controller has to go on to the one
    // with a 2. The stray spaces around the pending name are trimmed first.
    enroll("Ana (other look)");
    auto controller = make();
    controller->setStep(Step::alternate);
    controller->pendingName.set(" Ana ");
    controller->beginAlternateLook();
    EXPECT_EQ(controller->alternateName.get(), "Ana (other look) 2");
    EXPECT_TRUE(controller->isCapturingAlternate.get());
    EXPECT_EQ(controller->step.get(), Step::enroll);
    // The second look is saved as an identity of its own and doesn't replace the first.
    EXPECT_EQ(controller->enrollmentTarget.get(), Target::newIdentity());

    controller->goBack();  // Back during the second look completes the flow
    EXPECT_EQ(controller->step.get(), Step::complete);
    EXPECT_FALSE(controller->isCapturingAlternate.get());
}

TEST_F(OnboardingControllerTest, PermissionStatesSayWhatLinuxNeeds) {
    auto controller = make();
    typingAccess->answer = {false, "Wayland doesn't let apps type into the lock screen."};
    cameraAccess->setAnswer("/dev/video0", {platform::CameraAccessState::denied, "Permission denied"});
    controller->refreshPermissions();
    EXPECT_FALSE(controller->accessibilityGranted.get());
    EXPECT_EQ(controller->accessibilityDetail.get(), "Wayland doesn't let apps type into the lock screen.");
    EXPECT_EQ(controller->cameraPermission.get(), CameraPermissionState::denied);
    ASSERT_TRUE(controller->cameraPermissionDetail.get());
    // The detail carries both the system's own reason and the group to join, since the reason
    // alone doesn't tell the user what to do.
    EXPECT_NE(controller->cameraPermissionDetail.get()->find("Permission denied"), std::string::npos);
    EXPECT_NE(controller->cameraPermissionDetail.get()->find("\"video\" group"), std::string::npos);

    // Having no camera is reported differently from having one that may not be opened.
    cameraDevices->setDevices({});
    controller->refreshPermissions();
    EXPECT_EQ(controller->cameraPermissionDetail.get(), "No camera is connected.");

    // Granted while the settings application is in front: we come back to the front.
    controller->setStep(Step::permissions);
    // The panel gives way while the settings application is in front and a permission is still
    // missing on this step.
    prompts->settingsFrontmost = true;
    EXPECT_TRUE(controller->shouldYieldToSystemSettings());
    typingAccess->answer = {true, {}};
    controller->refreshPermissions();
    // Each permission that turns to granted brings the application forward once: the first for
    // typing, the second for the camera below.
    EXPECT_EQ(activations, 1);
    EXPECT_FALSE(controller->accessibilityDetail.get());
    // The camera was unplugged above, so it has to be connected again before its access can count
    // as granted.
    cameraDevices->setDevices({test::cameraDevice("usb-Integrated-index0", "/dev/video0", true)});
    cameraAccess->setAnswer("/dev/video0", {platform::CameraAccessState::granted, {}});
    controller->refreshPermissions();
    EXPECT_EQ(activations, 2);
    EXPECT_FALSE(controller->shouldYieldToSystemSettings()) << "both granted";
    controller->setStep(Step::intro);
    EXPECT_FALSE(controller->shouldYieldToSystemSettings());
    EXPECT_FALSE(controller->isAwaitingSystemPrompt());

    // The first request only records that the user was prompted. Asking again opens the keyboard
    // pane, while the camera request opens its pane at once.
    controller->requestAccessibility();
    EXPECT_TRUE(controller->hasPromptedAccessibility.get());
    EXPECT_TRUE(launcher->opened.empty());
    controller->requestAccessibility();
    controller->requestCamera();
    EXPECT_EQ(launcher->opened,
              (std::vector<platform::SettingsPane>{platform::SettingsPane::keyboard, platform::SettingsPane::camera}));
    EXPECT_FALSE(controller->awaitingSystemPrompt.get());
}

// A laptop whose infrared node comes first (recorded answers): the camera row
// asks about the colour camera, the menu lists only it, and the label names it.
TEST_F(OnboardingControllerTest, TheLaptopsInfraredNodeIsNeitherListedNorAsked) {
    // The device list comes from the real V4L2 code fed with recorded answers, so node order and
    // names are those of an actual machine.
    const auto recorded =
        platform::V4l2CameraDevices(
            std::make_shared<test::RecordedV4l2System>(test::RecordedV4l2System::load("v4l2-ir-laptop.json")))
            .devices();
    ASSERT_EQ(recorded.size(), 2u);
    cameraDevices->setDevices(recorded);
    // Denies the infrared node on purpose. A row that asked about the first device would now read
    // denied, so granted proves it asked about the other one.
    cameraAccess->setAnswer("/dev/video0", {platform::CameraAccessState::denied, "Permission denied"});
    auto controller = make();
    controller->refreshPermissions();
    EXPECT_EQ(controller->cameraPermission.get(), CameraPermissionState::granted);
    controller->refreshCameraDevices();
    EXPECT_EQ(controller->cameraDevices.get(),
              (std::vector<CameraDevice>{{"usb-SunplusIT_Inc_Integrated_RGB_IR_Camera_01.00.00-video-index0",
                                          "Integrated RGB Camera: Integrat"}}));
    EXPECT_EQ(controller->selectedCameraLabel(), "Integrated RGB Camera: Integrat (Default)");

    // The infrared node alone is no camera for the row.
    cameraDevices->setDevices({recorded[0]});
    controller->refreshPermissions();
    EXPECT_EQ(controller->cameraPermission.get(), CameraPermissionState::denied);
    EXPECT_EQ(controller->cameraPermissionDetail.get(), "No camera is connected.");
    EXPECT_EQ(controller->selectedCameraLabel(), "System default");
}

TEST_F(OnboardingControllerTest, TheChosenCameraMovesThePanelToItsScreen) {
    const auto builtIn = test::cameraDevice("usb-Integrated-index0", "/dev/video0", true);
    const auto external = test::cameraDevice("usb-Logi-index0", "/dev/video2", false);
    // The external camera is listed first, so a default that resolves to the built-in one can't
    // come from list order.
    cameraDevices->setDevices({external, builtIn});
    auto laptop = test::pillScreen("eDP-1", {0, 0, 1920, 1200});
    auto monitor = test::pillScreen("HDMI-1", {1920, 0, 2560, 1440});
    monitor.manufacturer = "DEL";
    monitor.model = "U2720Q";
    monitor.serialNumber = "123";
    auto controller = make();

    screens->list = {laptop};
    controller->selectCamera(builtIn.uniqueID);
    EXPECT_EQ(settings->defaultCameraID.get(), builtIn.uniqueID);
    EXPECT_FALSE(settings->preferredDisplayID.get()) << "one screen: nothing to choose";

    // With two screens there is a choice to make. The laptop is second in the list, so it must be
    // found as the built-in camera's screen and not by position.
    screens->list = {monitor, laptop};
    controller->selectCamera(builtIn.uniqueID);
    EXPECT_EQ(settings->preferredDisplayID.get(), displayID(laptop));
    EXPECT_EQ(settings->preferredDisplayName.get(), "eDP-1");
    // An external camera may sit anywhere, so the preference is cleared, id and name together,
    // rather than left on the laptop.
    controller->selectCamera(external.uniqueID);
    EXPECT_FALSE(settings->preferredDisplayID.get());
    EXPECT_FALSE(settings->preferredDisplayName.get());
    controller->selectCamera(std::nullopt);  // the default resolves to the built-in camera
    EXPECT_EQ(settings->preferredDisplayID.get(), displayID(laptop));

    controller->refreshCameraDevices();
    EXPECT_EQ(controller->cameraDevices->size(), 2u);
    // An id that is no longer connected makes the label fall back to the default camera, but the
    // screen preference is cleared rather than set for that default.
    controller->selectCamera("usb-Gone-index0");
    EXPECT_EQ(controller->selectedCameraLabel(), "Integrated Camera (Default)");
    EXPECT_FALSE(settings->preferredDisplayID.get());
    controller->selectCamera(external.uniqueID);
    EXPECT_EQ(controller->selectedCameraLabel(), "USB Camera");
    // The external camera is still the stored choice. With an empty list the label has no name
    // left to show, not even that of a default.
    cameraDevices->setDevices({});
    controller->refreshCameraDevices();
    EXPECT_EQ(controller->selectedCameraLabel(), "System default");
}

}  // namespace
}  // namespace tavi
