/*
 * Checks the family of apps and what the kit builds on it: sibling lists, levels, the secret taps
 * on the icon, the celebration, the row of dots and the about view. The number of installed
 * siblings gives a level, and the level gives the mascot its mood, hat and glow. Five quick taps
 * either call a secret or set the `celebrating` property, which also starts the dots. Time comes
 * from a `ManualScheduler`, so delays and springs advance only when a test says so and can be
 * checked at exact moments.
 */
#include <gtest/gtest.h>

#include <set>

#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/kit/TaviAboutView.hpp"
#include "Tavi/kit/TaviFamily.hpp"
#include "Tavi/kit/TaviPimboPreference.hpp"
#include "Tavi/kit/TaviSettingsControls.hpp"
#include "tests/kit/KitTestSupport.hpp"

using namespace std::chrono_literals;

namespace tavi {
namespace {

// Answers any id with a path and never looks at the disk, so sibling lists do not depend on what
// the machine has installed.
TaviFamily::Locate everythingInstalled() {
    return [](const std::string& id) { return std::filesystem::path("/usr/share/applications/" + id + ".desktop"); };
}

// Gives an icon or row a chosen number of siblings. Asking for more than exist returns the five
// there are. `n` must not be negative, as the cast would turn it into a huge size.
std::vector<TaviFamilySibling> firstN(int n) {
    auto all = TaviFamily::siblings(std::string("com.corvane.tavi"), everythingInstalled());
    all.resize(static_cast<std::size_t>(std::min<int>(n, static_cast<int>(all.size()))));
    return all;
}

TEST(TaviFamilyTest, TableRhythmsAndSiblings) {
    const auto& apps = TaviFamily::apps();
    // The counts below follow from these seven rows: without the app itself and the phone-only
    // row, five siblings remain, which is also `macSiblingsMax()`.
    ASSERT_EQ(apps.size(), 7u);
    EXPECT_EQ(apps.front().id, "unlock");
    EXPECT_EQ(apps.front().bundleID, "com.corvane.tavi");
    EXPECT_EQ(apps.front().rhythm, TaviRhythm::crisp);
    EXPECT_EQ(TaviFamilyLevels::macSiblingsMax(), 5);
    EXPECT_EQ(TaviFamily::app(std::string("com.corvane.tavi"))->id, "unlock");
    EXPECT_FALSE(TaviFamily::app(std::nullopt));
    EXPECT_FALSE(TaviFamily::app(std::string("com.corvane.lumen.mobile")));  // phone ids are not searched

    const auto siblings = TaviFamily::siblings(std::string("com.corvane.tavi"), everythingInstalled());
    EXPECT_EQ(siblings.size(), 5u);  // never itself, never the phone-only row
    for (const auto& s : siblings) EXPECT_NE(s.app.bundleID, "com.corvane.tavi");
    // With no app of its own to leave out, only the phone-only row drops away: 7 - 1 = 6.
    EXPECT_EQ(TaviFamily::siblings(std::nullopt, everythingInstalled()).size(), 6u);
    // A locator that finds nothing leaves no siblings, so being in the table is not enough to be
    // listed.
    EXPECT_TRUE(TaviFamily::siblings(std::nullopt, [](const std::string&) { return std::nullopt; }).empty());
    EXPECT_EQ(siblings.front().displayName(), "com.corvane.lumen");  // no desktop file to name it

    EXPECT_EQ(TaviRhythms::spring(TaviRhythm::crisp), (TaviSpring{0.3, 1.0}));
    EXPECT_EQ(TaviRhythms::spring(TaviRhythm::elastic), TaviMotion::notchOpen);
    EXPECT_EQ(TaviRhythms::exit(TaviRhythm::elastic), (TaviSpring{0.45, 1.0}));
    // An app without a bundle id gets the crisp rhythm.
    EXPECT_EQ(TaviRhythms::current(std::nullopt), TaviRhythm::crisp);
    // Raw values are matched with their exact case, so a capital letter gives no result, not a
    // default.
    EXPECT_FALSE(TaviRhythms::fromRawValue("Crisp"));
    EXPECT_FALSE(taviPlatformFromRawValue("Mac"));
}

TEST(TaviFamilyTest, LevelsFromSiblingCounts) {
    using L = TaviFamilyLevel;
    // Both ends of each band are listed: up to 0 is alone, 1 and 2 together, 3 and 4 glowing, 5 or
    // more complete. A negative count is treated like zero, and one beyond the family's size stays
    // complete.
    const std::vector<std::pair<int, L>> cases = {{-1, L::alone},  {0, L::alone},   {1, L::together}, {2, L::together},
                                                  {3, L::glowing}, {4, L::glowing}, {5, L::complete}, {9, L::complete}};
    for (auto [n, level] : cases) EXPECT_EQ(TaviFamilyLevels::fromSiblings(n), level) << n;
    EXPECT_EQ(TaviFamilyLevels::mood(L::complete), PimboMood::done);
    EXPECT_TRUE(TaviFamilyLevels::hat(L::complete));
    EXPECT_TRUE(TaviFamilyLevels::glow(L::glowing));
    // The hat belongs to the complete level, while the glow already starts one level lower.
    EXPECT_FALSE(TaviFamilyLevels::hat(L::glowing));
}

TEST(TaviSecretTapsTest, FiveQuickTapsFire) {
    struct Case {
        const char* name;
        // One entry shorter than `fires`, because the first tap has no gap before it: four gaps go
        // with five results.
        std::vector<int> gapsMs;  // before each tap after the first
        std::vector<bool> fires;
    };
    // A gap of exactly 1000 ms still continues the run and 1500 ms ends it. Firing starts the
    // count again, so in a run of ten the fifth and the tenth tap fire and the sixth does not.
    const std::vector<Case> cases = {
        {"five quick", {300, 300, 300, 300}, {false, false, false, false, true}},
        {"pause breaks the run", {300, 300, 300, 1500}, {false, false, false, false, false}},
        {"exactly one second keeps", {1000, 1000, 1000, 1000}, {false, false, false, false, true}},
        {"ten quick fire twice",
         {1, 1, 1, 1, 1, 1, 1, 1, 1},
         {false, false, false, false, true, false, false, false, false, true}},
    };
    for (const auto& c : cases) {
        TaviSecretTaps taps;
        MonoTime now{1000s};
        std::vector<bool> fired{taps.tap(now)};
        for (int gap : c.gapsMs) {
            now += std::chrono::milliseconds(gap);
            fired.push_back(taps.tap(now));
        }
        EXPECT_EQ(fired, c.fires) << c.name;
    }
    TaviSecretTaps afterPause;
    MonoTime t{0s};
    // `t` is moved on before it is passed, so the taps fall at 100, 200, 300 and 400 ms and the
    // next one at 1900 ms.
    for (int i = 0; i < 4; ++i) afterPause.tap(t += 100ms);
    afterPause.tap(t += 1500ms);
    EXPECT_EQ(afterPause.count, 1);  // the tap after the pause starts a new run
}

// The scheduler, defaults and `celebrating` are shared by the widgets of a test and outlive them,
// since those are locals of the test body. Widgets cannot be members here: members are constructed
// before `SetUp` has created the application.
struct SecretIconFixture : ::testing::Test {
    void SetUp() override { test::kitApplication(); }
    ManualScheduler scheduler;
    platform::FakeUserDefaults store;
    TaviKitDefaults defaults{store};
    FixedDesktopPreferences desktop;
    Property<bool> celebrating{false};

