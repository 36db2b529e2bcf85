/*
 * Drives the settings window through SettingsWindowCoordinator and checks which tabs it offers,
 * which one it remembers and how it is rebuilt. Some tests open the whole window; others build
 * single pages or panes straight from the environment, without a coordinator. Both kinds act on
 * the state they share with the fixture, such as the settings, the session lock and the login
 * item, and then read the widgets back. A change to the session is followed by refreshStatus(),
 * and queued window work by processEvents(), before the result is checked. The last two tests also
 * save screenshots in light and dark.
 */
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QSlider>
#include <QStackedWidget>
#include <QToolBar>
#include <algorithm>
#include <cstdlib>
#include <map>

#include "Tavi/settings/SettingsPages.hpp"
#include "Tavi/settings/SettingsPalette.hpp"
#include "Tavi/settings/SettingsSessionViews.hpp"
#include "Tavi/settings/SettingsText.hpp"
#include "Tavi/settings/SettingsWindowCoordinator.hpp"
#include "tests/kit/KitTestSupport.hpp"
#include "tests/kit/ScreenshotSupport.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace tavi {
namespace {

using test::SettingsFixture;

class SettingsWindowTest : public SettingsFixture {
protected:
    // The application has to exist before the first widget is built, so kitApplication() comes
    // before everything else. The environment gets the fixture's own screens, which lets a test
    // change them later through `screens`.
    SettingsWindowTest() {
        test::kitApplication();
        env = makeEnvironment();
        env->screens = screens;
        screens->set({});
    }
    // Takes the coordinator down while env, suites and desktop still exist, then runs the events
    // this left queued before the base fixture goes.
    ~SettingsWindowTest() override {
        coordinator.reset();
        QCoreApplication::processEvents();
        settle();
    }
    // Replaces an earlier coordinator, so a reference from a previous call is dead afterwards.
    // Tests that want a debug page set env->makeDebugPage before calling this.
    SettingsWindowCoordinator& make() {
        coordinator = std::make_unique<SettingsWindowCoordinator>(*env, suites, desktop);
        return *coordinator;
    }
    // Gives the ids in tab order. Like selected(), it goes through windowController(), which is
    // null once the window has been closed, so a window has to be open.
    std::vector<std::string> tabIds() const {
        std::vector<std::string> ids;
        for (const auto& pane : coordinator->windowController()->tabs()->panes()) ids.push_back(pane.id);
        return ids;
    }
    std::string selected() const { return coordinator->windowController()->tabs()->selectedPaneID(); }

