/*
 * Checks how the chosen appearance is stored, titled, applied and followed while the desktop
 * changes, and which links and desktop ids may be opened. A choice of light or dark wins over the
 * desktop, system asks the desktop preferences, and when those have no answer the palette decides.
 * A single widget can force its own appearance for itself and its children. What is applied is
 * shared by the process, so the appearance tests run on a fixture that returns it to system.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QAction>
#include <QDBusConnectionInterface>
#include <QToolBar>
#include <QWidget>
#include <chrono>

#include "Tavi/kit/TaviAppearance.hpp"
#include "Tavi/kit/TaviDesktopActions.hpp"
#include "Tavi/kit/TaviSettingsMetrics.hpp"
#include "Tavi/kit/TaviSettingsNavigation.hpp"
#include "Tavi/kit/TaviTheme.hpp"
#include "Tavi/platform/defaults/fake/FakeUserDefaults.hpp"
#include "tests/kit/KitTestSupport.hpp"

namespace tavi {
namespace {

// `SetUp` makes sure the application object exists before a test touches a palette or creates a
// widget. `TearDown` also runs after a failed ASSERT, so a test that stops halfway does not leave
// its appearance to the next one.
struct AppearanceReset : ::testing::Test {
    void SetUp() override { test::kitApplication(); }
    void TearDown() override {
        FixedDesktopPreferences none;
        TaviAppearances::apply(TaviAppearance::system, none);
    }
};

TEST_F(AppearanceReset, StoredReadsOnlyTheExactRawValues) {
    platform::FakeUserDefaults defaults;
    EXPECT_EQ(TaviAppearances::stored(defaults), TaviAppearance::system);
    // Matching is case sensitive, so "Dark" falls back to system, as do unknown words and values
    // of another type such as `true` or 1. The cases overwrite the same key one after another.
    const std::vector<std::pair<platform::DefaultsValue, TaviAppearance>> cases = {
        {std::string("dark"), TaviAppearance::dark},
        {std::string("light"), TaviAppearance::light},
        {std::string("Dark"), TaviAppearance::system},
        {std::string("night"), TaviAppearance::system},
        {true, TaviAppearance::system},
        {std::int64_t{1}, TaviAppearance::system},
    };
    for (const auto& [value, expected] : cases) {
        ASSERT_TRUE(defaults.setObject(TaviAppearances::defaultsKey, value));
        EXPECT_EQ(TaviAppearances::stored(defaults), expected);
    }
    TaviAppearances::store(defaults, TaviAppearance::dark);
    // Read with the key spelled out, not through `defaultsKey`, so changing the constant fails
    // here instead of silently losing saved choices.
    EXPECT_EQ(defaults.stringValue("tavi.appearance"), "dark");
}

TEST_F(AppearanceReset, TitlesInTheThreeLanguages) {
    using enum TaviAppearance;
    EXPECT_EQ(TaviAppearances::title(light, TaviLanguage::en), "Light");
    // The system choice is shown as "Auto", which differs from its name in the code.
    EXPECT_EQ(TaviAppearances::title(system, TaviLanguage::en), "Auto");
    EXPECT_EQ(TaviAppearances::title(dark, TaviLanguage::pt), "Escuro");
    EXPECT_EQ(TaviAppearances::title(system, TaviLanguage::pt), "Automático");
    EXPECT_EQ(TaviAppearances::title(dark, TaviLanguage::es), "Oscuro");
}

TEST_F(AppearanceReset, ApplyDrivesEveryDynamicColourAndAWidgetMayForceItsOwn) {
    FixedDesktopPreferences desktop;
    QWidget window;
    QWidget child(&window);
    QWidget forced(&window);
    QWidget grandchild(&forced);
    // Set on the parent alone. `grandchild` has no setting of its own and must find this one by
    // looking up through its parents, while `child` has no forced parent and follows what is
    // applied.
    TaviAppearances::setForcedAppearance(&forced, TaviAppearanceName::dark);

    TaviAppearances::apply(TaviAppearance::light, desktop);
    EXPECT_EQ(TaviAppearances::applied(), TaviAppearanceName::light);
    EXPECT_EQ(TaviTheme::lively().resolve(&child), taviColor(0x1E9E4F));
    // Light is applied at this point, yet the dark green is expected, because the forced parent
    // wins.
    EXPECT_EQ(TaviTheme::lively().resolve(&grandchild), taviColor(0x30D158));

    TaviAppearances::apply(TaviAppearance::dark, desktop);
    EXPECT_EQ(TaviTheme::lively().resolve(&child), taviColor(0x30D158));
    // The application palette has to change as well, since ordinary Qt widgets take their colours
    // from it.
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);

    // System with the portal saying dark, then light.
    desktop.scheme = TaviAppearanceName::dark;
    TaviAppearances::apply(TaviAppearance::system, desktop);
    // Empty under system: no fixed appearance is in force, and the drawing appearance comes from
    // the desktop's scheme.
    EXPECT_FALSE(TaviAppearances::applied());
    EXPECT_EQ(TaviAppearances::drawingAppearance(&child), TaviAppearanceName::dark);
    desktop.scheme = TaviAppearanceName::light;
    // The new scheme is picked up here by applying again. The next test covers the route through
    // `changed()`.
    TaviAppearances::apply(TaviAppearance::system, desktop);
    EXPECT_EQ(TaviAppearances::drawingAppearance(&child), TaviAppearanceName::light);
}

// Follows one tab through a run of desktop changes and checks the widget's appearance, the
// palette, a dynamic colour and the tab symbol together, so that none of them lags behind the
// others.
TEST_F(AppearanceReset, SystemFollowsTheDesktopLiveTabSymbolsIncluded) {
    FixedDesktopPreferences desktop;
    desktop.scheme = TaviAppearanceName::light;
    TaviAppearances::apply(TaviAppearance::system, desktop);
    test::InMemoryDefaultsSuites suites;
    TaviSettingsTabsController tabs(
        "Tavi Unlock", {{"general", "General", "gearshape.fill", QSizeF(300, 200), [] { return new QWidget; }}},
        TaviPaneMemory{"tavi.unlock.settings.lastPane", std::nullopt}, suites, desktop);
    tabs.load();
    QAction* tab = tabs.toolBar()->findChild<QAction*>("general");
    ASSERT_NE(tab, nullptr);
    // The symbol's most opaque pixel: dark ink on light, light ink on dark.
    auto ink = [&] {
        // Asks the same QAction for its icon on each call, so a symbol that was tinted once and
        // never redrawn is noticed.
        const QImage image = tab->icon().pixmap(QSize(22, 22)).toImage().convertToFormat(QImage::Format_ARGB32);
        // Stays -1 if no pixel has any opacity, which the `ASSERT_GE` below turns into a failure
        // instead of taking an empty icon for dark ink.
        int lightness = -1;
        int alpha = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() > alpha) {
                    alpha = c.alpha();
                    lightness = c.lightness();
                }
            }
        }
        return lightness;
    };
    ASSERT_GE(ink(), 0);
    EXPECT_LT(ink(), 128);

    struct Step {
        const char* name;
        std::optional<TaviAppearance> choice;  // applied before the desktop changes
        TaviAppearanceName desktopSays;
        TaviAppearanceName drawn;
    };
    // The steps build on each other. The third applies light and then lets the desktop say dark,
    // which must change nothing. The fourth applies system while the desktop still says dark, so
    // dark is drawn.
    const Step steps[] = {
        {"the desktop turns dark", std::nullopt, TaviAppearanceName::dark, TaviAppearanceName::dark},
        {"and light again", std::nullopt, TaviAppearanceName::light, TaviAppearanceName::light},
        {"a chosen appearance stays", TaviAppearance::light, TaviAppearanceName::dark, TaviAppearanceName::light},
        {"system again follows", TaviAppearance::system, TaviAppearanceName::dark, TaviAppearanceName::dark},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.choice) TaviAppearances::apply(*step.choice, desktop);
        // Set before `changed()`, so that whoever reads the scheme on being notified gets the new
        // value.
        desktop.scheme = step.desktopSays;
        desktop.changed();
        EXPECT_EQ(TaviAppearances::drawingAppearance(&tabs), step.drawn);
        const bool dark = step.drawn == TaviAppearanceName::dark;
        EXPECT_EQ(QApplication::palette().color(QPalette::Window).lightness() < 128, dark);
        EXPECT_EQ(TaviSettingsMetrics::textPrimary().resolve(&tabs).lightness() > 128, dark);
        EXPECT_EQ(ink() > 128, dark) << ink();
    }
}

TEST_F(AppearanceReset, WithoutAPortalSystemFollowsThePaletteLightness) {
    // The private test bus has no desktop portal: the read fails fast.
    if (QDBusConnection::sessionBus().isConnected() &&
        QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.portal.Desktop")) {
        GTEST_SKIP() << "a desktop portal runs on this session bus (run under scripts/with-services)";
    }
    PortalDesktopPreferences portal(std::chrono::milliseconds(500));
    // No answer is kept apart from an answer of light or "animations off": the scheme falls back
    // to the palette, and motion is not reduced.
    EXPECT_FALSE(portal.colorScheme());
    EXPECT_FALSE(portal.animationsEnabled());
    EXPECT_FALSE(TaviMotion::reduceMotion(portal));
    TaviAppearances::apply(TaviAppearance::system, portal);
    // Computed from the palette in use, so the test holds on a platform with a light or a dark
    // one. A lightness of 40 counts as dark, 236 as light.
    const bool paletteDark = QApplication::palette().color(QPalette::Window).lightness() < 128;
    EXPECT_EQ(TaviAppearances::systemAppearance(), paletteDark ? TaviAppearanceName::dark : TaviAppearanceName::light);
}

TEST(TaviDesktopActionsTest, OpensOnlyHttpsAndLaunchesOnlyPlainIds) {
    for (const char* bad : {"http://corvane.app", "file:///etc/passwd", "javascript:alert(1)", "https://", "ssh://x"}) {
        EXPECT_FALSE(TaviDesktopActions::isOpenableUrl(QUrl(bad))) << bad;
        EXPECT_FALSE(TaviDesktopActions::openUrl(QUrl(bad))) << bad;
    }
    // Passed to the predicate alone, since `openUrl` would start a real browser.
    EXPECT_TRUE(TaviDesktopActions::isOpenableUrl(QUrl("https://corvane.app/suporte")));
    // Covers an empty id, path separators, spaces, shell characters, and a leading dash or dot.
    // Dots and capitals inside an id stay valid, as the last two checks show.
    for (const char* bad : {"", "../evil", "/usr/bin/x", "a b", "-option", ".hidden", "a;rm", "a$(x)", "a/b"}) {
        EXPECT_FALSE(TaviDesktopActions::isPlainDesktopId(bad)) << bad;
        EXPECT_FALSE(TaviDesktopActions::locateDesktopFile(bad)) << bad;
    }
    EXPECT_TRUE(TaviDesktopActions::isPlainDesktopId("com.corvane.lumen"));
    EXPECT_TRUE(TaviDesktopActions::isPlainDesktopId("org.gnome.Nautilus"));
}

}  // namespace
}  // namespace tavi
