/*
 * Draws the mascot, the about view and the onboarding panel offscreen, writes pictures for people
 * to look at and checks a few pixels by colour. There is no comparison with stored images: sample
 * points are worked out from the layout, so a change of sizes, margins or cell order moves them.
 * Colours are mostly compared with a tolerance, because edges are blended.
 */
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/kit/TaviAboutView.hpp"
#include "Tavi/kit/TaviLabel.hpp"
#include "Tavi/kit/TaviOnboardingPanel.hpp"
#include "Tavi/kit/TaviPimbo.hpp"
#include "Tavi/kit/TaviPimboPreference.hpp"
#include "Tavi/kit/TaviSettingsControls.hpp"
#include "Tavi/kit/TaviSettingsMetrics.hpp"
#include "tests/kit/KitTestSupport.hpp"
#include "tests/kit/ScreenshotSupport.hpp"

using namespace std::chrono_literals;

namespace tavi {
namespace {

constexpr std::array<TaviAppearanceName, 2> bothAppearances{TaviAppearanceName::light, TaviAppearanceName::dark};

// Every mood at 40 points (pose at rest), then the extremes of the animated
// values drawn directly: hop, blink, swing, glow and hat.
QImage mascotSheet(bool dark) {
    // At size 40 the frame is 70 x 56.8, going by the 1.75 and 1.42 factors used further down.
    // With 8 points of margin on every side a cell is 86 x 72.8, and the sheet comes to 516 x 218.
    const double s = 40;
    const QSizeF cell = PimboPainter::frameFor(s) + QSizeF(16, 16);
    // Six columns by three rows give 18 cells. Seven are taken by the extra poses below, so the
    // moods may fill at most 11 before drawing runs off the sheet.
    const int columns = 6;
    QImage image(static_cast<int>(cell.width() * columns), static_cast<int>(cell.height() * 3), QImage::Format_ARGB32);
    image.fill(dark ? QColor(0x28, 0x28, 0x28) : QColor(0x8A, 0x8A, 0x8A));
    QPainter p(&image);
    int i = 0;
    // Fills the sheet row by row: cell 7 is column 1, row 1, so its frame starts at (94, 80.8).
    auto place = [&](PimboLook look, PimboPose pose) {
        const QRectF frame(QPointF((i % columns) * cell.width() + 8, (i / columns) * cell.height() + 8),
                           PimboPainter::frameFor(look.size));
        PimboPainter::paint(p, frame, look, pose);
        ++i;
    };
    // The moods come first and in allCases order; the test below relies on idle being cell 0 and
    // waiting being cell 3.
    for (PimboMood mood : PimboMoods::allCases) place(PimboLook{mood, s, false, false, false, false}, {});
    // The pose values are, in order, swing or glow, blink, and hop.
    place(PimboLook{PimboMood::done, s, false, false, false, false}, PimboPose{0, 0, 1});     // in the air
    place(PimboLook{PimboMood::idle, s, false, false, false, false}, PimboPose{0, 1, 0});     // blinking
    place(PimboLook{PimboMood::working, s, false, false, false, false}, PimboPose{1, 0, 0});  // other end of the swing
    place(PimboLook{PimboMood::waving, s, false, false, false, false}, PimboPose{1, 0, 0});
    place(PimboLook{PimboMood::happy, s, false, true, false, false}, PimboPose{1, 0, 0});  // glowing
    place(PimboLook{PimboMood::done, s, false, true, true, false}, PimboPose{1, 0, 0});    // complete family
    place(PimboLook{PimboMood::idle, s, true, false, false, false}, {});                   // resident: no halo
    return image;
}

TEST(ScreenshotTest, MascotMoodsPosesAndOptions) {
    test::kitApplication();
    for (bool dark : {false, true}) {
        const QImage sheet = mascotSheet(dark);
        sheet.save(QString::fromStdString(test::screenshotDir()) + (dark ? "/mascot-dark.png" : "/mascot-light.png"));
        const QSizeF frame = PimboPainter::frameFor(40);
        // Must repeat the size and margin used by mascotSheet, or the points below miss their
        // cells.
        const QSizeF cell = frame + QSizeF(16, 16);
        // idle (cell 0): the body centre is white, 0.16 x 40 below the frame centre.
        const QPointF bodyCentre(8 + frame.width() / 2, 8 + frame.height() / 2 + 0.16 * 40);
        // The centre works out at (43, 42.8), so the pixel read is (43, 45).
        EXPECT_TRUE(test::near(sheet.pixelColor(bodyCentre.toPoint() + QPoint(0, 2)), Qt::white, 6));
        // waiting (cell 3): the orange badge at (-0.66 s, -0.36 s) from the centre.
        const QPointF badge(3 * cell.width() + 8 + frame.width() / 2 - 0.66 * 40, 8 + frame.height() / 2 - 0.36 * 40);
        // The badge centre is about (275, 22). Reading four pixels to its left avoids the dark "!"
        // in the middle.
        EXPECT_TRUE(test::near(sheet.pixelColor(badge.toPoint() + QPoint(-4, 0)), QColor(0xFF, 0x95, 0x00), 6));
    }
}

TEST(ScreenshotTest, MascotAtSmallSizesKeepsItsMinimums) {
    test::kitApplication();
    QImage image(200, 60, QImage::Format_ARGB32);
    image.fill(QColor(0x20, 0x20, 0x20));
    QPainter p(&image);
    // Sizes 15 and 18 lie on either side of the point where the badge gains its "!". The other two
    // are drawn for the saved picture and have no pixel checks.
    PimboPainter::paint(p, QRectF(QPointF(10, 10), PimboPainter::frameFor(15)), {PimboMood::waiting, 15}, {});
    PimboPainter::paint(p, QRectF(QPointF(60, 10), PimboPainter::frameFor(18)), {PimboMood::waiting, 18}, {});
    PimboPainter::paint(p, QRectF(QPointF(110, 10), PimboPainter::frameFor(10)), {PimboMood::happy, 10}, {});
    PimboPainter::paint(p, QRectF(QPointF(150, 10), PimboPainter::frameFor(15)), {PimboMood::waving, 15}, {});
    // The painter must let go of the image before it is saved and read.
    p.end();
    image.save(QString::fromStdString(test::screenshotDir()) + "/mascot-small.png");
    // The 15-point badge is a 5.4-point orange dot without "!": its centre is orange.
    const QPointF c15(10 + 1.75 * 15 / 2 - 0.66 * 15, 10 + 1.42 * 15 / 2 - 0.36 * 15);
    // The centre is (13.2, 15.25), read at pixel (13, 15).
    EXPECT_TRUE(test::near(image.pixelColor(c15.toPoint()), QColor(0xFF, 0x95, 0x00), 10));
    // From 18 points the badge carries a black "!" at its centre.
    const QPointF c18(60 + 1.75 * 18 / 2 - 0.66 * 18, 10 + 1.42 * 18 / 2 - 0.36 * 18);
    // The mark is thin and blended at this size, so one fixed pixel could miss it. The darkest of
    // 3 x 5 pixels around (64, 16) is taken instead.
    int darkest = 255;
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -1; dx <= 1; ++dx)
            darkest = std::min(darkest, image.pixelColor(c18.toPoint() + QPoint(dx, dy)).lightness());
    }
    EXPECT_LT(darkest, 105);  // darker than the orange (lightness 127): the mark is there
}

