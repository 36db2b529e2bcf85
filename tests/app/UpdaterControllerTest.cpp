/*
 * Checks how UpdaterController turns an updater's callbacks into the state the app shows: whether
 * a check can start, which version is on offer, and whether the updater's own windows are up. The
 * fixture tests play the updater by calling the delegate that the controller hands to a fake, then
 * read the controller's properties. A ManualScheduler stands in for the main executor, so posted
 * work runs only inside runUntilIdle(), and a test can look at the state before and after it.
 */
#include "Tavi/app/UpdaterController.hpp"
#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/platform/updater/fake/FakeSoftwareUpdater.hpp"
#include "Tavi/platform/updater/linux/PackagedSoftwareUpdater.hpp"

#include <gtest/gtest.h>

namespace tavi::test {
namespace {

using platform::UpdateChoice;
using platform::UpdateItem;

class UpdaterControllerTest : public ::testing::Test {
protected:
    // Drains the work queued during construction, so each test starts from a settled controller.
    // The lambda reads statusItemVisible at the time of the call, which lets a test change it
    // after the controller is made.
    std::shared_ptr<UpdaterController> make() {
        auto c = UpdaterController::make(
            updater, [this] { return statusItemVisible; }, scheduler);
        scheduler.runUntilIdle();
        return c;
    }
    ManualScheduler scheduler;
    std::shared_ptr<platform::FakeSoftwareUpdater> updater = std::make_shared<platform::FakeSoftwareUpdater>();
    bool statusItemVisible = true;
};

TEST_F(UpdaterControllerTest, IsMadeUnstartedAndMirrorsWhetherACheckCanStart) {
    auto controller = make();
    EXPECT_EQ(updater->starts, 0);
    EXPECT_FALSE(controller->canCheckForUpdates.get());
    // Reports may come from any thread: they reach the property on the main executor.
    updater->setCanCheckForUpdates(true);
    // Still false because the report is only queued; it takes effect when the scheduler runs.
    EXPECT_FALSE(controller->canCheckForUpdates.get());
    scheduler.runUntilIdle();
    EXPECT_TRUE(controller->canCheckForUpdates.get());
    controller.reset();
    // The updater outlives the controller here, so a late report must not reach a property that is
    // gone.
    updater->setCanCheckForUpdates(false);
    scheduler.runUntilIdle();  // nothing left to write to
}

TEST_F(UpdaterControllerTest, WhoShowsAScheduledUpdate) {
    auto controller = make();
    auto delegate = updater->delegate();
    ASSERT_NE(delegate, nullptr);
    EXPECT_TRUE(delegate->supportsQuietReminders());
    struct Case {
        bool focus;
        bool itemShown;
        bool updaterShows;
    };
    // All four combinations: the updater shows the update when it has focus or when no status item
    // can carry the reminder, that is focus || !itemShown. With focus false and the item shown
    // this gives false, and the app shows it instead.
    for (const Case c :
         {Case{true, true, true}, Case{true, false, true}, Case{false, true, false}, Case{false, false, true}}) {
        statusItemVisible = c.itemShown;
        EXPECT_EQ(delegate->shouldUpdaterShowScheduledUpdate(UpdateItem{"2.0"}, c.focus), c.updaterShows)
            << "focus " << c.focus << ", item " << c.itemShown;
    }
}

TEST_F(UpdaterControllerTest, AVersionLeftToTheAppStaysUntilAttendedSkippedOrInstalled) {
    auto controller = make();
    auto delegate = updater->delegate();
    delegate->willShowUpdate(false, UpdateItem{"2.0"});
    EXPECT_EQ(controller->availableVersion.get(), std::optional<std::string>("2.0"));
    EXPECT_FALSE(controller->presentationDelegate()->isPresentingUpdateUI);

    // Dismissing only postpones the update, so the version stays on offer.
    delegate->userMadeChoice(UpdateChoice::dismiss, UpdateItem{"2.0"});
    scheduler.runUntilIdle();
    EXPECT_EQ(controller->availableVersion.get(), std::optional<std::string>("2.0"));

    for (UpdateChoice choice : {UpdateChoice::skip, UpdateChoice::install}) {
        // Offered again on each pass; otherwise the empty value left by skip would let the install
        // pass succeed without clearing anything.
        delegate->willShowUpdate(false, UpdateItem{"2.0"});
        delegate->userMadeChoice(choice, UpdateItem{"2.0"});
        scheduler.runUntilIdle();
        EXPECT_EQ(controller->availableVersion.get(), std::nullopt);
    }

    delegate->willShowUpdate(false, UpdateItem{"2.1"});
    delegate->userAttendedToUpdate(UpdateItem{"2.1"});
    // Read without running the scheduler first: attending to the update must clear the version
    // within the call.
    EXPECT_EQ(controller->availableVersion.get(), std::nullopt);

    delegate->willShowUpdate(false, UpdateItem{"2.2"});
    delegate->didNotFindUpdate();
    scheduler.runUntilIdle();
    EXPECT_EQ(controller->availableVersion.get(), std::nullopt);
}

TEST_F(UpdaterControllerTest, TheUpdatersOwnWindowsMarkThePresentationUntilTheSessionEnds) {
    auto controller = make();
    auto delegate = updater->delegate();
    int activations = 0;
    // Set before the first callback so that no activation is missed. The total of 2 below matches
    // the two calls that bring up a window, willShowUpdate(true, ...) and willShowModalAlert();
    // ending the session must add none.
    controller->presentationDelegate()->activateApplication = [&] { ++activations; };
    delegate->willShowUpdate(true, UpdateItem{"3.0"});
    EXPECT_TRUE(controller->presentationDelegate()->isPresentingUpdateUI);
    EXPECT_EQ(controller->availableVersion.get(), std::nullopt);
    delegate->willFinishUpdateSession();
    EXPECT_FALSE(controller->presentationDelegate()->isPresentingUpdateUI);
    delegate->willShowModalAlert();
    EXPECT_TRUE(controller->presentationDelegate()->isPresentingUpdateUI);
    EXPECT_EQ(activations, 2);
}

TEST_F(UpdaterControllerTest, AUserCheckWithAKnownVersionBringsTheUpdaterForward) {
    auto controller = make();
    controller->checkForUpdates();
    EXPECT_EQ(updater->checks, 1);
    EXPECT_FALSE(controller->presentationDelegate()->isPresentingUpdateUI);
    // Same call as before, but now with a version on offer: the check still reaches the updater,
    // and the presentation is marked as well.
    controller->availableVersion.set("2.0");
    controller->checkForUpdates();
    EXPECT_EQ(updater->checks, 2);
    EXPECT_TRUE(controller->presentationDelegate()->isPresentingUpdateUI);
}

TEST_F(UpdaterControllerTest, CallbacksAfterTheControllerIsGoneChangeNothing) {
    auto controller = make();
    // Held here so that the delegate outlives the controller and its callbacks can still be
    // called.
    auto delegate = updater->delegate();
    controller.reset();
    delegate->willShowUpdate(false, UpdateItem{"2.0"});
    delegate->didNotFindUpdate();
    scheduler.runUntilIdle();
    // With the test's reference dropped the delegate must be gone, which shows that the updater
    // itself does not keep it alive.
    delegate.reset();
    EXPECT_EQ(updater->delegate(), nullptr);
}

// The installed program has no update channel of its own.
TEST(PackagedSoftwareUpdater, NeverStartsNeverChecksNeverOffers) {
    ManualScheduler scheduler;
    auto updater = std::make_shared<platform::PackagedSoftwareUpdater>();
    auto controller = UpdaterController::make(
        updater, [] { return true; }, scheduler);
    scheduler.runUntilIdle();
    EXPECT_FALSE(controller->hasUpdateChannel());
    EXPECT_FALSE(controller->canCheckForUpdates.get());
    // Asking for a check without a channel must be harmless and leave no version on offer, even
    // after queued work has run.
    controller->checkForUpdates();
    scheduler.runUntilIdle();
    EXPECT_EQ(controller->availableVersion.get(), std::nullopt);
}

}  // namespace
}  // namespace tavi::test
