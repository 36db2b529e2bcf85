/*
 * Opens onboarding panels through OnboardingEntryPoints and checks the controller that comes back:
 * its enrollment target, suggested name, step and mode. The entry points that ask for presence
 * first are coroutines, so a test hands their task to run(), which spawns it on the virtual
 * scheduler, settles and returns the controller, or null when the prompt was refused. Password
 * only, first run, update notice and full restart return without a task. Faces are put in place by
 * enroll(), which writes straight to the store, so the recorded prompt reasons come from the entry
 * points alone.
 */
#include "tests/onboarding/OnboardingFixture.hpp"

namespace tavi {
namespace {

using Step = OnboardingStep;
using Target = OnboardingController::EnrollmentTarget;

class OnboardingEntryPointsTest : public test::OnboardingFixture {
protected:
    Uuid enroll(std::string name) {
        // The 512 values match the embedding size of the fixture's tiny model.
        auto sample = FaceSample::make(std::vector<float>(512, 0.1f), std::string("center"), {}, 0.9f);
        auto written = store->upsertIdentity(std::nullopt, name, {*sample}, pipeline->embedder());
        EXPECT_TRUE(written && *written);
        return (*written)->id;
    }
    std::shared_ptr<OnboardingController> run(Task<std::shared_ptr<OnboardingController>> presenter) {
        // The slot is shared because the spawned coroutine writes it while settle() runs. It stays
        // null if the task has not finished by then.
        auto out = std::make_shared<std::shared_ptr<OnboardingController>>();
        spawn(scheduler, keep(std::move(presenter), out));
        settle();
        return *out;
    }
    // Static and taking its arguments by value, so the coroutine frame owns the task and the slot
    // and refers to nothing on the caller's stack.
    static Task<void> keep(Task<std::shared_ptr<OnboardingController>> presenter,
                           std::shared_ptr<std::shared_ptr<OnboardingController>> out) {
        *out = co_await std::move(presenter);
    }
    // Built before SetUp runs, when `pipeline` is still null. That works because services() passes
    // a lambda that reads `pipeline` only when it is called.
    std::shared_ptr<OnboardingEntryPoints> entry = OnboardingEntryPoints::make(services());
};

TEST_F(OnboardingEntryPointsTest, ReenrollingThePrimaryFaceReplacesTheFirstIdentity) {
    const Uuid first = enroll("Ana");
    enroll("Bia");
    auto controller = run(entry->presentReenrollPrimaryFace());
    ASSERT_TRUE(controller);
    EXPECT_EQ(presence->reasons(), std::vector<std::string>{"Authenticate to re-enroll your face"});
    EXPECT_EQ(controller->enrollmentTarget.get(), Target::replacingIdentity(first));
    EXPECT_EQ(controller->pendingName.get(), "Ana");
    EXPECT_EQ(controller->step.get(), Step::enroll);
    EXPECT_TRUE(controller->mode.isEnrollmentOnly);
    EXPECT_TRUE(frames->isOpen()) << "the capture starts by itself";
    EXPECT_EQ(stage->current, controller);
}

TEST_F(OnboardingEntryPointsTest, WithNothingEnrolledTheFirstFaceIsNamedAfterTheUser) {
    auto controller = run(entry->presentReenrollPrimaryFace());
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->enrollmentTarget.get(), Target::newIdentity());
    EXPECT_EQ(controller->pendingName.get(), "Ana Lima");

    // The first entry object has already worked out its name, so a new one is needed to see the
    // fallback for a name of spaces.
    directory->setFullName("  ");
    auto fresh = OnboardingEntryPoints::make(services());
    EXPECT_EQ(fresh->defaultOwnerName(), "Owner");
    directory->setFullName("Bia");
    EXPECT_EQ(fresh->defaultOwnerName(), "Owner") << "worked out once";
}

TEST_F(OnboardingEntryPointsTest, AnotherFaceAndOneChosenFace) {
    const Uuid ana = enroll("Ana");
    auto another = run(entry->presentEnrollAnotherFace());
    ASSERT_TRUE(another);
    EXPECT_EQ(another->enrollmentTarget.get(), Target::newIdentity());
    EXPECT_EQ(another->pendingName.get(), "");

    FaceIdentity chosen = store->identities->front();
    // Renaming the copy tells the two sources apart: the target must carry the stored id, the
    // suggested name must come from the argument.
    chosen.name = "Ana as passed";
    auto recapture = run(entry->presentReenrollFace(chosen));
    ASSERT_TRUE(recapture);
    EXPECT_EQ(recapture->enrollmentTarget.get(), Target::replacingIdentity(ana));
    EXPECT_EQ(recapture->pendingName.get(), "Ana as passed");
    EXPECT_EQ(presence->reasons(),
              (std::vector<std::string>{"Authenticate to enroll another face", "Authenticate to re-enroll this face"}));
}

TEST_F(OnboardingEntryPointsTest, ARefusedPromptShowsNothing) {
    enroll("Ana");
    presence->script({platform::PresenceOutcome::cancelled});
    EXPECT_FALSE(run(entry->presentEnrollAnotherFace()));
    EXPECT_TRUE(stage->presented.empty());
    EXPECT_EQ(frames->openCount(), 0u);
    EXPECT_EQ(store->identities->size(), 1u);
}

TEST_F(OnboardingEntryPointsTest, PasswordOnlyAsksNothingBeforeThePanelOpens) {
    auto controller = entry->presentPasswordOnly();
    EXPECT_EQ(controller->step.get(), Step::password);
    EXPECT_TRUE(presence->reasons().empty());
    EXPECT_EQ(stage->current, controller);
}

TEST_F(OnboardingEntryPointsTest, TheNoticeAfterAnUpdateWaitsForAnOnboardingOnScreen) {
    auto first = entry->presentFirstRun(std::nullopt, [] {});
    EXPECT_FALSE(entry->presentPostUpdateNotice([] {}));
    EXPECT_EQ(stage->presented.size(), 1u);
    first->goBack();
    // The stage stops showing an onboarding only at this dismissal; until then the notice is
    // refused and nothing is added to `presented`.
    stage->dismissOnboarding(*first);
    auto notice = entry->presentPostUpdateNotice([] {});
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->step.get(), Step::securityNotice);
    EXPECT_TRUE(notice->mode.isPostUpdateNotice);

    settings->onboardingResumeStep.set(Step::name);
    auto restart = entry->presentFullRestart();
    EXPECT_EQ(restart->step.get(), Step::intro) << "the restart ignores the stored step";
    EXPECT_EQ(restart->pendingName.get(), "Ana Lima");
    EXPECT_FALSE(restart->onFirstRunComplete);
}

}  // namespace
}  // namespace tavi
