/*
 * Pins the values and rules of the theme: corner radii, colours, palette names, springs, fonts and
 * icons. The colour and motion tests are plain calculations, with the appearance or the desktop
 * preferences passed in as arguments. The font and icon tests call test::kitApplication before
 * anything else, because Qt needs an application object for fonts.
 */
#include <gtest/gtest.h>

#include <QFontInfo>
#include <cmath>
#include <limits>

#include "Tavi/kit/TaviAppearance.hpp"
#include "Tavi/kit/TaviFonts.hpp"
#include "Tavi/kit/TaviIcons.hpp"
#include "Tavi/kit/TaviTheme.hpp"
#include "tests/kit/KitTestSupport.hpp"

namespace tavi {
namespace {

TEST(TaviThemeTest, RadiusSnapsToTheNearestWithTiesGoingDown) {
    // 8 lies midway between 6 and 10 and goes down to 6, while 8.0001 goes up to 10. In the same
    // way 13 gives 10 and 20 gives 16. Values beyond either end take the end radius, and NaN,
    // which compares false with everything, must still give 6.
    const std::vector<std::pair<double, double>> cases = {
        {8, 6},   {8.0001, 10}, {13, 10},
        {20, 16}, {100, 24},    {0, 6},
        {-3, 6},  {16, 16},     {std::numeric_limits<double>::quiet_NaN(), 6},
    };
    for (auto [input, expected] : cases) EXPECT_EQ(TaviRadius::snapped(input), expected) << input;
    EXPECT_EQ(TaviRadius::all, (std::array<double, 4>{6, 10, 16, 24}));
}

TEST(TaviThemeTest, TintRampRunsFromWhiteToTheAccent) {
    // Amounts outside 0 to 1 are clamped: -1 gives plain white here, and 2 gives the full accent
    // below.
    EXPECT_EQ(TaviTheme::whiteToAccent(-1), QColor::fromRgbF(1, 1, 1, 1));
    const QColor half = TaviTheme::whiteToAccent(0.5);
    // The accent's red is 0x34, or 52 of 255, which is 203/255 = 0.796 below white. Half the way
    // gives 1 - 0.398 = 0.602. Green goes from 1 to 0.6 and so passes 0.8; blue is 1 at both ends.
    EXPECT_NEAR(half.redF(), 1 - 0.5 * 0.7960784313725491, 1e-4);  // 16-bit components
    EXPECT_NEAR(half.greenF(), 0.8, 1e-4);
    EXPECT_NEAR(half.blueF(), 1.0, 1e-6);
    const QColor full = TaviTheme::whiteToAccent(2);
    // rgb() fills the top byte with an opaque alpha, so it is masked off before comparing.
    EXPECT_EQ(full.rgb() & 0xFFFFFF, 0x3499FFu);
}

TEST(TaviThemeTest, HexColoursIgnoreTheTopByteAndKeepOpacity) {
    EXPECT_EQ(taviColor(0xFF3499FF).rgba(), taviColor(0x3499FF).rgba());
    EXPECT_NEAR(taviColor(0x3499FF, 0.25).alphaF(), 0.25, 1e-3);
    EXPECT_EQ(taviColor(0x1E9E4F), TaviTheme::lively().light);
    EXPECT_EQ(TaviTheme::lively().resolve(TaviAppearanceName::dark), taviColor(0x30D158));
    EXPECT_EQ(TaviTheme::lively().resolve(std::nullopt), taviColor(0x1E9E4F));  // no match: light
    EXPECT_EQ(TaviTheme::accent().rgb() & 0xFFFFFF, TaviTheme::accentHex);
    EXPECT_EQ(TaviTheme::panel(), QColor(Qt::black));
    EXPECT_EQ(TaviTheme::placeholder().rgb() & 0xFFFFFF, 0x2F2F2Fu);
}

TEST(TaviThemeTest, PaletteLookupByNameIsCaseSensitiveAndOrdered) {
    // An assertion, because front() and back() must not be called on an empty list.
    ASSERT_EQ(TaviPalette::entries().size(), 14u);
    EXPECT_EQ(TaviPalette::entries().front().first, "azul");
    EXPECT_EQ(TaviPalette::entries().back().first, "marcadorPainel");
    EXPECT_EQ(TaviPalette::porNome("azul"), 0x3499FFu);
    EXPECT_EQ(TaviPalette::porNome("vivoSobreBranco"), 0x1E9E4Fu);
    // A name in the wrong case or not in the list gives an empty optional, never a default colour.
    EXPECT_FALSE(TaviPalette::porNome("Azul"));
    EXPECT_FALSE(TaviPalette::porNome("accent"));
}

TEST(TaviThemeTest, ReduceMotionDropsTheAnimationAndIsReadEachTime) {
    FixedDesktopPreferences desktop;
    // The same object is changed between calls, so a preference cached on the first read would
    // fail the checks that follow. An empty result means no animation.
    desktop.animations = false;
    EXPECT_FALSE(TaviMotion::respectingReduceMotion(TaviMotion::notchOpen, desktop));
    desktop.animations = true;
    EXPECT_EQ(TaviMotion::respectingReduceMotion(TaviMotion::notchOpen, desktop), TaviMotion::notchOpen);
    desktop.animations = std::nullopt;  // the desktop cannot say: animate
    EXPECT_FALSE(TaviMotion::reduceMotion(desktop));
    EXPECT_FALSE(TaviMotion::resolve(TaviMotion::step, true));
}

TEST(TaviThemeTest, SpringsSettleAtTheirTarget) {
    EXPECT_EQ(TaviSpring(TaviMotion::peekOut).progress(0), 0);
    // At its settling time a spring may still be up to 0.002 away from its target.
    EXPECT_NEAR(TaviMotion::peekOut.progress(TaviMotion::peekOut.settlingTime()), 1.0, 2e-3);
    // An underdamped spring overshoots before it settles.
    double peak = 0;
    // Samples the first second every 5 ms and keeps the highest value. It must pass the target by
    // more than 2 %, which a spring without overshoot never does.
    for (double t = 0; t < 1; t += 0.005) peak = std::max(peak, TaviMotion::notchOpen.progress(t));
    EXPECT_GT(peak, 1.02);
    EXPECT_NEAR(TaviMotion::notchOpen.progress(3), 1.0, 1e-3);
}

// A QFont only repeats what was asked for, while QFontInfo tells which font Qt matched. The family
// check therefore fails if Inter is missing and another font stands in.
TEST(TaviFontsTest, SystemFontIsInterAtTheTokenSizes) {
    test::kitApplication();
    const QFont title = TaviTheme::Font::title();
    EXPECT_EQ(title.pixelSize(), 26);
    EXPECT_EQ(title.weight(), QFont::Bold);
    EXPECT_EQ(TaviRow::subtitleFont().pixelSize(), 11);
    EXPECT_EQ(TaviTheme::Font::grantLabel().weight(), QFont::DemiBold);
    // fonts-inter is installed by scripts/setup.
    EXPECT_EQ(QFontInfo(title).family(), QStringLiteral("Inter"));
}

TEST(TaviIconsTest, EverySymbolResolvesToOurOwnDrawing) {
    test::kitApplication();
    for (const char* name : {"checkmark", "exclamationmark", "chevron.up.chevron.down", "globe", "questionmark.circle",
                             "hand.raised", "doc.text", "arrow.up.right", "gearshape.fill", "person.crop.square",
                             "lock.fill", "video.fill", "sparkle", "info.circle.fill", "flask"}) {
        ASSERT_TRUE(TaviIcons::file(name)) << name;
        const QImage img = TaviIcons::image(name, 24, Qt::red);
        int covered = 0;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                // Only nearly opaque pixels are counted and checked for the tint. Those on
                // smoothed edges are partly transparent, and their colour may be off through
                // rounding.
                if (c.alpha() > 200) {
                    ++covered;
                    EXPECT_EQ(c.red(), 255);
                }
            }
        }
        EXPECT_GT(covered, 10) << name << " draws nothing";
    }
    EXPECT_FALSE(TaviIcons::file("applelogo"));
}

}  // namespace
}  // namespace tavi