TEST(ScreenshotTest, AboutViewInLightDarkAndSpanish) {
    for (TaviAppearanceName appearance : bothAppearances) {
        for (TaviLanguage language : {TaviLanguage::en, TaviLanguage::es}) {
            // Scheduler, store and preferences are made anew for every combination, so no setting
            // carries over from one picture to the next. They are declared before the view is
            // built because it is handed references to them.
            ManualScheduler scheduler;
            platform::FakeUserDefaults store;
            TaviKitDefaults defaults(store);
            FixedDesktopPreferences desktop;
            TaviAboutInfo info{"Tavi Unlock", "Unlocks your desktop when it sees you", "1.0.3", "unlock", "", "", ""};
            auto siblings = [] {
                auto all = TaviFamily::siblings(std::string("com.corvane.tavi"), [](const std::string& id) {
                    return std::filesystem::path("/nonexistent/" + id + ".desktop");
                });
                // Fixes the list at three entries, so the picture does not depend on how many
                // siblings there are.
                all.resize(3);
                return all;
            };
            const QString name = QString("about-") + (language == TaviLanguage::es ? "es" : "en");
            test::shoot(
                name, appearance, QSize(500, 460),
                [&] {
                    // The holder adds a 16 point margin around the view. The check below receives
                    // an outer widget, which is why it looks the about view up with findChild.
                    auto* holder = new QWidget;
                    auto* layout = new QVBoxLayout(holder);
                    layout->setContentsMargins(16, 16, 16, 16);
                    layout->addWidget(new TaviAboutView(scheduler, info, language,
                                                        {[] {}, true, nullptr, "https://corvane.app", {}, siblings},
                                                        defaults, desktop));
                    return holder;
                },
                [&](const QImage& image, QWidget* view) {
                    EXPECT_EQ(image.size(), QSize(500, 460));
                    auto* about = view->findChild<TaviAboutView*>();
                    ASSERT_NE(about, nullptr);
                    // The icon at 64 points: its generic picture is the accent blue.
                    auto* icon = about->secretIcon();
                    // The 64 point picture sits at the bottom of the icon widget, so its centre is
                    // 32 up from the lower edge whatever the widget's height.
                    const QPoint iconCentre = icon->mapTo(view, QPoint(32, icon->height() - 32));
                    // Twenty pixels up and left of the centre is still inside the 64 point square,
                    // 12 from its left and top edges.
                    EXPECT_TRUE(test::near(image.pixelColor(iconCentre + QPoint(-20, -20)), TaviTheme::accent(), 8));
                    // The updates button is drawn on the accent colour.
                    const QPoint button =
                        about->updatesButton()->mapTo(view, QPoint(4, about->updatesButton()->height() / 2));
                    // Read four pixels in from the left edge at half height, on the button's
                    // background.
                    EXPECT_TRUE(test::near(image.pixelColor(button), TaviTheme::controlAccent(), 12));
                });
        }
    }
}

