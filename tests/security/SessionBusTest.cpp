// The login session adapter against real D-Bus daemons (started by
// scripts/with-services), with logind and the screensaver played by this test.
#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/platform/session/linux/SdBusLoginSession.hpp"
#include "Tavi/security/LockMonitor.hpp"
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

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kOurSession = "/org/freedesktop/login1/session/c7";
constexpr const char* kOtherSession = "/org/freedesktop/login1/session/c9";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";

// One connection to a bus, served on its own thread: it may own names, answer
// logind's methods and send signals.
class BusPeer {
public:
    explicit BusPeer(const std::string& address) {
        sd_bus_new(&bus_);
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        ok_ = sd_bus_start(bus_) >= 0;
        if (ok_) thread_ = std::thread([this] { run(); });
    }
    ~BusPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        sd_bus_flush_close_unref(bus_);
    }
    bool ok() const { return ok_; }

    bool requestName(const char* name) {
        std::lock_guard lock(mutex_);
        return sd_bus_request_name(bus_, name, 0) >= 0;
    }
    void releaseName(const char* name) {
        std::lock_guard lock(mutex_);
        sd_bus_release_name(bus_, name);
    }
    // Answers GetSession("c7") and LockedHint like logind.
    void serveLogind() {
        std::lock_guard lock(mutex_);
        sd_bus_add_object(bus_, nullptr, kLoginPath, &BusPeer::onCall, this);
        sd_bus_add_object(bus_, nullptr, kOurSession, &BusPeer::onCall, this);
    }
    void setLockedHint(bool locked) { lockedHint_ = locked; }

    void emitEmpty(const char* path, const char* interface, const char* member) {
        std::lock_guard lock(mutex_);
        sd_bus_emit_signal(bus_, path, interface, member, nullptr);
        sd_bus_flush(bus_);
    }
    void emitBool(const char* path, const char* interface, const char* member, bool value) {
        std::lock_guard lock(mutex_);
        sd_bus_emit_signal(bus_, path, interface, member, "b", static_cast<int>(value));
        sd_bus_flush(bus_);
    }
    void emitLockedHint(bool locked) {
        lockedHint_ = locked;
        std::lock_guard lock(mutex_);
        sd_bus_message* m = nullptr;
        sd_bus_message_new_signal(bus_, &m, kOurSession, "org.freedesktop.DBus.Properties", "PropertiesChanged");
        sd_bus_message_append(m, "s", kSessionInterface);
        sd_bus_message_append(m, "a{sv}", 2, "Active", "b", 1, "LockedHint", "b", static_cast<int>(locked));
        sd_bus_message_append(m, "as", 0);
        sd_bus_send(bus_, m, nullptr);
        sd_bus_message_unref(m);
        sd_bus_flush(bus_);
    }
    // A round trip to the bus: everything sent before has been routed.
    void sync() {
        std::lock_guard lock(mutex_);
        sd_bus_message* reply = nullptr;
        sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                           nullptr, &reply, nullptr);
        sd_bus_message_unref(reply);
    }

private:
    static int onCall(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* peer = static_cast<BusPeer*>(self);
        if (sd_bus_message_is_method_call(m, "org.freedesktop.login1.Manager", "GetSession")) {
            const char* id = nullptr;
            sd_bus_message_read(m, "s", &id);
            if (std::string_view(id ? id : "") != "c7") {
                return sd_bus_reply_method_errorf(m, "org.freedesktop.login1.NoSuchSession", "no session");
            }
            return sd_bus_reply_method_return(m, "o", kOurSession);
        }
        if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) {
            const char* interface = nullptr;
            const char* property = nullptr;
            sd_bus_message_read(m, "ss", &interface, &property);
            if (std::string_view(property ? property : "") == "LockedHint") {
                return sd_bus_reply_method_return(m, "v", "b", static_cast<int>(peer->lockedHint_.load()));
            }
        }
        return 0;
    }
    void run() {
        while (!stop_) {
            int fd;
            short events;
            {
                std::lock_guard lock(mutex_);
                while (sd_bus_process(bus_, nullptr) > 0) {}
                fd = sd_bus_get_fd(bus_);
                events = static_cast<short>(sd_bus_get_events(bus_));
            }
            pollfd p{fd, events, 0};
            poll(&p, 1, 20);
        }
    }

    sd_bus* bus_ = nullptr;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> lockedHint_{false};
    std::mutex mutex_;
    std::thread thread_;
};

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
