/*
 * Walks a first run from the intro to the closed panel, with the real overlay in place of the
 * recording stage. The order of the setup counts: screens, then the overlay, then stageOverride,
 * then the entry points, because services() copies the stage when it is called. After that the
 * test alternates between acting on the controller, advancing virtual time and settling, and looks
 * at four places: the controller's state, the stored defaults, the face store and the overlay's
 * phase.
 */
#include "tests/onboarding/OnboardingFixture.hpp"

namespace tavi {
namespace {

using namespace std::chrono_literals;
using Step = OnboardingStep;
using test::OnboardingFixture;

class OnboardingFlowTest : public OnboardingFixture {};

TEST_F(OnboardingFlowTest, FirstRunFromIntroToCompleteStoresOneIdentityAndTheSealedPassword) {
    screens->list = {test::pillScreen("HDMI-1", {0, 0, 1920, 1080})};
    auto window = std::make_shared<test::RecordingNotchWindow>();
    auto overlay = NotchOverlayController::make({settings, screens, window, prompts}, scheduler);
    stageOverride = std::make_shared<OverlayOnboardingStage>(overlay);
    auto entry = OnboardingEntryPoints::make(services());
    int completions = 0;
    auto controller = entry->presentFirstRun(std::nullopt, [&] { ++completions; });
    // The entry point made this controller and the recording stage never sees it, so it is
    // registered by hand for settle() and TearDown.
    made.push_back(controller);
    settle();
    EXPECT_EQ(overlay->phase.get(), NotchPhase::onboarding);
    EXPECT_TRUE(overlay->content->holds(controller.get()));
    EXPECT_TRUE(overlay->isPromptWatchRunning());
    EXPECT_EQ(controller->step.get(), Step::intro);
    EXPECT_EQ(controller->pendingName.get(), "Ana Lima");
    EXPECT_FALSE(defaults->contains("VeskSettings.onboardingResumeStep")) << "starting at intro writes nothing";

    controller->advance();
    EXPECT_EQ(controller->step.get(), Step::permissions);
    EXPECT_TRUE(controller->isPermissionsPollRunning());
    EXPECT_TRUE(controller->accessibilityGranted.get());
    EXPECT_EQ(controller->cameraPermission.get(), CameraPermissionState::granted);
    EXPECT_EQ(defaults->stringValue("VeskSettings.onboardingResumeStep"), "permissions");

    for (Step expected : {Step::securityNotice, Step::preSetup, Step::selectCamera}) {
        controller->advance();
        EXPECT_EQ(controller->step.get(), expected);
    }
    EXPECT_FALSE(controller->isPermissionsPollRunning());
    controller->refreshCameraDevices();
    ASSERT_EQ(controller->cameraDevices->size(), 1u);
    controller->selectCamera("usb-Integrated-index0");

    controller->advance();
    EXPECT_EQ(controller->step.get(), Step::enroll);
    // Enroll is remembered as preSetup, so a run resumed from here starts before the camera choice
    // and not in the middle of a capture.
    EXPECT_EQ(defaults->stringValue("VeskSettings.onboardingResumeStep"), "preSetup");
    settle();
    ASSERT_TRUE(frames->isOpen());
    EXPECT_TRUE(controller->guideVisible.get());

    playWholeCapture();
    EXPECT_TRUE(controller->enrollmentComplete.get());
    // Five straight frames and two for each of the eight directions: 5 + 16 = 21.
    EXPECT_EQ(controller->collectedSamples->size(), 21u);
    EXPECT_EQ(controller->capturedPoses->size(), 8u);
    EXPECT_EQ(controller->guidanceText(), "Face captured");
    EXPECT_EQ(controller->centerPulseTick.get(), 1);
    // One for the front phase and eight for the directions: 1 + 8 = 9.
    EXPECT_EQ(haptics, 9) << "the end of the front phase and each completed direction";

    // The closing pauses: preview off, check mark, camera off, then naming.
    scheduler.advance(350ms);
    settle();
    EXPECT_FALSE(controller->cameraPreviewVisible.get());
    // 350 + 600 = 950 ms after the capture the check mark is up while the step is still enroll.
    // The remaining 2050 ms complete the 3 s after which naming begins and the camera is off.
    scheduler.advance(600ms);
    settle();
    EXPECT_TRUE(controller->showCheckmark.get());
    EXPECT_EQ(controller->step.get(), Step::enroll);
    scheduler.advance(2050ms);
    settle();
    EXPECT_EQ(controller->step.get(), Step::name);
    EXPECT_FALSE(frames->isOpen());

    controller->submitName();
    EXPECT_EQ(controller->step.get(), Step::password);
    EXPECT_TRUE(store->identities->empty()) << "the face waits for the password";

    EXPECT_TRUE(submit(controller, loginPassword));
    EXPECT_EQ(controller->step.get(), Step::alternate);
    EXPECT_FALSE(controller->passwordError.get());
    EXPECT_FALSE(controller->passwordNotice.get());
    ASSERT_EQ(store->identities->size(), 1u);
    const FaceIdentity& identity = store->identities->front();
    EXPECT_EQ(identity.name, "Ana Lima");
    EXPECT_EQ(identity.samples.size(), 21u);
    EXPECT_EQ(identity.samples.front().pose(), "center");
    // The capture goes clockwise from the top, so the last direction, 315 degrees, is top_left.
    EXPECT_EQ(identity.samples.back().pose(), "top_left");
    EXPECT_EQ(identity.modelIdentifier, "arcface-w600k_mbf-v1");
    auto stored = storedPassword();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->view(), loginPassword);
    EXPECT_TRUE(settings->hasCompletedOnboarding.get());
    EXPECT_TRUE(settings->hasAcknowledgedSecurityNotice.get());
    EXPECT_FALSE(defaults->contains("VeskSettings.onboardingResumeStep"));
    EXPECT_FALSE(defaults->contains(MacPasswordGuard::storedPasswordUnverifiedKey));
    // The whole run asks for presence once, although it stores both a face and a password.
    EXPECT_EQ(presence->reasons(), std::vector<std::string>{"Set up Tavi Unlock"});

    controller->finishWithoutAlternate();
    EXPECT_EQ(controller->step.get(), Step::complete);
    // Probes both sides of a 3 s pause: at 2.9 s the panel is still open and nothing has been
    // reported, at 3.0 s it starts to collapse and the completion has run exactly once.
    scheduler.advance(2900ms);
    settle();
    EXPECT_EQ(overlay->phase.get(), NotchPhase::onboarding);
    EXPECT_EQ(completions, 0);
    scheduler.advance(100ms);
    settle();
    EXPECT_EQ(overlay->phase.get(), NotchPhase::collapsing);
    EXPECT_EQ(completions, 1);
    // Collapsing is a phase of its own; the overlay lets go of the onboarding once the animation's
    // time has passed.
    scheduler.advance(NotchOverlayController::collapseAnimationDuration);
    settle();
    EXPECT_EQ(overlay->phase.get(), NotchPhase::closed);
    EXPECT_FALSE(overlay->content->isOnboarding());
}

}  // namespace
}  // namespace tavi
