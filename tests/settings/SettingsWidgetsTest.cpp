/*
 * Builds the real settings widgets and checks what they show, what they write to the settings and
 * how they are drawn. Input goes in through clicks, slider values and holds; results are read from
 * the fixture's store, its stub overlay, widget state or grabbed pixels. Time moves only when a
 * test advances the manual scheduler, which drives holds and delayed previews, while Qt's own
 * events need processEvents(). The screenshot tests at the end render pages and controls in light
 * and dark, building them from whatever state the fixture has reached.
 */
#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "Tavi/settings/IdentityCard.hpp"
#include "Tavi/settings/SettingsBindings.hpp"
#include "Tavi/settings/SettingsControls.hpp"
#include "Tavi/settings/SettingsOptionTiles.hpp"
#include "Tavi/settings/SettingsPages.hpp"
#include "Tavi/settings/SettingsPalette.hpp"
#include "Tavi/settings/SettingsSessionViews.hpp"
#include "tests/kit/KitTestSupport.hpp"
#include "tests/kit/ScreenshotSupport.hpp"
#include "tests/settings/SettingsFixture.hpp"

namespace tavi {
namespace {

using test::SettingsFixture;

// A widget of known height for the layer tests. The fixed height alone would leave sizeHint() at
// QWidget's invalid default, so both report the same number.
class Block : public QWidget {
public:
    explicit Block(int height) : height_(height) { setFixedHeight(height); }
    QSize sizeHint() const override { return QSize(100, height_); }

private:
    int height_;
};

TEST(SettingsLayerStackTest, HiddenLayersKeepTheirHeightAndAreUnreachable) {
    // The application object has to exist before the first QWidget is constructed.
    test::kitApplication();
    // Lives on the stack and, through Qt's parent links, owns the widgets made with new below.
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* stack = new SettingsLayerStack;
    layout->addWidget(stack);
    auto* small = new Block(100);
    auto* tall = new Block(400);
    auto* button = new QPushButton("inside", tall);
    stack->addLayer(small);
    stack->addLayer(tall);
    // Passing false skips the fade, so the first layer is in place before anything is checked.
    stack->show(0, false);
    host.resize(300, 500);
    host.show();
    QCoreApplication::processEvents();
    // The hint follows the tallest layer, 400, although the 100 high one is shown; switching
    // layers therefore does not change the page's height.
    EXPECT_GE(stack->sizeHint().height(), 400);
    EXPECT_TRUE(small->isEnabled());
    EXPECT_FALSE(tall->isEnabled());
    EXPECT_FALSE(tall->isVisible());
    // The button was not disabled itself: Qt treats a child of a disabled widget as disabled, so
    // switching off the layer covers its contents.
    EXPECT_FALSE(button->isEnabled());  // no keyboard focus can land inside
    stack->show(1);
    EXPECT_FALSE(small->isEnabled());  // at once, before the fade ends
    EXPECT_TRUE(tall->isEnabled());
    EXPECT_FALSE(small->isVisible());  // out of reach of accessibility too
    // Jumps to the end of the fade, which makes the exact opacities 1.0 and 0.0 testable without
    // waiting.
    stack->finishAnimations();
    EXPECT_FALSE(small->isVisible());
    EXPECT_EQ(stack->layerOpacity(1), 1.0);
    EXPECT_EQ(stack->layerOpacity(0), 0.0);
    EXPECT_GE(stack->sizeHint().height(), 400);
}

TEST(HoldToConfirmTest, OnlyAFullStillHoldRunsTheActionOnce) {
    ManualScheduler scheduler;
    int runs = 0;
    HoldToConfirm hold(scheduler, std::chrono::seconds(3), [&] { ++runs; });
    hold.press();
    scheduler.advance(std::chrono::milliseconds(1500));
    // 1.5 s of a 3 s hold fills half.
    EXPECT_NEAR(hold.fillProgress(), 0.5, 1e-9);
    hold.release();
    EXPECT_EQ(hold.state(), HoldToConfirm::State::draining);
    scheduler.advance(std::chrono::milliseconds(90));
    // A drain takes 180 ms from 0.5 just as from a full bar, so after 90 ms half of the 0.5 is
    // left.
    EXPECT_NEAR(hold.fillProgress(), 0.25, 1e-9);
    // Pressed again mid-drain: grows from where it stands, over a whole hold.
    hold.press();
    // The new press starts at 0.25 but still needs the full 3000 ms, not the 2250 ms that the
    // remaining fill would suggest. One millisecond short must not run the action.
    scheduler.advance(std::chrono::milliseconds(2999));
    EXPECT_EQ(runs, 0);
    scheduler.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(hold.state(), HoldToConfirm::State::confirmed);
    scheduler.advance(std::chrono::seconds(5));  // still held: nothing more
    EXPECT_EQ(runs, 1);
    // The confirmed state lasts until release; then the bar drains for 180 ms before a new hold
    // starts from idle.
    hold.release();
    scheduler.advance(std::chrono::milliseconds(180));
    EXPECT_EQ(hold.state(), HoldToConfirm::State::idle);
    EXPECT_EQ(hold.fillProgress(), 0);

    hold.press();
    hold.moved(10);
    scheduler.advance(std::chrono::seconds(1));
    // Moving ends the hold without a release. Otherwise 1 s and then 5 s would pass the 3 s mark
    // and run the action a second time.
    hold.moved(10.5);
    scheduler.advance(std::chrono::seconds(5));
    EXPECT_EQ(runs, 1);
}

class SettingsViewsTest : public SettingsFixture {
protected:
    // Makes the application before a test body can construct its first widget.
    SettingsViewsTest() { test::kitApplication(); }
};

TEST_F(SettingsViewsTest, PickersWriteThroughTheirBindingsOnlyWhileEnabled) {
    auto env = makeEnvironment();
    UnlockTriggerPicker triggers(bindingTo(settings->unlockTriggers));
    settings->unlockTriggers.set({UnlockTrigger::onWake});
    int writes = 0;
    // Counting starts after the initial set, and the subscription must be kept alive for it to go
    // on.
    auto counted = settings->unlockTriggers.observe([&](const UnlockTriggers&) { ++writes; });
    // Wake is the only trigger left, so switching it off would leave none: the click is refused
    // without a write. Once the second trigger is on, the same click succeeds.
    triggers.tiles()[0]->click();
    EXPECT_EQ(writes, 0);
    triggers.tiles()[1]->click();
    EXPECT_EQ(settings->unlockTriggers.get(), (UnlockTriggers{UnlockTrigger::onWake, UnlockTrigger::onLock}));
    triggers.tiles()[0]->click();
    EXPECT_EQ(settings->unlockTriggers.get(), (UnlockTriggers{UnlockTrigger::onLock}));

    UnlockAnimationPicker animation(*env, bindingTo(settings->unlockAnimationStyle));
    animation.setPickerEnabled(false);
    EXPECT_EQ(animation.drawnOpacity(), 0.4);
    // Sent as a mouse event, so it takes Qt's normal delivery path, where a disabled widget does
    // not act on it.
    QTest::mouseClick(animation.tiles()[0], Qt::LeftButton);
    EXPECT_TRUE(overlay.previews.empty());
    animation.setPickerEnabled(true);
    // One click both stores the style and starts a preview in the overlay. The preview is resolved
    // later through the scheduler, as success, by the time 1500 ms have passed.
    animation.tiles()[0]->click();
    EXPECT_EQ(settings->unlockAnimationStyle.get(), UnlockAnimationStyle::minimal);
    ASSERT_EQ(overlay.previews.size(), 1u);
    scheduler.advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(overlay.resolutions, std::vector<bool>{true});
    // Changed from outside the picker. This style has no tile, so both tiles must drop their
    // selection instead of one keeping it.
    settings->unlockAnimationStyle.set(UnlockAnimationStyle::none);
    EXPECT_FALSE(animation.tiles()[0]->isSelected());
    EXPECT_FALSE(animation.tiles()[1]->isSelected());
}

TEST_F(SettingsViewsTest, AnimationTilesShowTheUnlockStill) {
    auto env = makeEnvironment();
    UnlockAnimationPicker animation(*env, bindingTo(settings->unlockAnimationStyle));
    // Gives the tiles at least this much room, or more if the picker asks for it.
    animation.resize(animation.sizeHint().expandedTo(QSize(468, 120)));
    animation.show();
    QCoreApplication::processEvents();
    // Inside each black shape, where the still goes, the generated picture shows.
    for (SettingsOptionTile* tile : animation.tiles()) {
        const QImage image = test::grabWidget(*tile);
        const QRectF card = tile->cardRect();
        // The first tile has its still near the right edge: 18 wide, from 40 to 22 pixels inside
        // the card. The other has it centred, 30 by 30.
        const QRectF still = tile == animation.tiles()[0]
                                 ? QRectF(card.right() - 12 - 10 - 18, card.center().y() - 9, 18, 18)
                                 : QRectF(card.center().x() - 15, card.center().y() - 15, 30, 30);
        int lit = 0;
        for (int y = static_cast<int>(still.top()); y < static_cast<int>(still.bottom()); ++y) {
            for (int x = static_cast<int>(still.left()); x < static_cast<int>(still.right()); ++x) {
                lit += qGray(image.pixel(x, y)) > 80;
            }
        }
        // More than 20 bright pixels, out of 324 or 900, tell a picture from the black shape
        // around it without fixing its exact content.
        EXPECT_GT(lit, 20) << tile->text().toStdString();
    }
}

TEST_F(SettingsViewsTest, IdentityCardDatesFollowTheLocaleAndRecaptureDimsTo40Percent) {
    // Chosen so that mistakes show: 15 h separates the 12 and 24 hour clocks, the 5 seconds would
    // appear as ":05", and the day is a Wednesday, day 3 below. It is built in local time, so the
    // expected text does not depend on the machine's time zone.
    const QDateTime created(QDate(2026, 12, 16), QTime(15, 4, 5));
    const std::chrono::system_clock::time_point at{std::chrono::milliseconds(created.toMSecsSinceEpoch())};
    struct Case {
        const char* locale;
        const char* time;  // short: hours and minutes only
    };
    const std::vector<Case> cases{{"en_US", "3:04"}, {"pt_BR", "15:04"}, {"de_DE", "15:04"}, {"C", "15:04"}};
    // A default-constructed QLocale holds the current default, which is put back after the loop so
    // that later tests are not left in the last locale tried.
    const QLocale before;
    for (const auto& c : cases) {
        // dateText() receives only the time, so the locale has to reach it through the application
        // default.
        QLocale::setDefault(QLocale(c.locale));
        const QLocale locale(c.locale);
        const QString text = IdentityCard::dateText(at);
        EXPECT_TRUE(text.contains(c.time)) << c.locale << ": " << text.toStdString();
        EXPECT_FALSE(text.contains(":05")) << c.locale << ": no seconds in " << text.toStdString();
        EXPECT_FALSE(text.contains(" at ")) << c.locale << ": " << text.toStdString();
        EXPECT_TRUE(text.contains("2026")) << c.locale << ": " << text.toStdString();
        EXPECT_TRUE(text.contains(locale.monthName(12, QLocale::ShortFormat))) << c.locale << ": " << text.toStdString();
        EXPECT_FALSE(text.contains(locale.dayName(3, QLocale::LongFormat))) << c.locale << ": no weekday";
    }
    QLocale::setDefault(before);

    FaceIdentity identity;
    identity.name = "Ana Souza";
    identity.createdAt = at;
    bool enabled = true;
    for (bool canStartFlow : {true, false}) {
        // The binding reads enabled by reference, so that variable must outlive the card; its
        // setter ignores writes. The flow flag alone decides here between full opacity and 0.4.
        IdentityCard card(identity, false, canStartFlow, TaviBinding<bool>{[&] { return enabled; }, [](bool) {}, {}},
                          {}, at);
        EXPECT_EQ(card.recaptureButton()->drawnOpacity(), canStartFlow ? 1.0 : 0.4);
    }
}

TEST_F(SettingsViewsTest, ThePreviewBoxClipsItsContentAndDrawsItsBorderOverIt) {
    setUpPasswordAndUnlock();
    credentialService->refreshStatus();
    auto env = makeEnvironment();
    for (auto appearance : {TaviAppearanceName::light, TaviAppearanceName::dark}) {
        test::shoot(
            "camera-preview-box", appearance, QSize(468, 640), [&] { return new CameraSettingsPage(*env); },
            [&](const QImage&, QWidget* view) {
                auto* page = static_cast<CameraSettingsPage*>(view);
                // The preview is switched on once the page sits in its host, and the events are
                // processed before the grab so that the picture includes it.
                page->model().setPreviewShown(true);
                QCoreApplication::processEvents();
                auto* box = page->findChild<QWidget*>("previewBox");
                ASSERT_TRUE(box);
                QWidget& host = *view->window();
                const QImage image = test::grabWidget(host);
                // The grab covers the whole window, so points given relative to the box are mapped
                // to the window before they are read.
                auto at = [&](int x, int y) { return image.pixelColor(box->mapTo(&host, QPoint(x, y))); };
                // The running preview's square corners are cut away at radius 16.
                const QColor background = test::windowBackground(appearance);
                // The point (1, 1) is about 21 from the corner circle's centre at (16, 16), beyond
                // the radius of 16. It must show the window background; content that was not
                // clipped would cover it.
                EXPECT_TRUE(test::near(at(1, 1), background, 8)) << at(1, 1).name().toStdString();
                EXPECT_TRUE(test::near(at(box->width() - 2, box->height() - 2), background, 8));
                // The hairline lies over the preview along the straight edges.
                const QColor under = at(box->width() / 2, 4);
                const QColor expected = test::blend(SettingsPalette::hairline().resolve(box), under);
                EXPECT_TRUE(test::near(at(box->width() / 2, 0), expected, 6))
                    << at(box->width() / 2, 0).name().toStdString() << " vs " << expected.name().toStdString();
            });
    }
}

TEST_F(SettingsViewsTest, PasswordPageGateAndRemoval) {
    setUpPasswordAndUnlock();
    lockSession();
    credentialService->refreshStatus();
    auto env = makeEnvironment();
    PasswordSettingsPage page(*env);
    page.resize(500, 420);
    page.show();
    // The layers stand for the password's state: 0 is no password, 1 is locked and 2 is unlocked.
    EXPECT_EQ(page.layers()->shownIndex(), 1);
    EXPECT_FALSE(page.removeButton()->isEnabled());
    setUpPasswordAndUnlock();
    credentialService->refreshStatus();
    // The page built while locked follows the service's refresh; it is not rebuilt.
    EXPECT_EQ(page.layers()->shownIndex(), 2);
    EXPECT_TRUE(page.removeButton()->isEnabled());
    // The outer slider() gives the row's control and the inner one its Qt slider. Stop 3 is the
    // setting that does not lock by itself.
    page.autoLockRow()->slider()->slider()->setValue(3);
    EXPECT_EQ(settings->autoLockInterval.get(), AutoLockInterval::never);
    EXPECT_EQ(page.autoLockRow()->valueLabel()->text(), "Never");
    page.removeButton()->hold().press();
    // The button uses the fixture's scheduler, so advancing the full 3 s confirms the hold without
    // a release. settle() then lets the removal finish before the layer is checked.
    scheduler.advance(std::chrono::seconds(3));
    settle();
    EXPECT_EQ(page.layers()->shownIndex(), 0);
    EXPECT_EQ(page.noPasswordLayer()->caption()->text(), "Password and face enrollment removed.");
}

TEST_F(SettingsViewsTest, FacePageDeletesThroughItsConfirmation) {
    setUpPasswordAndUnlock();
    enroll("Ana", arcFace);
    auto env = makeEnvironment();
    YourFaceSettingsPage page(*env);
    page.resize(500, 500);
    page.show();
    ASSERT_EQ(page.cards().size(), 1u);
    // The click returns with the confirmation still open, so the test can go on to inspect it and
    // press its button.
    page.cards()[0]->deleteButton()->click();
    QCoreApplication::processEvents();
    ASSERT_NE(page.confirmation(), nullptr);
    EXPECT_TRUE(page.confirmation()->informativeText().startsWith("\"Ana\" will stop"));
    QPushButton* remove = nullptr;
    for (auto* b : page.confirmation()->buttons()) {
        // Found by its text, since the box's buttons come as abstract buttons in no order relied
        // on here; the cast holds as long as this one is a QPushButton.
        if (b->text() == "Delete") remove = static_cast<QPushButton*>(b);
    }
    ASSERT_NE(remove, nullptr);
    remove->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(enrollmentStore->identities->empty());
    // The state's number is used as a layer index, so the enum's order and the order in which the
    // layers are added have to agree.
    EXPECT_EQ(page.layers()->shownIndex(), static_cast<int>(FacePageState::notEnrolled));
    EXPECT_FALSE(page.model().identityPendingDeletion.get().has_value());
}

// --- screenshots

void shootBoth(const QString& name, QSize size, const std::function<QWidget*()>& build,
               const std::function<void(const QImage&, QWidget*)>& check = {}) {
    // The builder is handed over again for each appearance, so a picture gets a page made for it
    // from the fixture's state at that moment.
    for (auto appearance : {TaviAppearanceName::light, TaviAppearanceName::dark}) {
        test::shoot(name, appearance, size, build, check);
    }
}

TEST_F(SettingsViewsTest, ScreenshotsOfTheSharedControls) {
    auto env = makeEnvironment();
    shootBoth("controls", QSize(500, 640), [&] {
        auto* page = new QWidget;
        auto* col = new QVBoxLayout(page);
        col->setContentsMargins(16, 16, 16, 16);
        col->setSpacing(12);
        auto* group = new SettingsGroup;
        group->addRow(new SettingsRowContent("Plain row"));
        // Fills each optional part of a row: subtitle, width limit, info text and trailing
        // control. The next row leaves all but the control empty.
        group->addRow(new SettingsRowContent("With subtitle", QString("A subtitle that explains a little more."), 260.0,
                                             QString("Info text"), new TaviToggle(bindingTo(settings->retryOnHover))));
        group->addRow(new SettingsRowContent("Display on", std::nullopt, std::nullopt, std::nullopt,
                                             new SettingsMenuPickerPill([] { return QString("Main display"); }, {})));
        group->addRow(new SettingsActionRowContent("Check for Updates", std::nullopt, "Check", false, true, {}));
        group->addRow(new SettingsActionRowContent("Destructive", QString("Disabled"), "Remove", true, false, {}));
        col->addWidget(group);
        col->addWidget(new SettingsSectionTitle("Section"));
        auto* sliders = new SettingsGroup;
        double index = 1;
        // The index is captured by value and writes are dropped, so both sliders below stay at
        // position 1, of 8 stops and of 3.
        TaviBinding<double> binding{[index] { return index; }, [](double) {}, {}};
        sliders->addRow(new SettingsSteppedSliderRowContent(
            "Face detection duration", [] { return QString("5s"); }, binding, 8));
        sliders->addRow(new SettingsOptionSliderRowContent("Match confidence",
                                                           {"Less strict", "Default", "More strict"}, binding, 3));
        col->addWidget(sliders);
        auto* tiles = new SettingsGroup;
        tiles->addRow(new UnlockTriggerPicker(bindingTo(settings->unlockTriggers)));
        tiles->addRow(new LivenessModePicker(bindingTo(settings->livenessMode)));
        col->addWidget(tiles);
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(new SettingsPrimaryButton("Set password", false, {}));
        buttons->addWidget(new SettingsPrimaryButton("Change", true, {}));
        buttons->addWidget(new PillActionButton("Recapture", {}));
        buttons->addWidget(new PillIconButton("trash", {}));
        buttons->addWidget(new HoldToConfirmButton("Remove", scheduler, std::chrono::seconds(3), {}));
        buttons->addStretch(1);
        col->addLayout(buttons);
        col->addWidget(new SettingsCaption(
            "A caption under a group of controls that wraps onto a second line when it is long enough."));
        col->addStretch(1);
        return page;
    });
}

TEST_F(SettingsViewsTest, ScreenshotsOfTheTickStrip) {
    // An empty strip, then two long ones that have to share the limited width.
    for (int n : {0, 45, 60}) {
        std::vector<FaceSample> samples;
        for (int i = 0; i < n; ++i) {
            // Every fifth sample has no quality, and the rest step from 0.30 to 0.65: sample 7
            // gets 0.3 + 7 * 0.05 = 0.65, while 8 starts again at 0.30.
            const std::optional<float> q =
                i % 5 == 0 ? std::nullopt : std::optional<float>(0.3f + 0.05f * static_cast<float>(i % 8));
            samples.push_back(FaceSample::make({0.1f}, std::nullopt, {}, q).value());
        }
        // Declared outside the lambdas because the builder sets it and the check reads it; the
        // second appearance replaces the pointer with its own strip.
        QualityTickStrip* strip = nullptr;
        shootBoth(
            QString("tick-strip-%1").arg(n), QSize(280, 40),
            [samples, &strip] {
                auto* host = new QWidget;
                auto* l = new QHBoxLayout(host);
                strip = new QualityTickStrip(samples);
                l->addWidget(strip);
                // Takes up the spare width of the host, so the strip keeps the size it asks for.
                l->addStretch(1);
                return host;
            },
            [n, &strip](const QImage&, QWidget*) {
                ASSERT_NE(strip, nullptr);
                EXPECT_LE(strip->width(), 250);
                // Squeezing many ticks into 250 pixels must not push a tick's width below zero
                // once the gaps are taken off.
                for (const QRectF& r : strip->tickRects()) EXPECT_GE(r.width(), 0) << n;
            });
    }
}

TEST_F(SettingsViewsTest, ScreenshotsOfTheFacePage) {
    auto env = makeEnvironment();
    auto page = [&] {
        auto* p = new YourFaceSettingsPage(*env);
        // Ends any fade at once, so the picture is not taken between two layers.
        p->layers()->finishAnimations();
        return p;
    };
    // The shots run in this order because the state builds up: locked, unlocked with no face, one
    // identity, three, then locked again with three enrolled.
    shootBoth("face-locked", QSize(500, 500), page);
    setUpPasswordAndUnlock();
    shootBoth("face-none", QSize(500, 500), page);
    scheduler.advance(std::chrono::hours(24 * 10));
    enroll("Ana Souza", arcFace, {0.9f, 0.8f, 0.35f, 0.45f, 0.7f, 0.6f, std::nullopt, 0.9f, 0.55f});
    shootBoth("face-one", QSize(500, 500), page);
    scheduler.advance(std::chrono::hours(24 * 10));
    // The second identity covers other cases: a different kind of print, samples without a quality
    // and, further down, a card that is switched off.
    const auto bo = enroll("Bo with glasses", featurePrint, {std::nullopt, std::nullopt, std::nullopt});
    // Too long for its card, so the picture shows how the name is cut.
    enroll("A very long name that will not fit in the name pill of its card at all", arcFace, {0.2f, 0.9f});
    enrollmentStore->setEnabled(false, bo.id);
    shootBoth("face-three", QSize(500, 760), page);
    lockSession();
    shootBoth("face-three-locked", QSize(500, 500), page);
}

TEST_F(SettingsViewsTest, ScreenshotsOfThePasswordPage) {
    auto env = makeEnvironment();
    auto page = [&] {
        auto* p = new PasswordSettingsPage(*env);
        p->layers()->finishAnimations();
        return p;
    };
    shootBoth("password-none", QSize(500, 420), page);
    setUpPasswordAndUnlock();
    // Locking after the setup leaves a stored password that cannot be used yet, a different page
    // from the one with no password above.
    lockSession();
    credentialService->refreshStatus();
    shootBoth("password-locked", QSize(500, 420), page);
    setUpPasswordAndUnlock();
    credentialService->refreshStatus();
    // Stored before the last pages are built, because they take their state from the store when
    // they are made.
    defaults->setBool(MacPasswordGuard::storedPasswordUnverifiedKey, true);
    shootBoth("password-unlocked", QSize(500, 420), page);
}

}  // namespace
}  // namespace tavi
