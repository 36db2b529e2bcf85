/*
 * Drives the retry hints, the key prompt and the self-drawing checkmark as real widgets on a
 * hand-advanced scheduler. Each animation is sampled at chosen moments of virtual time, so
 * half-way values can be compared exactly. Some tests also grab the widget into an image to check
 * single pixels or to save a picture for viewing. Whether motion is allowed comes from a
 * desktop-preferences object that the tests can switch.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/kit/TaviTheme.hpp"
#include "Tavi/overlay/AnimatedCheckmark.hpp"
#include "Tavi/overlay/NotchRetryHintView.hpp"
#include "Tavi/overlay/OverlayText.hpp"
#include "tests/kit/KitTestSupport.hpp"
#include "tests/kit/ScreenshotSupport.hpp"

using namespace std::chrono_literals;

namespace tavi {
namespace {

class HintViewsTest : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is built, and this constructor runs
    // ahead of the test body. Animations are switched on here; a test for reduced motion turns
    // them off itself.
    HintViewsTest() {
        test::kitApplication();
        desktop.animations = true;
    }
    ManualScheduler scheduler;
    FixedDesktopPreferences desktop;
};

TEST_F(HintViewsTest, EveryHintHasItsTextAndIcon) {
    struct Row {
        RetryHint hint;
        const char* text;
        const char* symbol;
    };
    const Row rows[] = {
        {RetryHint::guidance(ScanGuidance::Advice::moveCloser), "Move closer", "arrow.up.left.and.arrow.down.right"},
        {RetryHint::guidance(ScanGuidance::Advice::lookAtCamera), "Look at the camera", "camera"},
        {RetryHint::guidance(ScanGuidance::Advice::blink), "Blink once", "eye"},
        {RetryHint::hover(), "Hover here to try again", "cursorarrow.rays"},
        {RetryHint::useSystemUnlock(), "Use your password", "ellipsis.rectangle"},
        {RetryHint::pressKey(), "Press a key", ""},
        {RetryHint::accessibilityMissing(), "Allow Accessibility in Settings", "exclamationmark.triangle.fill"},
    };
    // All hints stacked in one picture, on the panel's black.
    QImage sheet(320, 44 * static_cast<int>(std::size(rows)) + 8, QImage::Format_ARGB32_Premultiplied);
    // Seven rows of 44 plus 8 make the sheet 316 high. A new QImage holds undefined pixels, so it
    // must be filled before anything is painted.
    sheet.fill(Qt::black);
    int y = 8;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(OverlayText::retryHint(r.hint), r.text);
        EXPECT_EQ(retryHintSymbol(r.hint), r.symbol);
        NotchRetryHintView view(
            scheduler, r.hint, [] {}, desktop);
        view.resize(view.sizeHint());
        EXPECT_EQ(view.accessibleName().toStdString(), r.text);
        const QImage image = test::grabWidget(view);
        // The painter lives for one row, so none is still active on the sheet when the next row
        // paints or the file is saved.
        QPainter p(&sheet);
        p.drawImage(8, y, image);
        y += 44;
    }
    sheet.save(QString::fromStdString(test::screenshotDir()) + "/retry-hints.png");
    // "Press a key" has no icon: its capsule is narrower than with one.
    NotchRetryHintView press(
        scheduler, RetryHint::pressKey(), [] {}, desktop);
    NotchRetryHintView blink(
        scheduler, RetryHint::guidance(ScanGuidance::Advice::blink), [] {}, desktop);
    // The height must not depend on the icon.
    EXPECT_EQ(press.sizeHint().height(), blink.sizeHint().height());
}

TEST_F(HintViewsTest, OnlyTheHoverHintReactsToThePointer) {
    int calls = 0;
    NotchRetryHintView blink(
        scheduler, RetryHint::guidance(ScanGuidance::Advice::blink), [&] { ++calls; }, desktop);
    // The callback would count a call here; a guidance hint must neither report hovering nor start
    // anything.
    blink.pointerHover(true);
    EXPECT_FALSE(blink.isHovering());
    EXPECT_EQ(calls, 0);

    NotchRetryHintView hover(
        scheduler, RetryHint::hover(), [&] { ++calls; }, desktop);
    hover.pointerHover(true);
    // The callback fires as the pointer enters, before the highlight has begun to move.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(hover.isHovering());
    scheduler.advance(75ms);
    // 75 ms is half of the 0.15 s fade, but an ease-out is past 0.5 by then, so the expected value
    // comes from the curve itself.
    EXPECT_DOUBLE_EQ(hover.hoverAmount(), TimingCurve::easeOut(0.15).progress(0.075));
    scheduler.advance(75ms);
    EXPECT_DOUBLE_EQ(hover.hoverAmount(), 1);
    hover.resize(hover.sizeHint());
    const QImage lit = test::grabWidget(hover);
    // The capsule brightens to the raised surface while hovered.
    EXPECT_TRUE(
        test::near(lit.pixelColor(lit.width() - 8, lit.height() / 2), taviColor(TaviPalette::superficieElevada)));
    hover.pointerHover(false);
    // Leaving the hint fades it out without a second call.
    EXPECT_EQ(calls, 1);
    scheduler.advance(150ms);
    EXPECT_DOUBLE_EQ(hover.hoverAmount(), 0);

    // Changing the hint in place keeps the hover state.
    hover.pointerHover(true);
    hover.setHint(RetryHint::hover());
    EXPECT_TRUE(hover.isHovering());
}

TEST_F(HintViewsTest, KeyPromptPulsesOncePerShowingUnlessReduceMotion) {
    NotchKeyPromptView prompt(scheduler, desktop);
    prompt.resize(292, 36);
    prompt.show();
    EXPECT_TRUE(prompt.pulseTrigger());
    scheduler.advance(300ms);
    EXPECT_LT(prompt.keyboardOpacity(), 1);
    scheduler.advance(3s);
    EXPECT_DOUBLE_EQ(prompt.keyboardOpacity(), 1);  // three pulses, then still
    EXPECT_EQ(prompt.accessibleName(), QStringLiteral("Press a key"));
    // The prompt is hidden and shown again because the decision to pulse is checked per showing;
    // the preference changes in between.
    prompt.hide();
    desktop.animations = false;
    prompt.show();
    EXPECT_FALSE(prompt.pulseTrigger());
    scheduler.advance(300ms);
    EXPECT_DOUBLE_EQ(prompt.keyboardOpacity(), 1);
}

TEST_F(HintViewsTest, CheckmarkDrawsItselfOnceWhenItAppears) {
    AnimatedCheckmark mark(scheduler, taviColor(TaviPalette::azul), 4);
    mark.resize(70, 59);
    // Building and sizing the mark must not start its drawing; the first showing does.
    EXPECT_DOUBLE_EQ(mark.progress(), 0);
    mark.show();
    EXPECT_DOUBLE_EQ(mark.progress(), 0);  // nothing drawn before the first frame
    QImage empty = test::grabWidget(mark);
    // Pixel (28, 46) is the corner of the tick: 0.4 x 70 = 28 and 0.78 x 59 = 46.02. It must be
    // fully transparent now and coloured at the end.
    EXPECT_EQ(empty.pixelColor(28, 46).alpha(), 0);
    scheduler.advance(140ms);
    // 140 ms is half of the 0.28 s drawing time, and the curve is symmetric.
    EXPECT_NEAR(mark.progress(), 0.5, 1e-9);
    scheduler.advance(1s);
    EXPECT_DOUBLE_EQ(mark.progress(), 1);
    mark.hide();
    // Hiding and showing again must keep the finished mark; a restart would give progress 0 here.
    mark.show();  // not reset
    EXPECT_DOUBLE_EQ(mark.progress(), 1);
    const QImage drawn = test::grabWidget(mark);
    drawn.save(QString::fromStdString(test::screenshotDir()) + "/checkmark.png");
    EXPECT_TRUE(test::near(drawn.pixelColor(28, 46), taviColor(TaviPalette::azul), 40));  // the corner of the tick
}

}  // namespace
}  // namespace tavi
