#include "tests/app/AppFixture.hpp"
#include "tests/app/StatusNotifierWatcher.hpp"

#include "Tavi/app/TaviAppText.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QCursor>
#include <QMenu>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cmath>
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

// Relative luminance and contrast ratio as WCAG defines them.
double luminance(QRgb rgb) {
    auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}
double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The pictures of an item's IconPixmap: width, height and ARGB32 pixels in
// network byte order, one per size.
std::vector<QImage> pictures(const QVariant& value) {
    std::vector<QImage> out;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0, height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
        if (width <= 0 || height <= 0 || bytes.size() != width * height * 4) {
            ADD_FAILURE() << "a malformed picture of " << width << " x " << height;
            continue;
        }
        QImage image(width, height, QImage::Format_ARGB32);
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x, p += 4) image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
        }
        out.push_back(image);
    }
    argument.endArray();
    return out;
}

// `picture` laid on a panel of `colour`.
QImage onPanel(const QImage& picture, QColor colour) {
    QImage shown(picture.size(), QImage::Format_ARGB32);
    shown.fill(colour);
    QPainter painter(&shown);
    painter.drawImage(0, 0, picture);
    return shown;
}

// The share of the picture's area that stands out from the panel by at least
// 3:1 once laid on it.
double readableShare(const QImage& picture, QColor panel) {
    const QImage shown = onPanel(picture, panel);
    int readable = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) readable += contrast(shown.pixel(x, y), panel.rgb()) >= 3.0;
    }
    return static_cast<double>(readable) / (shown.width() * shown.height());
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
        itemsBefore = watcher()->items().size();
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

    // The item this test's launch registered (the watcher keeps those of
    // earlier tests in this process).
    QString registeredItem() {
        EXPECT_TRUE(spinUntil([&] { return watcher()->items().size() > itemsBefore; })) << "no item registered";
        return watcher()->items().value(itemsBefore);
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

    qsizetype itemsBefore = 0;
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

// A click on the item: the item does not say it is only a menu, so the host
// sends Activate, and the item opens its own menu at the pointer. The host's
// menu, shown on a right click, reads as before.
TEST_F(TrayMenuTest, ActivatingTheItemOpensItsMenuAtThePointer) {
    launch();
    const QString item = registeredItem();
    ASSERT_FALSE(item.isEmpty());
    EXPECT_FALSE(itemProperty(item, QStringLiteral("ItemIsMenu")).toBool());
    const auto before = shown(openMenu(item));
    QMenu* menu = delegate->statusItem()->contextMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_FALSE(menu->isVisible());

    const QPoint pointer(900, 40);
    QCursor::setPos(pointer);
    ASSERT_TRUE(spinUntil([&] { return QCursor::pos() == pointer; }));
    QDBusMessage activate = QDBusMessage::createMethodCall(
        item, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
        QStringLiteral("Activate"));
    activate << pointer.x() << pointer.y();
    const QDBusMessage reply = call(activate);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    ASSERT_TRUE(spinUntil([&] { return menu->isVisible(); }, 10000)) << "Activate opened no menu";
    EXPECT_EQ(QApplication::activePopupWidget(), menu);
    EXPECT_TRUE(menu->geometry().adjusted(-4, -4, 4, 4).contains(pointer))
        << "menu at " << menu->geometry().x() << "," << menu->geometry().y() << " " << menu->geometry().width()
        << "x" << menu->geometry().height();
    // The same lines as the host's menu, opened fresh (the state of this moment).
    std::vector<std::string> local;
    for (QAction* action : menu->actions()) {
        if (!action->isVisible()) continue;
        local.push_back(action->isSeparator() ? std::string("-") : action->text().toStdString());
    }
    EXPECT_EQ(local, before);
    menu->hide();
    ASSERT_TRUE(spinUntil([&] { return !menu->isVisible(); }));
    EXPECT_EQ(shown(openMenu(item)), before);
}

// What the item hands the tray host, read over the bus in each state of the
// item, laid on the dark panels most desktops ship and on light ones: the
// glyph stands out from each by at least 3:1. Where the icon theme has the
// item's symbolic icon, the host is also given its name, to draw it in the
// panel's own colours.
TEST_F(TrayMenuTest, ThePicturesHandedToTheHostReadOnDarkAndLightPanelsInEveryState) {
    launch();
    const QString item = registeredItem();
    ASSERT_FALSE(item.isEmpty());
    struct Panel {
        const char* name;
        QColor colour;
    };
    const Panel panels[] = {{"black", QColor(0x00, 0x00, 0x00)},
                            {"dark grey", QColor(0x31, 0x36, 0x3b)},
                            {"white", QColor(0xff, 0xff, 0xff)},
                            {"light grey", QColor(0xdc, 0xdc, 0xdc)}};
    struct State {
        const char* name;
        bool paused;
        bool update;
    };
    const State states[] = {
        {"on", false, false}, {"paused", true, false}, {"update", false, true}, {"paused-update", true, true}};
    auto enter = [&](const State& state) {
        if (state.paused) {
            storePassword();
        } else {
            environment->keychain->remove(SecureCredentialManager::encryptedPasswordAccount);
        }
        environment->updater->availableVersion.set(state.update ? std::optional<std::string>("2.1") : std::nullopt);
        delegate->refreshStatusMenu();
        drain();
        EXPECT_EQ(delegate->isStatusButtonEnabled(), !state.paused);
        EXPECT_EQ(delegate->isStatusButtonTinted(), state.update);
    };
    // For people to look at: each state's pictures on each panel, at their
    // own size and the one a 22-pixel panel shows magnified six times.
    const int cell = 22 * 6 + 2 * 16 + 64;
    QImage sheet(cell * static_cast<int>(std::size(panels)), cell * static_cast<int>(std::size(states)) * 2,
                 QImage::Format_ARGB32);
    sheet.fill(Qt::gray);
    QPainter sheetPainter(&sheet);
    auto check = [&](const State& state, int row) {
        const auto shown = pictures(itemProperty(item, QStringLiteral("IconPixmap")));
        ASSERT_FALSE(shown.empty()) << "no picture";
        for (std::size_t p = 0; p < std::size(panels); ++p) {
            for (const QImage& picture : shown) {
                const double share = readableShare(picture, panels[p].colour);
                // The plain mark covers about a quarter of its square, and a
                // glyph lost on the panel nothing: a third of that must read.
                EXPECT_GE(share, 0.08) << state.name << " at " << picture.width() << " x " << picture.height() << " on "
                                       << panels[p].name;
            }
            const QRect at(static_cast<int>(p) * cell, row * cell, cell, cell);
            sheetPainter.fillRect(at, panels[p].colour);
            int x = at.left() + 8;
            for (const QImage& picture : shown) {
                sheetPainter.drawImage(x, at.top() + 8, onPanel(picture, panels[p].colour));
                x += picture.width() + 4;
                if (picture.height() == 25) {
                    sheetPainter.drawImage(at.left() + 8, at.top() + 72,
                                           onPanel(picture, panels[p].colour).scaled(picture.size() * 6));
                }
            }
        }
    };
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    QIcon::setThemeName(QStringLiteral("hicolor"));
    // No icon theme at all: only pictures.
    const std::filesystem::path noIcons = dir / "no-icons";
    std::filesystem::create_directories(noIcons);
    QIcon::setThemeSearchPaths({QString::fromStdString(noIcons.string())});
    for (std::size_t s = 0; s < std::size(states); ++s) {
        SCOPED_TRACE(states[s].name);
        enter(states[s]);
        EXPECT_TRUE(itemProperty(item, QStringLiteral("IconName")).toString().isEmpty());
        check(states[s], static_cast<int>(s));
    }

    // The build's icon folder holds the symbolic icon that `cmake --install` puts in the theme.
    QIcon::setThemeSearchPaths(QStringList{QFileInfo(QStringLiteral(TAVI_ICON_THEME_DIR)).path()} + searchPaths);
    for (std::size_t s = 0; s < std::size(states); ++s) {
        SCOPED_TRACE(std::string("with the theme's icon, ") + states[s].name);
        enter(states[s]);
        // Only the plain state goes by name: the others show in the picture.
        const bool plain = !states[s].paused && !states[s].update;
        EXPECT_EQ(itemProperty(item, QStringLiteral("IconName")).toString(),
                  plain ? QStringLiteral("com.corvane.tavi-symbolic") : QString());
        check(states[s], static_cast<int>(std::size(states) + s));
    }
    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(themeName);
    sheetPainter.end();
    const QString file = QString::fromStdString(appScreenshotDir()) + QStringLiteral("/tray-icon-on-panels.png");
    EXPECT_TRUE(sheet.save(file)) << file.toStdString();
}

}  // namespace
}  // namespace tavi::test
