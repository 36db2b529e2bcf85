/*
 * Runs the real Qt onboarding panel on the fixture's controller, clicks and types into its
 * controls, and saves pictures of it. A test makes a controller, puts it on a step and shows it
 * with panel(); changes then reach the view through the controller, settle() and the view's
 * tick(). Step changes replace the step view, so pointers to controls have to be looked up again
 * after one, and finishTransition() must run before sizes are compared. Several panels may show
 * the same controller at once. The last test places the panel inside the real overlay view.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <filesystem>
#include <optional>

#include "Tavi/kit/TaviLabel.hpp"
#include "Tavi/onboarding/EnrollmentRingView.hpp"
#include "Tavi/onboarding/EnrollmentSweepWindowController.hpp"
#include "Tavi/onboarding/LoopingVideoView.hpp"
#include "Tavi/onboarding/OnboardingControls.hpp"
#include "Tavi/onboarding/OnboardingLayout.hpp"
#include "Tavi/onboarding/OnboardingNotchView.hpp"
#include "Tavi/onboarding/OnboardingStepViews.hpp"
#include "Tavi/onboarding/OnboardingText.hpp"
#include "Tavi/kit/TaviKitDefaults.hpp"
#include "Tavi/overlay/NotchOverlayView.hpp"
#include "Tavi/platform/haptics/fake/FakeHapticFeedback.hpp"
#include "Tavi/platform/keyboard/linux/SessionTypingAccess.hpp"
#include "Tavi/platform/media/linux/OpenCvClipPlayer.hpp"
#include "tests/kit/KitTestSupport.hpp"
#include "tests/kit/TextFit.hpp"
#include "tests/onboarding/OnboardingFixture.hpp"

namespace tavi {
namespace {

using namespace std::chrono_literals;
using Step = OnboardingStep;

// The expected size is read from the layout function itself, whose numbers have their own tests,
// so a layout change needs no edit here.
QSize sizeOf(Step step, bool pill) {
    const Size s = onboardingContentSize(step, pill);
    return {static_cast<int>(s.width), static_cast<int>(s.height)};
}

// Our controls carry no meta-object of their own: look them up by type.
template <class T>
T* find(QWidget* root, const QString& name = {}) {
    // Searches the descendants, not `root` itself, and takes the first match. Null means there is
    // none, which tests also use to show that a control is absent.
    for (auto* w : root->findChildren<QWidget*>()) {
        auto* t = dynamic_cast<T*>(w);
        if (t && (name.isEmpty() || w->objectName() == name)) return t;
    }
    return nullptr;
}

// Found by its visible title, so a button that has been renamed counts as missing. Hidden and
// disabled buttons are found too.
PillButton* button(QWidget* root, const QString& title) {
    for (auto* w : root->findChildren<QWidget*>()) {
        auto* b = dynamic_cast<PillButton*>(w);
        if (b && b->text() == title) return b;
    }
    return nullptr;
}

bool showsText(QWidget* root, const QString& text) {
    for (auto* w : root->findChildren<QWidget*>()) {
        auto* label = dynamic_cast<TaviLabel*>(w);
        // isVisibleTo asks whether the label would show if `root` did, so this also works during a
        // slide, when the step view itself is hidden. The text must match as a whole, not in part.
        if (label && label->isVisibleTo(root) && label->text() == text) return true;
    }
    return false;
}

class OnboardingViewsTest : public test::OnboardingFixture {
protected:
    // Qt needs its application object before the first widget is constructed, and the tests make
    // their widgets after this.
    OnboardingViewsTest() { test::kitApplication(); }

    // Hands out references and pointers to members of the fixture, so a view made with them must
    // be gone before the fixture is. Quitting and activating only raise counters.
    OnboardingViewServices viewServices() {
        OnboardingViewServices s{scheduler};
        s.terminateApplication = [this] { ++terminations; };
        s.activateApplication = [this] { ++viewActivations; };
        s.desktop = &desktop;
        s.clips = &clipPlayer;  // the build's own clips, read with the real decoder
        s.sweep = sweep;
        return s;
    }

    // The panel as the overlay would hold it, shown in its own window.
    std::unique_ptr<OnboardingNotchView> panel(const std::shared_ptr<OnboardingController>& controller, bool pill) {
        // The shape is asked through a callback; here it answers the same for the whole life of
        // the panel.
        auto view = std::make_unique<OnboardingNotchView>(controller, viewServices(), [pill] { return pill; });
        view->show();
        return view;
    }

    // Lets the step transition run out.
    void finishTransition(OnboardingNotchView& view) {
        // The settling time is in seconds. The cast drops any fraction of a millisecond and the
        // extra 10 ms makes up for it, so the clock is surely past the end. The view learns of the
        // new time at tick(), after which no transition may be left.
        scheduler.advance(std::chrono::milliseconds(static_cast<int>(TaviMotion::step.settlingTime() * 1000) + 10));
        settle();
        view.tick();
        ASSERT_FALSE(view.transitionFrame());
    }

    void click(OnboardingNotchView& view, const QString& title) {
        // Looks in the current step view only, so a button of the step sliding out is not hit.
        // Checking that it is enabled gives a clear failure here; Qt would swallow a click on a
        // disabled button and the test would fail somewhere later.
        PillButton* b = button(view.stepView(), title);
        ASSERT_TRUE(b) << title.toStdString();
        ASSERT_TRUE(b->isEnabled()) << title.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
    }

    // One screenshot of the panel (the panel is always black: no light and dark variants).
    // `size` is the panel's while a transition runs (the step's frame otherwise).
    void shoot(OnboardingNotchView& view, const std::string& name, std::optional<QSize> size = std::nullopt) {
        // Brings the view to the current virtual time before it is drawn.
        view.tick();
        const QImage image = test::grabWidget(view);
        EXPECT_EQ(image.size(), size.value_or(view.contentSize())) << name;
        const auto path = std::filesystem::path(test::screenshotDir()) / (name + ".png");
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
    }
    // The buttons stay whole and clear of the panel's rounded bottom corners.
    void expectButtonsClear(OnboardingNotchView& view, const std::string& where) {
        for (QWidget* w : view.stepView()->findChildren<QWidget*>()) {
            auto* b = dynamic_cast<PillButton*>(w);
            if (!b || !b->isVisibleTo(&view)) continue;
            const QRect r(b->mapTo(&view, QPoint(0, 0)), b->size());
            // QRect::bottom() is top + height - 1, so one is added to get the real edge. It must
            // stay at least 12 above the bottom of the panel.
            EXPECT_LE(r.bottom() + 1, view.height() - 12) << where << ": " << b->text().toStdString();
            EXPECT_GE(r.top(), 0) << where << ": " << b->text().toStdString();
        }
    }
    // A picture of the panel as it stands, with every text whole and the buttons clear.
    void shootWhole(OnboardingNotchView& view, const std::string& name) {
        shoot(view, name);
        test::expectTextsFit(view, name);
        expectButtonsClear(view, name);
    }
    // The same step at a notch and in a pill.
    void shootBoth(const std::shared_ptr<OnboardingController>& controller, OnboardingNotchView& shown,
                   const std::string& name) {
        shoot(shown, name + (shown.isPill() ? "-pill" : "-notch"));
        test::expectTextsFit(shown, name + (shown.isPill() ? "-pill" : "-notch"));
        auto other = panel(controller, !shown.isPill());
        shoot(*other, name + (other->isPill() ? "-pill" : "-notch"));
        test::expectTextsFit(*other, name + (other->isPill() ? "-pill" : "-notch"));
    }

    int terminations = 0;
    int viewActivations = 0;
    // Stands for the desktop's animation setting; a test turns `animations` off before it makes
    // its panel.
    FixedDesktopPreferences desktop;
    platform::OpenCvClipPlayer clipPlayer;
    // The sweep gets a fixed screen of 1280 by 800, so the result does not depend on the display
    // the tests run on.
    std::shared_ptr<EnrollmentSweepWindowController> sweep = std::make_shared<EnrollmentSweepWindowController>(
        scheduler,
        [] {
            return std::optional<Rect>(Rect{0, 0, 1280, 800});
        },
        nullptr);
};

TEST_F(OnboardingViewsTest, EveryStepIsFramedToItsContentSize) {
    for (bool pill : {false, true}) {
        auto controller = make();
        auto view = panel(controller, pill);
        // One view goes through the whole sequence of steps, so each size is reached from the one
        // before and not from a new panel.
        for (Step step : allOnboardingSteps) {
            controller->setStep(step);
            settle();
            finishTransition(*view);
            EXPECT_EQ(view->size(), sizeOf(step, pill)) << rawValue(step);
            EXPECT_EQ(view->contentSize(), sizeOf(step, pill)) << rawValue(step);
            EXPECT_EQ(view->shownStep(), step);
            // The width is exact, while the height may exceed the frame: the step view is allowed
            // to be taller than the part the panel shows.
            EXPECT_EQ(view->stepView()->width(), sizeOf(step, pill).width());
            EXPECT_GE(view->stepView()->height(), sizeOf(step, pill).height());
            // Where our fonts need more height than the frame, the paddings
            // give way, but the buttons stay whole and clear of the panel's
            // rounded bottom corners.
            expectButtonsClear(*view, std::string(rawValue(step)) + (pill ? " pill" : " notch"));
        }
        controller->closeDown();
    }
}

TEST_F(OnboardingViewsTest, SameStepKeepsTheViewAndBackSlidesInFromAbove) {
    auto controller = make();
    controller->setStep(Step::name);
    auto view = panel(controller, false);
    // A QPointer becomes null when its widget is destroyed, so the comparison below fails if the
    // step view is rebuilt, even at the same address.
    QPointer<OnboardingStepView> nameView = view->stepView();
    controller->setStep(Step::name);
    EXPECT_EQ(view->stepView(), nameView.data()) << "the same step keeps its view";
    EXPECT_FALSE(view->transitionFrame());

    controller->goBack();
    ASSERT_EQ(controller->step.get(), Step::selectCamera);
    auto frame = view->transitionFrame();
    ASSERT_TRUE(frame);
    // No time has passed yet, so these are the starting values: the camera step waits one of its
    // own heights, 228, above the panel, blurred and transparent, while the old step is still in
    // place and opaque.
    EXPECT_DOUBLE_EQ(frame->incomingOffset, -228);
    EXPECT_DOUBLE_EQ(frame->incomingBlur, 12);
    EXPECT_DOUBLE_EQ(frame->incomingOpacity, 0);
    EXPECT_DOUBLE_EQ(frame->outgoingOffset, 0);
    EXPECT_DOUBLE_EQ(frame->outgoingOpacity, 1);
    EXPECT_FALSE(view->stepView()->isVisible()) << "drawn as a picture while it moves";

    // Somewhere in the middle of the slide. Only the direction of the motion is checked, so the
    // test does not depend on the exact curve.
    scheduler.advance(200ms);
    frame = view->transitionFrame();
    ASSERT_TRUE(frame);
    EXPECT_GT(frame->incomingOffset, -228);
    EXPECT_LT(frame->incomingOffset, 0);
    EXPECT_GT(frame->outgoingOffset, 0) << "the old step leaves downwards";
    // Name is 2 points taller than the camera step: it keeps them while it leaves.
    shoot(*view, "transition-back-notch", QSize(380, sizeOf(Step::name, false).height()));
    // With the slide over, the picture is dropped and the real widget is shown in its place.
    finishTransition(*view);
    EXPECT_TRUE(view->stepView()->isVisible());
    EXPECT_EQ(view->stepView()->step(), Step::selectCamera);

    // Forward: the next step rises from one content height below.
    controller->advance();
    frame = view->transitionFrame();
    ASSERT_TRUE(frame);
    EXPECT_DOUBLE_EQ(frame->incomingOffset, sizeOf(Step::enroll, false).height());
    controller->closeDown();
}

TEST_F(OnboardingViewsTest, TheIntroSweepRunsOncePerController) {
    auto controller = make();
    auto view = panel(controller, true);
    // The flag is kept by the controller, not the view. That is why going back to the intro, which
    // builds a new intro view, does not sweep again.
    EXPECT_TRUE(controller->hasPlayedIntroSweep.get());
    ASSERT_TRUE(sweep->window());
    // The sweep window goes away by itself once its time has run; nothing in the test closes it.
    scheduler.advance(EnrollmentSweepWindowController::showDuration);
    EXPECT_FALSE(sweep->window());
    click(*view, "Next");
    controller->goBack();
    ASSERT_EQ(controller->step.get(), Step::intro);
    EXPECT_FALSE(sweep->window()) << "no second sweep for the same controller";

    // The first panel is still open here, so what counts is the new controller's own flag.
    auto next = make();
    auto nextView = panel(next, true);
    EXPECT_TRUE(sweep->window()) << "a new onboarding sweeps again";
    controller->closeDown();
    next->closeDown();
}

TEST_F(OnboardingViewsTest, UnderReduceMotionTheNewStepReplacesTheOldAtOnce) {
    desktop.animations = false;
    auto controller = make();
    auto view = panel(controller, true);
    click(*view, "Next");
    // There is no frame to run out, so the new step can be checked right after the click without
    // finishTransition().
    EXPECT_FALSE(view->transitionFrame());
    EXPECT_EQ(view->stepView()->step(), Step::permissions);
    EXPECT_TRUE(view->stepView()->isVisible());
    controller->closeDown();
}

TEST_F(OnboardingViewsTest, PasswordIsWipedOnSubmitAndWhenTheStepIsLeft) {
    auto controller = make();
    // A name is needed for submitName() to bring the test back to the password step later on.
    controller->pendingName.set("Ana");
    controller->setStep(Step::password);
    auto view = panel(controller, true);
    auto* field = find<PillSecureField>(view->stepView());
    ASSERT_TRUE(field);
    PillButton* confirm = button(view->stepView(), "Confirm");
    ASSERT_TRUE(confirm);
    EXPECT_FALSE(confirm->isEnabled()) << "nothing typed";
    // Return is a second way to submit, so it has to be checked apart from the disabled button.
    QTest::keyClick(field->field(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(controller->isSavingPassword.get()) << "Return with an empty field does nothing";

    // Leaving the step: the old field is wiped before it goes.
    QTest::keyClicks(field->field(), "not it");
    // Points at the old input to look at it after the step has changed. The outgoing step view
    // lives until its transition ends, so finishTransition() must not run before the check below;
    // it would leave nothing to look at.
    QPointer<QLineEdit> edit = field->field();
    click(*view, "Back");
    EXPECT_EQ(controller->step.get(), Step::name);
    ASSERT_TRUE(edit);
    EXPECT_TRUE(edit->text().isEmpty());

    // Coming back shows an empty field; Confirm hands the password over and clears it.
    controller->submitName();
    ASSERT_EQ(controller->step.get(), Step::password);
    finishTransition(*view);
    // The step view was built anew, and the earlier pointer belongs to the one that has gone.
    field = find<PillSecureField>(view->stepView());
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->isEmpty());
    QTest::keyClicks(field->field(), QString::fromUtf8(loginPassword.data(), loginPassword.size()));
    click(*view, "Confirm");
    // The submission may already have moved on to the next step; if it has not, the field must be
    // empty while the password is being checked.
    EXPECT_TRUE(controller->step.get() != Step::password || field->isEmpty());
    // The check waits on timers, so the clock jumps from one to the next, at most 20 times, until
    // the step changes.
    for (int i = 0; i < 20 && controller->step.get() == Step::password; ++i) {
        scheduler.advanceToNextTimer();
        settle();
    }
    EXPECT_NE(controller->step.get(), Step::password);
    auto stored = storedPassword();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->view(), loginPassword);
}

TEST_F(OnboardingViewsTest, StandAloneNoticeDeclinesByQuittingAndAcceptsWithReturn) {
    // A notice shown by itself after an update has no earlier step, so it offers no way back.
    auto controller = make({.isPostUpdateNotice = true});
    auto view = panel(controller, true);
    EXPECT_FALSE(button(view->stepView(), "Back"));
    // Declining asks the application to quit, which is only counted here. The controller stays on
    // the notice, so the same panel can go on to test accepting.
    click(*view, "No thanks");
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(controller->step.get(), Step::securityNotice);
    // The default button reacts to Return only in the active window, and the window system grants
    // activation some time after it is asked for.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(controller->step.get(), Step::complete) << "I understand is the default button";
    finishTransition(*view);
    shoot(*view, "notice-accepted-pill");
}

TEST_F(OnboardingViewsTest, PermissionRowsFollowThePollAndSayWhyOneIsMissing) {
    typingAccess->answer = {false, "Wayland doesn't let apps type into the lock screen."};
    auto controller = make();
    // Reads the answers before the panel exists, so its first drawing already shows the missing
    // permission.
    controller->refreshPermissions();
    controller->setStep(Step::permissions);
    controller->startPermissionsPolling();
    auto view = panel(controller, false);
    // This pointer is used again after the poll: the row is updated in place, not replaced.
    auto* typing = find<PermissionRow>(view->stepView(), "typing");
    ASSERT_TRUE(typing);
    EXPECT_FALSE(typing->granted());
    EXPECT_TRUE(showsText(view->stepView(), "Wayland doesn't let apps type into the lock screen."));
    EXPECT_FALSE(button(view->stepView(), "Next")->isEnabled()) << "only the camera is granted";
    shoot(*view, "permissions-typing-missing-notch");

    typingAccess->answer = {true, {}};
    // The changed answer is noticed only when the next poll is due, so the clock is moved by
    // exactly one interval.
    scheduler.advance(OnboardingController::permissionPollInterval);
    settle();
    EXPECT_TRUE(typing->granted());
    EXPECT_TRUE(showsText(view->stepView(), "Allow Tavi Unlock to unlock the screen"));
    EXPECT_TRUE(button(view->stepView(), "Next")->isEnabled());
    controller->closeDown();
}

TEST_F(OnboardingViewsTest, AMissingPermissionShowsItsWholeReason) {
    // In each case one permission is missing: typing in the first two, the camera in the third.
    // `shown` is the text its row must carry in full.
    struct Case {
        const char* name;
        platform::TypingPermission typing;
        platform::CameraAccessAnswer camera;
        std::string shown;
    };
    const std::string denied = OnboardingText::cameraDenied("Permission denied");
    const std::vector<Case> cases{
        {"wayland", {false, std::string(platform::SessionTypingAccess::waylandExplanation)},
         {platform::CameraAccessState::granted, {}}, std::string(platform::SessionTypingAccess::waylandExplanation)},
        {"no-xtest", {false, std::string(platform::SessionTypingAccess::noXTestExplanation)},
         {platform::CameraAccessState::granted, {}}, std::string(platform::SessionTypingAccess::noXTestExplanation)},
        {"camera-group", {true, {}}, {platform::CameraAccessState::denied, "Permission denied"}, denied},
    };
    for (const auto& c : cases) {
        // Both answers are set for each case, so that nothing is left over from the one before.
        // The camera's answer belongs to a device path, here the one of the fixture's only camera.
        typingAccess->answer = c.typing;
        cameraAccess->setAnswer("/dev/video0", c.camera);
        for (bool pill : {false, true}) {
            auto controller = make();
            controller->refreshPermissions();
            controller->setStep(Step::permissions);
            auto view = panel(controller, pill);
            EXPECT_TRUE(showsText(view->stepView(), QString::fromStdString(c.shown))) << c.name;
            // Nothing cut: the reason wraps and its row grows, the buttons stay whole.
            shoot(*view, std::string("permissions-") + c.name + (pill ? "-pill" : "-notch"));
            test::expectTextsFit(*view, std::string("permissions-") + c.name + (pill ? "-pill" : "-notch"));
            controller->closeDown();
        }
    }
}

TEST_F(OnboardingViewsTest, PermissionsComeInAsTheyAreAndALeavingStepKeepsItsHeight) {
    // Both permissions were granted while the intro showed: the permissions
    // step is drawn granted from its first frame.
    auto controller = make();
    auto view = panel(controller, false);
    // The intro does not follow permissions, so the controller still has its old value when the
    // answers below change.
    ASSERT_FALSE(controller->accessibilityGranted.get());
    typingAccess->answer = {true, {}};
    cameraAccess->setAnswer("/dev/video0", {platform::CameraAccessState::granted, {}});
    // Entering the step reads the permissions, and this happens before the new view is drawn for
    // the slide.
    controller->advance();
    ASSERT_EQ(controller->step.get(), Step::permissions);
    ASSERT_TRUE(view->transitionFrame());
    auto* typing = find<PermissionRow>(view->stepView(), "typing");
    ASSERT_TRUE(typing);
    EXPECT_TRUE(typing->granted());
    // The incoming picture shows the green mark: looked at late in the slide,
    // when it is nearly in place and sharp.
    scheduler.advance(std::chrono::milliseconds(static_cast<int>(TaviMotion::step.settlingTime() * 1000) - 40));
    const auto frame = view->transitionFrame();
    ASSERT_TRUE(frame);
    const QImage drawn = test::grabWidget(*view);
    // The mark is 20 from the row's left edge and halfway down. The panel still draws the step as
    // a displaced picture, so the remaining offset is added to find the same spot on the screen.
    const QPoint mark = typing->mapTo(view->stepView(), QPoint(20, typing->height() / 2)) +
                        QPoint(0, static_cast<int>(std::lround(frame->incomingOffset)));
    const QColor seen = drawn.pixelColor(mark);
    // A clear lead of green over red is enough; the exact colour is blurred and faded a little at
    // this moment.
    EXPECT_GT(seen.green(), seen.red() + 40) << "granted mark, not the missing one";
    finishTransition(*view);

    // Back to the shorter intro: the leaving step keeps its 245 points at the
    // first frame; the panel is framed to the intro once the slide is over.
    controller->goBack();
    ASSERT_EQ(controller->step.get(), Step::intro);
    ASSERT_TRUE(view->transitionFrame());
    // While both steps are visible the panel keeps the larger height, 245 against the intro's 175,
    // so the leaving step is not cut off.
    EXPECT_EQ(view->size(), QSize(380, sizeOf(Step::permissions, false).height()));
    shoot(*view, "transition-shrinking-notch", view->size());
    finishTransition(*view);
    EXPECT_EQ(view->size(), sizeOf(Step::intro, false));
    controller->closeDown();
}

// A capture that cannot go on says why, whole, where the guidance goes: a
// camera that refuses to open, and the face model missing (a long text that
// names every folder it was looked for in).
TEST_F(OnboardingViewsTest, CaptureShowsWhyItCannotGoOnInTheRingsPlace) {
    // A folder with no models in it, kept alive for the whole test because the paths refer to it.
    test::TempDir empty;
    auto noModels = std::make_shared<platform::FakeAppPaths>(empty.path());
    auto withoutModel = pipelineOver(*noModels, {1});
    struct Case {
        // `arrange` runs once per case and is not undone afterwards, so the order of the cases
        // matters: what the first leaves behind is still there for the second.
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases{
        {"camera-denied",
         [&] {
             frames->setOpenError(
                 "/dev/video0", platform::CameraOpenError{platform::CameraOpenError::Kind::accessDenied, "/dev/video0",
                                                          "Permission denied"});
         }},
        {"no-model",
         [&] {
             // Both are replaced: the pipeline is what fails to find the model, and the paths are
             // what the message names. make() calls services() after this, so the new controller
             // gets them.
             modelPaths = noModels;
             pipeline = withoutModel;
         }},
    };
    for (const Case& c : cases) {
        c.arrange();
        for (bool pill : {false, true}) {
            const std::string name = std::string("enroll-") + c.name + (pill ? "-pill" : "-notch");
            auto controller = make({.isEnrollmentOnly = true});
            auto view = panel(controller, pill);
            // The enrollment-only flow starts its capture by itself; settling lets that attempt
            // run until it fails.
            settle();
            view->tick();
            ASSERT_TRUE(controller->captureError.get()) << name;
            EXPECT_TRUE(showsText(view->stepView(), QString::fromStdString(*controller->captureError.get()))) << name;
            shootWhole(*view, name);
            // In the ring's place, which has nothing to show: the panel keeps
            // its size and so fits the overlay's window.
            auto* stack = view->stepView()->findChild<QWidget*>("ringStack");
            ASSERT_TRUE(stack);
            EXPECT_FALSE(stack->isVisible()) << name;
            EXPECT_EQ(view->size(), sizeOf(Step::enroll, pill)) << name;
            auto* error = find<TaviLabel>(view->stepView(), "captureError");
            ASSERT_TRUE(error);
            // Keeps the message inside the panel: 30 from the top in a pill and 40 at a notch, and
            // 30 clear at the bottom in either shape.
            EXPECT_GE(error->y(), pill ? 30 : 40) << name;
            EXPECT_LE(error->geometry().bottom() + 1, view->height() - 30) << name;
            controller->closeDown();
        }
    }
}

TEST_F(OnboardingViewsTest, CameraStepReadsTheCamerasAgainEachTimeItComesOnScreen) {
    auto controller = make();
    controller->setStep(Step::selectCamera);
    auto view = panel(controller, true);
    auto* pill = find<CameraSelectionPill>(view->stepView());
    ASSERT_TRUE(pill);
    // The system default and the one camera of the fixture.
    EXPECT_EQ(pill->menu()->actions().size(), 2);
    EXPECT_TRUE(button(view->stepView(), "Next")->isEnabled()) << "the system default is a valid choice";

    cameraDevices->setDevices({test::cameraDevice("usb-Integrated-index0", "/dev/video0", true),
                               test::cameraDevice("usb-Logitech-index0", "/dev/video2", false)});
    // The new list is read when the step is entered, so the test leaves the step and comes back.
    click(*view, "Back");
    finishTransition(*view);
    click(*view, "Next");
    finishTransition(*view);
    // Coming back built a new step view, and the old pill went away with the old one.
    pill = find<CameraSelectionPill>(view->stepView());
    ASSERT_TRUE(pill);
    const auto actions = pill->menu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[2]->text(), "USB Camera");
    // Triggering the action does what picking the menu entry does, without opening the menu. Entry
    // 0 is the default, 1 the built-in camera and 2 the new one.
    actions[2]->trigger();
    settle();
    pill = find<CameraSelectionPill>(view->stepView());
    EXPECT_EQ(pill->label().toStdString(), controller->selectedCameraLabel());
    // The choice is saved by the camera's unique id and not by its name or device path.
    EXPECT_EQ(settings->cameraChoice().defaultCameraID, std::optional<std::string>("usb-Logitech-index0"));
    controller->closeDown();
}

TEST_F(OnboardingViewsTest, NameOfSpacesDisablesTheButtonButReturnStillAsksTheController) {
    for (bool pill : {false, true}) {
        auto controller = make();
        controller->setStep(Step::name);
        auto view = panel(controller, pill);
        auto* field = find<PillTextField>(view->stepView());
        ASSERT_TRUE(field);
        // Remembered before the error appears, so the field can be shown not to have moved when
        // the panel grows.
        const QRect fieldPlace = field->geometry();
        QTest::keyClicks(field->field(), "   ");
        EXPECT_FALSE(button(view->stepView(), "Continue")->isEnabled());
        // Return goes past the disabled button, and the controller itself turns the name down and
        // sets the error.
        QTest::keyClick(field->field(), Qt::Key_Return);
        settle();
        EXPECT_EQ(controller->step.get(), Step::name);
        ASSERT_TRUE(controller->nameError.get());
        EXPECT_TRUE(showsText(view->stepView(), QString::fromStdString(*controller->nameError.get())));
        shootWhole(*view, std::string("name-error-") + (pill ? "pill" : "notch"));
        // The message adds its own line and gap to the panel; what is above it stays put.
        auto* error = find<TaviLabel>(view->stepView(), "error");
        ASSERT_TRUE(error);
        // The growth is the label's own height plus a gap of 8. It is computed from the label
        // because the message's height depends on the font.
        EXPECT_EQ(view->contentSize(), sizeOf(Step::name, pill) + QSize(0, error->height() + 8));
        EXPECT_EQ(field->geometry(), fieldPlace);
        // The message gone, the step is its own size again.
        controller->nameError.set(std::nullopt);
        settle();
        EXPECT_EQ(view->contentSize(), sizeOf(Step::name, pill));
        EXPECT_EQ(view->size(), sizeOf(Step::name, pill));
        controller->closeDown();
    }

    // The enrollment-only flow names its button differently.
    auto only = make({.isEnrollmentOnly = true});
    only->setStep(Step::name);
    auto onlyView = panel(only, true);
    // Here the name is the last thing asked for, so the button says Save where the first run says
    // Continue.
    EXPECT_TRUE(button(onlyView->stepView(), "Save"));
    only->closeDown();
}

// Settings -> Password -> Set password: a wrong password says why and how
// long to wait, under the whole description, above whole buttons.
TEST_F(OnboardingViewsTest, AWrongPasswordShowsItsWholeMessageAndWait) {
    // The throttle belongs to the fixture and is shared by both rounds, so the wait earned in the
    // first would still hold in the second without the two minutes at the end.
    for (bool pill : {false, true}) {
        auto controller = make({.isPasswordOnly = true});
        ASSERT_EQ(controller->step.get(), Step::password);
        auto view = panel(controller, pill);
        const std::string at = pill ? "pill" : "notch";
        // Types a password, confirms it and moves the clock from timer to timer until saving is
        // over. An ASSERT inside ends only this lambda, so the checks after each call are still
        // reached.
        auto attempt = [&](const char* typed) {
            auto* field = find<PillSecureField>(view->stepView());
            ASSERT_TRUE(field);
            QTest::keyClicks(field->field(), typed);
            click(*view, "Confirm");
            for (int i = 0; i < 20 && controller->isSavingPassword.get(); ++i) {
                scheduler.advanceToNextTimer();
                settle();
            }
            ASSERT_FALSE(controller->isSavingPassword.get());
            // The message can change the panel's height, which the view takes up at its tick.
            view->tick();
        };
        attempt("wrong");
        ASSERT_TRUE(controller->passwordError.get());
        // rfind with position 0 finds the text only at the very beginning, so a result of 0 means
        // the message starts with it.
        EXPECT_EQ(controller->passwordError.get()->rfind(OnboardingText::wrongPassword, 0), 0u);
        EXPECT_NE(controller->passwordError.get()->find("you can try again in "), std::string::npos);
        EXPECT_TRUE(showsText(view->stepView(), QString::fromStdString(*controller->passwordError.get())));
        EXPECT_TRUE(showsText(view->stepView(), QString::fromStdString(std::string(OnboardingText::passwordDetail))));
        shootWhole(*view, "password-wrong-" + at);
        // Compared with the step's normal height only, because how much the message adds depends
        // on the font and on how it wraps.
        EXPECT_GT(view->contentSize().height(), sizeOf(Step::password, pill).height()) << "grown by the message";
        EXPECT_EQ(view->size(), view->contentSize());

        // Within the wait even the right one is not tried: the shorter message.
        attempt(std::string(loginPassword).c_str());
        ASSERT_TRUE(controller->passwordError.get());
        EXPECT_EQ(controller->passwordError.get()->rfind("Wrong passwords can lock your account. Try again in ", 0),
                  0u);
        shootWhole(*view, "password-wait-" + at);
        // A correct password inside the wait must not move the flow on.
        EXPECT_EQ(controller->step.get(), Step::password);
        controller->closeDown();
        // The next panel starts after the wait.
        scheduler.advance(120s);
    }
}

// A password that could not be checked is stored all the same and the
// second-look step says so, whole, above whole buttons.
TEST_F(OnboardingViewsTest, TheSecondLookStepSaysWholeThatThePasswordWasNotChecked) {
    // Set before the submission: the directory then cannot confirm the password, which is a
    // different case from a wrong one.
    directory->setUnavailable("no directory");
    auto controller = namedCapture();
    ASSERT_EQ(controller->step.get(), Step::password);
    // This panel is open during the submission, so it shows the change of step; the ones made in
    // the loop start on the step with the notice already set.
    auto shown = panel(controller, true);
    ASSERT_TRUE(submit(controller, loginPassword));
    ASSERT_EQ(controller->step.get(), Step::alternate);
    ASSERT_TRUE(controller->passwordNotice.get());
    // The step comes in with its notice: the panel settles at the grown size.
    finishTransition(*shown);
    EXPECT_GT(shown->contentSize().height(), sizeOf(Step::alternate, true).height());
    EXPECT_EQ(shown->size(), shown->contentSize());
    for (bool pill : {false, true}) {
        auto view = panel(controller, pill);
        EXPECT_TRUE(showsText(view->stepView(), QString::fromStdString(*controller->passwordNotice.get())));
        shootWhole(*view, std::string("alternate-unverified-") + (pill ? "pill" : "notch"));
        // At least the normal height, for the notice may fit into the space one of the shapes
        // already has.
        EXPECT_GE(view->contentSize().height(), sizeOf(Step::alternate, pill).height());
    }
}

TEST_F(OnboardingViewsTest, EnrollStepFollowsTheCaptureFlags) {
    auto controller = make({.isEnrollmentOnly = true});
    auto view = panel(controller, false);
    settle();
    auto* stack = view->stepView()->findChild<QWidget*>("ringStack");
    ASSERT_TRUE(stack);
    // The panel is 320 wide and the ring 240, so the left margin is (320 - 240) / 2 = 40.
    EXPECT_EQ(stack->geometry(), QRect(40, 40, 240, 240)) << "40 from the top at a notch";
    auto* chevron = view->stepView()->findChild<QWidget*>("tooFar");
    ASSERT_TRUE(chevron);
    auto* close = find<EnrollmentCloseButton>(view->stepView());
    ASSERT_TRUE(close);
    // A square of 28, placed 18 from the top and the right edge: x = 320 - 18 - 28 = 274.
    EXPECT_EQ(close->geometry(), QRect(320 - 18 - 28, 18, 28, 28));
    // Applies a change and waits 450 ms before the view is ticked, because the parts fade and are
    // hidden only when the fade has ended.
    auto after = [&](auto change) {
        change();
        scheduler.advance(450ms);
        view->tick();
    };

    struct Case {
        bool tooFar, preview, checkmark, chevronShown;
    };
    // The chevron needs three things together: the face too far, the preview on and no check mark.
    // The first row meets them and each of the others breaks exactly one.
    for (const Case& c : {Case{true, true, false, true}, Case{true, false, false, false}, Case{true, true, true, false},
                          Case{false, true, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.tooFar << c.preview << c.checkmark);
        after([&] {
            controller->isTooFar.set(c.tooFar);
            controller->cameraPreviewVisible.set(c.preview);
            controller->showCheckmark.set(c.checkmark);
        });
        EXPECT_EQ(chevron->isVisible(), c.chevronShown);
        EXPECT_EQ(close->isVisible(), !c.checkmark);
    }
    // The check mark is taken away in the same step, so that only the finished capture can be what
    // hides the button.
    after([&] {
        controller->showCheckmark.set(false);
        controller->enrollmentComplete.set(true);
    });
    EXPECT_FALSE(close->isVisible()) << "gone for good once the capture is complete";

    // Closing the capture of the enrollment-only flow ends the flow: the camera goes off.
    after([&] { controller->enrollmentComplete.set(false); });
    ASSERT_TRUE(close->isVisible());
    EXPECT_TRUE(frames->isOpen());
    // With no earlier step to return to, closing the capture ends this flow, and that switches the
    // camera off.
    QTest::mouseClick(close, Qt::LeftButton);
    settle();
    EXPECT_FALSE(frames->isOpen());
    controller->closeDown();
}

// A whole first run on the real controller and views, clicking the real
// buttons, with a picture of every step at a notch and in a pill.
TEST_F(OnboardingViewsTest, WalkthroughOfAWholeFirstRun) {
    auto controller = make();
    // The clicks go to this panel alone. The notch panel shares the controller and follows its
    // steps.
    auto view = panel(controller, true);
    // The same run at a notch, side by side, so both go through the same motion.
    auto atNotch = panel(controller, false);
    // Hides the fixture's function of the same name. It takes the same arguments but uses only the
    // name, and draws the two panels that are already open instead of making a new one, which
    // would have missed the motion so far.
    auto shootBoth = [&](const std::shared_ptr<OnboardingController>&, OnboardingNotchView&, const std::string& name) {
        for (OnboardingNotchView* v : {view.get(), atNotch.get()}) {
            v->tick();
            shoot(*v, name + (v->isPill() ? "-pill" : "-notch"));
        }
    };
    // Also hides the fixture's version. Both panels run on one clock, so after the first has
    // finished, the second needs only a tick.
    auto finishTransition = [&](OnboardingNotchView& v) {
        OnboardingViewsTest::finishTransition(v);
        atNotch->tick();
    };
    EXPECT_TRUE(controller->hasPlayedIntroSweep.get());
    EXPECT_TRUE(sweep->window()) << "the sweep runs down the screen";
    auto* logo = find<LoopingVideoView>(view->stepView(), "logoanimation");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->size(), QSize(106, 106));
    scheduler.advance(1s);  // the logo plays; the sweep has nearly run
    EXPECT_NE(logo->state(), LoopingVideoView::State::empty);
    shootBoth(controller, *view, "01-intro");
    click(*view, "Next");
    ASSERT_EQ(controller->step.get(), Step::permissions);
    finishTransition(*view);
    shootBoth(controller, *view, "02-permissions");
    click(*view, "Next");
    ASSERT_EQ(controller->step.get(), Step::securityNotice);
    finishTransition(*view);
    shootBoth(controller, *view, "03-security-notice");
    click(*view, "I understand");
    ASSERT_EQ(controller->step.get(), Step::preSetup);
    finishTransition(*view);
    auto* glyph = find<LoopingVideoView>(view->stepView(), "idleanimation");
    ASSERT_TRUE(glyph);
    EXPECT_EQ(glyph->size(), QSize(120, 120));
    scheduler.advance(1s);
    shootBoth(controller, *view, "04-pre-setup");
    click(*view, "Next");
    ASSERT_EQ(controller->step.get(), Step::selectCamera);
    finishTransition(*view);
    shootBoth(controller, *view, "05-select-camera");
    auto* cameraPill = find<CameraSelectionPill>(view->stepView());
    ASSERT_TRUE(cameraPill);
    ASSERT_EQ(cameraPill->menu()->actions().size(), 2);
    // Entry 0 is the system default; entry 1 is the camera itself.
    cameraPill->menu()->actions()[1]->trigger();
    click(*view, "Next");
    ASSERT_EQ(controller->step.get(), Step::enroll);
    finishTransition(*view);
    settle();

    // The capture, with the ring at a few states.
    scheduler.advance(OnboardingController::initialCaptureDelay);
    // A picture without a face, so the guide is shown before any direction counts.
    frame(std::nullopt);
    scheduler.advance(400ms);
    shootBoth(controller, *view, "06-enroll-no-face");
    auto far = looking(0, 0);
    // A twentieth of the picture's width instead of the usual 0.3, which the controller reports as
    // too far.
    far.width = 0.05;
    frame(far);
    EXPECT_TRUE(controller->isTooFar.get());
    scheduler.advance(300ms);
    shootBoth(controller, *view, "06-enroll-too-far");
    for (int i = 0; i < 5; ++i) frame(looking(0, 0));
    // Two frames complete the right side; the single frame at 45 degrees after them leaves the
    // guide on a direction still in progress.
    frame(toward(90));
    frame(toward(90));
    frame(toward(45));
    shootBoth(controller, *view, "06-enroll-circle");
    // 90 is left out because it already has its two frames. 45 has had one and gets two more, so
    // it is certainly complete.
    for (double angle : {0.0, 45.0, 135.0, 180.0, 225.0, 270.0, 315.0}) {
        frame(toward(angle));
        frame(toward(angle));
    }
    ASSERT_TRUE(controller->enrollmentComplete.get());
    // The first two closing pauses, 350 + 600 ms, after which the check mark appears.
    scheduler.advance(950ms);
    settle();
    view->tick();
    ASSERT_TRUE(controller->showCheckmark.get());
    scheduler.advance(300ms);
    shootBoth(controller, *view, "06-enroll-checkmark");
    scheduler.advance(2050ms);
    settle();
    ASSERT_EQ(controller->step.get(), Step::name);
    finishTransition(*view);
    auto* name = find<PillTextField>(view->stepView());
    ASSERT_TRUE(name);
    EXPECT_FALSE(button(view->stepView(), "Continue")->isEnabled()) << "no name yet";
    scheduler.advance(500ms);
    // Each panel's field asks for its window in turn: the last one asked has the focus.
    EXPECT_TRUE(QTest::qWaitForWindowActive(atNotch.get())) << "the routine activates the panel's window";
    EXPECT_TRUE(find<PillTextField>(atNotch->stepView())->isFocused()) << "the name field takes the focus by itself";
    // The keys are sent to this field directly, although the other panel's field has the focus.
    // Both edit the same pending name.
    QTest::keyClicks(name->field(), "Ana");
    EXPECT_EQ(controller->pendingName.get(), "Ana");
    shootBoth(controller, *view, "07-name");
    click(*view, "Continue");
    ASSERT_EQ(controller->step.get(), Step::password);
    finishTransition(*view);
    auto* field = find<PillSecureField>(view->stepView());
    ASSERT_TRUE(field);
    QTest::keyClicks(field->field(), QString::fromUtf8(loginPassword.data(), loginPassword.size()));
    shootBoth(controller, *view, "08-password");
    click(*view, "Confirm");
    // Confirming starts a check that waits on timers, so the clock is moved until the password
    // step is left.
    for (int i = 0; i < 20 && controller->step.get() == Step::password; ++i) {
        scheduler.advanceToNextTimer();
        settle();
    }
    ASSERT_EQ(controller->step.get(), Step::alternate);
    finishTransition(*view);
    shootBoth(controller, *view, "09-alternate");
    click(*view, "Not now");
    ASSERT_EQ(controller->step.get(), Step::complete);
    finishTransition(*view);
    scheduler.advance(300ms);  // the check mark draws itself
    shootBoth(controller, *view, "10-complete");
    // The run stores its face once, even though two panels were watching the controller.
    EXPECT_EQ(store->identities->size(), 1u);
}

// The panel as the app shows it: the real overlay controller and view, with
// the onboarding's view maker and content sizes, on a pill and a notch screen.
TEST_F(OnboardingViewsTest, InsideTheOverlaysPanel) {
    struct Case {
        const char* name;
        OverlayScreen screen;
        NotchPanelStyle style;
    };
    for (const Case& c :
         {Case{"pill", test::pillScreen("HDMI-1", {0, 0, 1920, 1080}), NotchPanelStyle::pill},
          Case{"notch", test::notchScreen("eDP-1", {0, 0, 1512, 982}, 32, 656.0, 656.0), NotchPanelStyle::notch}}) {
        SCOPED_TRACE(c.name);
        screens->list = {c.screen};
        // Records the window's interactive area, which the height checks further down read.
        auto window = std::make_shared<test::RecordingNotchWindow>();
        auto overlay = NotchOverlayController::make({settings, screens, window, prompts}, scheduler);
        // These doubles are declared before the overlay view that points at them. Locals are
        // destroyed in reverse order, so the view goes first.
        platform::FakeHapticFeedback haptics;
        platform::FakeUserDefaults kitStore;
        TaviKitDefaults kitDefaults{kitStore};
        NotchOverlayView::Dependencies deps;
        deps.controller = overlay;
        deps.settings = settings;
        deps.clips = &clipPlayer;
        deps.haptics = &haptics;
        deps.kitDefaults = &kitDefaults;
        deps.desktop = &desktop;
        // The overlay knows nothing of the step sizes by itself; it gets them here from the same
        // function the panel uses, so the two agree.
        deps.onboardingContentSize = [](OnboardingStep step, bool pill) {
            const Size s = onboardingContentSize(step, pill);
            return QSizeF(s.width, s.height);
        };
        const OnboardingViewServices services = viewServices();
        // The services are captured by value, because the overlay calls this later, when it needs
        // a view for the flow it was given.
        deps.makeOnboardingView = [services](const std::shared_ptr<NotchOnboardingFlow>& flow, QWidget* parent) {
            return makeOnboardingNotchView(services, flow, parent);
        };
        auto overlayView = std::make_unique<NotchOverlayView>(scheduler, deps);
        overlayView->show();
        auto controller = make();
        overlay->presentOnboarding(controller);
        // Time goes forward in steps of 50 ms with a settle and a tick after each, so 1500 ms are
        // 30 frames. One large jump would skip what the overlay does between ticks.
        auto run = [&](Duration d) {
            for (Duration t{}; t < d; t += 50ms) {
                scheduler.advance(50ms);
                settle();
                overlayView->tick();
            }
        };
        run(1500ms);
        EXPECT_EQ(overlayView->panelStyle(), c.style);
        // The overlay hands out a plain widget; the cast also proves that the maker above was the
        // one used.
        auto* panel = dynamic_cast<OnboardingNotchView*>(overlayView->onboardingView());
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->isPill(), c.style == NotchPanelStyle::pill);
        EXPECT_EQ(panel->size(), sizeOf(Step::intro, panel->isPill()));
        auto shot = [&](const std::string& name) {
            const QImage image = test::grabWidget(*overlayView);
            const auto path =
                std::filesystem::path(test::screenshotDir()) / ("overlay-" + name + "-" + c.name + ".png");
            EXPECT_TRUE(image.save(QString::fromStdString(path.string())));
        };
        shot("intro");
        click(*panel, "Next");
        run(150ms);
        shot("to-permissions");  // the panel grows while the step slides
        run(1500ms);
        shot("permissions");
        EXPECT_EQ(panel->shownStep(), Step::permissions);
        EXPECT_TRUE(controller->accessibilityGranted.get());
        EXPECT_TRUE(find<PermissionRow>(panel->stepView(), "typing")->granted());
        // The flow is closed first and then taken off the overlay, and the overlay gets time to
        // shut before the next one is presented.
        controller->closeDown();
        overlay->dismissOnboarding(*controller);
        run(1500ms);

        // A wrong password: the panel grows with the message and comes back
        // to the step's size with the next step.
        auto password = make({.isPasswordOnly = true});
        overlay->presentOnboarding(password);
        run(1500ms);
        // The earlier pointer belonged to the dismissed flow's view, so the new one has to be
        // fetched.
        panel = dynamic_cast<OnboardingNotchView*>(overlayView->onboardingView());
        ASSERT_TRUE(panel);
        const int stepHeight = sizeOf(Step::password, panel->isPill()).height();
        ASSERT_TRUE(window->interactiveContentRect());
        // The overlay's interactive area must have the panel's height, or part of the panel would
        // not take clicks.
        EXPECT_DOUBLE_EQ(window->interactiveContentRect()->height, stepHeight);
        QTest::keyClicks(find<PillSecureField>(panel->stepView())->field(), "wrong");
        click(*panel, "Confirm");
        run(1500ms);
        ASSERT_TRUE(password->passwordError.get());
        EXPECT_GT(panel->contentSize().height(), stepHeight);
        EXPECT_DOUBLE_EQ(window->interactiveContentRect()->height, panel->contentSize().height())
            << "the panel around the view follows it";
        test::expectTextsFit(*panel, std::string("overlay-password-wrong-") + c.name);
        shot("password-wrong");
        // Passes the wait that follows one wrong password, so the next attempt is really tried.
        scheduler.advance(60s);
        QTest::keyClicks(find<PillSecureField>(panel->stepView())->field(),
                         QString::fromUtf8(loginPassword.data(), loginPassword.size()));
        click(*panel, "Confirm");
        run(1500ms);
        // The password-only flow has no second-look step and ends right after the password. The
        // panel shrinks from the height with the message to that of the closing step.
        ASSERT_EQ(password->step.get(), Step::complete);
        EXPECT_DOUBLE_EQ(window->interactiveContentRect()->height, sizeOf(Step::complete, panel->isPill()).height());
        password->closeDown();
        overlay->dismissOnboarding(*password);
        run(1500ms);
    }
}

}  // namespace
}  // namespace tavi