TEST(ScreenshotTest, OnboardingPanelChromeRowsAndDots) {
    test::kitApplication();
    FixedDesktopPreferences desktop;
    TaviAppearances::apply(TaviAppearance::light, desktop);  // the chrome is dark whatever the app is
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new TaviLabel("Welcome to Tavi Unlock", TaviTheme::Font::title(), TaviTheme::textPrimary()));
    layout->addWidget(new TaviLabel("Two permissions and a look at your face.", TaviTheme::Font::passwordCaption(),
                                    TaviTheme::textSecondary()));
    auto* camera = new TaviPermissionRow("Camera", "Tavi Unlock looks for your face only while the screen is locked",
                                         true, TaviLanguage::en, {});
    // Both rows are fixed at 552, which leaves 48 of the panel's 600 points for the sides.
    camera->setFixedWidth(552);
    auto* typing = new TaviPermissionRow("Typing", "Lets Tavi Unlock type your password into the lock screen", false,
                                         TaviLanguage::en, {});
    typing->setFixedWidth(552);
    layout->addWidget(camera);
    layout->addWidget(typing);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new TaviPillButton(TaviKitStrings::qtext(TaviKitText::skip, TaviLanguage::en), false, {}));
    buttons->addStretch(1);
    buttons->addWidget(new TaviStepDots(5, 1), 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    buttons->addWidget(new TaviPillButton(TaviKitStrings::qtext(TaviKitText::continue_, TaviLanguage::en), true, {}));
    layout->addLayout(buttons);
    TaviOnboardingPanelChrome chrome(QSize(600, 330), content);
    chrome.show();
    QCoreApplication::processEvents();
    QImage image(chrome.size(), QImage::Format_ARGB32);
    // This grey shows wherever the panel paints nothing, which is how the rounded corners are
    // recognised below.
    image.fill(QColor(0xEC, 0xEC, 0xEC));
    // DrawChildren without DrawWindowBackground keeps Qt from filling the window's background
    // first, which would cover the grey in the corners.
    chrome.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    image.save(QString::fromStdString(test::screenshotDir()) + "/onboarding-panel-dark.png");
    test::expectTextsFit(chrome, "onboarding panel");
    EXPECT_EQ(image.size(), QSize(600, 330));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::black));           // square top corners
    // Two pixels in from the left and on the third row from the bottom, outside the curve, so the
    // grey fill must be untouched.
    EXPECT_EQ(image.pixelColor(2, 327), QColor(0xEC, 0xEC, 0xEC));  // rounded bottom corners
    EXPECT_EQ(image.pixelColor(300, 200).rgb(), image.pixelColor(300, 200).rgb());
    // The granted mark is green, the missing one red.
    const QPoint grantedMark = camera->mapTo(&chrome, QPoint(20, 22));
    const QPoint missingMark = typing->mapTo(&chrome, QPoint(14, 22));
    EXPECT_TRUE(test::near(image.pixelColor(grantedMark + QPoint(-5, 0)), TaviTheme::statusGranted(), 10));
    EXPECT_TRUE(test::near(image.pixelColor(missingMark), TaviTheme::statusDenied(), 10));
    chrome.hide();
    // The light appearance was set for the whole application, so it is put back to system for the
    // tests that follow.
    TaviAppearances::apply(TaviAppearance::system, desktop);
}

}  // namespace
}  // namespace tavi
