/*
 * Covers the first-run panel from its stored completion flag to its placement and the small
 * widgets shown in it. The flag is tested on in-memory defaults, including the fallback when a
 * suite is refused. The panel controller is then shown twice to prove that a new panel takes the
 * place of the old one. Rows, pill buttons and step dots are checked for text, size, shortcuts and
 * callbacks, with real key events where a shortcut must act.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "Tavi/kit/TaviOnboardingPanel.hpp"
#include "tests/kit/KitTestSupport.hpp"

namespace tavi {
namespace {

TEST(TaviOnboardingPanelTest, StateIsRememberedInTheChosenDefaults) {
    test::InMemoryDefaultsSuites suites;
    TaviOnboardingState state("tavi.onboarding.done", std::string("com.corvane.kit"), suites);
    EXPECT_FALSE(state.isCompleted());
    EXPECT_TRUE(state.shouldShow());
    state.markCompleted();
    EXPECT_TRUE(state.isCompleted());
    EXPECT_FALSE(state.shouldShow());
    // The flag was saved in the named suite, so the standard defaults must stay untouched; only a
    // refused suite, further down, falls back to them.
    EXPECT_FALSE(suites.standard().contains("tavi.onboarding.done"));
    state.reset();
    EXPECT_FALSE(state.isCompleted());

    suites.refused = {"refused"};
    TaviOnboardingState refused("tavi.onboarding.done", std::string("refused"), suites);
    refused.markCompleted();
    EXPECT_EQ(suites.standard().boolValue("tavi.onboarding.done"), true);
}

TEST(TaviOnboardingPanelTest, PanelHangsFromTheTopCentreAndIsReplacedNotStacked) {
    test::kitApplication();
    // The panel is centred across the screen and touches its top edge: (1440 - 600) / 2 = 420. For
    // a second screen that starts at 1440, its left edge is added: 1440 + (1920 - 600) / 2 = 2100.
    EXPECT_EQ(TaviOnboardingPanelController::origin(QSize(600, 400), QRect(0, 0, 1440, 900)), QPoint(420, 0));
    EXPECT_EQ(TaviOnboardingPanelController::origin(QSize(600, 400), QRect(1440, 0, 1920, 1080)), QPoint(2100, 0));
    TaviOnboardingPanelController controller;
    EXPECT_FALSE(controller.isVisible());
    controller.show(QSize(600, 400), new QWidget);
    QWidget* first = controller.panel();
    controller.show(QSize(600, 400), new QWidget);
    EXPECT_NE(controller.panel(), first);
    EXPECT_TRUE(controller.isVisible());
    EXPECT_EQ(controller.panel()->size(), QSize(600, 400));
    const QRect screen = TaviOnboardingPanelController::targetScreenFrame();
    EXPECT_EQ(controller.panel()->pos(), TaviOnboardingPanelController::origin(QSize(600, 400), screen));
    // Counts visible top-level widgets of the panel's size, since a first panel left open behind
    // the second would not show through the controller.
    int visiblePanels = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->size() == QSize(600, 400)) ++visiblePanels;
    }
    EXPECT_EQ(visiblePanels, 1);
    controller.close();
    EXPECT_FALSE(controller.isVisible());
    controller.close();  // nothing to close: nothing happens
}

TEST(TaviOnboardingPanelTest, RowsButtonsAndDots) {
    test::kitApplication();
    int grants = 0;
    TaviPermissionRow granted("Camera", "Needed to see your face", true, TaviLanguage::en, [&] { ++grants; });
    EXPECT_EQ(granted.grantButton()->text(), "Granted");
    // A granted row has nothing left to ask for, so its button is disabled and serves as a status
    // label.
    EXPECT_FALSE(granted.grantButton()->isEnabled());
    EXPECT_EQ(granted.accessibleDescription(), "Granted");
    TaviPermissionRow missing("Camera", "Needed to see your face", false, TaviLanguage::pt, [&] { ++grants; });
    EXPECT_EQ(missing.grantButton()->text(), "Configurar");
    missing.grantButton()->click();
    EXPECT_EQ(grants, 1);
    EXPECT_EQ(missing.sizeHint().height(), 44);
    EXPECT_EQ(missing.heightForWidth(552), 44);
    // A reason too long for one line wraps, and the row grows to show all of it.
    missing.setDetail("Wayland doesn't let apps type into the lock screen. Log in with an X11 session to use face "
                      "unlock.");
    // 44 is the height of a row whose reason fits on one line. At a width of 324 the long reason
    // has to wrap and add more than 12 to it.
    EXPECT_GT(missing.heightForWidth(324), 44 + 12);
    EXPECT_GE(missing.grantButton()->width(), 60);
    EXPECT_EQ(missing.grantButton()->height(), 26);

    int presses = 0;
    TaviPillButton primary("Continue", true, [&] { ++presses; });
    EXPECT_EQ(primary.size(), QSize(160, 38));
    EXPECT_EQ(primary.shortcut(), QKeySequence(Qt::Key_Return));
    TaviPillButton secondary("Skip", false, {});
    EXPECT_EQ(secondary.shortcut(), QKeySequence(Qt::Key_Escape));
    primary.click();
    EXPECT_EQ(presses, 1);

    // Zero steps must give a width of 0, not a negative one. The spoken position is the index plus
    // one, so index 0 reads 1/0 here and index 1 of five reads 2/5.
    TaviStepDots none(0, 0);
    EXPECT_EQ(none.size(), QSize(0, 6));
    EXPECT_EQ(none.accessibleName(), "1/0");
    TaviStepDots five(5, 1);
    EXPECT_EQ(five.size(), QSize(54, 6));
    EXPECT_EQ(five.accessibleName(), "2/5");
}

TEST(TaviOnboardingPanelTest, PillOfAnyWidthWithItsOwnKeyActsAtOnceAndNotWhenDisabled) {
    test::kitApplication();
    QWidget window;
    int presses = 0;
    auto* pill = new TaviPillButton(
        "Save", true, 220, QKeySequence(Qt::Key_Return), [&] { ++presses; }, &window);
    // An explicit empty key sequence means no shortcut, whereas the shorter constructor gives a
    // secondary button Escape.
    auto* quiet = new TaviPillButton("Later", false, 100, QKeySequence(), {}, &window);
    EXPECT_EQ(pill->size(), QSize(220, 38));
    EXPECT_EQ(quiet->size(), QSize(100, 38));
    EXPECT_TRUE(quiet->shortcut().isEmpty());
    window.show();
    window.activateWindow();
    // Qt delivers shortcuts only to the active window, so the key press has to wait for
    // activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The key goes to the window, not the button, so only the shortcut can cause the press.
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(presses, 1) << "no animated click to wait for";
    pill->setEnabled(false);
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(presses, 1);
}

}  // namespace
}  // namespace tavi