    test::InMemoryDefaultsSuites suites;
    FixedDesktopPreferences desktop;
    std::unique_ptr<SettingsEnvironment> env;
    std::unique_ptr<SettingsWindowCoordinator> coordinator;
};

TEST_F(SettingsWindowTest, OpensOnTheRememberedOrRequestedTab) {
    auto& windows = make();
    windows.show();
    // The order counts too: the vectors are compared element by element, so a missing, extra or
    // moved tab fails.
    const std::vector<std::string> six{"general", "yourFace", "password", "camera", "recognition", "about"};
    EXPECT_EQ(tabIds(), six);
    EXPECT_EQ(selected(), "general");
    EXPECT_TRUE(windows.windowController()->window()->isVisible());
    windows.show(SettingsTab::about);
    EXPECT_EQ(selected(), "about");
    windows.show(SettingsTab::debugFaceLab);  // not offered: selects nothing
    EXPECT_EQ(selected(), "about");
    // The refused debug tab must not have overwritten the remembered one either.
    EXPECT_EQ(suites.standardStore().stringValue("tavi.unlock.settings.lastPane"), "about");

    // Closing forgets the window; the next show builds a new one on the last tab.
    auto* first = windows.windowController();
    // Selects on the tab widget itself instead of through show(), so the reopened window proves
    // that such a choice is remembered as well.
    windows.windowController()->tabs()->select("password");
    first->window()->close();
    // Checked before any event runs: the coordinator has to drop the controller during close()
    // itself.
    EXPECT_EQ(windows.windowController(), nullptr);
    QCoreApplication::processEvents();
    windows.show();
    ASSERT_NE(windows.windowController(), nullptr);
    EXPECT_EQ(selected(), "password");
}

TEST_F(SettingsWindowTest, TheFaceTabCarriesOurOwnPicture) {
    auto& windows = make();
    windows.show();
    // At scale 1.0 one point is one pixel, so the 20 by 20 loop below covers the whole image.
    const QImage icon = SettingsWindowCoordinator::yourFaceIcon(1.0);
    EXPECT_EQ(icon.size(), QSize(20, 20));
    int drawn = 0;
    for (int y = 0; y < 20; ++y) {
        // The comparison adds 1 for every pixel that is not fully transparent. More than 20 of the
        // 400 must be, so an empty image fails.
        for (int x = 0; x < 20; ++x) drawn += qAlpha(icon.pixel(x, y)) > 0;
    }
    EXPECT_GT(drawn, 20);
    for (QAction* action : windows.windowController()->tabs()->toolBar()->actions()) {
        if (action->data().toString() == "yourFace") {
            EXPECT_EQ(action->property("accessibleDescription").toString(), "Face");
        }
    }
}

// The Face tab's picture is a template: a change of appearance draws the same
// shape in the new ink, and never puts the generic symbol back.
TEST_F(SettingsWindowTest, TheFaceTabKeepsItsPictureInTheInkOfEachAppearance) {
    auto& windows = make();
    const QImage shape = SettingsWindowCoordinator::yourFaceIcon();
    const QSize side(20, 20);
    // Called anew in every step, so no action is kept across a change of appearance.
    auto faceTab = [&]() -> QAction* {
        for (QAction* action : windows.windowController()->tabs()->toolBar()->actions()) {
            if (action->data().toString() == "yourFace") return action;
        }
        return nullptr;
    };
    // Asks for the pixmap at the template's own pixel ratio, so that both images have the same
    // size in pixels. ARGB32 keeps colour apart from opacity, which lets the two be compared
    // separately.
    auto shown = [&](QAction* tab) {
        QImage image = tab->icon().pixmap(side, shape.devicePixelRatio()).toImage();
        return image.convertToFormat(QImage::Format_ARGB32);
    };
    const QImage template_ = shape.convertToFormat(QImage::Format_ARGB32);
    std::map<TaviAppearanceName, QRgb> inks;
    struct Step {
        TaviAppearanceName appearance;
        const char* name;
    };
    // Built in light, then dark, back to light and to dark again.
    for (const Step step : {Step{TaviAppearanceName::light, "light"}, Step{TaviAppearanceName::dark, "dark"},
                            Step{TaviAppearanceName::light, "light again"},
                            Step{TaviAppearanceName::dark, "dark again"}}) {
        SCOPED_TRACE(step.name);
        // Applied before show(): the first step builds the window in this appearance, while the
        // later ones change it under a window that is already open.
        TaviAppearances::apply(
            step.appearance == TaviAppearanceName::dark ? TaviAppearance::dark : TaviAppearance::light, desktop);
        windows.show();
        QCoreApplication::processEvents();
        QAction* tab = faceTab();
        ASSERT_NE(tab, nullptr);
        const QColor ink = SettingsPalette::primaryText().resolve(windows.windowController()->tabs());
        inks[step.appearance] = ink.rgba();
        const QImage image = shown(tab);
        ASSERT_EQ(image.size(), template_.size());
        // Our own shape, pixel for pixel (the generic symbol covers other
        // pixels), with the ink's own opacity, and its solid pixels in this
        // appearance's ink.
        int differing = 0, solid = 0, offInk = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb got = image.pixel(x, y), want = template_.pixel(x, y);
                // The expected opacity is the template's scaled by the ink's. With an ink alpha of
                // 204, a solid pixel (255) should come out as 255 * 204 / 255 = 204, and 201 to
                // 207 pass; the margin absorbs rounding.
                differing += std::abs(qAlpha(got) - qAlpha(want) * ink.alpha() / 255) > 3;
                // Soft edge pixels are compared by opacity only, since rounding in premultiplied
                // formats can shift their colour.
                if (qAlpha(want) < 250) continue;
                ++solid;
                offInk += std::abs(qRed(got) - ink.red()) > 2 || std::abs(qGreen(got) - ink.green()) > 2 ||
                          std::abs(qBlue(got) - ink.blue()) > 2;
            }
        }
        EXPECT_EQ(differing, 0) << "the Face tab shows another picture";
        // Without enough solid pixels, the colour check below would pass without having compared
        // anything.
        EXPECT_GT(solid, 10);
        EXPECT_EQ(offInk, 0) << "drawn in another colour than the ink " << ink.name().toStdString();
        EXPECT_EQ(tab->property("accessibleDescription").toString(), "Face");
        // "light again" becomes "light-again", so each of the four steps saves a picture of its
        // own.
        const QString name = QString(step.name).replace(' ', '-');
        test::grabWidget(*windows.windowController()->window())
            .save(QString::fromStdString(test::screenshotDir()) + "/window-face-tab-" + name + ".png");
    }
    // The two inks differ, so the colour check above tells them apart.
    EXPECT_NE(inks[TaviAppearanceName::light], inks[TaviAppearanceName::dark]);
    TaviAppearances::apply(TaviAppearance::system, desktop);
}

