/*
 * Exercises the settings window with its toolbar tabs, the stored last pane, and the standard
 * block of entries that closes a status menu. A selection, made in code or through a toolbar
 * action, has to update the stored identifier, the title and the window size together. Stores and
 * desktop preferences are in-memory substitutes handed to the controller, so tests can preset a
 * pane or switch animations off. Menu tests compare the visible titles, separators included, and
 * the last one runs a real event loop to see the application quit.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMenu>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>

#include "Tavi/kit/TaviSettingsNavigation.hpp"
#include "Tavi/kit/TaviStatusMenu.hpp"
#include "tests/kit/KitTestSupport.hpp"

namespace tavi {
namespace {

// The three sizes differ in height, and about also in width, so each switch between panes shows up
// as a change of window size.
std::vector<TaviSettingsPane> threePanes() {
    return {
        {"general", "General", "gearshape.fill", QSizeF(500, 500), [] { return new QWidget; }},
        {"password", "Password", "lock.fill", QSizeF(500, 300), [] { return new QWidget; }},
        {"about", "About", "info.circle.fill", QSizeF(400, 420), [] { return new QWidget; }},
    };
}

// With no suite named, the identifier is read from and written to the standard defaults, which is
// where the tests look for it.
TaviPaneMemory memory() { return TaviPaneMemory{"tavi.unlock.settings.lastPane", std::nullopt}; }

// Googletest builds a new fixture for each test, so a pane remembered in one cannot reach the
// next. The application has to exist before a test creates its first widget, hence the call in
// SetUp().
struct Navigation : ::testing::Test {
    void SetUp() override { test::kitApplication(); }
    test::InMemoryDefaultsSuites suites;
    FixedDesktopPreferences desktop;
};

TEST_F(Navigation, FirstPaneIsChosenAndRememberedWhenNothingValidIsStored) {
    // Covers an empty store and a stored identifier that no longer belongs to a pane. Both must
    // end at the first pane and write general back, replacing the stale value.
    for (std::optional<std::string> stored : {std::optional<std::string>{}, std::optional<std::string>{"removed"}}) {
        test::InMemoryDefaultsSuites fresh;
        if (stored) {
            ASSERT_TRUE(fresh.standard().setString("tavi.unlock.settings.lastPane", *stored));
        }
        TaviSettingsWindowController controller("Tavi Unlock", threePanes(), memory(), fresh, desktop);
        EXPECT_EQ(controller.tabs()->selectedPaneID(), "general");
        EXPECT_EQ(fresh.standard().stringValue("tavi.unlock.settings.lastPane"), "general");
        EXPECT_EQ(controller.window()->windowTitle(), "General");
    }
}

TEST_F(Navigation, RemembersSelectionsAndResizesKeepingTheTopLeftCorner) {
    ASSERT_TRUE(suites.standard().setString("tavi.unlock.settings.lastPane", "password"));
    TaviSettingsWindowController controller("Tavi Unlock", threePanes(), memory(), suites, desktop);
    std::vector<std::string> selected;
    controller.tabs()->onSelect = [&](const std::string& id) { selected.push_back(id); };
    auto* tabs = controller.tabs();
    EXPECT_EQ(tabs->selectedPaneID(), "password");
    // Pane sizes cover the content only. The toolbar's height comes on top, so the password pane
    // gives a window 300 plus that height tall.
    const int toolbar = tabs->toolBar()->sizeHint().height();
    EXPECT_EQ(controller.window()->size(), QSize(500, 300 + toolbar));
    EXPECT_TRUE(selected.empty());  // selections made while loading are not reported

    controller.window()->move(100, 200);
    // The corner is read back instead of assumed to be (100, 200): move() places the outer frame,
    // while geometry() leaves the window frame out.
    const QPoint topLeft = controller.window()->geometry().topLeft();
    tabs->select("general");
    EXPECT_EQ(controller.window()->geometry().topLeft(), topLeft);
    EXPECT_EQ(controller.window()->size(), QSize(500, 500 + toolbar));
    EXPECT_FALSE(tabs->lastResizeAnimated());  // not on screen
    EXPECT_EQ(suites.standard().stringValue("tavi.unlock.settings.lastPane"), "general");
    EXPECT_EQ(controller.window()->windowTitle(), "General");

    tabs->select("nowhere");  // unknown: nothing changes
    EXPECT_EQ(tabs->selectedPaneID(), "general");
    // Holds one entry after two calls, so an unknown identifier must not reach onSelect either.
    EXPECT_EQ(selected, (std::vector<std::string>{"general"}));

    // The toolbar tab triggers the same selection.
    QAction* aboutTab = tabs->toolBar()->findChild<QAction*>("about");
    // Toolbar actions are found by object name, which must equal the pane's identifier.
    ASSERT_NE(aboutTab, nullptr);
    aboutTab->trigger();
    EXPECT_EQ(tabs->selectedPaneID(), "about");
    EXPECT_EQ(controller.window()->size(), QSize(400, 420 + toolbar));
    EXPECT_EQ(controller.window()->geometry().topLeft(), topLeft);
}

TEST_F(Navigation, ResizeAnimatesOnlyOnScreenWithoutReduceMotion) {
    TaviSettingsWindowController controller("Tavi Unlock", threePanes(), memory(), suites, desktop);
    controller.show();
    // The preference is changed while the controller is alive, so it has to be consulted at each
    // selection and not kept from construction.
    desktop.animations = false;
    controller.tabs()->select("password");
    EXPECT_FALSE(controller.tabs()->lastResizeAnimated());
    desktop.animations = true;
    controller.tabs()->select("general");
    EXPECT_TRUE(controller.tabs()->lastResizeAnimated());
    const int toolbar = controller.tabs()->toolBar()->sizeHint().height();
    // An animated resize needs the event loop to run, so the height is polled until it has grown
    // from 300 to 500 plus the toolbar.
    EXPECT_TRUE(test::spinUntil([&] { return controller.window()->height() == 500 + toolbar; }, 5000));
}

TEST_F(Navigation, TitlesAndMemoryFallbacks) {
    const TaviSettingsPane pane{"general", "General", "gearshape.fill", QSizeF(500, 500), {}};
    EXPECT_EQ(TaviSettingsTabsController::windowTitle("Tavi Unlock", pane, 3), "General");
    // With a single pane the title names the application instead of the pane. It follows the
    // desktop's language, so the wording of each of the three languages is accepted.
    const QString single = TaviSettingsTabsController::windowTitle("Tavi Unlock", pane, 1);
    EXPECT_TRUE(single == "Tavi Unlock Settings" || single == "Ajustes do Tavi Unlock" ||
                single == "Ajustes de Tavi Unlock")
        << single.toStdString();

    // A suite that cannot be opened reads and writes the standard defaults.
    suites.refused = {"refused.suite"};
    TaviPaneMemory suiteMemory{"tavi.unlock.settings.lastPane", "refused.suite"};
    suiteMemory.saveIdentifier(suites, "about");
    EXPECT_EQ(suites.standard().stringValue("tavi.unlock.settings.lastPane"), "about");
    const std::vector<std::string> valid{"general", "about"};
    EXPECT_EQ(suiteMemory.restoreIdentifier(suites, valid, "general"), "about");
    // This suite opens normally and is empty. The value about saved in the standard defaults must
    // not leak into it, so the fallback general comes back.
    TaviPaneMemory openSuite{"tavi.unlock.settings.lastPane", "other.suite"};
    EXPECT_EQ(openSuite.restoreIdentifier(suites, valid, "general"), "general");

    // Seven panes still fit toolbar tabs and the eighth switches to a sidebar. A true second
    // argument asks for the sidebar even with three panes.
    EXPECT_EQ(TaviSettingsNavigation::recommended(7, false), TaviSettingsNavigationStyle::toolbarTabs);
    EXPECT_EQ(TaviSettingsNavigation::recommended(8, false), TaviSettingsNavigationStyle::sidebar);
    EXPECT_EQ(TaviSettingsNavigation::recommended(3, true), TaviSettingsNavigationStyle::sidebar);
    EXPECT_FALSE(TaviSettingsWindowController::styleMask() & Qt::WindowMaximizeButtonHint);
}

// Separators become three dashes so that one comparison covers both the order of the entries and
// where the dividers stand.
std::vector<QString> titles(const QMenu& menu) {
    std::vector<QString> out;
    for (QAction* a : menu.actions()) out.push_back(a->isSeparator() ? QString("---") : a->text());
    return out;
}

TEST(TaviStatusMenuTest, TailOrderTitlesAndSeparators) {
    test::kitApplication();
    int settings = 0, about = 0, updates = 0;
    // The second member is the update check. Leaving it as nullopt drops that entry from the menu
    // and makes its pointer in the returned tail null.
    TaviStatusMenuActions actions{[&] { ++settings; }, std::nullopt, [&] { ++about; }, [] {}};
    QMenu empty;
    const auto tail = TaviStatusMenu::appendFamilyTail(empty, "Tavi Unlock", actions, TaviLanguage::en);
    // A menu that starts empty gets no leading separator; the only one stands before the quit
    // entry.
    EXPECT_EQ(titles(empty), (std::vector<QString>{"Settings\u2026", "About Tavi Unlock", "---", "Quit Tavi Unlock"}));
    EXPECT_EQ(tail.checkForUpdates, nullptr);
    // tailOrder() reports identifiers of the tail's entries and leaves separators out, hence three
    // values for four menu actions.
    EXPECT_EQ(TaviStatusMenu::tailOrder(empty),
              (std::vector<std::string>{"tavi.menu.settings", "tavi.menu.about", "tavi.menu.quit"}));
    EXPECT_EQ(tail.settings->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(tail.quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    tail.settings->trigger();
    tail.about->trigger();
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(about, 1);

    actions.checkForUpdates = [&] { ++updates; };
    QMenu withItems;
    withItems.addAction("Session Unlocked");
    const auto es = TaviStatusMenu::appendFamilyTail(withItems, "Tavi Unlock", actions, TaviLanguage::es);
    // Once the menu has an item of its own, the tail must put a separator between that item and
    // its first entry.
    EXPECT_EQ(titles(withItems),
              (std::vector<QString>{"Session Unlocked", "---", "Ajustes\u2026", "Buscar actualizaciones\u2026",
                                    "Acerca de Tavi Unlock", "---", "Salir de Tavi Unlock"}));
    es.checkForUpdates->trigger();
    EXPECT_EQ(updates, 1);

    QMenu endsInSeparator;
    endsInSeparator.addAction("Item");
    endsInSeparator.addSeparator();
    TaviStatusMenu::appendFamilyTail(endsInSeparator, "", actions, TaviLanguage::en);
    // The separator already at the end is reused, not doubled. An empty application name leaves
    // the trailing space in About and Quit.
    EXPECT_EQ(titles(endsInSeparator), (std::vector<QString>{"Item", "---", "Settings\u2026", "Check for Updates\u2026",
                                                             "About ", "---", "Quit "}));
    // A second tail is complete again, after its own separator.
    TaviStatusMenu::appendFamilyTail(endsInSeparator, "", actions, TaviLanguage::pt);
    // Four entries from each tail make eight. The first seven actions take indexes 0 to 6, so the
    // new separator is at 7 and the second settings entry at 8.
    EXPECT_EQ(TaviStatusMenu::tailOrder(endsInSeparator).size(), 8u);
    EXPECT_EQ(titles(endsInSeparator)[7], "---");
    EXPECT_EQ(titles(endsInSeparator)[8], "Ajustes\u2026");
}

TEST(TaviStatusMenuTest, QuitWithoutAnActionEndsTheApplication) {
    test::kitApplication();
    QMenu menu;
    const auto tail = TaviStatusMenu::appendFamilyTail(
        menu, "Tavi Unlock", TaviStatusMenuActions{[] {}, std::nullopt, [] {}, std::nullopt}, TaviLanguage::en);
    bool guardFired = false;
    // A zero timer fires only once the event loop runs. Triggering quit before exec() would come
    // too early, as there would be no loop to end.
    QTimer::singleShot(0, [&] { tail.quit->trigger(); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        guardFired = true;
        QCoreApplication::exit(1);
    });
    // Keeps a quit entry that does nothing from hanging the run: after 20 seconds the guard leaves
    // the loop with code 1, which a normal quit with code 0 cannot be mistaken for.
    guard.start(20000);
    const int code = QCoreApplication::exec();
    EXPECT_FALSE(guardFired);
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace tavi
