/*
 * Checks the start of the app, its tray menu and the graph of services behind both, with recorded
 * screens in place of real windows. A test writes the two persisted flags, builds the environment,
 * launches the delegate over it, then drives it through its handlers or menu lines and reads what
 * was recorded. The updater, the key store and the recorded screens belong to the fixture and
 * outlive one launch, so a test that launches again resets the counts it compares. The delegate is
 * let go before the environment it was made over. The last group needs no delegate and looks at
 * the environment alone: camera choice, password migration and shared services.
 */
#include "tests/app/AppFixture.hpp"

#include "Tavi/app/TaviAppText.hpp"
#include "Tavi/kit/TaviAppearance.hpp"
#include "Tavi/kit/TaviDesktopPreferences.hpp"
#include "Tavi/kit/TaviStatusMenu.hpp"
#include "Tavi/onboarding/OnboardingText.hpp"
#include "tests/kit/TextFit.hpp"

#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>

namespace tavi::test {
namespace {

using LaunchPath = AppDelegate::LaunchPath;

// Covers which panel or window comes up at launch and on later requests. Two gates stand before
// the settings: first the onboarding, then the security notice.
class AppLaunchTest : public AppFixture {
protected:
    // Launches afresh with the two flags, then makes the delegate again over
    // screens that say whether an onboarding panel is up already.
    void relaunchWithPanel(bool completed, bool acknowledged, bool panelUp) {
        // The delegate goes before the environment it was made over. Both are dropped before the
        // flags change, so the next launch starts from the new values.
        delegate.reset();
        environment.reset();
        setFlags(completed, acknowledged);
        launch();
        // The launch itself may have presented a panel, so its counts are thrown away here. The
        // second delegate is only made, not launched, and a test then counts just what its own
        // call brings up.
        recorded = RecordedScreens{};
        recorded.onboardingShown = panelUp;
        delegate = AppDelegate::make(environment, recorded.screens());
    }
};

// The launch path follows the two persisted flags; the tray item is there on every path.
TEST_F(AppLaunchTest, EachPairOfFlagsLandsOnItsPath) {
    struct Case {
        bool completed;
        bool acknowledged;
        LaunchPath path;
        int firstRuns;
        int notices;
        int updaterStarts;
    };
    // While onboarding is not completed the acknowledged flag makes no difference: both such cases
    // land on the onboarding. Only the pair true, true starts the updater at launch; on the other
    // paths that waits.
    for (const Case c :
         {Case{false, false, LaunchPath::onboarding, 1, 0, 0}, Case{false, true, LaunchPath::onboarding, 1, 0, 0},
          Case{true, false, LaunchPath::securityNotice, 0, 1, 0}, Case{true, true, LaunchPath::normal, 0, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << "completed " << c.completed << ", acknowledged " << c.acknowledged);
        delegate.reset();
        environment.reset();
        recorded = RecordedScreens{};
        // The updater outlives the delegate and the environment, so without this the count of an
        // earlier case would carry over into the next one.
        updater->starts = 0;
        setFlags(c.completed, c.acknowledged);
        launch();
        EXPECT_EQ(delegate->launchPath(), c.path);
        EXPECT_EQ(recorded.firstRunPresented, c.firstRuns);
        EXPECT_EQ(recorded.noticePresented, c.notices);
        EXPECT_EQ(updater->starts, c.updaterStarts);
        EXPECT_TRUE(recorded.settingsShown.empty());
        EXPECT_NE(delegate->statusItem(), nullptr);
    }
}

TEST_F(AppLaunchTest, FirstRunResumesAtTheStoredStepAndItsCompletionOpensSettingsThenStartsTheUpdater) {
    // Stored under the raw key and before the launch, because the resume step is handed to the
    // first-run screen while launching.
    defaults->setString("VeskSettings.onboardingResumeStep", "selectCamera");
    setFlags(false, false);
    launch();
    ASSERT_EQ(recorded.firstRunPresented, 1);
    EXPECT_EQ(recorded.resumeStep, OnboardingStep::selectCamera);
    // At least one call is enough here; the test does not fix how often the launch closes the main
    // windows.
    EXPECT_GE(recorded.mainWindowsClosed, 1);
    EXPECT_EQ(updater->starts, 0);

    // The flow marks itself complete before it reports.
    environment->settings->hasCompletedOnboarding.set(true);
    // Both flags have to be set before the callback runs. Completion opens the settings, and with
    // either flag still false a gate would bring up a panel instead.
    environment->settings->hasAcknowledgedSecurityNotice.set(true);
    recorded.finishFirstRun();
    ASSERT_EQ(recorded.settingsShown.size(), 1u);
    // No value means the settings open without a named page, unlike openAbout(), which asks for
    // "about".
    EXPECT_EQ(recorded.settingsShown[0], std::nullopt);
    EXPECT_EQ(updater->starts, 1);
}

TEST_F(AppLaunchTest, AcknowledgingTheNoticeStartsTheUpdaterAndOpensNoWindow) {
    setFlags(true, false);
    launch();
    ASSERT_EQ(recorded.noticePresented, 1);
    // The flag is written first, as the flow would do it, and the callback then starts the
    // updater. Finishing the notice differs from finishing the first run in that no settings
    // window follows.
    environment->settings->hasAcknowledgedSecurityNotice.set(true);
    recorded.acknowledgeNotice();
    EXPECT_EQ(updater->starts, 1);
    EXPECT_TRUE(recorded.settingsShown.empty());
}

TEST_F(AppLaunchTest, TheUpdaterStartsAtMostOnceAndNeverWithoutAnUpdateChannel) {
    setFlags(true, true);
    launch();
    EXPECT_EQ(updater->starts, 1);
    // Each of these three calls can lead to a start. The count must stay at the one start the
    // launch made, whichever of them comes later.
    delegate->handleFirstRunComplete();
    delegate->handleSecurityNoticeComplete();
    delegate->startUpdaterOnce();
    EXPECT_EQ(updater->starts, 1);

    // The second half takes a new delegate, since the old one has already used its single start.
    // The flags are still true, true in the stored defaults, so this launch takes the normal path
    // again.
    delegate.reset();
    environment.reset();
    updater->starts = 0;
    updater->hasChannel = false;
    launch();
    delegate->handleSecurityNoticeComplete();
    // The delegate counts its one start as used even when there is no channel and the updater was
    // not started. hasStartedUpdater() therefore does not tell whether the updater runs.
    EXPECT_TRUE(delegate->hasStartedUpdater());
    EXPECT_EQ(updater->starts, 0);
}

TEST_F(AppLaunchTest, TheNoticeIsNotBuiltTwiceWhileAnOnboardingPanelIsUp) {
    setFlags(true, false);
    launch();
    ASSERT_EQ(recorded.noticePresented, 1);
    // The launch has closed windows already, so the check below is on the difference. A repeated
    // request still closes the main windows once more but leaves the panel that is up in place.
    const int closedBefore = recorded.mainWindowsClosed;
    delegate->presentSecurityNotice();
    EXPECT_EQ(recorded.noticePresented, 1);
    EXPECT_EQ(recorded.mainWindowsClosed, closedBefore + 1);
}

TEST_F(AppLaunchTest, SettingsPassBothGates) {
    struct Case {
        bool completed;
        bool acknowledged;
        bool panelUp;
        int firstRuns;
        int notices;
        int windows;
    };
    // One request for the about page meets each gate in turn. With false, false and no panel it
    // shows the first run; with a panel up it shows nothing new; with true, false it shows the
    // notice; only true, true reaches the settings.
    for (const Case c : {Case{false, false, false, 1, 0, 0}, Case{false, false, true, 0, 0, 0},
                         Case{true, false, false, 0, 1, 0}, Case{true, true, false, 0, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << c.completed << c.acknowledged << c.panelUp);
        relaunchWithPanel(c.completed, c.acknowledged, c.panelUp);
        delegate->openAbout();
        EXPECT_EQ(recorded.firstRunPresented, c.firstRuns);
        EXPECT_EQ(recorded.noticePresented, c.notices);
        // A failed count has to stop the test here, because the next check reads the first
        // element.
        ASSERT_EQ(static_cast<int>(recorded.settingsShown.size()), c.windows);
        if (c.windows) {
            EXPECT_EQ(recorded.settingsShown[0], std::optional<std::string>("about"));
        }
    }
}

TEST_F(AppLaunchTest, ASecondStartOpensTheSettingsWindow) {
    setFlags(true, true);
    launch();
    delegate->handleReopen();
    ASSERT_EQ(recorded.settingsShown.size(), 1u);
    EXPECT_EQ(recorded.settingsShown[0], std::nullopt);
}

// A second start logs what it did: the settings, or the panel that comes
// before them, shown now or kept where one is up already.
TEST_F(AppLaunchTest, ASecondStartLogsWhatItOpens) {
    struct Case {
        bool completed;
        bool acknowledged;
        bool panelUp;
        int firstRuns;
        int notices;
        int windows;
        const char* line;
    };
    // The two cases with a panel up expect the same line although their flags differ: a panel
    // already shown is kept, whichever gate is still closed.
    const Case cases[] = {
        {true, true, false, 0, 0, 1, "started again in this session: opening the settings"},
        {true, false, false, 0, 1, 0,
         "started again in this session: showing the security notice, which comes before the settings"},
        {true, false, true, 0, 0, 0, "started again in this session: keeping the onboarding panel already shown"},
        {false, false, false, 1, 0, 0,
         "started again in this session: showing the onboarding, which comes before the settings"},
        {false, false, true, 0, 0, 0, "started again in this session: keeping the onboarding panel already shown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.completed << c.acknowledged << c.panelUp);
        relaunchWithPanel(c.completed, c.acknowledged, c.panelUp);
        // The capture starts after the relaunch, so that what the launch logs is left out and only
        // the reopening is heard.
        ScopedLogCapture log;
        delegate->handleReopen();
        EXPECT_EQ(recorded.firstRunPresented, c.firstRuns);
        EXPECT_EQ(recorded.noticePresented, c.notices);
        EXPECT_EQ(static_cast<int>(recorded.settingsShown.size()), c.windows);
        std::vector<std::string> said;
        for (const auto& message : log.sink().messages("app")) {
            if (message.starts_with("started again")) said.push_back(message);
        }
        // Comparing the whole list also fails on a second "started again" line, not only on a
        // missing or wrong one. Other messages of the same category are filtered out above and may
        // come freely.
        EXPECT_EQ(said, std::vector<std::string>{c.line});
        EXPECT_TRUE(log.sink().contains(c.line, LogLevel::info));
    }
}

TEST_F(AppLaunchTest, StalePasswordLineWaitsForTheNoticeFirst) {
    setFlags(true, false);
    launch();
    // The launch put the notice up once. Marking the panel as gone, with the flag still
    // unacknowledged, lets the next request present it again, which is why the count below is 2
    // and the password panel stays at 0.
    recorded.onboardingShown = false;
    delegate->updateStoredPassword();
    EXPECT_EQ(recorded.passwordOnlyPresented, 0);
    EXPECT_EQ(recorded.noticePresented, 2);

    environment->settings->hasAcknowledgedSecurityNotice.set(true);
    delegate->updateStoredPassword();
    EXPECT_EQ(recorded.passwordOnlyPresented, 1);
}

// ---------------------------------------------------------------- tray menu

class StatusMenuTest : public AppFixture {
protected:
    void SetUp() override {
        // With both flags true the launch takes the normal path, and no onboarding panel gets in
        // the way of the menu tests.
        setFlags(true, true);
        buildEnvironment();
    }
    // Gives the menu as a list of object names, with "-" for a separator. Hidden lines are listed
    // too, so the order can be checked without first raising every warning. The tray item must
    // exist.
    std::vector<std::string> lineIds() const {
        std::vector<std::string> ids;
        for (QAction* action : delegate->statusItem()->contextMenu()->actions()) {
            ids.push_back(action->isSeparator() ? std::string("-") : action->objectName().toStdString());
        }
        return ids;
    }
    // The program started again on what is installed now, its session
    // unlocked and a password stored.
    void relaunchWithAPassword() {
        // The old delegate and environment go first, and the work they left queued is drained
        // before a new graph is built. A changed set of installed files is then seen by a full new
        // start rather than by a running one.
        delegate.reset();
        environment.reset();
        drain();
        buildEnvironment();
        launch();
        unlockSession();
        storePassword();
    }
};

TEST_F(StatusMenuTest, TheMenuHasTheSessionTheWarningsAndTheKitTailInOrder) {
    launch();
    ASSERT_NE(delegate->statusItem(), nullptr);
    // The three warning lines are in the menu from the start and only change their visibility. At
    // this point nothing is stored and no warning shows, yet their places are fixed.
    EXPECT_EQ(lineIds(),
              (std::vector<std::string>{"tavi.app.session", "tavi.app.stalePassword", "tavi.app.accessibility",
                                        "tavi.app.faceModel", "-", "tavi.menu.settings", "tavi.menu.checkForUpdates",
                                        "tavi.menu.about", "-", "tavi.menu.quit"}));
    EXPECT_FALSE(delegate->statusItem()->icon().isNull());
}

TEST_F(StatusMenuTest, LinesButtonAndTooltipFollowTheState) {
    struct Case {
        const char* name;
        bool unlocked;
        bool password;
        bool stale;
        bool trusted;
        std::string_view session;
        bool staleLine;
        bool accessibilityLine;
        bool enabled;
        std::string_view tooltip;
    };
    // A locked session reads as paused only when a password is stored, otherwise as locked.
    // Warnings need a stored password: "nothing stored" is both stale and untrusted, yet shows
    // neither line and leaves the button enabled. With a password, a locked session or a single
    // warning disables the button. When both warnings apply, the tooltip names the typing
    // permission before the stale password.
    const Case cases[] = {
        {"ready", true, true, false, true, appText::sessionUnlocked, false, false, true, appText::tooltipPlain},
        {"paused", false, true, false, true, appText::sessionPaused, false, false, false, appText::tooltipPaused},
        {"nothing stored", false, false, true, false, appText::sessionLocked, false, false, true,
         appText::tooltipPlain},
        {"stale and untrusted", true, true, true, false, appText::sessionUnlocked, true, true, false,
         appText::tooltipAccessibility},
        {"stale", true, true, true, true, appText::sessionUnlocked, true, false, false, appText::tooltipStale},
    };
    launch();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One delegate serves all the cases, so each begins locked and with no password. In the
        // first case there is nothing to remove, and the removal must still report success.
        environment->credentials->setSessionKey(std::nullopt);
        ASSERT_TRUE(environment->keychain->remove(SecureCredentialManager::encryptedPasswordAccount));
        if (c.unlocked) unlockSession();
        if (c.password) storePassword();
        // Written after the password is stored, so the value of the case stands whatever storing
        // does to this flag.
        defaults->setBool(MacPasswordGuard::storedPasswordSuspectedStaleKey, c.stale);
        keyboard->trusted = c.trusted;
        // Opening the menu shows the state of that moment.
        Q_EMIT delegate->statusItem()->contextMenu()->aboutToShow();
        EXPECT_EQ(delegate->sessionMenuItem()->text().toStdString(), c.session);
        EXPECT_EQ(delegate->stalePasswordMenuItem()->isVisible(), c.staleLine);
        EXPECT_EQ(delegate->accessibilityMenuItem()->isVisible(), c.accessibilityLine);
        EXPECT_EQ(delegate->isStatusButtonEnabled(), c.enabled);
        EXPECT_EQ(delegate->statusItem()->toolTip().toStdString(), c.tooltip);
        // The password was removed directly in the keychain, without asking the service. From
        // "paused" to "nothing stored" this value has to go from true to false, so it must have
        // caught up by the time the menu opens.
        EXPECT_EQ(environment->credentialService->hasStoredPassword.get(), c.password);
    }
}

// The tray warns about the permission under the name the onboarding gives it.
TEST_F(StatusMenuTest, TheMissingTypingPermissionHasTheOnboardingsName) {
    launch();
    unlockSession();
    storePassword();
    keyboard->trusted = false;
    Q_EMIT delegate->statusItem()->contextMenu()->aboutToShow();
    ASSERT_TRUE(delegate->accessibilityMenuItem()->isVisible());
    // The name is taken from the onboarding text rather than written out, so a renaming there
    // fails this test until the tray says the same.
    const std::string name = std::string(OnboardingText::typingPermission) + " permission";
    for (const std::string& text :
         {delegate->accessibilityMenuItem()->text().toStdString(), delegate->statusItem()->toolTip().toStdString()}) {
        EXPECT_NE(text.find(name), std::string::npos) << text;
        // The menu items and identifiers are still called accessibility in the code; that word
        // must not reach the user.
        EXPECT_EQ(text.find("Accessibility"), std::string::npos) << text;
    }
}

// Without a face model the launch names the files and the folders searched
// and says face unlock stays off; the tray says it beside its other warnings.
TEST_F(StatusMenuTest, AMissingFaceModelIsLoggedAndShownInTheTray) {
    // The installed case has to come first: the other one deletes the model file and nothing in
    // the loop puts it back.
    for (bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "installed" : "missing");
        if (!installed) std::filesystem::remove(faceModelFile());
        // Unlike in the reopening test, the capture starts before the relaunch, because the launch
        // is what logs the missing model.
        ScopedLogCapture log;
        relaunchWithAPassword();
        Q_EMIT delegate->statusItem()->contextMenu()->aboutToShow();
        std::vector<std::string> lines;
        for (const auto& line : log.sink().messages("app")) {
            if (line.starts_with("face recognition model missing")) lines.push_back(line);
        }
        // This has to be an assertion, since the missing case reads the first line below. It also
        // holds the launch to a single message.
        ASSERT_EQ(lines.size(), installed ? 0u : 1u);
        ASSERT_NE(delegate->faceModelMenuItem(), nullptr);
        EXPECT_EQ(delegate->faceModelMenuItem()->isVisible(), !installed);
        EXPECT_EQ(delegate->faceModelMenuItem()->text().toStdString(), appText::faceModelLine);
        EXPECT_EQ(delegate->isStatusButtonEnabled(), installed);
        EXPECT_EQ(delegate->statusItem()->toolTip().toStdString(),
                  installed ? appText::tooltipPlain : appText::tooltipFaceModel);
        if (installed) continue;
        const std::string& line = lines.front();
        for (std::string_view name : {"ArcFace.onnx", "w600k_mbf.onnx", "face unlock stays off"}) {
            EXPECT_NE(line.find(name), std::string::npos) << line;
        }
        // Each folder of the search path must be named in the one message, so a user can see from
        // the log where the files may be put.
        for (const auto& folder : paths->modelSearchDirectories()) {
            EXPECT_NE(line.find(folder.string()), std::string::npos) << line;
        }
    }
}

// The menu with every warning at once, as it opens in a light and in a dark
// desktop: every line reads whole and every symbol stands out from the menu.
TEST_F(StatusMenuTest, TheMenuWithEveryWarningIsShotInBothAppearances) {
    std::filesystem::remove(faceModelFile());
    relaunchWithAPassword();
    // The stale flag and the withdrawn permission join the missing model after the relaunch;
    // together with a stored password they make all three warnings show.
    defaults->setBool(MacPasswordGuard::storedPasswordSuspectedStaleKey, true);
    keyboard->trusted = false;
    QMenu* menu = delegate->statusItem()->contextMenu();
    FixedDesktopPreferences desktop;
    for (TaviAppearance appearance : {TaviAppearance::light, TaviAppearance::dark}) {
        const bool dark = appearance == TaviAppearance::dark;
        SCOPED_TRACE(dark ? "dark" : "light");
        TaviAppearances::apply(appearance, desktop);
        Q_EMIT menu->aboutToShow();
        // The refresh may have shown lines or changed their text, so the menu is sized again
        // before it is grabbed. The row rectangles below are used as pixel positions in the
        // picture, which needs both to come from the same layout and one pixel per point.
        menu->adjustSize();
        const QImage shot = menu->grab().toImage();
        // The saved picture is for looking at; the checks below read the image in memory.
        shot.save(
            QString::fromStdString(appScreenshotDir() + "/tray-menu-warnings-" + (dark ? "dark" : "light") + ".png"));
        expectTextsFit(*menu, dark ? "tray menu (dark)" : "tray menu (light)");
        const QRect sessionRow = menu->actionGeometry(delegate->sessionMenuItem());
        // Sampled 4 pixels in from the right end of the row and 2 below its top, away from the
        // symbol and the text, to get the plain colour of the menu.
        const QColor background = shot.pixelColor(sessionRow.topRight() + QPoint(-4, 2));
        // Lightness runs from 0 to 255, so 128 splits it in the middle. This fails if the menu
        // kept the colours of the other appearance.
        EXPECT_EQ(background.lightness() < 128, dark) << background.name().toStdString();
        // How far the text of a line (past its symbol) reaches from the menu's colour.
        auto strongestInk = [&](QAction* line) {
            const QRect row = menu->actionGeometry(line);
            // The difference is taken without its sign, so one measure serves both appearances:
            // text of 100 on a menu of 240 gives 140, and text of 200 on a menu of 40 gives 160.
            int strongest = 0;
            for (int y = row.top(); y <= row.bottom(); ++y) {
                for (int x = row.left() + 28; x <= row.right(); ++x) {
                    strongest =
                        std::max(strongest, std::abs(shot.pixelColor(x, y).lightness() - background.lightness()));
                }
            }
            return strongest;
        };
        // The model notice is greyed: drawn fainter than a line that can be
        // chosen, with no second, etched copy of its text standing out.
        EXPECT_LT(strongestInk(delegate->faceModelMenuItem()), strongestInk(delegate->accessibilityMenuItem()));
        for (QAction* line : {delegate->sessionMenuItem(), delegate->stalePasswordMenuItem(),
                              delegate->accessibilityMenuItem(), delegate->faceModelMenuItem()}) {
            SCOPED_TRACE(line->text().toStdString());
            ASSERT_TRUE(line->isVisible());
            // The symbol sits in the first 28 points of the line: some of its
            // pixels are far from the menu's own colour.
            const QRect row = menu->actionGeometry(line);
            // Counts pixels more than 90 away from the menu's lightness: on a menu of 240 those
            // below 150, on a menu of 40 those above 130. Faint edge pixels do not count.
            int inked = 0;
            for (int y = row.top(); y <= row.bottom(); ++y) {
                for (int x = row.left(); x < row.left() + 28; ++x) {
                    if (std::abs(shot.pixelColor(x, y).lightness() - background.lightness()) > 90) ++inked;
                }
            }
            // A symbol drawn in nearly the menu's own colour would leave few or no such pixels, as
            // would a missing one.
            EXPECT_GT(inked, 12);
        }
    }
    // The appearance was applied through a static call, not to this menu alone, so it is put back
    // for the tests that follow in the same process.
    TaviAppearances::apply(TaviAppearance::system, desktop);
}

// Nothing emits aboutToShow here, so the line has to change through the session's own
// notification, not through the refresh on opening.
TEST_F(StatusMenuTest, TheSessionNotificationRefreshesTheSessionLine) {
    launch();
    EXPECT_EQ(delegate->sessionMenuItem()->text().toStdString(), appText::sessionLocked);
    unlockSession();
    EXPECT_EQ(delegate->sessionMenuItem()->text().toStdString(), appText::sessionUnlocked);
}

TEST_F(StatusMenuTest, TheSessionLineUnlocksWithPresenceAndLocksAgain) {
    launch();
    EXPECT_EQ(delegate->sessionMenuItem()->text().toStdString(), appText::sessionLocked);
    // The click only starts the unlocking; draining lets it finish before the result is read. The
    // second click goes through the same line and locks again.
    delegate->sessionMenuItem()->trigger();
    drain();
    EXPECT_TRUE(environment->credentials->isSessionUnlocked());
    EXPECT_EQ(delegate->sessionMenuItem()->text().toStdString(), appText::sessionUnlocked);

    delegate->sessionMenuItem()->trigger();
    drain();
    EXPECT_FALSE(environment->credentials->isSessionUnlocked());
    EXPECT_FALSE(environment->credentialService->isSessionUnlocked.get());
    // The text is locked rather than paused, because no password is stored in this test.
    EXPECT_EQ(delegate->sessionMenuItem()->text().toStdString(), appText::sessionLocked);
}

TEST_F(StatusMenuTest, HidingTheItemLetsGoOfEveryLineAndALaterRefreshTouchesNone) {
    launch();
    ASSERT_NE(delegate->stalePasswordMenuItem(), nullptr);
    // The item and its lines are gone as soon as the setting changes, with no draining in between,
    // and the delegate must answer null for them instead of keeping dangling pointers.
    environment->settings->showsInMenuBar.set(false);
    EXPECT_EQ(delegate->statusItem(), nullptr);
    EXPECT_EQ(delegate->sessionMenuItem(), nullptr);
    EXPECT_EQ(delegate->stalePasswordMenuItem(), nullptr);
    EXPECT_EQ(delegate->accessibilityMenuItem(), nullptr);
    EXPECT_EQ(delegate->updatesMenuItem(), nullptr);
    // The refresh still keeps the credential service current.
    storePassword();
    // Refreshing with no menu lines left must not touch one, but still has to bring the
    // stored-password value up to date.
    delegate->refreshStatusMenu();
    EXPECT_TRUE(environment->credentialService->hasStoredPassword.get());
    // Changes from the updater also arrive while no line exists to show them.
    updater->setCanCheckForUpdates(true);
    environment->updater->availableVersion.set("2.0");
    drain();

    environment->settings->showsInMenuBar.set(true);
    ASSERT_NE(delegate->statusItem(), nullptr);
    // The new item is built from the state of this moment: a password was stored while the session
    // stayed locked, which reads as paused, and version 2.0 was announced while the item was
    // hidden.
    EXPECT_EQ(delegate->sessionMenuItem()->text().toStdString(), appText::sessionPaused);
    EXPECT_EQ(delegate->updatesMenuItem()->text().toStdString(), appText::updateToVersion("2.0"));
}

TEST_F(StatusMenuTest, AnAvailableUpdateTintsTheItemAndNamesTheVersionUntilCleared) {
    launch();
    QAction* updates = delegate->updatesMenuItem();
    ASSERT_NE(updates, nullptr);
    // A copy of the usual text, kept to show that clearing the version brings back exactly this
    // wording.
    const QString saved = updates->text();
    EXPECT_EQ(saved.toStdString(), "Check for Updates…");
    // The line stays disabled until the updater says it can check; that news needs draining before
    // it shows.
    EXPECT_FALSE(updates->isEnabled());

    updater->setCanCheckForUpdates(true);
    drain();
    EXPECT_TRUE(updates->isEnabled());

    environment->updater->availableVersion.set("2.1");
    EXPECT_TRUE(delegate->isStatusButtonTinted());
    EXPECT_EQ(updates->text().toStdString(), "Update to Version 2.1…");
    // The same line that names the version starts the check. The presentation flag must be up as
    // well, so the click leads to the update window and not only to a count.
    updates->trigger();
    EXPECT_EQ(updater->checks, 1);
    EXPECT_TRUE(environment->updater->presentationDelegate()->isPresentingUpdateUI);

    environment->updater->availableVersion.set(std::nullopt);
    EXPECT_FALSE(delegate->isStatusButtonTinted());
    EXPECT_EQ(updates->text(), saved);
}

TEST(MenuBarIcon, IsOurOwnPictureSixteenPointsHigh) {
    // Icons need a running Qt application, and this test has no fixture to provide one.
    appApplication();
    const QIcon icon = menuBarIcon(true, false);
    ASSERT_FALSE(icon.isNull());
    const auto sizes = icon.availableSizes();
    ASSERT_FALSE(sizes.isEmpty());
    EXPECT_EQ(sizes.front().height(), 16);
    EXPECT_GT(sizes.front().width(), 16);  // proportions kept: the picture is wider than high
}

}  // namespace
}  // namespace tavi::test

namespace tavi::test {
namespace {

// Covers the environment without launching a delegate over it.
class AppEnvironmentTest : public AppFixture {
protected:
    // Puts a password item straight into the key store under the same service and account as the
    // current one. Only dataProtectionKeychain = false marks it as the legacy item, so
    // legacyPasswordPresent() must ask with the same three values to find it.
    void putLegacyPassword(std::string_view sealed) {
        platform::KeychainItemQuery legacy;
        legacy.service = std::string(Keychain::service);
        legacy.account = std::string(SecureCredentialManager::encryptedPasswordAccount);
        legacy.dataProtectionKeychain = false;
        keychainStore->put(legacy, {reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()},
                           platform::ItemProtection::afterFirstUnlockThisDeviceOnly);
    }
    bool legacyPasswordPresent() {
        platform::KeychainItemQuery legacy;
        legacy.service = std::string(Keychain::service);
        legacy.account = std::string(SecureCredentialManager::encryptedPasswordAccount);
        legacy.dataProtectionKeychain = false;
        // Only the status is wanted, so no data is requested and no place for a result is passed.
        return keychainStore->copyMatching(legacy, false, nullptr).status == platform::keychain_status::success;
    }
};

// The screens as the desktop has them, the primary one chosen by the test.
class TwoScreens final : public OverlayScreens {
public:
    std::vector<OverlayScreen> screens() const override { return list; }
    // An empty list gives no main screen. Otherwise main must be a valid index, since at() throws
    // beyond the end.
    std::optional<OverlayScreen> mainScreen() const override {
        if (list.empty()) return std::nullopt;
        return list.at(main);
    }
    // Changes are not reported. The test swaps the list between cases and relies on the screens
    // being asked anew each time.
    Subscription observeChanges(std::function<void()>) override { return {}; }
    std::vector<OverlayScreen> list;
    std::size_t main = 0;
};

// The cameras follow the primary screen's connector: the laptop's panel
// (eDP, LVDS, DSI) takes the built-in display's choice, anything else the
// external display's.
TEST_F(AppEnvironmentTest, TheCameraChoiceFollowsThePrimaryScreensConnector) {
    // Set before the environment is built, so that the graph takes these screens. The test keeps
    // its own pointer to change them afterwards.
    auto twoScreens = std::make_shared<TwoScreens>();
    screens = twoScreens;
    auto colour = [](std::string id, std::string node, bool builtIn) {
        platform::CameraDeviceInfo device;
        device.uniqueID = std::move(id);
        device.name = device.uniqueID;
        device.node = std::move(node);
        device.transport = platform::CameraTransport::usb;
        device.isBuiltIn = builtIn;
        device.formats = {{platform::fourCharacterCode("MJPG"), 1280, 720, 30}};
        return device;
    };
    cameraDevices->setDevices(
        {colour("usb-Integrated", "/dev/video0", true), colour("usb-C920", "/dev/video2", false)});
    buildEnvironment();
    environment->settings->builtInDisplayCameraID.set("usb-Integrated");
    environment->settings->externalDisplayCameraID.set("usb-C920");

    struct Case {
        std::vector<std::string> connectors;
        std::size_t main;
        bool builtIn;
        std::string camera;
    };
    // The first two cases have the same connectors and differ only in the primary one, so the mere
    // presence of a laptop panel does not decide. "eDP-1" contains "DP-1", so the panel names must
    // not be confused with a plain DP connector such as "DP-3". "LVDS1" has no dash and still
    // counts as built in, and so does having no screen at all.
    const std::vector<Case> cases = {
        {{"eDP-1", "HDMI-1"}, 1, false, "usb-C920"},
        {{"eDP-1", "HDMI-1"}, 0, true, "usb-Integrated"},
        {{"DP-3"}, 0, false, "usb-C920"},
        {{"LVDS1"}, 0, true, "usb-Integrated"},
        {{"DSI-1", "DP-1"}, 0, true, "usb-Integrated"},
        {{}, 0, true, "usb-Integrated"},  // no screen known
    };
    // Taken once, ahead of all the cases: the ports must look at the current screens on every call
    // and not keep an answer from when they were made.
    const CameraManagerPorts ports = environment->cameraPorts();
    for (const auto& c : cases) {
        twoScreens->list.clear();
        for (const auto& connector : c.connectors) {
            OverlayScreen screen;
            screen.name = connector;
            twoScreens->list.push_back(screen);
        }
        twoScreens->main = c.main;
        SCOPED_TRACE(c.connectors.empty() ? "none" : c.connectors[c.main]);
        ASSERT_TRUE(ports.isMainScreenBuiltIn);
        EXPECT_EQ(ports.isMainScreenBuiltIn(), c.builtIn);
        auto manager = CameraManager::make(false, ports, scheduler);
        TaskHandle handle = spawn(scheduler, manager->start());
        // Starting needs both the scheduler and the capture queue. The loop runs the scheduler
        // until it has nothing left, then waits for the queue, whose result may give the scheduler
        // more to do, and repeats until the start is done.
        while (!handle.isDone()) {
            scheduler.runUntilIdle();
            if (!handle.isDone()) manager->waitForCaptureQueue();
        }
        ASSERT_FALSE(cameraFrames->opens().empty());
        // The list of opened cameras keeps growing over the cases, so only its last entry belongs
        // to this one.
        EXPECT_EQ(cameraFrames->opens().back().device.uniqueID, c.camera);
        // The camera is stopped, its queue finished and the remaining tasks run before the next
        // case makes another manager on the same scheduler.
        manager->stop();
        manager->waitForCaptureQueue();
        drain();
    }
    // Having no screens object at all is treated like an empty list: built in.
    EXPECT_TRUE(isMainScreenBuiltIn(nullptr));
}

// The legacy password item moves once per process: a second graph leaves it.
TEST_F(AppEnvironmentTest, TheLegacyItemIsMigratedOncePerProcess) {
    putLegacyPassword("from the old store");
    // The flag belongs to the process, not to the environment, so another test may already have
    // used up the one migration. The move itself is checked only when this build is the first.
    const bool firstInProcess = !AppEnvironment::hasMigratedLegacyItem();
    buildEnvironment();
    EXPECT_TRUE(AppEnvironment::hasMigratedLegacyItem());
    if (firstInProcess) {
        EXPECT_FALSE(legacyPasswordPresent());
        EXPECT_TRUE(environment->keychain->exists(SecureCredentialManager::encryptedPasswordAccount));
    }
    environment.reset();
    drain();
    // A legacy item that turns up after the first graph must stay where it is. This holds whether
    // or not the migration happened in this test.
    putLegacyPassword("appeared later");
    buildEnvironment();
    EXPECT_TRUE(legacyPasswordPresent());
}

TEST_F(AppEnvironmentTest, TheServicesShareOneGraphAndTheDebugFlagStartsHidden) {
    buildEnvironment();
    EXPECT_FALSE(environment->isDebugSectionRevealed.get());
    // These compare pointers: the coordinator must hold the very same objects as the environment,
    // or a change made through one would not be seen by the other.
    EXPECT_EQ(environment->faceUnlockCoordinator->credentialService(), environment->credentialService);
    EXPECT_EQ(environment->faceUnlockCoordinator->settings(), environment->settings);
    EXPECT_EQ(environment->faceUnlockCoordinator->enrollmentStore(), environment->enrollmentStore);
    // Building the graph does not start the updater; that is left to the delegate.
    EXPECT_EQ(updater->starts, 0);
    ASSERT_NE(environment->defaultsSuites, nullptr);
    EXPECT_EQ(&environment->defaultsSuites->standard(), defaults.get());
}

}  // namespace
}  // namespace tavi::test