    // Moves the clock 100 ms before each tap, well within the allowed second, so the fifth tap
    // lands 500 ms after the call. The modifiers go with all five taps.
    void fiveTaps(TaviSecretIcon& icon, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        for (int i = 0; i < 5; ++i) {
            scheduler.advance(100ms);
            icon.handleTap(scheduler.now(), modifiers);
        }
    }
};

// On the test's clock the first celebration starts at 0.5 s and the second at 3 s. The first one's
// end at 4.5 s must not stop the second, which runs until 7 s. If the old end were still in force,
// the check at 5 s would fail.
TEST_F(SecretIconFixture, ASecondCelebrationPlaysInFull) {
    TaviSecretIcon icon(
        scheduler, QImage(), 64, celebrating, {}, defaults, [] { return firstN(0); }, desktop);
    fiveTaps(icon);
    EXPECT_TRUE(celebrating.get());
    EXPECT_TRUE(icon.lastCelebrationAnimated());
    scheduler.advance(2s);
    fiveTaps(icon);         // starts 2.5 s into the first
    scheduler.advance(2s);  // the first one's 4 s are over
    EXPECT_TRUE(celebrating.get());
    scheduler.advance(1500ms);
    EXPECT_TRUE(celebrating.get());
    scheduler.advance(500ms);  // 4 s after the second began
    EXPECT_FALSE(celebrating.get());
}

TEST_F(SecretIconFixture, OptionCallsTheSecretOrCelebratesWithoutOne) {
    int secrets = 0;
    TaviSecretIcon withSecret(
        scheduler, QImage(), 64, celebrating, [&] { ++secrets; }, defaults, [] { return firstN(0); }, desktop);
    fiveTaps(withSecret, Qt::AltModifier);
    EXPECT_EQ(secrets, 1);
    // The secret replaces the celebration, so the property both icons share is still false when
    // the second icon is tapped.
    EXPECT_FALSE(celebrating.get());

    TaviSecretIcon withoutSecret(
        scheduler, QImage(), 64, celebrating, {}, defaults, [] { return firstN(0); }, desktop);
    // Changed after the icon was built, so the preference has to be read when the celebration
    // starts, not at construction.
    desktop.animations = false;  // Reduce Motion: still celebrates, without animation
    fiveTaps(withoutSecret, Qt::AltModifier);
    EXPECT_TRUE(celebrating.get());
    EXPECT_FALSE(withoutSecret.lastCelebrationAnimated());
    ASSERT_NE(withoutSecret.mascot(), nullptr);
    // The pair is scale and opacity. Without animation it is at its final value before the clock
    // has moved.
    EXPECT_EQ(withoutSecret.mascot()->entranceState(), (std::pair<double, double>{1.0, 1.0}));  // shown at once
    scheduler.advance(4s);
    EXPECT_FALSE(celebrating.get());
}

// Control answers like Alt, which window managers often keep for themselves
// (Alt+click moves the window); the other modifiers only celebrate.
TEST_F(SecretIconFixture, AltOrControlOnTheFifthTapCallsTheSecret) {
    struct Case {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        bool calls;
    };
    for (const Case c :
         {Case{"Alt", Qt::AltModifier, true}, Case{"Control", Qt::ControlModifier, true},
          Case{"Control+Shift", Qt::ControlModifier | Qt::ShiftModifier, true}, Case{"Shift", Qt::ShiftModifier, false},
          Case{"Super", Qt::MetaModifier, false}, Case{"none", Qt::NoModifier, false}}) {
        SCOPED_TRACE(c.name);
        int secrets = 0;
        // A property for each case, so a celebration in one cannot be mistaken for the next one's
        // result.
        Property<bool> celebrated{false};
        TaviSecretIcon icon(
            scheduler, QImage(), 64, celebrated, [&] { ++secrets; }, defaults, [] { return firstN(0); }, desktop);
        // The first four taps carry no modifier, which shows that the decision rests on the fifth
        // alone.
        for (int i = 0; i < 4; ++i) {
            scheduler.advance(100ms);
            icon.handleTap(scheduler.now(), Qt::NoModifier);
        }
        scheduler.advance(100ms);
        icon.handleTap(scheduler.now(), c.modifiers);
        EXPECT_EQ(secrets, c.calls ? 1 : 0);
        EXPECT_EQ(celebrated.get(), !c.calls);
        // Lets a celebration run out its 4 s before the icon is destroyed, as the scheduler is
        // shared by the cases.
        scheduler.advance(4s);
    }
}

// Goes through the mascot's life on one icon: hidden by preference, brought in by a celebration,
// leaving after it, and back when the preference is turned on. The order matters, as each stage
// starts from the state the last one left.
TEST_F(SecretIconFixture, MascotFollowsThePreferenceTheCelebrationAndTheLevel) {
    ASSERT_TRUE(defaults.setBool("tavi.pimbo.visible", false));
    TaviSecretIcon icon(
        scheduler, QImage(), 64, celebrating, {}, defaults, [] { return firstN(5); }, desktop);
    icon.show();
    EXPECT_EQ(icon.level(), TaviFamilyLevel::complete);
    EXPECT_EQ(icon.mascot(), nullptr);
    fiveTaps(icon);
    ASSERT_NE(icon.mascot(), nullptr);
    // Happy while celebrating, although the level is complete. The level's own mood, done, appears
    // at the end, when the mascot is there by preference.
    EXPECT_EQ(icon.mascot()->animator().look().mood, PimboMood::happy);
    // It enters from a fifth of its size, transparent, and settles in the crisp rhythm.
    EXPECT_NEAR(icon.mascot()->entranceState().first, 0.2, 1e-9);
    EXPECT_EQ(icon.mascot()->entranceState().second, 0.0);
    scheduler.advance(1s);
    EXPECT_NEAR(icon.mascot()->entranceState().first, 1.0, 1e-3);
    EXPECT_TRUE(icon.mascot()->animator().look().hat);
    EXPECT_TRUE(icon.mascot()->animator().look().glow);
    // With the second already passed, this makes the 4 s a celebration lasts.
    scheduler.advance(3s);
    EXPECT_EQ(icon.mascot(), nullptr);
    // The celebrating mascot leaves the way it came: fading and shrinking to a fifth.
    ASSERT_EQ(icon.leavingMascots().size(), 1u);
    PimboView* leaving = icon.leavingMascots().front();
    EXPECT_TRUE(leaving->isLeaving());
    EXPECT_EQ(leaving->entranceState(), (std::pair<double, double>{1.0, 1.0}));
    scheduler.advance(100ms);
    EXPECT_LT(leaving->entranceState().first, 1.0);
    EXPECT_LT(leaving->entranceState().second, 1.0);
    scheduler.advance(1s);
    EXPECT_TRUE(icon.leavingMascots().empty());
    // The icon reacts to the stored value by itself, without being rebuilt or shown again.
    ASSERT_TRUE(defaults.setBool("tavi.pimbo.visible", true));
    ASSERT_NE(icon.mascot(), nullptr);
    EXPECT_EQ(icon.mascot()->animator().look().mood, PimboMood::done);

    TaviSecretIcon three(
        scheduler, QImage(), 64, celebrating, {}, defaults, [] { return firstN(3); }, desktop);
    three.show();
    EXPECT_EQ(three.level(), TaviFamilyLevel::glowing);
    EXPECT_TRUE(three.mascot()->animator().look().glow);
    EXPECT_FALSE(three.mascot()->animator().look().hat);
}

TEST_F(SecretIconFixture, FamilyRowDotsPopOneAfterAnother) {
    TaviFamilyRow row(
        scheduler, celebrating, 20, [] { return firstN(3); }, desktop);
    row.show();
    EXPECT_EQ(row.siblings().size(), 3u);
    // Three dots of 20 with two gaps of 6 between them: 72 wide.
    EXPECT_EQ(row.size(), QSize(3 * 20 + 2 * 6, 20));
    EXPECT_EQ(row.dotState(0).second, 0.0);
    celebrating.set(true);
    // Chosen to fall after the second dot's start at 70 ms and before the third's at 140 ms.
    scheduler.advance(100ms);
    const auto first = row.dotState(0);
    const auto third = row.dotState(2);
    EXPECT_GT(first.second, third.second);  // 70 ms stagger per position
    EXPECT_EQ(third.second, 0.0);           // 140 ms delay not yet over
    scheduler.advance(2s);
    EXPECT_NEAR(row.dotState(2).first, 1.0, 1e-3);

    TaviFamilyRow empty(
        scheduler, celebrating, 20, [] { return firstN(0); }, desktop);
    // Built while `celebrating` is still true, so a row without siblings also has to cope with a
    // celebration under way.
    EXPECT_TRUE(empty.siblings().empty());
}

TEST_F(SecretIconFixture, AboutViewLinksLinesAndUpdatesRow) {
    TaviAboutInfo info{"Tavi Unlock", "Face unlock for your desktop", "1.2", "unlock", "", "", ""};
    // The titles are translated, but the addresses keep the same Portuguese paths in a Spanish
    // view.
    const auto es = info.links(TaviLanguage::es, "https://corvane.app");
    ASSERT_EQ(es.size(), 4u);
    EXPECT_EQ(es[0].title, "Sitio web");
    EXPECT_EQ(es[0].url, QUrl("https://corvane.app/unlock"));
    EXPECT_EQ(es[1].title, "Soporte");
    EXPECT_EQ(es[1].url, QUrl("https://corvane.app/suporte"));
    EXPECT_EQ(es[2].url, QUrl("https://corvane.app/privacidade"));
    EXPECT_EQ(es[3].title, QString::fromUtf8("Términos de uso"));
    EXPECT_EQ(es[3].url, QUrl("https://corvane.app/termos"));
    EXPECT_EQ(es[0].systemImage, "globe");
    TaviAboutInfo spaced = info;
    // A slug with a space cannot go into the address, so the website link falls back to the root.
    spaced.slug = "bad slug";
    EXPECT_EQ(spaced.links(TaviLanguage::en, "https://corvane.app")[0].url, QUrl("https://corvane.app"));

    EXPECT_EQ(info.versionLine(TaviLanguage::en), QString::fromUtf8("Version 1.2 \u00B7 free"));
    TaviAboutInfo credited{"A", "", "1", "a", "Upstream", "", "Someone"};
    EXPECT_EQ(credited.creditLine(TaviLanguage::en),
              QString::fromUtf8("Based on Upstream \u00A9  Someone (MIT license)"));
    // An unknown version shows a dash instead of an empty gap.
    EXPECT_EQ(TaviAboutInfo::bundleVersion(std::nullopt), QString::fromUtf8("\u2014"));
    EXPECT_EQ(TaviAboutInfo::bundleVersion(QString("2.0")), "2.0");

    TaviAboutView plain(scheduler, info, TaviLanguage::en,
                        {std::nullopt, false, nullptr, "https://corvane.app", {}, {}}, defaults, desktop);
    // Without a callback for checking there is no button at all, whereas the view below has one
    // that is present but disabled.
    EXPECT_EQ(plain.updatesButton(), nullptr);
    // The version line can be selected and copied.
    QLabel* version = plain.versionLine();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), info.versionLine(TaviLanguage::en));
    // A QLabel accepts a selection only when its text is selectable. Otherwise `selectedText()`
    // would come back empty.
    version->setSelection(0, static_cast<int>(version->text().size()));
    EXPECT_EQ(version->selectedText(), info.versionLine(TaviLanguage::en));
    int checks = 0;
    TaviAboutView withUpdates(scheduler, info, TaviLanguage::en,
                              {[&] { ++checks; }, false, nullptr, "https://corvane.app", {}, {}}, defaults, desktop);
    ASSERT_NE(withUpdates.updatesButton(), nullptr);
    EXPECT_FALSE(withUpdates.updatesButton()->isEnabled());
    EXPECT_EQ(withUpdates.updatesButton()->text(), "Check for Updates");

    // Five taps on the icon make the family celebrate, Option or not.
    for (int i = 0; i < 5; ++i) withUpdates.secretIcon()->handleTap(scheduler.now(), Qt::AltModifier);
    EXPECT_TRUE(withUpdates.celebrating().get());
    TaviAboutView wrongRoot(scheduler, info, TaviLanguage::en,
                            {std::nullopt, false, nullptr, "http://corvane.app", {}, {}}, defaults, desktop);
    // The root is plain http, so the link is refused and no browser starts during the test.
    EXPECT_FALSE(wrongRoot.openLink(0));  // only https is opened
}

}  // namespace
}  // namespace tavi
