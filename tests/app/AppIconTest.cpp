/*
 * Checks each installed PNG icon twice: first a corner and an edge pixel, then the whole image
 * against what TaviIcons draws at that size.
 */
#include "tests/app/AppTestSupport.hpp"

#include "Tavi/kit/TaviIcons.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>

#include <cstdlib>

namespace tavi::test {
namespace {

// What `cmake --install` puts in the icon theme: the About page's blue tile at
// every size, not the tray's black glyph.
TEST(AppIconTest, TheInstalledIconIsTheAboutPagesTileAtEverySize) {
    appApplication();
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        SCOPED_TRACE(side);
        const QString file = QStringLiteral(TAVI_ICON_THEME_DIR "/%1x%1/apps/com.corvane.tavi.png").arg(side);
        const QImage png = QImage(file).convertToFormat(QImage::Format_ARGB32);
        // Converting a null image gives a null image, so a missing or unreadable file is caught
        // here. This assertion ends the test, leaving later sizes untried.
        ASSERT_FALSE(png.isNull()) << file.toStdString();
        ASSERT_EQ(png.size(), QSize(side, side));
        EXPECT_EQ(qAlpha(png.pixel(0, 0)), 0) << "the tile's rounded corner is transparent";
        // The tile's left edge, halfway down: opaque blue.
        const QColor edge = png.pixelColor(side / 8, side / 2);
        EXPECT_EQ(edge.alpha(), 255);
        EXPECT_GT(edge.blue(), edge.red() + 80);
        EXPECT_GT(edge.blue(), 200);

        const QImage about = TaviIcons::appIcon(side).convertToFormat(QImage::Format_ARGB32);
        long difference = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const QRgb a = png.pixel(x, y);
                const QRgb b = about.pixel(x, y);
                difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                              std::abs(qBlue(a) - qBlue(b)) + std::abs(qAlpha(a) - qAlpha(b));
            }
        }
        // Mean difference per channel, on the 0 to 255 scale. At side 16 there are 16 * 16 * 4 =
        // 1024 channel values, so the sum must stay below 1024; small rounding differences pass.
        EXPECT_LT(static_cast<double>(difference) / (side * side * 4), 1.0) << "differs from the About page's icon";
    }
}

}  // namespace
}  // namespace tavi::test