TEST_F(SettingsWindowTest, RevealingTheDebugSectionRebuildsInPlace) {
    env->makeDebugPage = [] { return new QWidget; };
    auto& windows = make();
    windows.show(SettingsTab::about);
    QMainWindow* old = windows.windowController()->window();
    // An unusual place, so that a rebuilt window at the default position would be noticed.
    old->move(123, 77);
    // Read back instead of assumed, as the platform may not put the window exactly where it was
    // asked to.
    const QPoint before = old->pos();
    debugRevealed.set(true);
    QCoreApplication::processEvents();
    ASSERT_NE(windows.windowController(), nullptr);
    QMainWindow* rebuilt = windows.windowController()->window();
    // Only the address is compared: the old window may already be gone and must not be used from
    // here on.
    EXPECT_NE(rebuilt, old);
    EXPECT_TRUE(windows.builtWithDebug());
    EXPECT_EQ(rebuilt->pos(), before);
    EXPECT_EQ(selected(), "about");
    EXPECT_TRUE(rebuilt->isVisible());
    EXPECT_EQ(tabIds().back(), "debugFaceLab");
    QCoreApplication::processEvents();  // the old window was closed and released
    debugRevealed.set(true);            // again: nothing changes
    QCoreApplication::processEvents();
    EXPECT_EQ(windows.windowController()->window(), rebuilt);
}

TEST_F(SettingsWindowTest, AHiddenWindowIsRebuiltWithoutShowingAndTheOldOneClosed) {
    env->makeDebugPage = [] { return new QWidget; };
    auto& windows = make();
    windows.show(SettingsTab::camera);
    // Hiding keeps the controller, whereas closing would drop it and leave nothing to rebuild.
    windows.windowController()->window()->hide();  // hidden, not closed
    // A QPointer turns null when its window is destroyed, so it can still be asked after the
    // rebuild.
    QPointer<QMainWindow> old = windows.windowController()->window();
    debugRevealed.set(true);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_NE(windows.windowController(), nullptr);
    EXPECT_FALSE(windows.windowController()->window()->isVisible());
    EXPECT_EQ(selected(), "camera");
    // The next check is the stricter one; this one tells a window left on the screen from one that
    // is merely not deleted yet.
    EXPECT_TRUE(old.isNull() || !old->isVisible());
    EXPECT_TRUE(old.isNull());  // released after the close
}

TEST_F(SettingsWindowTest, TheSessionRowSitsOnTheGeneralTabOnly) {
    SettingsPaneView general(SettingsTab::general, *env);
    EXPECT_NE(general.sessionRow(), nullptr);
    SettingsPaneView password(SettingsTab::password, *env);
    EXPECT_EQ(password.sessionRow(), nullptr);
}

