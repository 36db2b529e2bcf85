/*
 * Checks the settings widgets by building them in memory, sizing them, and reading back geometry,
 * colours, titles or stored values. State runs through Property objects and bindings, so the tests
 * look in both directions: a click or a choice must reach the property or the store, and a change
 * made there must reach the widget. Tests that measure laid-out children pass the widget to
 * test::grabWidget first. The applied appearance is shared by the whole process, so the fixture
 * puts it back after each test.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include "Tavi/base/Property.hpp"
#include "Tavi/kit/TaviAppearance.hpp"
#include "Tavi/kit/TaviAppearanceRow.hpp"
#include "Tavi/kit/TaviFonts.hpp"
#include "Tavi/kit/TaviSettingsControls.hpp"
#include "Tavi/kit/TaviSettingsMetrics.hpp"
#include "Tavi/kit/TaviSettingsPage.hpp"
#include "Tavi/kit/TaviSettingsRows.hpp"
#include "tests/kit/KitTestSupport.hpp"

namespace tavi {
namespace {

// TearDown applies the system appearance with default preferences, and gtest runs it even after a
// fatal assertion. Without it, a dark appearance applied by one test would still hold when the
// next one starts.
struct SettingsComponents : ::testing::Test {
    void SetUp() override { test::kitApplication(); }
    void TearDown() override {
        FixedDesktopPreferences none;
        TaviAppearances::apply(TaviAppearance::system, none);
    }
};

TEST_F(SettingsComponents, MetricColoursFollowTheDrawingAppearance) {
    const QColor darkText = TaviSettingsMetrics::textPrimary().resolve(TaviAppearanceName::dark);
    EXPECT_EQ(darkText.red(), 238);
    EXPECT_EQ(darkText.alpha(), 255);
    const QColor lightText = TaviSettingsMetrics::textPrimary().resolve(TaviAppearanceName::light);
    EXPECT_EQ(lightText.red(), 0);
    // QColor keeps alpha as a 16-bit integer, so 0.85 comes back slightly rounded and needs a
    // tolerance.
    EXPECT_NEAR(lightText.alphaF(), 0.85, 1e-3);
    // Without an appearance to match, a colour resolves to its light value.
    EXPECT_EQ(TaviSettingsMetrics::textPrimary().resolve(std::nullopt), lightText);
    EXPECT_NEAR(TaviSettingsMetrics::rowColor().resolve(TaviAppearanceName::light).alphaF(), 0.75, 1e-3);
    EXPECT_NEAR(TaviSettingsMetrics::rowColor().resolve(TaviAppearanceName::dark).alphaF(), 0.08, 1e-3);
    EXPECT_NEAR(TaviSettingsMetrics::rowBorder().resolve(TaviAppearanceName::dark).redF(), 0.8, 1e-3);
    EXPECT_EQ(TaviSettingsMetrics::sectionTitleFont().pixelSize(), 13);
    EXPECT_EQ(TaviSettingsMetrics::sectionTitleFont().weight(), QFont::Medium);
}

TEST_F(SettingsComponents, EmptySubtitleIsNoSubtitleAndLongTitlesWrapBesideTheControl) {
    // An empty string must act like a missing one. In both cases subtitle() is null, so a caller
    // has to test the pointer before using it.
    TaviRowLabel empty("Title", QString());
    EXPECT_EQ(empty.subtitle(), nullptr);
    TaviRowLabel none("Title", std::nullopt);
    EXPECT_EQ(none.subtitle(), nullptr);

    Property<bool> on(true);
    // Repeated twice, the title is far wider than a 300 pixel row, so it can only be shown by
    // wrapping.
    const QString longTitle =
        QString("A very long settings title that cannot fit on one line of this row ").repeated(2);
    TaviToggleRow row(longTitle, QString("Detail"), TaviBinding<bool>::to(on));
    row.resize(300, row.heightForWidth(300) > 0 ? row.heightForWidth(300) : 80);
    // The checks below measure the row at this size, 300 x 120.
    row.resize(300, 120);
    test::grabWidget(row);
    QWidget* control = row.control();
    EXPECT_EQ(control->size(), QSize(32, 18));
    // QRect::right() is left + width - 1, so the last pixel column of a 300 wide row is 299.
    EXPECT_EQ(control->geometry().right(), 299);  // at the trailing edge, natural size
    // The extra 1 makes up for right() naming the last pixel inside the label. What remains is the
    // free space between label and control, which must be at least 32 pixels.
    EXPECT_GE(control->geometry().left() - row.label()->geometry().right() - 1, 12 + 8 + 12);
    // Two lines of the title font, less 2 pixels for rounding. A title kept on one line stays well
    // below this height.
    EXPECT_GT(row.label()->title()->height(), 2 * QFontMetrics(TaviRow::titleFont()).height() - 2);  // wrapped
}

TEST_F(SettingsComponents, ToggleWritesThroughItsBindingAndFollowsOutsideChanges) {
    Property<bool> value(false);
    int writes = 0;
    auto binding = TaviBinding<bool>::to(value);
    // The first setter is copied before it is replaced. A wrapper that called binding.set instead
    // would end up calling itself.
    auto set = binding.set;
    // The counter is captured by reference. It is declared before the toggle and so outlives it.
    binding.set = [&writes, set](bool v) {
        ++writes;
        set(v);
    };
    TaviToggle toggle(binding);
    // QTest clicks the centre of the widget when given no position, so the toggle needs its
    // natural size before the click.
    toggle.resize(toggle.sizeHint());
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_TRUE(value.get());
    EXPECT_EQ(writes, 1);
    // This goes straight to the property and past the counting setter, so the count can rise only
    // if the toggle answers a change by writing back.
    value.set(false);
    EXPECT_FALSE(toggle.isChecked());
    value.set(true);
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_EQ(writes, 1);  // outside changes never write back
}

TEST_F(SettingsComponents, PickerShowsTheFirstMatchingTitleAndChoosesByIndex) {
    // No option has the value 7. The picker must accept that, with an empty title and no checked
    // entry, rather than fall back to the first option.
    Property<int> selection(7);
    TaviPicker<int> picker(TaviBinding<int>::to(selection), {{1, "One"}, {2, "Two"}, {2, "Second two"}});
    EXPECT_EQ(picker.selectedTitle(), QString());
    // The menu is built without a parent, so nothing else would delete it and the test holds it in
    // a unique_ptr.
    std::unique_ptr<QMenu> menu(picker.buildMenu(nullptr));
    ASSERT_EQ(menu->actions().size(), 3);
    for (QAction* a : menu->actions()) EXPECT_TRUE(a->icon().isNull());  // nothing carries the check
    const int emptyWidth = picker.sizeHint().width();
    EXPECT_EQ(picker.sizeHint().height(), 28);

    // The argument is an index, not a value: index 1 holds the value 2. Index 2 holds the same
    // value, and since the title is looked up by value, the earlier "Two" is the one shown.
    picker.choose(1);
    EXPECT_EQ(selection.get(), 2);
    EXPECT_EQ(picker.selectedTitle(), "Two");  // the first option with the value
    // The menu is built anew so that its icons reflect the new selection; the old one is deleted
    // by reset.
    menu.reset(picker.buildMenu(nullptr));
    EXPECT_TRUE(menu->actions()[0]->icon().isNull());
    EXPECT_FALSE(menu->actions()[1]->icon().isNull());

    selection.set(1);  // from outside
    EXPECT_EQ(picker.selectedTitle(), "One");

    Property<int> longSelection(1);
    TaviPicker<int> wide(TaviBinding<int>::to(longSelection), {{1, "A much longer option title than the others"}});
    EXPECT_GT(wide.sizeHint().width(), emptyWidth + 200);  // the capsule widens to the full title
    EXPECT_EQ(wide.sizeHint().height(), 28);
}

TEST_F(SettingsComponents, ButtonLookFollowsTheControlSizeAndOpacityTheState) {
    QWidget host;
    auto* button = new TaviButton("Check for Updates", {}, &host);
    const QFontMetricsF fm(TaviFonts::system(12, TaviFontWeight::semibold));
    // Widths are whole pixels, so the text width is rounded up: a text of 100.2 counts as 101, and
    // with 10 of padding on each side the button should be about 121 wide.
    const int textWidth = static_cast<int>(std::ceil(fm.horizontalAdvance("Check for Updates")));
    struct Case {
        TaviControlSize size;
        bool neutral;
        int padX;
        int padY;
    };
    for (const Case& c : {Case{TaviControlSize::mini, true, 10, 4}, Case{TaviControlSize::small, true, 10, 4},
                          Case{TaviControlSize::regular, false, 14, 6}, Case{TaviControlSize::large, false, 14, 6}}) {
        // The size is set on the host, not on the button, so this also checks that the button
        // takes it from its parent and updates its look and size hint each time.
        setTaviControlSize(&host, c.size);
        EXPECT_EQ(button->isNeutralLook(), c.neutral);
        EXPECT_NEAR(button->sizeHint().width(), textWidth + 2 * c.padX, 1);
        EXPECT_NEAR(button->sizeHint().height(), std::ceil(fm.height()) + 2 * c.padY, 1);
    }
    EXPECT_EQ(button->drawnOpacity(), 1.0);
    // setDown gives the pressed state without a mouse. The button stays down when it is disabled
    // next, which is what lets the last check tell the two states apart.
    button->setDown(true);
    EXPECT_EQ(button->drawnOpacity(), 0.75);
    button->setEnabled(false);
    EXPECT_EQ(button->drawnOpacity(), 0.4);  // disabled wins over pressed
}

TEST_F(SettingsComponents, SectionDrawsCardsOnlyAroundRowsWithInsetSeparators) {
    TaviSection empty(QString("Header"), QString("Footer"));
    empty.resize(400, 200);
    test::grabWidget(empty);
    // With no rows there is no card to draw, yet the header and footer must still exist.
    EXPECT_TRUE(empty.rows()->isHidden());
    EXPECT_NE(empty.header(), nullptr);
    EXPECT_NE(empty.footer(), nullptr);

    TaviSection one;
    one.addRow(new TaviRowLabel("Only", std::nullopt));
    // Separators lie between rows, so one row has none and three rows have two.
    EXPECT_TRUE(one.rows()->separators().empty());
    EXPECT_EQ(one.header(), nullptr);

    TaviSection three(QString("Header"));
    auto* tall = new QWidget;
    tall->setFixedHeight(60);
    three.addRow(new TaviRowLabel("Short", std::nullopt));
    three.addRow(tall);
    three.addRow(new TaviRowLabel("Third", QString("with a subtitle")));
    // The section gets the height it asks for, so that no spare or missing space changes the row
    // heights measured below.
    three.resize(400, three.sizeHint().height());
    test::grabWidget(three);
    // An assertion rather than an expectation, because the list is indexed further down.
    ASSERT_EQ(three.rows()->separators().size(), 2u);
    const auto& frames = three.rows()->rowFrames();
    EXPECT_EQ(frames[0]->height(), 44);       // short content: the minimum, centred
    EXPECT_EQ(frames[1]->height(), 60 + 16);  // taller content keeps 8 above and below
    EXPECT_EQ(three.rows()->separators()[0]->height(), 1);
    // The header sits 8 below the top and 10 in from the left.
    const QWidget* headerText = three.header()->findChild<TaviLabel*>();
    ASSERT_NE(headerText, nullptr);
    EXPECT_EQ(headerText->geometry().topLeft(), QPoint(10, 8));
}

TEST_F(SettingsComponents, PageKeepsAColumnOfAtMost640Centred) {
    // The column is the page width less 16 on each side, capped at 640. At 1000 the cap applies
    // and leaves 180 on each side; 672 is the width at which 640 just fits; 500 leaves 500 - 32 =
    // 468.
    for (auto [width, column] : {std::pair{1000, 640}, std::pair{672, 640}, std::pair{500, 468}}) {
        TaviSettingsPage page;
        auto* section = new TaviSection(QString("Block"));
        section->addRow(new TaviRowLabel("Row", std::nullopt));
        page.addBlock(section);
        page.resize(width, 400);
        page.show();
        test::grabWidget(page);
        EXPECT_EQ(page.column()->width(), column) << width;
        // The position is mapped to the page, since pos() would be relative to the column's direct
        // parent only.
        const int left = page.column()->mapTo(&page, QPoint(0, 0)).x();
        EXPECT_NEAR(left, (width - column) / 2, 1) << width;
        EXPECT_EQ(page.column()->mapTo(&page, QPoint(0, 0)).y(), 16);
    }
}

TEST_F(SettingsComponents, AppearanceRowStoresThenAppliesTheChoice) {
    platform::FakeUserDefaults store;
    TaviKitDefaults defaults(store);
    FixedDesktopPreferences desktop;
    TaviAppearanceRow row(defaults, desktop);
    // Nothing is stored yet, and that must read as the system choice.
    EXPECT_EQ(row.picker()->selectedTitle(),
              QString::fromStdString(TaviAppearances::title(TaviAppearance::system, TaviLanguages::current())));
    ASSERT_EQ(row.picker()->titles().size(), 3u);
    // Index 1 is dark and index 2 is system. Each choice must show up both in the store and in the
    // applied appearance.
    row.picker()->choose(1);
    EXPECT_EQ(store.stringValue("tavi.appearance"), "dark");
    EXPECT_EQ(TaviAppearances::applied(), TaviAppearanceName::dark);
    row.picker()->choose(2);
    EXPECT_EQ(store.stringValue("tavi.appearance"), "system");
    // The system choice forces no appearance, so applied() is empty rather than light or dark.
    EXPECT_FALSE(TaviAppearances::applied());
    // Anything else stored reads as Auto.
    (void)defaults.setString("tavi.appearance", "Dark");
    // "Dark" differs from the stored form "dark" only in case, and it must still not match. The
    // same row is used throughout, so this also shows that its title follows the store.
    EXPECT_EQ(row.picker()->selectedTitle(), row.picker()->titles()[2]);
}

}  // namespace
}  // namespace tavi
