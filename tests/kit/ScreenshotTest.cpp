/*
 * Takes pictures of settings sections, the settings window and the status menu in light and dark,
 * and checks sizes and a few pixels. The sections go through `test::shoot`, once per language as
 * well. The window and the menu are top-level widgets of their own, so their tests apply the
 * appearance, grab, save and go back to system themselves. The appearance has to be applied before
 * the widgets are made and put back at the end of each round, as it is shared by the whole
 * process.
 */
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMenu>
#include <QToolBar>

#include "Tavi/base/Property.hpp"
#include "Tavi/kit/TaviAppearanceRow.hpp"
#include "Tavi/kit/TaviSettingsControls.hpp"
#include "Tavi/kit/TaviSettingsMetrics.hpp"
#include "Tavi/kit/TaviSettingsNavigation.hpp"
#include "Tavi/kit/TaviSettingsPage.hpp"
#include "Tavi/kit/TaviSettingsRows.hpp"
#include "Tavi/kit/TaviStatusMenu.hpp"
#include "Tavi/kit/TaviIcons.hpp"
#include "tests/kit/KitTestSupport.hpp"
#include "tests/kit/ScreenshotSupport.hpp"

namespace tavi {
namespace {

constexpr std::array<TaviAppearanceName, 2> bothAppearances{TaviAppearanceName::light, TaviAppearanceName::dark};

// Ends the file name, as in "settings-window-dark.png", which keeps the two rounds from
// overwriting each other's image.
QString appearanceName(TaviAppearanceName a) { return a == TaviAppearanceName::dark ? "dark" : "light"; }

// Holds the values the controls are bound to, so it must outlive the view. The tests declare it
// before the call or controller that owns the view, which means it is destroyed later. `store`
// stands before `defaults` because members are built in order and `defaults` takes it. One switch
// starts on and the other off, so both states are drawn.
struct SettingsFixture {
    platform::FakeUserDefaults store;
    TaviKitDefaults defaults{store};
    FixedDesktopPreferences desktop;
    Property<bool> learn{true};
    Property<bool> retry{false};
    Property<int> choice{1};
};

// A section as the settings pages build them: header, rows with a switch, a
// picker and a button, and a wrapping footer.
QWidget* settingsSection(SettingsFixture& f, TaviLanguage language) {
    auto* page = new TaviSettingsPage;
    auto* section = new TaviSection(QString("Recognition"),
                                    QString("Learning adds a fresh sample of your face after each confident unlock. "
                                            "Nothing leaves this computer."));
    section->addRow(new TaviToggleRow("Learn from each unlock", QString("Keeps recognition current as you change"),
                                      TaviBinding<bool>::to(f.learn)));
    section->addRow(new TaviToggleRow("Retry once automatically", std::nullopt, TaviBinding<bool>::to(f.retry)));
    // `choice` starts at 1, so the picker is drawn with "Minimal" selected.
    section->addRow(new TaviRowWithControl(
        "Unlock animation", std::nullopt,
        new TaviPicker<int>(TaviBinding<int>::to(f.choice), {{0, "None"}, {1, "Minimal"}, {2, "Original"}})));
    auto* neutral = new TaviButton(TaviKitStrings::qtext(TaviKitText::checkForUpdatesButton, language));
    // Small here and left at the default size in the next row, so one shot covers two button
    // sizes.
    setTaviControlSize(neutral, TaviControlSize::small);
    section->addRow(new TaviRowWithControl(TaviKitStrings::qtext(TaviKitText::updates, language),
                                           TaviKitStrings::qtext(TaviKitText::updatesDetail, language), neutral));
    section->addRow(new TaviRowWithControl("Regular button", std::nullopt, new TaviButton("Save Password")));
    page->addBlock(section);
    auto* second = new TaviSection(TaviKitStrings::qtext(TaviKitText::appearance, language));
    // Bound to the same property as the first row, so the two switches are drawn in the same
    // state.
    auto* pimbo = new TaviToggleRow(TaviKitStrings::qtext(TaviKitText::showPimbo, language),
                                    TaviKitStrings::qtext(TaviKitText::showPimboDetail, language),
                                    TaviBinding<bool>::to(f.learn));
    second->addRow(pimbo);
    page->addBlock(second);
    return page;
}

TEST(ScreenshotTest, SettingsSectionsInLightAndDarkAndPortuguese) {
    for (TaviAppearanceName appearance : bothAppearances) {
        for (TaviLanguage language : {TaviLanguage::en, TaviLanguage::pt}) {
            SettingsFixture f;
            const QString name =
                QString("settings-section-") + QString::fromStdString(std::string(TaviLanguages::rawValue(language)));
            // `check` runs inside `shoot` while the view is alive. A failed ASSERT in it returns
            // from the lambda alone, so `shoot` still goes on to restore the system appearance.
            test::shoot(
                name, appearance, QSize(500, 560), [&] { return settingsSection(f, language); },
                [&](const QImage& image, QWidget* view) {
                    ASSERT_EQ(image.size(), QSize(500, 560));
                    auto* page = static_cast<TaviSettingsPage*>(view);
                    // The first card starts 16 in; its fill is the row colour over
                    // the window, its corner the window itself.
                    auto* section = page->column()->findChild<TaviSection*>();
                    ASSERT_NE(section, nullptr);
                    // The page fills the host without margins, so a position mapped to the page is
                    // also a pixel position in the image.
                    const QRect card(section->rows()->mapTo(page, QPoint(0, 0)), section->rows()->size());
                    EXPECT_EQ(card.left(), 16);
                    // The page width less 16 on both sides: 500 - 32 = 468.
                    EXPECT_EQ(card.width(), 468);
                    const QColor window = test::windowBackground(appearance);
                    const QColor fill = test::blend(TaviSettingsMetrics::rowColor().resolve(appearance), window);
                    // Taken 4 px in and 22 px down, within the card, while the check of (0, 0)
                    // below relies on the rounded corner leaving that pixel uncovered.
                    const QColor seen = image.pixelColor(card.left() + 4, card.top() + 22);
                    EXPECT_TRUE(test::near(seen, fill))
                        << seen.name().toStdString() << " vs " << fill.name().toStdString();
                    EXPECT_TRUE(test::near(image.pixelColor(card.left(), card.top()), window));
                    // The switch that is on shows the accent.
                    auto* toggle = page->column()->findChild<TaviToggle*>();
                    const QPoint trackLeft = toggle->mapTo(page, QPoint(5, 9));
                    EXPECT_TRUE(test::near(image.pixelColor(trackLeft), TaviTheme::controlAccent(), 12));
                });
        }
    }
}

// The general pane alone is 400 high and the others are 300, so the height check also proves which
// pane the window opened on.
TEST(ScreenshotTest, SettingsWindowWithToolbarTabs) {
    for (TaviAppearanceName appearance : bothAppearances) {
        test::InMemoryDefaultsSuites suites;
        FixedDesktopPreferences desktop;
        // The window is grabbed after a single `processEvents`, which leaves no time for an
        // animation to run to its end.
        desktop.animations = false;
        SettingsFixture f;
        TaviAppearances::apply(appearance == TaviAppearanceName::dark ? TaviAppearance::dark : TaviAppearance::light,
                               desktop);
        std::vector<TaviSettingsPane> panes{
            {"general", "General", "gearshape.fill", QSizeF(500, 400),
             [&] { return settingsSection(f, TaviLanguage::en); }},
            {"yourFace", "Face", "person.crop.square", QSizeF(500, 300), [] { return new QWidget; }},
            {"password", "Password", "lock.fill", QSizeF(500, 300), [] { return new QWidget; }},
            {"camera", "Camera", "video.fill", QSizeF(500, 300), [] { return new QWidget; }},
            {"recognition", "Recognition", "sparkle", QSizeF(500, 300), [] { return new QWidget; }},
            {"about", "About", "info.circle.fill", QSizeF(500, 300), [] { return new QWidget; }},
        };
        // `suites`, `desktop` and `f` are declared earlier and so are destroyed after the
        // controller, whose first pane builder captures `f` by reference.
        TaviSettingsWindowController controller("Tavi Unlock", std::move(panes),
                                                TaviPaneMemory{"tavi.unlock.settings.lastPane", std::nullopt}, suites,
                                                desktop);
        controller.show();
        QCoreApplication::processEvents();
        const QImage image = controller.window()->grab().toImage();
        image.save(QString::fromStdString(test::screenshotDir()) + "/settings-window-" + appearanceName(appearance) +
                   ".png");
        test::expectTextsFit(*controller.window(), "settings window " + appearanceName(appearance).toStdString());
        const int toolbar = controller.tabs()->toolBar()->height();
        EXPECT_EQ(image.width(), 500);
        // The window is as high as the pane and the toolbar together: a toolbar of 40 makes an
        // image of 440. The toolbar height is read from the widget because it depends on font and
        // style.
        EXPECT_EQ(image.height(), 400 + toolbar);
        EXPECT_GE(toolbar, 40);
        controller.window()->close();
        TaviAppearances::apply(TaviAppearance::system, desktop);
    }
}

TEST(ScreenshotTest, StatusMenuTail) {
    for (TaviAppearanceName appearance : bothAppearances) {
        FixedDesktopPreferences desktop;
        // Must precede the menu, whose palette supplies the ink of the icon added below.
        TaviAppearances::apply(appearance == TaviAppearanceName::dark ? TaviAppearance::dark : TaviAppearance::light,
                               desktop);
        QMenu menu;
        menu.addAction(TaviIcons::icon("lock.open.fill", menu.palette().color(QPalette::Text)), "Session Unlocked");
        TaviStatusMenu::appendFamilyTail(menu, "Tavi Unlock", TaviStatusMenuActions{[] {}, [] {}, [] {}, std::nullopt},
                                         TaviLanguage::en);
        // The menu is never popped up, so it is given its natural size here before being grabbed.
        menu.adjustSize();
        const QImage image = menu.grab().toImage();
        image.save(QString::fromStdString(test::screenshotDir()) + "/status-menu-" + appearanceName(appearance) +
                   ".png");
        // More than 90 px, the room five rows of 18 px need, so a menu left without its tail would
        // fail.
        EXPECT_GT(image.height(), 5 * 18);
        TaviAppearances::apply(TaviAppearance::system, desktop);
    }
}

}  // namespace
}  // namespace tavi
