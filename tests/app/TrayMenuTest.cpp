#include "tests/app/AppFixture.hpp"
#include "tests/app/StatusNotifierWatcher.hpp"

#include "Tavi/app/TaviAppText.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSystemTrayIcon>

#include <cstdlib>
#include <future>

namespace tavi::test {
namespace {

// One line of the menu as the tray host reads it over the bus.
struct MenuLine {
    QString label;
    bool separator = false;
    bool visible = true;
    bool enabled = true;
};

void readLayout(const QDBusArgument& argument, std::vector<MenuLine>& lines, bool isRoot) {
    int id = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> id >> properties;
    if (!isRoot) {
        MenuLine line;
        line.label = properties.value(QStringLiteral("label")).toString();
        line.separator = properties.value(QStringLiteral("type")).toString() == QLatin1String("separator");
        line.visible = properties.value(QStringLiteral("visible"), true).toBool();
        line.enabled = properties.value(QStringLiteral("enabled"), true).toBool();
        lines.push_back(line);
    }
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        readLayout(child.variant().value<QDBusArgument>(), lines, false);
    }
    argument.endArray();
    argument.endStructure();
}

// The tray item of the app as a StatusNotifier host sees it: registered with
// the watcher written for this test, its menu read over the session bus.
class TrayMenuTest : public AppFixture {
protected:
    static void SetUpTestSuite() {
        const char* display = std::getenv("DISPLAY");
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!display || !*display || !bus || !*bus) {
            skipReason() = "needs an X server and a session bus (run through scripts/with-services)";
            return;
        }
        if (QCoreApplication::instance()) {
            skipReason() = "the application was made before this suite (run the suite in a process of its own)";
            return;
        }
        // Qt's StatusNotifier tray belongs to its desktop platforms, not the offscreen one.
        qputenv("QT_QPA_PLATFORM", "xcb");
        appApplication();
        // The watcher must be on the bus before Qt first looks for a tray host
        // (when the first tray item is made).
        watcher() = std::make_unique<StatusNotifierWatcher>();
        if (!watcher()->isRunning()) skipReason() = watcher()->problem();
    }
    static void TearDownTestSuite() { watcher().reset(); }
    static std::string& skipReason() {
        static std::string reason;
        return reason;
    }
    static std::unique_ptr<StatusNotifierWatcher>& watcher() {
        static std::unique_ptr<StatusNotifierWatcher> instance;
        return instance;
    }

    void SetUp() override {
        if (!skipReason().empty()) GTEST_SKIP() << skipReason() << "; skipping";
        setFlags(true, true);
        buildEnvironment();
    }

    // Runs a blocking call on a connection and thread of its own while this
    // thread keeps serving the tray item.
    QDBusMessage call(QDBusMessage message) {
        auto reply = std::async(std::launch::async, [message] {
            auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tray-reader"));
            QDBusMessage answer = bus.call(message, QDBus::Block, 10000);
            return answer;
        });
        EXPECT_TRUE(spinUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return reply.get();
    }

    QString registeredItem() {
        EXPECT_TRUE(spinUntil([&] { return !watcher()->items().isEmpty(); })) << "no item registered";
        return watcher()->items().value(0);
    }

    QVariant itemProperty(const QString& item, const QString& name) {
        QDBusMessage get =
            QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << name;
        const QDBusMessage reply = call(get);
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    // What the host shows when the user opens the menu.
    std::vector<MenuLine> openMenu(const QString& item) {
        const QString menuPath = itemProperty(item, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
        EXPECT_FALSE(menuPath.isEmpty());
        QDBusMessage aboutToShow = QDBusMessage::createMethodCall(
            item, menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("AboutToShow"));
        aboutToShow << 0;
        call(aboutToShow);
        drain();
        QDBusMessage getLayout = QDBusMessage::createMethodCall(
            item, menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
        getLayout << 0 << -1 << QStringList();
        const QDBusMessage reply = call(getLayout);
        std::vector<MenuLine> lines;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
            ADD_FAILURE() << "GetLayout failed: " << reply.errorMessage().toStdString();
            return lines;
        }
        readLayout(reply.arguments().at(1).value<QDBusArgument>(), lines, true);
        return lines;
    }

    static std::vector<std::string> shown(const std::vector<MenuLine>& lines) {
        std::vector<std::string> out;
        for (const auto& line : lines) {
            if (!line.visible) continue;
            out.push_back(line.separator ? std::string("-") : line.label.toStdString());
        }
        return out;
    }
};

TEST_F(TrayMenuTest, TheItemRegistersAndItsMenuFollowsTheCredentialSession) {
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    launch();
    const QString item = registeredItem();
    ASSERT_FALSE(item.isEmpty());

    // Locked, nothing stored.
    EXPECT_EQ(shown(openMenu(item)),
              (std::vector<std::string>{std::string(appText::sessionLocked), "-", "Settings…", "Check for Updates…",
                                        "About Tavi Unlock", "-", "Quit Tavi Unlock"}));
    EXPECT_EQ(itemProperty(item, QStringLiteral("ToolTip")).isValid(), true);

    // A stored password while locked pauses face unlock; a stale one and a
    // display without XTest add their warnings.
    storePassword();
    defaults->setBool(MacPasswordGuard::storedPasswordSuspectedStaleKey, true);
    keyboard->trusted = false;
    EXPECT_EQ(shown(openMenu(item)),
              (std::vector<std::string>{std::string(appText::sessionPaused), std::string(appText::stalePasswordLine),
                                        std::string(appText::accessibilityLine), "-", "Settings…", "Check for Updates…",
                                        "About Tavi Unlock", "-", "Quit Tavi Unlock"}));

    // The session unlocks: the line follows through the session notification.
    defaults->setBool(MacPasswordGuard::storedPasswordSuspectedStaleKey, false);
    keyboard->trusted = true;
    unlockSession();
    const auto lines = openMenu(item);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().label.toStdString(), appText::sessionUnlocked);
    // The updater cannot check: its line is there but disabled.
    for (const auto& line : lines) {
        if (line.label == QStringLiteral("Check for Updates…")) {
            EXPECT_FALSE(line.enabled);
        }
    }
}

}  // namespace
}  // namespace tavi::test
