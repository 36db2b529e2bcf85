#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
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
    std::mutex mutex;
    std::map<QString, QVariant> values;  // "namespace key" -> value
    std::atomic<bool> silent{false};     // never answers: the reader must time out

    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.portal.Settings") ||
            message.member() != QLatin1String("Read") || message.arguments().size() != 2) {
            return false;
        }
        if (silent) return true;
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
        portal.moveToThread(&thread);
        ASSERT_TRUE(connection->registerVirtualObject("/org/freedesktop/portal/desktop", &portal));
        ASSERT_TRUE(connection->registerService(service));
        registered = true;
    }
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
    void set(const QString& key, QVariant value) {
        std::lock_guard lock(portal.mutex);
        portal.values[key] = std::move(value);
    }

    FakePortal portal;
    QThread thread;
    std::unique_ptr<QDBusConnection> connection;
    bool registered = false;
    QString service;
};

TEST_F(PortalFixture, ReadsTheColourSchemeAndTheAnimationsPreference) {
    PortalDesktopPreferences reader(std::chrono::milliseconds(2000), service);
    EXPECT_FALSE(reader.colorScheme());  // not set: an error reply, no answer
    set("org.freedesktop.appearance color-scheme", QVariant::fromValue(uint(1)));
    EXPECT_EQ(reader.colorScheme(), TaviAppearanceName::dark);
    set("org.freedesktop.appearance color-scheme", QVariant::fromValue(uint(2)));
    EXPECT_EQ(reader.colorScheme(), TaviAppearanceName::light);
    set("org.freedesktop.appearance color-scheme", QVariant::fromValue(uint(0)));
    EXPECT_FALSE(reader.colorScheme());  // no preference

    set("org.gnome.desktop.interface enable-animations", QVariant(false));
    EXPECT_TRUE(TaviMotion::reduceMotion(reader));
    set("org.gnome.desktop.interface enable-animations", QVariant(true));
    EXPECT_FALSE(TaviMotion::reduceMotion(reader));  // read afresh each time

    set("org.freedesktop.appearance color-scheme", QVariant::fromValue(uint(1)));
    TaviAppearances::apply(TaviAppearance::system, reader);
    EXPECT_EQ(TaviAppearances::systemAppearance(), TaviAppearanceName::dark);
    FixedDesktopPreferences none;
    TaviAppearances::apply(TaviAppearance::system, none);
}

TEST_F(PortalFixture, ASilentPortalTimesOutInsteadOfHanging) {
    portal.silent = true;
    PortalDesktopPreferences reader(std::chrono::milliseconds(200), service);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(reader.animationsEnabled());
    EXPECT_FALSE(TaviMotion::reduceMotion(reader));  // cannot say: animate
    EXPECT_LT(elapsed.elapsed(), 5000);
}

}  // namespace
}  // namespace tavi
