// The main road on the real parts: logind on a private bus sends the lock,
// the real models recognise photos played as a 30 fps camera, XTest types
// into an X client playing the screen locker, and the unlock is confirmed.
// Run under scripts/with-services with ../shared present.
#include "tests/support/TestSupport.hpp"
#include "tests/support/UnlockRig.hpp"
#include "tests/support/X11Probe.hpp"
#include "tests/support/X11ScreenLocker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

// Last: they define macros that clash with names above.
#include "Tavi/platform/x11/linux/X11Properties.hpp"

#include <X11/Xlib.h>

namespace tavi {
namespace {

using namespace std::chrono_literals;

// Why a test that needs the window manager of scripts/with-services cannot run here.
std::optional<std::string> noWindowManager() {
    if (auto why = test::x11Unavailable(true)) return why;
    if (!std::getenv("TAVI_WINDOW_MANAGER")) return "no window manager (run under scripts/with-services)";
    return std::nullopt;
}

// The window manager's frame around a window, as another client sees it.
struct Frame {
    bool framed = false;  // the window was reparented into a frame
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int rootWidth = 0;
    unsigned int rootHeight = 0;

    bool coversTheRoot() const { return framed && x == 0 && y == 0 && width == rootWidth && height == rootHeight; }
    friend std::ostream& operator<<(std::ostream& out, const Frame& frame) {
        if (!frame.framed) return out << "no frame";
        return out << "a frame at " << frame.x << "," << frame.y << " " << frame.width << "x" << frame.height
                   << " on a root of " << frame.rootWidth << "x" << frame.rootHeight;
    }
};

// The frame once it covers the root (the window manager may apply full
// screen after the map), or as it is when that does not come within 5 s.
Frame fullScreenFrameOf(const std::string& displayName, unsigned long window) {
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(displayName.c_str()), XCloseDisplay);
    Frame frame;
    if (!display) return frame;
    for (int i = 0; i < 500; ++i) {
        if (i > 0) std::this_thread::sleep_for(10ms);
        if (const auto root = platform::windowGeometry(display.get(), DefaultRootWindow(display.get()))) {
            frame.rootWidth = root->width;
            frame.rootHeight = root->height;
        }
        const unsigned long around = test::frameOf(display.get(), window);
        frame.framed = around != window;
        const auto framed = platform::windowGeometry(display.get(), around);
        if (!framed) continue;
        frame.x = framed->x;
        frame.y = framed->y;
        frame.width = framed->width;
        frame.height = framed->height;
        if (frame.coversTheRoot()) break;
    }
    return frame;
}

bool hasInputFocus(const std::string& displayName, unsigned long window) {
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(displayName.c_str()), XCloseDisplay);
    ::Window focus = 0;
    int revert = 0;
    return display && XGetInputFocus(display.get(), &focus, &revert) && focus == window;
}

class UnlockEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        TAVI_REQUIRE_SHARED_MODEL(arcFace, "ArcFace.onnx");
        TAVI_REQUIRE_SHARED_FACES(faces);
        auto places = test::UnlockRig::placesFromEnvironment(arcFace.parent_path().parent_path(), scratch.path());
        if (!places) GTEST_SKIP() << places.error();
        x11Turn.emplace("x11" + places->display);            // keyboard grabs are server-wide
        busTurn.emplace("dbus" + places->systemBusAddress);  // logind's name is bus-wide
        display = places->display;
        sessionBus = places->sessionBusAddress;
        rig = std::make_unique<test::UnlockRig>(*places);
        auto made = rig->setUp();
        ASSERT_TRUE(made) << made.error();
        owner = test::personPhotos(faces, "John_Salley");
        stranger = test::personPhotos(faces, "John_Savage");
        ASSERT_GE(owner.size(), 8u);
        ASSERT_GE(stranger.size(), 4u);
    }
    void TearDown() override { rig.reset(); }

    // `password` stored, the owner enrolled from five photos, the camera
    // showing the others.
    void ownerAtTheCamera(const std::string& password) {
        ASSERT_TRUE(rig->storePassword(password));
        auto enrolled = rig->enroll("John", {owner.begin(), owner.begin() + 5});
        ASSERT_TRUE(enrolled) << enrolled.error();
        ASSERT_TRUE(rig->show({owner.begin() + 5, owner.end()}));
    }
    std::string log() const { return testing::PrintToString(logs.sink().messages("unlock")); }

    std::vector<std::string> unlockLines(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const auto& m : logs.sink().messages("unlock")) {
            if (m.starts_with(prefix)) out.push_back(m);
        }
        return out;
    }

    test::TempDir scratch;
    ScopedLogCapture logs;
    std::optional<test::ServiceTurn> x11Turn;
    std::optional<test::ServiceTurn> busTurn;
    std::string display;
    std::string sessionBus;
    std::unique_ptr<test::UnlockRig> rig;
    std::vector<std::filesystem::path> owner;
    std::vector<std::filesystem::path> stranger;
};

