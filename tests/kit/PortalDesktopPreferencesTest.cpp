/*
 * Checks that PortalDesktopPreferences reads the desktop's settings over D-Bus, keeps what it
 * heard and follows change signals. A fake portal answers on its own thread and under a bus name
 * holding the process id, while the reader runs on the test's thread. Tests first fill the
 * portal's map, then build the reader; a later change goes into the map before its signal is sent.
 * The signals reach the reader through the Qt event loop, so tests spin that loop until the
 * expected state shows.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QApplication>
#include <QElapsedTimer>
#include <QPalette>
#include <QThread>
#include <atomic>
#include <functional>
#include <optional>
#include <cstdlib>
#include <map>
#include <mutex>

#include "Tavi/kit/TaviAppearance.hpp"
#include "Tavi/kit/TaviDesktopPreferences.hpp"
#include "Tavi/kit/TaviTheme.hpp"
#include "tests/kit/KitTestSupport.hpp"

namespace tavi {
namespace {

// A tiny stand-in for the desktop portal's Settings interface, answering Read
// on its own thread (the reader blocks the test's thread while it waits).
class FakePortal : public QDBusVirtualObject {
public:
    // Guards values, which the test's thread writes while the portal's thread looks settings up.
    // The two atomics below are used without it.
    std::mutex mutex;
    std::map<QString, QVariant> values;  // "namespace key" -> value
    std::atomic<bool> silent{false};     // never answers: the reader must time out
    std::atomic<int> reads{0};

    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.portal.Settings") ||
            message.member() != QLatin1String("Read") || message.arguments().size() != 2) {
            // Returning false makes Qt answer with an error of its own, so other calls do not
            // hang.
            return false;
        }
        // Counted before any answer is chosen, so silent and not-found reads count too.
        ++reads;
        // Returning true claims the call as handled, so Qt sends no error in its place and the
        // caller is left waiting.
        if (silent) return true;
        // Namespace and key are joined by one space; set() and unset() must be given the same
        // form.
        const QString key = message.arguments()[0].toString() + " " + message.arguments()[1].toString();
        std::lock_guard lock(mutex);
        auto it = values.find(key);
        if (it == values.end()) {
            connection.send(message.createErrorReply("org.freedesktop.portal.Error.NotFound", "no such setting"));
            return true;
        }
        // Read's answer is a variant wrapped in a second variant, as portals send it.
        connection.send(
            message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(it->second))))));
        return true;
    }
};

// Owns the fake portal, its thread and its bus connection for one test. The portal is declared
// before the thread, so it is destroyed after it.
struct PortalFixture : ::testing::Test {
    void SetUp() override {
        test::kitApplication();
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no private session bus (run under scripts/with-services)";
        connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, "tavi-fake-portal"));
        if (!connection->isConnected()) GTEST_SKIP() << "session bus unreachable";
        // A name of its own, so tests running beside it still find no portal.
        service = QStringLiteral("com.corvane.tavi.test.portal%1").arg(QCoreApplication::applicationPid());
        thread.start();
        // The handler runs in the object's thread, so the move comes before registration;
        // otherwise a blocking read on the test's thread would wait for itself.
        portal.moveToThread(&thread);
        ASSERT_TRUE(connection->registerVirtualObject("/org/freedesktop/portal/desktop", &portal));
        ASSERT_TRUE(connection->registerService(service));
        registered = true;
    }
    // GoogleTest runs this even when SetUp skipped or failed, so each step checks how far SetUp
    // got. The thread is joined here so that no handler still runs when the portal is destroyed.
    void TearDown() override {
        if (registered) {
            connection->unregisterService(service);
            connection->unregisterObject("/org/freedesktop/portal/desktop");
        }
        if (thread.isRunning()) {
            thread.quit();
            thread.wait();
        }
        if (connection) QDBusConnection::disconnectFromBus("tavi-fake-portal");
    }
    // Changes what the next Read returns but tells nobody; announce() sends the signal separately.
    void set(const QString& key, QVariant value) {
        std::lock_guard lock(portal.mutex);
        portal.values[key] = std::move(value);
    }
    void unset(const QString& key) {
        std::lock_guard lock(portal.mutex);
        portal.values.erase(key);
    }
    // The portal tells its listeners, as it does when the user switches.
    void announce(const QString& ns, const QString& key, const QVariant& value) {
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                         "org.freedesktop.portal.Settings", "SettingChanged");
        // The signal wraps its value in one variant, where the Read reply above uses two.
        signal << ns << key << QVariant::fromValue(QDBusVariant(value));
        ASSERT_TRUE(connection->send(signal));
    }
    // Signals arrive on this thread, so waiting must process events rather than sleep. The
    // condition is tested before the time limit, and false comes back after about 5 seconds.
    static bool spinUntil(const std::function<bool()>& done) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done()) {
            if (elapsed.elapsed() > 5000) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    FakePortal portal;
    QThread thread;
    std::unique_ptr<QDBusConnection> connection;
    bool registered = false;
    QString service;
};

TEST_F(PortalFixture, ReadsOnceThenFollowsSettingChanged) {
    set("org.freedesktop.appearance color-scheme", QVariant::fromValue(uint(1)));
    set("org.gnome.desktop.interface enable-animations", QVariant(false));
    PortalDesktopPreferences reader(std::chrono::milliseconds(2000), service);
    EXPECT_EQ(reader.colorScheme(), TaviAppearanceName::dark);
    EXPECT_TRUE(TaviMotion::reduceMotion(reader));
    // Every later answer is what was last heard: no round trip per animation.
    const int reads = portal.reads;
    // One read for the colour scheme and one for the animations.
    EXPECT_EQ(reads, 2);
    for (int i = 0; i < 50; ++i) {
        (void)reader.colorScheme();
        (void)TaviMotion::reduceMotion(reader);
    }
    EXPECT_EQ(portal.reads, reads);

    int heard = 0;
    Subscription observation = reader.observeChanges([&] { ++heard; });
    // One step of the table below. Steps build on each other, so each row states both settings:
    // "light" still expects animations false, which was set before the reader was built.
    struct Change {
        const char* name;
        const char* ns;
        const char* key;
        std::optional<QVariant> value;  // none: the setting is gone (an error reply)
        std::optional<TaviAppearanceName> scheme;
        std::optional<bool> animations;
    };
    // The scheme numbers map as the rows expect: 1 is dark, 2 is light and 0 is no preference,
    // which reads as an empty optional.
    const Change changes[] = {
        {"light", "org.freedesktop.appearance", "color-scheme", QVariant::fromValue(uint(2)), TaviAppearanceName::light,
         false},
        {"no preference", "org.freedesktop.appearance", "color-scheme", QVariant::fromValue(uint(0)), std::nullopt,
         false},
        {"animations on", "org.gnome.desktop.interface", "enable-animations", QVariant(true), std::nullopt, true},
        {"dark again", "org.freedesktop.appearance", "color-scheme", QVariant::fromValue(uint(1)),
         TaviAppearanceName::dark, true},
        {"animations gone", "org.gnome.desktop.interface", "enable-animations", std::nullopt, TaviAppearanceName::dark,
         std::nullopt},
    };
    int expectedHeard = 0;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const QString key = QString(change.ns) + " " + change.key;
        if (change.value) {
            set(key, *change.value);
        } else {
            unset(key);
        }
        // The signal has to carry some value, so a removed setting is announced with uint 0. The
        // reader must then report no answer, not false.
        announce(change.ns, change.key, change.value.value_or(QVariant(uint(0))));
        EXPECT_TRUE(spinUntil(
            [&] { return reader.colorScheme() == change.scheme && reader.animationsEnabled() == change.animations; }));
        // Exactly one notification per announced change, so the count rises by one per row.
        EXPECT_EQ(heard, ++expectedHeard);
    }

    // The application's "system" appearance follows the change live.
    TaviAppearances::apply(TaviAppearance::system, reader);
    // The last row left the scheme dark, so that is the starting point for the live switch to
    // light.
    EXPECT_EQ(TaviAppearances::systemAppearance(), TaviAppearanceName::dark);
    set("org.freedesktop.appearance color-scheme", QVariant::fromValue(uint(2)));
    announce("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(uint(2)));
    EXPECT_TRUE(spinUntil([] { return TaviAppearances::systemAppearance() == TaviAppearanceName::light; }));
    EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 128);
    FixedDesktopPreferences none;
    // The appearance belongs to the whole application, so the test ends by applying it from fixed
    // preferences instead of the portal reader.
    TaviAppearances::apply(TaviAppearance::system, none);
}

TEST_F(PortalFixture, ASilentPortalTimesOutInsteadOfHanging) {
    // Set before the reader exists, so even a read made during construction gets no answer.
    portal.silent = true;
    QElapsedTimer elapsed;
    elapsed.start();
    PortalDesktopPreferences reader(std::chrono::milliseconds(200), service);
    // This tests for an empty optional; one holding false would fail here.
    EXPECT_FALSE(reader.animationsEnabled());
    EXPECT_FALSE(TaviMotion::reduceMotion(reader));  // cannot say: animate
    // Leaves ample room for several 200 ms timeouts on a slow machine, yet stays well under
    // D-Bus's usual 25 seconds.
    EXPECT_LT(elapsed.elapsed(), 5000);
}

}  // namespace
}  // namespace tavi