TEST_F(SettingsWindowTest, LockedPagesKeepTheirControlsOutOfReach) {
    // Expects a locked session at the start and leaves it locked at the end, which is what lets
    // the three pages be checked one after another.
    auto check = [&](SessionGatedPage& page) {
        page.resize(500, 640);
        page.show();
        QCoreApplication::processEvents();
        EXPECT_FALSE(page.isOpen());
        EXPECT_FALSE(page.content()->isEnabled());
        EXPECT_FALSE(page.content()->isVisible());
        // The placeholder sits in the top 340 points, however tall the content.
        const auto buttons = page.findChildren<SettingsPrimaryButton*>();
        // A page can hold several primary buttons, so the unlock button is picked by its text and
        // by being visible.
        const auto unlock = std::find_if(buttons.begin(), buttons.end(), [](auto* b) {
            return b->isVisible() && b->text() == qtext(settingsText::unlockSessionButton);
        });
        // Leaves only this lambda on failure, so the remaining pages are still checked.
        ASSERT_NE(unlock, buttons.end());
        // Maps the button's bottom edge into the page: a button 30 high whose top is at 200 gives
        // 230.
        EXPECT_LE((*unlock)->mapTo(&page, QPoint(0, (*unlock)->height())).y(), 340);
        setUpPasswordAndUnlock();
        credentialService->refreshStatus();
        // Jumps to the end of the transition so that the checks need not wait for it.
        page.layers()->finishAnimations();
        EXPECT_TRUE(page.isOpen());
        EXPECT_TRUE(page.content()->isEnabled());
        lockSession();
        credentialService->refreshStatus();
        // No finishAnimations() here: the controls have to be disabled as soon as the lock is
        // known, not after a transition.
        EXPECT_FALSE(page.content()->isEnabled());
    };
    GeneralSettingsPage general(*env);
    check(general);
    RecognitionSettingsPage recognition(*env);
    check(recognition);
    CameraSettingsPage camera(*env);
    check(camera);
}

TEST_F(SettingsWindowTest, GeneralPageControlsFollowTheirSettings) {
    // The page is gated by the session, and in Qt a child of a disabled widget counts as disabled
    // too. Locked, the checks for enabled pickers could not pass.
    setUpPasswordAndUnlock();
    credentialService->refreshStatus();
    GeneralSettingsPage page(*env);
    faceUnlockEnabled.set(false);
    EXPECT_FALSE(page.triggerPicker()->isEnabled());
    faceUnlockEnabled.set(true);
    EXPECT_TRUE(page.triggerPicker()->isEnabled());
    settings->showUnlockAnimation.set(false);
    EXPECT_FALSE(page.animationPicker()->isEnabled());
    // The slider's positions are not seconds: position 7 stands for 10 seconds, and both the
    // stored setting and the label must say so.
    page.durationRow()->slider()->slider()->setValue(7);
    EXPECT_EQ(settings->faceDetectionSeconds.get(), 10);
    EXPECT_EQ(page.durationRow()->valueLabel()->text(), "10s");
    // Set before the click, so that the registration it triggers fails: the toggle must fall back
    // to off and the caption must appear.
    loginItem->registerError = platform::LoginItemError{"read-only"};
    page.launchAtLoginToggle()->click();
    EXPECT_FALSE(page.launchAtLoginToggle()->isOn());
    // The page is never shown, so isVisible() would be false in any case; isVisibleTo() tells
    // whether the caption would appear along with the page.
    EXPECT_TRUE(page.launchAtLoginCaption()->isVisibleTo(&page));
}

// --- screenshots of every page and of the window on each tab

void shootBoth(const QString& name, QSize size, const std::function<QWidget*()>& build) {
    // The builder is handed on instead of a finished widget, so that no pane has to be carried
    // from one appearance to the other.
    for (auto appearance : {TaviAppearanceName::light, TaviAppearanceName::dark})
        test::shoot(name, appearance, size, build);
}

