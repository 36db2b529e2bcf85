/*
 * Checks the notch panel's placement and pointer rules as plain functions, then drives a real
 * NotchWindowController over a Qt widget whose surroundings are fakes. Calls go in through show(),
 * hide() and the setters; results are read back from the widget, from the per-window records in
 * `panels` and from the call log of `loader`. The `locked` flag and the screen list are live
 * inputs that a test changes between calls. Scheduled work is moved on with advance(), while the
 * opacity fades are awaited in Qt's event loop. The records are keyed by native window id, so a
 * window must exist before they can be read.
 */
#include "Tavi/overlay/NotchWindowController.hpp"
#include "Tavi/platform/panel/fake/FakePanelWindows.hpp"
#include "Tavi/platform/windowspace/fake/FakeWindowSpaceLoader.hpp"
#include "Tavi/platform/windowspace/linux/UnavailableWindowSpaceLoader.hpp"
#include "tests/overlay/OverlayFixture.hpp"
#include "tests/overlay/OverlayQtSupport.hpp"

#include <gtest/gtest.h>

namespace tavi::test {
namespace {

using namespace std::chrono_literals;

// The x origin is the screen's x plus half of what the 434-wide panel leaves over: 1920 + (1000 -
// 434) / 2 = 2203, and -1280 + (1280 - 434) / 2 = -857. The y origin is the screen's own y, so
// -200 stays -200. The offset screens catch a result that forgets the screen's position on the
// desktop.
TEST(NotchWindowLayoutTest, PanelHangsCentredFromTheTopOfItsScreen) {
    struct Case {
        Rect screen;
        bool notch;
        Point origin;
    };
    const std::vector<Case> cases = {
        {{0, 0, 1728, 1117}, true, {647, 0}},  // the bottom-left rule's (647, 743) on a 1117-high screen
        {{0, 0, 1280, 800}, false, {423, 0}},
        {{1920, 0, 1000, 700}, false, {2203, 0}},  // a screen right of the primary
        {{-1280, -200, 1280, 1024}, false, {-857, -200}},
    };
    for (const auto& c : cases) {
        const Size size = NotchWindowLayout::panelSize(c.notch);
        // Only the height depends on the notch; the width is the same for both, so the centring is
        // too.
        EXPECT_EQ(size, (Size{434, c.notch ? 374.0 : 383.0}));
        EXPECT_EQ(NotchWindowLayout::panelOrigin(c.screen, size), c.origin);
    }
}

// The rows pin which input decides first. Not interactive or yielded gives nowhere, even with a
// frame and a hint; the lock-screen space, a missing frame or a missing view gives everywhere.
// Otherwise the frame counts, grown by 6 on each side: x 100 becomes 94 and width 80 becomes 92.
// The hint comes through only together with the frame; the first four rows pass one and expect it
// dropped.
TEST(NotchWindowLayoutTest, WhereThePanelTakesThePointer) {
    using Kind = NotchMouseRegion::Kind;
    const Rect frame{100, 3, 80, 24};
    const Rect hint{70, 37, 140, 30};
    struct Case {
        const char* name;
        bool interactive, yielded, lockSpace;
        std::optional<Rect> frame;
        // False means there is no content view, in which case a frame that is present is ignored.
        bool content;
        std::optional<Rect> hint;
        NotchMouseRegion expected;
    };
    const std::vector<Case> cases = {
        {"not interactive", false, false, false, frame, true, hint, {Kind::nowhere, {}, std::nullopt}},
        {"yielded over the frame", true, true, false, frame, true, hint, {Kind::nowhere, {}, std::nullopt}},
        {"in the lock-screen space", true, false, true, frame, true, hint, {Kind::everywhere, {}, std::nullopt}},
        {"no frame yet", true, false, false, std::nullopt, true, hint, {Kind::everywhere, {}, std::nullopt}},
        {"no view", true, false, false, frame, false, std::nullopt, {Kind::everywhere, {}, std::nullopt}},
        {"the frame and 6 points around it", true, false, false, frame, true, std::nullopt,
         {Kind::frame, {94, -3, 92, 36}, std::nullopt}},
        {"and the hint below it, as it is", true, false, false, frame, true, hint,
         {Kind::frame, {94, -3, 92, 36}, hint}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(notchMouseRegion(c.interactive, c.yielded, c.lockSpace, c.frame, c.content, c.hint), c.expected);
    }
}

// The window controller on the offscreen platform, with recorded panel hints
// and a window-space library that logs its calls.
class NotchWindowControllerTest : public OverlayFixture {
protected:
    // The widget needs a Qt application, so the controller under test is built here and not in a
    // constructor. The skip returns before anything is built; TearDown() still runs then, and
    // resetting the null pointer does nothing.
    void SetUp() override {
        if (!overlayApplication("offscreen")) GTEST_SKIP() << "another Qt platform runs in this process";
        makeWindowController();
    }
    void TearDown() override { windows.reset(); }

    // Also called by a test that wants a fresh panel. The lock state is passed as a callable, so
    // flipping `locked` takes effect the next time the controller asks, without a rebuild. Each
    // call makes a new provider over the same loader.
    void makeWindowController() {
        windows = std::make_unique<NotchWindowController>(
            NotchWindowController::Dependencies{
                screens, settings, panels, std::make_shared<NotchSkyLightProvider>(loader), [this] { return locked; }},
            scheduler);
    }
    // Use this only after the first show(), which makes the window.
    platform::NativeWindowId id() const { return static_cast<platform::NativeWindowId>(windows->window()->winId()); }

    bool locked = false;
    std::shared_ptr<platform::FakePanelWindows> panels = std::make_shared<platform::FakePanelWindows>();
    std::shared_ptr<platform::FakeWindowSpaceLoader> loader = std::make_shared<platform::FakeWindowSpaceLoader>();
    // The real controller. The inherited `window` is the recording double that belongs to the base
    // fixture's own controller.
    std::unique_ptr<NotchWindowController> windows;
};

// On the fixture's 1920-wide pill screen the panel sits at (1920 - 434) / 2 = 743. The 1728-wide
// notch screen moves it to 647, but it keeps the height of 383 it was made with; it takes a new
// controller, whose first show() makes a new window, to get 374.
TEST_F(NotchWindowControllerTest, TheFirstShowMakesAPanelSizedForItsScreenAndPlacesIt) {
    EXPECT_FALSE(windows->exists());
    windows->show();
    ASSERT_TRUE(windows->exists());
    EXPECT_TRUE(windows->isVisible());
    EXPECT_EQ(windows->window()->size(), QSize(434, 383));
    EXPECT_EQ(windows->window()->pos(), QPoint(743, 0));
    EXPECT_EQ(panels->panelRequests[id()], 1);

    // Another screen moves the shown panel but does not resize it.
    screens->list = {notchScreen("eDP-1", {0, 0, 1728, 1117}, 32, 764, 764)};
    screens->changed();
    EXPECT_EQ(windows->window()->pos(), QPoint(647, 0));
    EXPECT_EQ(windows->window()->size(), QSize(434, 383));

    // A notch screen makes a shorter panel.
    windows.reset();
    makeWindowController();
    windows->show();
    EXPECT_EQ(windows->window()->size(), QSize(434, 374));
}

// Centred on the 800-wide screen the panel would be at x 183, so the unchanged 743 shows that the
// hidden window was not moved. The handler still runs once, so its owner learns of the change even
// while the panel is hidden.
TEST_F(NotchWindowControllerTest, AHiddenPanelStaysWhereItIsWhenTheScreensChange) {
    int refreshed = 0;
    windows->setOnScreenParametersChanged([&] { ++refreshed; });
    windows->show();
    windows->hide();
    screens->list = {pillScreen("DP-1", {0, 0, 800, 600})};
    screens->changed();
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(windows->window()->pos(), QPoint(743, 0));
}

// The long log is compared in order: open the library, look up the entry points, create and show
// the space, and only then add the window. The later hide and show log one call each, because the
// library and the space are kept.
TEST_F(NotchWindowControllerTest, WhileLockedEveryShowJoinsTheSpaceAndEveryHideLeavesItFirst) {
    windows->show();
    windows->hide();
    EXPECT_TRUE(loader->calls->empty());  // never loaded while unlocked

    locked = true;
    windows->show();
    const std::string w = std::to_string(id());
    EXPECT_EQ(*loader->calls, (std::vector<std::string>{
                                  "open",
                                  "lookup SLSMainConnectionID",
                                  "lookup SLSSpaceCreate",
                                  "lookup SLSSpaceSetAbsoluteLevel",
                                  "lookup SLSShowSpaces",
                                  "lookup SLSSpaceAddWindowsAndRemoveFromSpaces",
                                  "lookup SLSRemoveWindowsFromSpaces",
                                  "mainConnectionID",
                                  "spaceCreate 7 1 null",
                                  "spaceSetAbsoluteLevel 7 42 400",
                                  "showSpaces 7 [42]",
                                  "addWindowsAndRemoveFromSpaces 7 42 [" + w + "] 7",
                              }));
    EXPECT_TRUE(windows->isSkyLightDelegated());
    loader->calls->clear();

    bool visibleWhenRemoved = false;
    *loader->onCall = [&](const std::string& call) {
        // Samples the visibility at the moment of the call. A check after hide() would see only
        // the final state and could not tell whether the window left the space before it was
        // hidden.
        if (call.starts_with("removeWindows")) visibleWhenRemoved = windows->window()->isVisible();
    };
    windows->hide();
    EXPECT_EQ(*loader->calls, std::vector<std::string>{"removeWindowsFromSpaces 7 [" + w + "] [42]"});
    EXPECT_TRUE(visibleWhenRemoved);
    EXPECT_FALSE(windows->isSkyLightDelegated());

    loader->calls->clear();
    windows->show();  // the space is made once
    EXPECT_EQ(*loader->calls, std::vector<std::string>{"addWindowsAndRemoveFromSpaces 7 42 [" + w + "] 7"});
}

// The open call and the lookups up to SLSShowSpaces, the fourth, make 1 + 4 = 5 calls. One missing
// entry point rules out the whole library: not even mainConnectionID is called. The count is still
// 5 after another locked show, so the failed load is remembered.
TEST_F(NotchWindowControllerTest, WithoutTheSpaceOrOneEntryPointNothingIsCalledAndThePanelShowsPlainly) {
    loader->missing = {"SLSShowSpaces"};
    locked = true;
    windows->show();
    EXPECT_EQ(loader->calls->size(), 5u);  // open and lookups up to the missing one
    EXPECT_TRUE(std::all_of(loader->calls->begin(), loader->calls->end(),
                            [](const std::string& c) { return c == "open" || c.starts_with("lookup"); }));
    EXPECT_FALSE(windows->isSkyLightDelegated());
    EXPECT_TRUE(windows->isVisible());
    windows->hide();
    windows->show();
    EXPECT_EQ(loader->calls->size(), 5u);  // not tried again
}

// A library that cannot be opened ends the load after the single open call, with null as the
// result. The provider is asked twice because a repeated request must give null as well.
TEST(NotchSkyLightTest, NoSpaceWithoutTheLibraryAndNoneEverOnLinux) {
    platform::FakeWindowSpaceLoader unavailable;
    unavailable.unavailable = true;
    EXPECT_EQ(NotchSkyLight::load(unavailable), nullptr);
    EXPECT_EQ(*unavailable.calls, std::vector<std::string>{"open"});

    auto linux = std::make_shared<platform::UnavailableWindowSpaceLoader>();
    NotchSkyLightProvider provider(linux);
    EXPECT_EQ(provider.shared(), nullptr);
    EXPECT_EQ(provider.shared(), nullptr);
}

// In the recorded input region an empty list means nowhere and no value means everywhere. The
// rectangles are relative to the panel: 177 = (434 - 80) / 2 centres an 80-wide frame, and the
// margin of 6 turns that into x 171 and width 92.
TEST_F(NotchWindowControllerTest, ThePointerIsTakenOnlyOverTheInteractiveFrame) {
    windows->setContentView(new QWidget);
    windows->show();
    EXPECT_EQ(panels->inputRegions[id()], std::vector<platform::PixelRect>{});  // not interactive yet

    windows->setInteractive(true, false);
    EXPECT_EQ(panels->inputRegions[id()], std::nullopt);  // no frame reported yet: everywhere
    windows->setInteractiveContentRect(Rect{177, 3, 80, 24});
    windows->updateMouseIgnoring();
    EXPECT_EQ(panels->inputRegions[id()], (std::vector<platform::PixelRect>{{171, -3, 92, 36}}));

    // The count is compared because the recorded region would look the same after a redundant
    // write.
    const int writes = panels->inputWrites;
    windows->updateMouseIgnoring();
    EXPECT_EQ(panels->inputWrites, writes);  // written only when it changes

    windows->setYielded(true);
    EXPECT_EQ(panels->inputRegions[id()], std::vector<platform::PixelRect>{});
    windows->setYielded(false);
    EXPECT_EQ(panels->inputRegions[id()], (std::vector<platform::PixelRect>{{171, -3, 92, 36}}));

    windows->hide();
    locked = true;
    // The interactive flag outlasts hide(); were it dropped, the region here would be nowhere.
    windows->show();  // in the lock-screen space: the whole panel
    EXPECT_EQ(panels->inputRegions[id()], std::nullopt);
}

// Both conditions are needed, in whichever order they come: interactivity set before there is a
// window starts polling only at show(), and either hide() or turning interactivity off stops it. A
// single tick applies {10, 10, 20, 20} as {4, 4, 32, 32} without a call to updateMouseIgnoring().
TEST_F(NotchWindowControllerTest, ThePointerPollRunsOnlyWhileInteractiveAndVisible) {
    windows->setInteractive(true, false);
    EXPECT_FALSE(windows->isPointerPollRunning());  // no window yet
    windows->show();
    EXPECT_TRUE(windows->isPointerPollRunning());
    windows->setContentView(new QWidget);
    windows->setInteractiveContentRect(Rect{10, 10, 20, 20});
    advance(NotchWindowController::pointerPollInterval);  // a tick applies the frame
    EXPECT_EQ(panels->inputRegions[id()], (std::vector<platform::PixelRect>{{4, 4, 32, 32}}));
    EXPECT_TRUE(windows->isPointerPollRunning());
    windows->hide();
    EXPECT_FALSE(windows->isPointerPollRunning());
    windows->show();
    windows->setInteractive(false, false);
    EXPECT_FALSE(windows->isPointerPollRunning());
    advance(1s);
    EXPECT_EQ(scheduler.pendingCount(), 0u);  // nothing keeps ticking
}

// While the window is unmanaged, 200 ms pass without a second request. Once it is managed, the
// next 50 ms bring exactly one more request and one keep-above check, and then both counts stand
// still.
TEST_F(NotchWindowControllerTest, OnceManagedThePanelHintsAreAskedForAgain) {
    panels->managed = false;
    windows->show();
    EXPECT_EQ(panels->panelRequests[id()], 1);  // before the map
    advance(200ms);
    EXPECT_EQ(panels->panelRequests[id()], 1);
    panels->managed = true;
    advance(50ms);
    EXPECT_EQ(panels->panelRequests[id()], 2);
    EXPECT_EQ(panels->keepAboveChecks[id()], 1);  // above a full-screen active window
    advance(10s);
    EXPECT_EQ(panels->panelRequests[id()], 2);
    EXPECT_EQ(panels->keepAboveChecks[id()], 1);  // a panel that waits for nothing polls nothing

    // While it waits for the pointer, it keeps checking, a few times a second.
    windows->setInteractive(true, false);
    advance(1s);
    // The count was not cleared, so it includes the check made earlier: 4 to 6 in total means 3 to
    // 5 new ones in this second.
    EXPECT_GE(panels->keepAboveChecks[id()], 4);
    EXPECT_LE(panels->keepAboveChecks[id()], 6);
}

// Without a window the request is dropped, not kept for later, so it has to be repeated after
// show(). Yielding works through the opacity alone: at 0 the window can't be seen, yet it is not
// hidden.
TEST_F(NotchWindowControllerTest, YieldingNeedsAWindowAndFadesOnlyOnAChange) {
    windows->setYielded(true);
    EXPECT_FALSE(windows->isYielded());  // no window: not even the flag
    windows->show();
    windows->setYielded(true);
    EXPECT_TRUE(windows->isYielded());
    ASSERT_TRUE(spinQtUntil([&] { return windows->window()->windowOpacity() == 0.0; }, 5000));
    windows->setYielded(false);
    ASSERT_TRUE(spinQtUntil([&] { return windows->window()->windowOpacity() == 1.0; }, 5000));
    EXPECT_TRUE(windows->isVisible());  // it stays shown throughout
}

// The visible region follows the content frame exactly, without the 6-point margin of the input
// region, until an outline is set and takes its place. Yielding empties the region; ending it
// brings back the outline and not the frame, so the outline must be kept meanwhile.
TEST_F(NotchWindowControllerTest, WithoutACompositorTheWindowTakesThePanelsShape) {
    panels->compositor = false;
    windows->show();
    EXPECT_EQ(panels->visibleRegions[id()], std::nullopt);
    windows->setInteractive(true, false);
    windows->setContentView(new QWidget);
    windows->setInteractiveContentRect(Rect{177, 3, 80, 24});
    windows->updateMouseIgnoring();
    EXPECT_EQ(panels->visibleRegions[id()], (std::vector<platform::PixelRect>{{177, 3, 80, 24}}));
    QPainterPath outline;
    outline.addRect(QRectF(150, 0, 134, 40));
    windows->setVisibleOutline(outline);
    EXPECT_EQ(panels->visibleRegions[id()], (std::vector<platform::PixelRect>{{150, 0, 134, 40}}));
    windows->setYielded(true);
    EXPECT_EQ(panels->visibleRegions[id()], std::vector<platform::PixelRect>{});
    windows->setYielded(false);
    EXPECT_EQ(panels->visibleRegions[id()], (std::vector<platform::PixelRect>{{150, 0, 134, 40}}));
}

// acceptsKey() follows the second argument of setInteractive(), while canBecomeKey() also depends
// on the lock state at the time of the question. That is why it turns true once `locked` is
// cleared, with no call to the controller in between.
TEST_F(NotchWindowControllerTest, KeyFocusOnlyWhenAskedAndUnlocked) {
    windows->show();
    locked = true;
    windows->setInteractive(true, true);
    EXPECT_TRUE(windows->window()->acceptsKey());
    EXPECT_FALSE(windows->window()->canBecomeKey());
    locked = false;
    EXPECT_TRUE(windows->window()->canBecomeKey());
    windows->setInteractive(false, false);
    EXPECT_FALSE(windows->window()->acceptsKey());
}

}  // namespace
}  // namespace tavi::test