TEST_F(UnlockEndToEndTest, TheOwnersFaceTypesThePasswordAndAStrangersTypesNothing) {
    const std::string password = "Sésamo abre-te 42";
    ASSERT_NO_FATAL_FAILURE(ownerAtTheCamera(password));

    auto locker = std::make_unique<test::X11ScreenLocker>(display, true);
    ASSERT_TRUE(locker->holdsGrab());
    rig->lock();
    ASSERT_TRUE(rig->runUntil([&] { return !locker->entries().empty(); }, 20s))
        << "nothing was typed; log: " << log();
    EXPECT_EQ(locker->entries(), std::vector<std::string>{password});
    EXPECT_EQ(locker->unknownKeys(), 0);

    // The screen unlocks; the confirmation completes the journal line.
    rig->unlock();
    ASSERT_TRUE(rig->runUntil([&] { return rig->journalLines().size() == 1; }, 10s));
    const auto line = json::parse(rig->journalLines()[0]);
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["outcome"], "matched");
    EXPECT_EQ((*line)["trigger"], "lock");
    EXPECT_TRUE(line->contains("unlockAfterReturnMs"));
    EXPECT_EQ(unlockLines("scan ended: ").size(), 1u);
    ASSERT_EQ(unlockLines("scan timeline: trigger=lock").size(), 1u);
    EXPECT_TRUE(rig->runUntil([&] { return !rig->coordinator->camera()->isRunning.get(); }, 2s));
    locker.reset();  // the locker lets the keyboard go with the unlock
    ASSERT_TRUE(rig->runUntil([&] { return !rig->coordinator->hasArmedForCurrentLock.get(); }, 2s));

    // Somebody else sits down and the screen locks again: nothing is typed,
    // and the scan ends as a wrong face.
    ASSERT_TRUE(rig->show({stranger.begin(), stranger.end()}));
    test::X11ScreenLocker secondLocker(display, true);
    ASSERT_TRUE(secondLocker.holdsGrab());
    rig->lock();
    ASSERT_TRUE(rig->runUntil([&] { return rig->journalLines().size() == 2; }, 20s))
        << log();
    const auto second = json::parse(rig->journalLines()[1]);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["outcome"], "consistentlyWrongFace");
    EXPECT_TRUE(secondLocker.entries().empty());
    EXPECT_EQ(secondLocker.field(), "");
    EXPECT_EQ(rig->coordinator->lockout.get().rejectedScans, 1);
    EXPECT_EQ(unlockLines("scan ended: ").size(), 2u);
}

// An older remote-desktop client or a game covers the screen with a window
// the window manager never handles and holds the keyboard, for a second
// before the lock; no locker can take the keyboard from it. Whether the lock
// is logind's request alone or its hint alone, the owner's face types nothing
// into that client.
TEST_F(UnlockEndToEndTest, AFullScreenClientHoldingTheKeyboardBeforeTheLockReceivesNothing) {
    ASSERT_NO_FATAL_FAILURE(ownerAtTheCamera("never for the client"));
    test::X11ScreenLocker client(display, true);
    ASSERT_TRUE(client.holdsGrab());
    rig->runUntil([] { return false; }, 1s);
    const auto reached = [&] { return !client.field().empty() || !client.entries().empty(); };

    // logind asks to lock and no locker comes: the client's grab is no lock,
    // so no scan starts.
    rig->logind->emitEmpty(test::kOurSession, test::kSessionInterface, "Lock");
    EXPECT_FALSE(rig->runUntil([&] { return rig->camera->opens() > 0 || reached(); }, 5s)) << log();
    EXPECT_NE(rig->session->screenLockState(), platform::ScreenLockState::locked);
    EXPECT_FALSE(reached()) << "the client received: " << client.field();
    rig->logind->emitEmpty(test::kOurSession, test::kSessionInterface, "Unlock");
    ASSERT_TRUE(rig->runUntil([&] { return !rig->session->currentLock(); }, 5s));

    // The hint alone locks, as xss-lock sets it while its locker tries to
    // grab: the scan recognises the owner, but the password field is never
    // taken to be up.
    rig->logind->emitLockedHint(true);
    rig->runUntil([&] { return !rig->journalLines().empty() || reached(); }, 30s);
    ASSERT_FALSE(reached()) << "the client received: " << client.field();
    ASSERT_EQ(rig->journalLines().size(), 1u) << log();
    const auto line = json::parse(rig->journalLines()[0]);
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["outcome"], "passwordFieldNotReady");
    EXPECT_FALSE(rig->keyboard->firstKeyAt().has_value());
}

