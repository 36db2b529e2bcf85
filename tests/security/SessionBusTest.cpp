// The login session adapter against real D-Bus daemons (started by
// scripts/with-services), with logind and the screensaver played by this test.
#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/platform/session/linux/SdBusLoginSession.hpp"
#include "Tavi/security/LockMonitor.hpp"
#include "tests/support/BusPeer.hpp"
#include "tests/support/X11ScreenLocker.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tavi {
namespace {

using platform::ScreenLockState;
using platform::SessionEvent;
using namespace std::chrono_literals;

using test::BusPeer;
using test::kLogin;
using test::kLoginPath;
using test::kOtherSession;
using test::kOurSession;
using test::kScreenSaver;
using test::kScreenSaverPath;
using test::kSessionInterface;

class SessionBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* why = std::getenv("TAVI_TEST_SYSTEM_BUS_UNAVAILABLE"))
            GTEST_SKIP() << "no private bus: " << why;
        const char* system = std::getenv("TAVI_TEST_SYSTEM_BUS_ADDRESS");
        const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!system || !session) GTEST_SKIP() << "no private buses (run under scripts/with-services)";
        systemAddress = system;
        sessionAddress = session;
        turn.emplace("dbus" + systemAddress);  // the services' names are bus-wide
        logind = std::make_unique<BusPeer>(systemAddress);
        screensaver = std::make_unique<BusPeer>(sessionAddress);
        ASSERT_TRUE(logind->ok() && screensaver->ok());
        logind->serveLogind();
        ASSERT_TRUE(logind->requestName(kLogin));
        ASSERT_TRUE(screensaver->requestName(kScreenSaver));
        adapter = std::make_shared<platform::SdBusLoginSession>(
            platform::SdBusLoginSession::Options{systemAddress, sessionAddress, "c7"});
        ASSERT_EQ(adapter->sessionPath(), kOurSession) << adapter->problem();
        collect();
    }
    // Observers are called in the order they subscribed: once the collector
    // has an event, every observer that came before it has it too.
    void collect() {
        collecting = adapter->observeEvents([this](SessionEvent event) {
            std::lock_guard lock(mutex);
            received.push_back(event);
            arrived.notify_all();
        });
    }
    void TearDown() override {
        collecting.cancel();
        adapter.reset();
    }

    // Waits until `count` events in all have arrived, then gives them.
    std::vector<SessionEvent> waitForEvents(std::size_t count) {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, 5s, [&] { return received.size() >= count; });
        return received;
    }

    std::string systemAddress;
    std::string sessionAddress;
    std::optional<test::ServiceTurn> turn;
    std::unique_ptr<BusPeer> logind;
    std::unique_ptr<BusPeer> screensaver;
    std::shared_ptr<platform::SdBusLoginSession> adapter;
    Subscription collecting;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<SessionEvent> received;
};

TEST_F(SessionBusTest, LockUnlockSleepAndWakeReachTheMonitor) {
    ManualScheduler scheduler;
    auto monitor = LockMonitor::make(adapter, scheduler);
    monitor->startObserving();
    collect();

    logind->emitEmpty(kOurSession, kSessionInterface, "Lock");
    logind->emitLockedHint(true);  // the same lock, told again
    logind->emitEmpty(kOurSession, kSessionInterface, "Unlock");
    logind->emitBool(kLoginPath, "org.freedesktop.login1.Manager", "PrepareForSleep", true);
    logind->emitBool(kLoginPath, "org.freedesktop.login1.Manager", "PrepareForSleep", false);
    logind->emitLockedHint(true);
    ASSERT_EQ(waitForEvents(5).size(), 5u);  // two buses keep no order between them
    screensaver->emitBool(kScreenSaverPath, kScreenSaver, "ActiveChanged", false);
    const std::vector<SessionEvent> expected = {SessionEvent::screenLocked, SessionEvent::screenUnlocked,
                                                SessionEvent::willSleep,    SessionEvent::didWake,
                                                SessionEvent::screenLocked, SessionEvent::screensaverStopped};
    EXPECT_EQ(waitForEvents(expected.size()), expected);

    scheduler.runUntilIdle();
    EXPECT_TRUE(monitor->isScreenLocked.get());
    EXPECT_FALSE(monitor->isSleeping.get());
    EXPECT_EQ(monitor->wakeEventCount.get(), 1);
    EXPECT_EQ(monitor->lastEvent.get(), LockEventKind::wake);
    EXPECT_EQ(monitor->eventCount.get(), 6);
}

TEST_F(SessionBusTest, SignalsFromAnotherSenderOrForAnotherSessionAreIgnored) {
    BusPeer impostor(systemAddress);
    BusPeer sessionImpostor(sessionAddress);
    impostor.emitEmpty(kOurSession, kSessionInterface, "Lock");
    impostor.emitBool(kLoginPath, "org.freedesktop.login1.Manager", "PrepareForSleep", true);
    sessionImpostor.emitBool(kScreenSaverPath, kScreenSaver, "ActiveChanged", false);
    impostor.sync();
    sessionImpostor.sync();
    logind->emitEmpty(kOtherSession, kSessionInterface, "Lock");
    // The first event to arrive must be the genuine one sent last.
    logind->emitEmpty(kOurSession, kSessionInterface, "Unlock");
    EXPECT_EQ(waitForEvents(1), std::vector<SessionEvent>{SessionEvent::screenUnlocked});
}

TEST_F(SessionBusTest, ANewOwnerOfTheNameIsFollowed) {
    logind->releaseName(kLogin);
    BusPeer successor(systemAddress);
    ASSERT_TRUE(successor.requestName(kLogin));
    logind->emitEmpty(kOurSession, kSessionInterface, "Lock");  // no longer logind
    logind->sync();
    successor.emitEmpty(kOurSession, kSessionInterface, "Unlock");
    EXPECT_EQ(waitForEvents(1), std::vector<SessionEvent>{SessionEvent::screenUnlocked});
}

TEST_F(SessionBusTest, TheLockProbeAsksLogindAndAnswersUnknownWithoutIt) {
    logind->setLockedHint(true);
    EXPECT_EQ(adapter->screenLockState(), ScreenLockState::locked);
    EXPECT_TRUE(isSessionScreenLocked(*adapter));
    logind->setLockedHint(false);
    EXPECT_EQ(adapter->screenLockState(), ScreenLockState::unlocked);
    logind.reset();  // logind is gone
    EXPECT_EQ(adapter->screenLockState(), ScreenLockState::unknown);
    EXPECT_FALSE(isSessionScreenLocked(*adapter));
}

}  // namespace
}  // namespace tavi