TEST_F(SettingsWindowTest, ScreenshotsOfEveryTab) {
    screens->set({});
    setUpPasswordAndUnlock();
    credentialService->refreshStatus();
    enroll("Ana Souza", arcFace, {0.9f, 0.8f, 0.35f, 0.45f, 0.7f, 0.6f, std::nullopt, 0.9f, 0.55f});
    for (SettingsTab tab : SettingsTabs::visibleTabs()) {
        const QSizeF size = SettingsTabs::contentSize(tab);
        shootBoth(QString("tab-%1").arg(QString::fromUtf8(SettingsTabs::rawValue(tab).data())),
                  QSize(static_cast<int>(size.width()), static_cast<int>(size.height())),
                  [&, tab] { return new SettingsPaneView(tab, *env); });
    }
    lockSession();
    credentialService->refreshStatus();
    // The tabs of the three pages that the locked-page test above checks.
    for (SettingsTab tab : {SettingsTab::general, SettingsTab::recognition, SettingsTab::camera}) {
        const QSizeF size = SettingsTabs::contentSize(tab);
        shootBoth(QString("tab-%1-locked").arg(QString::fromUtf8(SettingsTabs::rawValue(tab).data())),
                  QSize(static_cast<int>(size.width()), static_cast<int>(size.height())),
                  [&, tab] { return new SettingsPaneView(tab, *env); });
    }
    // After an unlock that did not go through: a wrong password and a cancel
    // are told apart under the button, which offers the unlock again.
    struct Refusal {
        // Goes into the trace and the file name, so it has no spaces.
        const char* name;
        platform::PresenceOutcome outcome;
        const char* caption;
    };
    const QSizeF general = SettingsTabs::contentSize(SettingsTab::general);
    // The session is still locked from above, and neither outcome opens it, so the second case
    // starts like the first.
    for (const Refusal r :
         {Refusal{"wrong-password", platform::PresenceOutcome::denied,
                  "Authentication failed: the password was not accepted."},
          Refusal{"cancelled", platform::PresenceOutcome::cancelled, "Authentication was cancelled."}}) {
        SCOPED_TRACE(r.name);
        shootBoth(QString("tab-general-locked-%1").arg(QLatin1String(r.name)),
                  QSize(static_cast<int>(general.width()), static_cast<int>(general.height())), [&, r] {
                      auto* pane = new SettingsPaneView(SettingsTab::general, *env);
                      // No meta-object of its own: found by its C++ type.
                      std::vector<SessionLockedState*> locked;
                      for (QWidget* child : pane->findChildren<QWidget*>()) {
                          if (auto* state = dynamic_cast<SessionLockedState*>(child)) locked.push_back(state);
                      }
                      EXPECT_EQ(locked.size(), 1u);
                      // An ASSERT cannot be used here because it returns nothing, while this
                      // lambda must return a pane; hence the check followed by a plain return.
                      if (locked.empty()) return pane;
                      // The answer has to be in place before the click asks for it. It is scripted
                      // inside the builder, so a pane built for another appearance gets its own
                      // refusal.
                      presence->script({r.outcome});
                      locked.front()->button()->click();
                      settle();
                      // The pane has not been shown yet, so visibility is asked relative to it.
                      EXPECT_TRUE(locked.front()->caption()->isVisibleTo(pane));
                      EXPECT_EQ(locked.front()->caption()->text().toStdString(), r.caption);
                      EXPECT_TRUE(locked.front()->button()->isEnabled());
                      return pane;
                  });
    }
}

TEST_F(SettingsWindowTest, ScreenshotsOfTheWholeWindow) {
    setUpPasswordAndUnlock();
    credentialService->refreshStatus();
    auto& windows = make();
    for (auto appearance : {TaviAppearanceName::light, TaviAppearanceName::dark}) {
        TaviAppearances::apply(appearance == TaviAppearanceName::dark ? TaviAppearance::dark : TaviAppearance::light,
                               desktop);
        for (SettingsTab tab : SettingsTabs::visibleTabs()) {
            // One window serves all tabs and both appearances, so each shot also covers the change
            // from the tab before it.
            windows.show(tab);
            QMainWindow* window = windows.windowController()->window();
            auto* tabs = windows.windowController()->tabs();
            // Shot once the window has settled at the tab's size.
            ASSERT_TRUE(test::spinUntil([tabs] { return !tabs->isResizing(); }, 5000));
            QCoreApplication::processEvents();
            // The tab's size covers the content alone and the toolbar comes on top: content of 400
            // under a toolbar of 50 needs a window of 450.
            EXPECT_EQ(window->height(),
                      static_cast<int>(SettingsTabs::contentSize(tab).height()) + tabs->toolBar()->sizeHint().height())
                << SettingsTabs::rawValue(tab);
            QImage image = test::grabWidget(*window);
            image.save(QString::fromStdString(test::screenshotDir()) + "/window-" +
                       QString::fromUtf8(SettingsTabs::rawValue(tab).data()) +
                       (appearance == TaviAppearanceName::dark ? "-dark.png" : "-light.png"));
            // The width is the same for every tab; only the height follows the tab.
            EXPECT_EQ(window->width(), 500);
            test::expectTextsFit(*window, "window " + std::string(SettingsTabs::rawValue(tab)) +
                                              (appearance == TaviAppearanceName::dark ? " dark" : " light"));
        }
    }
    // Goes back to following the system instead of keeping the dark appearance of the last round.
    TaviAppearances::apply(TaviAppearance::system, desktop);
}

}  // namespace
}  // namespace tavi
