/*
 * Clicks, types into and renders the onboarding controls, checking what they report through their
 * callbacks and what they paint. Tests that depend on keyboard focus put the control in a Window,
 * which must be active before keys or focus are checked. Colours are read back with pixel(), which
 * draws a widget onto a transparent image. Delayed focus runs on a ManualScheduler, so its timing
 * is checked to within ten milliseconds without waiting.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/kit/TaviTheme.hpp"
#include "Tavi/onboarding/OnboardingControls.hpp"
#include "tests/kit/KitTestSupport.hpp"
#include "tests/kit/ScreenshotSupport.hpp"

namespace tavi {
namespace {

using namespace std::chrono_literals;

// A shown, active top-level window holding the control under test.
struct Window {
    QWidget top;
    // Owned by `top`. Controls added to the layout become children of `top` as well, which is why
    // the tests create them with new and don't delete them.
    QVBoxLayout* layout = new QVBoxLayout(&top);
    Window() {
        test::kitApplication();
        top.resize(400, 200);
    }
    // Call this after adding the controls. It waits for activation because a widget has keyboard
    // focus only while its window is active.
    void show() {
        top.show();
        top.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&top));
    }
};

// What the widget itself draws at a point, on nothing.
QColor pixel(QWidget& widget, QPoint at) {
    // DrawChildren leaves out the window background, so whatever the widget doesn't paint stays
    // transparent. The colour returned is not premultiplied, so a caller who wants the visible
    // strength multiplies by alpha.
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.pixelColor(at);
}

TEST(OnboardingControlsTest, PillButtonsAnswerClicksAndReturnOnlyWhenEnabledAndDefault) {
    struct Case {
        bool enabled;
        bool isDefault;
        int clicks;   // after one click
        int returns;  // after one Return
    };
    // All four combinations: a click needs only an enabled button, while Return needs one that is
    // enabled and also the default.
    for (const Case& c :
         {Case{true, true, 1, 1}, Case{true, false, 1, 0}, Case{false, true, 0, 0}, Case{false, false, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "enabled " << c.enabled << ", default " << c.isDefault);
        Window window;
        int actions = 0;
        auto* button =
            new PillButton("Next", PillButton::Style::primary, 200, c.enabled, c.isDefault, [&] { ++actions; });
        window.layout->addWidget(button);
        window.show();
        EXPECT_EQ(button->size(), QSize(200, 38));
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(actions, c.clicks);
        // Sent to the window and not to the button, so only the default-button handling can turn
        // it into an action.
        QTest::keyClick(&window.top, Qt::Key_Return);
        EXPECT_EQ(actions, c.clicks + c.returns);
        // Blue at full strength, or at 0.4 over black when disabled.
        const QColor centre = pixel(*button, QPoint(20, 19));
        const QColor blue = taviColor(TaviPalette::azul);
        const double alpha = c.enabled ? 1.0 : TaviPillButton::disabledOpacity;
        // Blue times alpha is what would be seen over black. At a disabled opacity of 0.4, a blue
        // channel of 1.0 would come out as 0.4.
        EXPECT_NEAR(centre.blueF() * centre.alphaF(), blue.blueF() * alpha, 0.02);
    }
}

TEST(OnboardingControlsTest, PermissionRowBadgeAndDot) {
    test::kitApplication();
    int grants = 0;
    PermissionRow missing("Camera", "Allow Tavi Unlock to recognize your face", false, [&] { ++grants; });
    missing.resize(324, 44);
    EXPECT_EQ(missing.grantButton()->text(), "Set Up");
    EXPECT_EQ(missing.grantButton()->size(), PermissionRow::badgeSize);
    QTest::mouseClick(missing.grantButton(), Qt::LeftButton);
    EXPECT_EQ(grants, 1);
    // The point lies at half the row's height of 44, near the left end, where the dot is drawn.
    EXPECT_TRUE(test::near(pixel(missing, QPoint(20, 22)), taviColor(TaviPalette::negado)));

    // The same row changes in place: text, dot colour and the button's enabled state all follow
    // this one call.
    missing.setGranted(true);
    EXPECT_EQ(missing.grantButton()->text(), "Granted");
    EXPECT_FALSE(missing.grantButton()->isEnabled());
    QTest::mouseClick(missing.grantButton(), Qt::LeftButton);
    EXPECT_EQ(grants, 1) << "a granted permission offers nothing";
    EXPECT_TRUE(test::near(pixel(missing, QPoint(20, 22)), taviColor(TaviPalette::vivo)))
        << "a plain dot, no glyph over its centre";
}

TEST(OnboardingControlsTest, CameraPillListsSystemDefaultThenEveryCameraInOrder) {
    test::kitApplication();
    // Collects choices across the pills of this test, in order. An empty entry stands for the
    // system default.
    std::vector<std::optional<std::string>> chosen;
    auto record = [&](std::optional<std::string> id) { chosen.push_back(std::move(id)); };

    CameraSelectionPill none("System default", {}, record);
    ASSERT_EQ(none.menu()->actions().size(), 1);
    EXPECT_EQ(none.menu()->actions()[0]->text(), "System default");
    none.menu()->actions()[0]->trigger();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], std::nullopt);

    // Two cameras of the same model: both listed, each reports its own id.
    CameraSelectionPill twins("USB Camera", {{"usb-a", "USB Camera"}, {"usb-b", "USB Camera"}}, record);
    const auto actions = twins.menu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[1]->text(), "USB Camera");
    EXPECT_EQ(actions[2]->text(), "USB Camera");
    // Triggered in reverse order, so ids swapped between the two identical entries would show.
    // Index 0 still holds the choice from the first pill.
    actions[2]->trigger();
    actions[1]->trigger();
    ASSERT_EQ(chosen.size(), 3u);
    EXPECT_EQ(chosen[1], "usb-b");
    EXPECT_EQ(chosen[2], "usb-a");

    // The label's area opens the menu; the chevron's end does not.
    twins.resize(324, 44);
    twins.show();
    // The click that must do nothing comes first, while the menu is still closed. At x 310 of 324
    // it falls on the chevron's end.
    QTest::mouseClick(&twins, Qt::LeftButton, {}, QPoint(310, 22));
    EXPECT_FALSE(twins.findChild<QMenu*>()->isVisible());
    QTest::mouseClick(&twins, Qt::LeftButton, {}, QPoint(60, 22));
    EXPECT_TRUE(twins.findChild<QMenu*>()->isVisible());
    // An open popup takes the mouse and keyboard, so it is closed before the test goes on.
    twins.findChild<QMenu*>()->close();

    // A long label keeps its beginning and its end.
    const QString longName = "Logitech BRIO Ultra HD Pro Business Webcam with a very long name (Default)";
    CameraSelectionPill longLabel(longName, {}, record);
    const QString shown = longLabel.shownLabel();
    EXPECT_LT(shown.size(), longName.size());
    EXPECT_TRUE(shown.startsWith("Logitech")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("(Default)")) << shown.toStdString();
    // U+2026 is the ellipsis. It stands for the part left out of the middle, so "(Default)" at the
    // end stays readable.
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
}

struct FocusCase {
    const char* name;
    bool autofocus;
    std::optional<Duration> removedAfter;  // the field leaves the screen this soon
    bool focused;
    // How often the field's activation callback runs. It is 1 even for the field that is removed
    // early.
    int activations;
};

class FieldFocusTest : public testing::TestWithParam<FocusCase> {};

TEST_P(FieldFocusTest, OnceAboutHalfASecondAfterTheFieldAppears) {
    const FocusCase& c = GetParam();
    ManualScheduler scheduler;
    Window window;
    // Holds the focus first, so the test can tell a field that takes it from one that leaves it
    // alone.
    auto* other = new QLineEdit(&window.top);  // where the focus is before
    window.layout->addWidget(other);
    int activations = 0;
    PillTextField::Options options;
    options.placeholder = "Enter a name...";
    options.autofocus = c.autofocus;
    // Becomes null when the field is deleted below, which lets the later checks skip a field that
    // is gone.
    QPointer<PillTextField> field = new PillTextField(
        scheduler, [&] { ++activations; }, options);
    window.layout->addWidget(field);
    window.show();
    other->setFocus();
    ASSERT_TRUE(other->hasFocus());

    if (c.removedAfter) {
        scheduler.advance(*c.removedAfter);
        delete field.data();
    }
    // Brings each case to 470 ms in total: a field removed after 200 ms gets 270 more here. The
    // next 10 ms reach the 0.48 s mark.
    scheduler.advance(470ms - c.removedAfter.value_or(0ms));
    if (field) {
        EXPECT_FALSE(field->isFocused()) << "not before 0.48 s";
    }
    scheduler.advance(10ms);
    // Another 400 ms, so that a second activation or a late change of focus would be caught by the
    // counts.
    scheduler.advance(8 * 50ms);
    EXPECT_EQ(activations, c.activations);
    EXPECT_EQ(field && field->isFocused(), c.focused);
    EXPECT_EQ(other->hasFocus(), !c.focused);
    if (field) {
        EXPECT_EQ(field->focusView()->didSchedule(), c.autofocus);
    }

    // Once per field: the focus moved away stays away.
    if (field && c.focused) {
        other->setFocus();
        // Asks for focus again on a field that has already had its turn. After two more seconds
        // neither the focus nor the count may have changed.
        field->focusView()->updateFocus(true, {});
        scheduler.advance(2s);
        EXPECT_TRUE(other->hasFocus());
        EXPECT_EQ(activations, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, FieldFocusTest,
                         testing::Values(FocusCase{"autofocus", true, std::nullopt, true, 1},
                                         FocusCase{"noAutofocus", false, std::nullopt, false, 0},
                                         FocusCase{"leftTheScreenEarly", true, 200ms, false, 1}),
                         [](const testing::TestParamInfo<FocusCase>& info) { return std::string(info.param.name); });

TEST(OnboardingControlsTest, SecureFieldHidesTheTextAndHandsItOverAsASecureBuffer) {
    ManualScheduler scheduler;
    Window window;
    int submits = 0;
    PillTextField::Options options;
    options.placeholder = "Enter password...";
    options.onSubmit = [&] { ++submits; };
    auto* field = new PillSecureField(scheduler, {}, options);
    window.layout->addWidget(field);
    window.show();
    field->field()->setFocus();
    QTest::keyClicks(field->field(), "hunter 2");
    EXPECT_EQ(field->field()->echoMode(), QLineEdit::Password);
    // The eight typed characters, space included, must appear as eight copies of one mask
    // character, and that character must not be the first letter typed.
    EXPECT_EQ(field->field()->displayText(), QString(8, field->field()->displayText().at(0)));
    EXPECT_NE(field->field()->displayText().at(0), QChar('h'));
    EXPECT_EQ(field->field()->contextMenuPolicy(), Qt::NoContextMenu);
    QTest::keyClick(field->field(), Qt::Key_Return);
    EXPECT_EQ(submits, 1) << "Return in the field submits";

    // Submitting didn't clear the field, so the text is still there to take. Taking it empties the
    // field and its undo history in the same call.
    const SecureBuffer taken = field->take();
    EXPECT_EQ(taken.view(), "hunter 2");
    EXPECT_TRUE(field->isEmpty());
    EXPECT_FALSE(field->field()->isUndoAvailable()) << "no typed key left to undo back";
}

}  // namespace
}  // namespace tavi
