// A monitor plugged in during a lock whose locker tells nobody (its keyboard
// grab after logind's Lock is the lock): the screen grows, and the locker's
// cover follows 1.5 s later. The engine on the real parts (UnlockRig: logind
// on the private system bus of scripts/with-services, the real models, photos
// played as the camera, typing through XTest) on an X server of the test's
// own (Xephyr) whose screen grows with xrandr, and a locker of ours on it.
// Run under scripts/with-services with ../shared present.
#include "Tavi/base/Json.hpp"
#include "tests/support/PrivateDisplays.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/UnlockRig.hpp"
#include "tests/support/X11ScreenLocker.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavi {
namespace {

using namespace std::chrono_literals;

// How long the locker's cover lags behind the grown screen.
constexpr auto kCoverLag = 1500ms;

class ScreenGrowsUnlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        TAVI_REQUIRE_SHARED_MODEL(arcFace, "ArcFace.onnx");
        TAVI_REQUIRE_SHARED_FACES(faces);
        auto buses = test::privateBusesFromEnvironment();
        if (!buses) GTEST_SKIP() << buses.error();
        const std::string& system = buses->system;
        const std::string& session = buses->session;
        auto started = test::PrivateXServer::start({.width = 1024, .height = 768, .resizable = true});
        if (!started) {
            TAVI_SKIP_OR_FAIL_ON_CI("no resizable X server (Xephyr nested in Xvfb, xrandr): " << started.error());
        }
        server = std::move(*started);
        display = server->display();

        busTurn.emplace("dbus" + std::string(system));  // logind's name is bus-wide
        rig = std::make_unique<test::UnlockRig>(
            test::UnlockRig::Places{arcFace.parent_path().parent_path(), scratch.path(), display, system, session});
        auto made = rig->setUp();
        ASSERT_TRUE(made) << made.error();
        // Only a wake scans, so that the scan runs across the lag rather than
        // at the lock; a password field not up in time is tried again.
        rig->settings->unlockTriggers.set({UnlockTrigger::onWake});
        rig->settings->autoRetryOnce.set(true);
        rig->settings->faceDetectionSeconds.set(10);
        rig->settings->signSecuritySettings();
        const auto owner = test::personPhotos(faces, "John_Salley");
        ASSERT_GE(owner.size(), 8u);
        ASSERT_TRUE(rig->storePassword(password));
        auto enrolled = rig->enroll("John", {owner.begin(), owner.begin() + 5});
        ASSERT_TRUE(enrolled) << enrolled.error();
        ASSERT_TRUE(rig->show({owner.begin() + 5, owner.end()}));
    }
    void TearDown() override { rig.reset(); }

    bool locked() const { return rig->session->screenLockState() == platform::ScreenLockState::locked; }

    std::string log() const { return testing::PrintToString(logs.sink().messages("unlock")); }
    std::string sessionLog() const { return testing::PrintToString(logs.sink().messages("session")); }

    const std::string password = "for the locker on the grown screen";
    test::TempDir scratch;
    ScopedLogCapture logs;
    std::unique_ptr<test::PrivateXServer> server;  // ended after every client of it
    std::string display;
    std::optional<test::ServiceTurn> busTurn;
    std::unique_ptr<test::UnlockRig> rig;
};

// The owner's face matches while the cover lags: the session reads locked
// throughout and nothing is typed until the locker's window covers the
// grown screen; then the password goes to the locker, whose letting go is
// the unlock.
TEST_F(ScreenGrowsUnlockTest, TheOwnersFaceUnlocksOnceTheLockersCoverFollowsTheGrownScreen) {
    // logind asks to lock, and the locker started on it takes the keyboard.
    rig->logind->emitEmpty(test::kOurSession, test::kSessionInterface, "Lock");
    ASSERT_TRUE(rig->runUntil([&] { return rig->session->currentLock().has_value(); }, 5s))
        << "the request was not heard";
    auto locker = std::make_unique<test::X11ScreenLocker>(display, true);
    ASSERT_TRUE(locker->holdsGrab());
    ASSERT_TRUE(rig->runUntil([&] { return locked(); }, 5s)) << "the locker's grab was no lock; " << sessionLog();
    rig->runUntil([] { return false; }, 1s);
    ASSERT_EQ(rig->camera->opens(), 0u) << "the lock alone started a scan";

    // A monitor is plugged in: the screen grows, and the displays wake with
    // it, which starts the scan.
    ASSERT_TRUE(server->resize(1600, 1200)) << "the screen did not grow";
    const auto grewAt = test::RigClock::now();
    rig->displayPower().setDisplaysAsleep(std::vector<bool>{false, false});
    rig->displayPower().emitSleep(false);

    // The cover follows 1.5 s later, and not before the face has matched, so
    // that the engine looks for the password field while the cover lags.
    std::optional<Duration> notLockedAfter;
    const auto typed = [&] {
        return !locker->field().empty() || !locker->entries().empty() || rig->keyboard->firstKeyAt().has_value();
    };
    const auto matched = [&] { return rig->coordinator->pendingLearning.get().has_value(); };
    rig->runUntil(
        [&] {
            if (!notLockedAfter && !locked()) notLockedAfter = test::RigClock::now() - grewAt;
            return notLockedAfter || typed() || (matched() && test::RigClock::now() - grewAt >= kCoverLag);
        },
        30s);
    ASSERT_FALSE(notLockedAfter) << "the session read unlocked "
                                 << std::chrono::duration_cast<std::chrono::milliseconds>(*notLockedAfter).count()
                                 << " ms after the screen grew, while its locker held the keyboard; session log: "
                                 << sessionLog() << "; log: " << log();
    ASSERT_FALSE(typed()) << "keys were typed while the cover lagged: " << locker->field();
    ASSERT_TRUE(matched()) << "the owner's face did not match; log: " << log();

    const auto followedAt = test::RigClock::now();
    ASSERT_TRUE(locker->coverTheRootAgain().get()) << "the cover did not follow the screen";
    ASSERT_TRUE(rig->runUntil([&] { return !locker->entries().empty() || !locked(); }, 20s))
        << "nothing was typed; log: " << log();
    EXPECT_EQ(locker->entries(), std::vector<std::string>{password});
    EXPECT_EQ(locker->unknownKeys(), 0);
    ASSERT_TRUE(rig->keyboard->firstKeyAt().has_value());
    EXPECT_GE(*rig->keyboard->firstKeyAt(), followedAt);
    EXPECT_TRUE(locked());

    // The locker takes the password and lets go: that is the unlock, which
    // confirms the scan. A scan that found the field not up was tried again.
    locker.reset();
    ASSERT_TRUE(rig->runUntil([&] { return !rig->coordinator->hasArmedForCurrentLock.get(); }, 10s))
        << "the unlock was not seen; session log: " << sessionLog();
    ASSERT_TRUE(rig->runUntil(
        [&] {
            const auto lines = rig->journalLines();
            return !lines.empty() && json::parse(lines.back()).value_or(json::Json())["outcome"] == "matched";
        },
        10s))
        << log();
    const auto lines = rig->journalLines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const auto line = json::parse(lines[i]);
        ASSERT_TRUE(line);
        EXPECT_EQ((*line)["trigger"], i == 0 ? "wake" : "retry");
        EXPECT_EQ((*line)["outcome"], i + 1 == lines.size() ? "matched" : "passwordFieldNotReady");
    }
    EXPECT_EQ(rig->session->screenLockState(), platform::ScreenLockState::unlocked);
}

}  // namespace
}  // namespace tavi