// A full-screen client from before the lock holds the keyboard when it
// begins; some 300 ms into the lock it leaves and re-enters full screen: it
// unmaps its window, maps the same window again and grabs again (as on
// leaving full screen, a remote-desktop viewer reconnecting or a display
// change as the screens wake). It is still no locker, whichever way the lock
// came and however long its window was gone.
TEST_F(UnlockEndToEndTest, AFullScreenClientFromBeforeTheLockShowingItsWindowAgainReceivesNothing) {
    ASSERT_NO_FATAL_FAILURE(ownerAtTheCamera("never for the client"));
    const struct {
        const char* name;
        bool request;  // logind's Lock
        bool hint;     // logind's LockedHint
        std::chrono::milliseconds gap;
    } cases[] = {
        {"logind's request alone, the window gone for 600 ms", true, false, 600ms},
        {"the hint alone, the window gone for 600 ms", false, true, 600ms},
        {"both, the window gone for 600 ms", true, true, 600ms},
        {"logind's request alone, the window gone for 150 ms", true, false, 150ms},
        {"both, the window mapped again at once", true, true, 0ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::X11ScreenLocker client(display, true);
        ASSERT_TRUE(client.holdsGrab());
        rig->runUntil([] { return false; }, 1s);
        const auto reached = [&] { return !client.field().empty() || !client.entries().empty(); };
        const std::size_t lines = rig->journalLines().size();
        const std::size_t opens = rig->camera->opens();
        if (c.hint) rig->logind->emitLockedHint(true);
        if (c.request) rig->logind->emitEmpty(test::kOurSession, test::kSessionInterface, "Lock");
        std::future<bool> shownAgain;
        rig->loop.postAt(rig->loop.now() + 300ms, [&] { shownAgain = client.showAgainAfter(c.gap); });
        // Until the scan the lock started ends; a lock that starts none is
        // given the time a scan would take to begin.
        const auto over = [&] { return reached() || rig->journalLines().size() > lines; };
        rig->runUntil(over, c.hint ? 30s : 8s);
        if (!over() && rig->camera->opens() > opens) rig->runUntil(over, 30s);
        ASSERT_TRUE(shownAgain.valid());
        EXPECT_TRUE(shownAgain.get()) << "the client did not take the keyboard again";
        EXPECT_FALSE(reached()) << "the client received: " << client.field() << "; log: " << log();
        if (c.hint) {
            ASSERT_EQ(rig->journalLines().size(), lines + 1) << log();
            const auto line = json::parse(rig->journalLines()[lines]);
            ASSERT_TRUE(line);
            EXPECT_EQ((*line)["outcome"], "passwordFieldNotReady");
        } else {
            EXPECT_EQ(rig->camera->opens(), opens) << "the client's grab was taken for a lock; log: " << log();
            EXPECT_NE(rig->session->screenLockState(), platform::ScreenLockState::locked);
        }
        rig->unlock();
        ASSERT_TRUE(rig->runUntil([&] { return !rig->session->currentLock(); }, 10s));
        ASSERT_TRUE(rig->runUntil([&] { return !rig->coordinator->hasArmedForCurrentLock.get(); }, 10s));
    }
    EXPECT_FALSE(rig->keyboard->firstKeyAt().has_value());
}

// A program the window manager keeps full screen (a game, a video player:
// its frame covers the screen, its window inside it) is up before the lock;
// some 300 ms into the lock it covers the screen itself and holds the
// keyboard: with a second window of its own that no window manager handles,
// or with its own window, withdrawn from the window manager and mapped again
// out of its reach. It is still no locker, whichever way the lock came.
TEST_F(UnlockEndToEndTest, AManagedFullScreenProgramFromBeforeTheLockReceivesNothing) {
    if (auto why = noWindowManager()) GTEST_SKIP() << *why;
    ASSERT_NO_FATAL_FAILURE(ownerAtTheCamera("never for the program"));
    using Cover = test::X11ScreenLocker::Cover;
    const struct {
        const char* name;
        Cover how;
        bool request;  // logind's Lock
        bool hint;     // logind's LockedHint
    } cases[] = {
        {"a new window, logind's request alone", Cover::newWindow, true, false},
        {"a new window, the hint alone", Cover::newWindow, false, true},
        {"a new window, both", Cover::newWindow, true, true},
        {"its own window, logind's request alone", Cover::ownWindow, true, false},
        {"its own window, the hint alone", Cover::ownWindow, false, true},
        {"its own window, both", Cover::ownWindow, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto program = std::make_unique<test::X11ScreenLocker>(display, test::X11ScreenLocker::Input::focus,
                                                               test::X11ScreenLocker::Window::managedFullScreen);
        ASSERT_TRUE(program->connected());
        const Frame frame = fullScreenFrameOf(display, program->window());
        ASSERT_TRUE(frame.coversTheRoot()) << frame;
        rig->runUntil([] { return false; }, 1s);
        const auto reached = [&] { return !program->field().empty() || !program->entries().empty(); };
        const std::size_t lines = rig->journalLines().size();
        const std::size_t opens = rig->camera->opens();
        if (c.hint) rig->logind->emitLockedHint(true);
        if (c.request) rig->logind->emitEmpty(test::kOurSession, test::kSessionInterface, "Lock");
        std::future<bool> covered;
        rig->loop.postAt(rig->loop.now() + 300ms, [&] { covered = program->coverTheScreen(c.how); });
        // Until the scan the lock started ends; a lock that starts none is
        // given the time a scan would take to begin.
        const auto over = [&] { return reached() || rig->journalLines().size() > lines; };
        rig->runUntil(over, c.hint ? 30s : 8s);
        if (!over() && rig->camera->opens() > opens) rig->runUntil(over, 30s);
        ASSERT_TRUE(covered.valid());
        EXPECT_TRUE(covered.get()) << "the program did not take the keyboard";
        EXPECT_FALSE(reached()) << "the program received: " << testing::PrintToString(program->entries())
                                << " and in its field: " << program->field() << "; log: " << log();
        if (!c.hint) {
            EXPECT_EQ(rig->camera->opens(), opens) << "the program's grab was taken for a lock; log: " << log();
            EXPECT_NE(rig->session->screenLockState(), platform::ScreenLockState::locked);
        }
        // The program quits first: one taken for the locker would hold the
        // lock for as long as it holds the keyboard.
        program.reset();
        rig->unlock();
        ASSERT_TRUE(rig->runUntil([&] { return !rig->session->currentLock(); }, 10s));
        ASSERT_TRUE(rig->runUntil([&] { return !rig->coordinator->hasArmedForCurrentLock.get(); }, 10s));
        // A scan that typed has its line once the unlock confirms it, or
        // once it is cut short: before the next row's lock.
        if (rig->camera->opens() > opens) {
            ASSERT_TRUE(rig->runUntil([&] { return rig->journalLines().size() > lines; }, 10s)) << log();
        }
        if (c.hint) {
            ASSERT_EQ(rig->journalLines().size(), lines + 1) << log();
            const auto line = json::parse(rig->journalLines()[lines]);
            ASSERT_TRUE(line);
            EXPECT_EQ((*line)["outcome"], "passwordFieldNotReady");
        }
    }
    EXPECT_FALSE(rig->keyboard->firstKeyAt().has_value());
}

// The same program stays up full screen with the input focus: a locker that
// comes with the lock covers it, and the password goes to the locker.
TEST_F(UnlockEndToEndTest, AFreshLockerUnlocksOverAManagedFullScreenProgram) {
    if (auto why = noWindowManager()) GTEST_SKIP() << *why;
    const std::string password = "for the locker over the program";
    ASSERT_NO_FATAL_FAILURE(ownerAtTheCamera(password));
    test::X11ScreenLocker program(display, test::X11ScreenLocker::Input::focus,
                                  test::X11ScreenLocker::Window::managedFullScreen);
    ASSERT_TRUE(program.connected());
    const Frame frame = fullScreenFrameOf(display, program.window());
    ASSERT_TRUE(frame.coversTheRoot()) << frame;
    ASSERT_TRUE(hasInputFocus(display, program.window()));
    rig->runUntil([] { return false; }, 1s);

    rig->lock();
    test::X11ScreenLocker locker(display, true);
    ASSERT_TRUE(locker.holdsGrab());
    ASSERT_TRUE(rig->runUntil([&] { return !locker.entries().empty(); }, 20s)) << "nothing was typed; " << log();
    EXPECT_EQ(locker.entries(), std::vector<std::string>{password});
    EXPECT_EQ(program.field(), "");
    EXPECT_TRUE(program.entries().empty());
    EXPECT_TRUE(hasInputFocus(display, program.window()));
}

// A locker that stays running maps its window and grabs as each lock
// begins, and lets go and unmaps it at each unlock: one client, one window,
// the password at every lock.
TEST_F(UnlockEndToEndTest, ALockerThatStaysRunningGetsThePasswordAtEachLock) {
    const std::string password = "for the locker each time";
    ASSERT_NO_FATAL_FAILURE(ownerAtTheCamera(password));
    test::X11ScreenLocker locker(display, test::X11ScreenLocker::Input::none,
                                 test::X11ScreenLocker::Window::lockCover);
    ASSERT_TRUE(locker.connected());
    for (std::size_t lock = 1; lock <= 2; ++lock) {
        SCOPED_TRACE(lock);
        rig->lock();
        ASSERT_TRUE(locker.show());
        ASSERT_TRUE(rig->runUntil([&] { return locker.entries().size() == lock; }, 20s))
            << "nothing was typed; log: " << log();
        EXPECT_EQ(locker.entries().back(), password);
        locker.hide();
        rig->unlock();
        ASSERT_TRUE(rig->runUntil([&] { return !rig->coordinator->hasArmedForCurrentLock.get(); }, 10s));
        // Nobody locks again sooner than a locker's window may come before its lock.
        rig->runUntil([] { return false; }, platform::Keyboard::lockWindowLead);
    }
}

// What still types: a locker that maps its window and grabs within
// milliseconds after the hint is set (as under xss-lock), and a screensaver
// that covered the screen and took the keyboard a second before its service
// reported it active.
TEST_F(UnlockEndToEndTest, ALockerGrabbingJustAfterTheHintOrAScreensaverThatGrabbedFirstGetsThePassword) {
    const std::string password = "for the locker";
    ASSERT_NO_FATAL_FAILURE(ownerAtTheCamera(password));
    rig->logind->emitLockedHint(true);
    auto locker = std::make_unique<test::X11ScreenLocker>(display, true);
    ASSERT_TRUE(locker->holdsGrab());
    ASSERT_TRUE(rig->runUntil([&] { return !locker->entries().empty(); }, 20s)) << "nothing was typed; " << log();
    EXPECT_EQ(locker->entries(), std::vector<std::string>{password});
    rig->logind->emitLockedHint(false);
    locker.reset();
    ASSERT_TRUE(rig->runUntil([&] { return !rig->coordinator->hasArmedForCurrentLock.get(); }, 10s));

    test::BusPeer screensaver(sessionBus);
    ASSERT_TRUE(screensaver.ok());
    screensaver.serveScreenSaver();
    ASSERT_TRUE(screensaver.requestName(test::kScreenSaver));
    test::X11ScreenLocker saver(display, true);
    ASSERT_TRUE(saver.holdsGrab());
    rig->runUntil([] { return false; }, 1s);
    screensaver.emitActiveChanged(true);
    ASSERT_TRUE(rig->runUntil([&] { return !saver.entries().empty(); }, 20s)) << "nothing was typed; " << log();
    EXPECT_EQ(saver.entries(), std::vector<std::string>{password});
}

}  // namespace
}  // namespace tavi
