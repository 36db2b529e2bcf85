#include "tests/app/AppFixture.hpp"
#include "tests/support/X11Probe.hpp"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tavi::test {
namespace {

// A tray host of the XEmbed kind (trayer, stalonetray), as small as one gets:
// it owns the screen's system-tray selection with a small window of its own
// on the screen, and takes every icon window that asks to dock into it. It
// runs on a thread and an X connection of its own.
class XEmbedTrayHost {
public:
    static constexpr int side = 24;

    explicit XEmbedTrayHost(QPoint at) : at_(at) {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return started_; });
    }
    ~XEmbedTrayHost() {
        stop_ = true;
        thread_.join();
    }

    const std::string& problem() const { return problem_; }
    QPoint position() const { return at_; }
    // The icon window that docked last; 0 before one did.
    unsigned long docked() const { return docked_; }

private:
    void run() {
        Display* display = XOpenDisplay(nullptr);
        Window host = 0;
        Atom opcode = 0;
        {
            std::lock_guard lock(mutex_);
            if (!display) problem_ = "no X server";
            if (display) {
                const int screen = DefaultScreen(display);
                const Window root = RootWindow(display, screen);
                const Atom selection =
                    XInternAtom(display, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
                opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
                if (XGetSelectionOwner(display, selection) != None) {
                    problem_ = "another tray host holds the screen's tray";
                } else {
                    XSetWindowAttributes attributes{};
                    attributes.override_redirect = True;
                    attributes.background_pixel = BlackPixel(display, screen);
                    host = XCreateWindow(display, root, at_.x(), at_.y(), side, side, 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
                    XMapRaised(display, host);
                    XSetSelectionOwner(display, selection, host, CurrentTime);
                    // The announcement the specification asks of a new tray.
                    XClientMessageEvent manager{};
                    manager.type = ClientMessage;
                    manager.window = root;
                    manager.message_type = XInternAtom(display, "MANAGER", False);
                    manager.format = 32;
                    manager.data.l[0] = CurrentTime;
                    manager.data.l[1] = static_cast<long>(selection);
                    manager.data.l[2] = static_cast<long>(host);
                    XSendEvent(display, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&manager));
                    XSync(display, False);
                    if (XGetSelectionOwner(display, selection) != host) problem_ = "the tray selection was not taken";
                }
            }
            started_ = true;
            ready_.notify_all();
        }
        if (!problem_.empty()) {
            if (display) XCloseDisplay(display);
            return;
        }
        while (!stop_) {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                // SYSTEM_TRAY_REQUEST_DOCK (opcode 0): the icon window to embed.
                const bool dock = event.type == ClientMessage && event.xclient.message_type == opcode &&
                                  event.xclient.data.l[1] == 0;
                if (dock) {
                    const auto icon = static_cast<Window>(event.xclient.data.l[2]);
                    XReparentWindow(display, icon, host, 1, 1);
                    XMapRaised(display, icon);
                    XSync(display, False);
                    docked_ = icon;
                }
            }
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            ::poll(&fd, 1, 20);
        }
        XDestroyWindow(display, host);
        XCloseDisplay(display);
    }

    QPoint at_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool started_ = false;
    std::string problem_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long> docked_{0};
};

// The tray item on an XEmbed tray (no StatusNotifier watcher on the bus), as
// the user clicks it with the pointer.
class XEmbedTrayTest : public AppFixture {
protected:
    static void SetUpTestSuite() {
        if (auto why = x11Unavailable(false)) {
            skipReason() = *why;
            return;
        }
        if (QCoreApplication::instance()) {
            skipReason() = "the application was made before this suite (run the suite in a process of its own)";
            return;
        }
        // Taken before the tray host is made: its windows and selection are
        // the X server's as much as the clicks that follow.
        holdTheXServersTurn();
        // The tray must be up before Qt first looks for one.
        host() = std::make_unique<XEmbedTrayHost>(QPoint(700, 300));
        if (!host()->problem().empty()) {
            skipReason() = host()->problem();
            return;
        }
        qputenv("QT_QPA_PLATFORM", "xcb");
        appApplication();
    }
    static void TearDownTestSuite() { host().reset(); }
    static std::string& skipReason() {
        static std::string reason;
        return reason;
    }
    static std::unique_ptr<XEmbedTrayHost>& host() {
        static std::unique_ptr<XEmbedTrayHost> instance;
        return instance;
    }

    void SetUp() override {
        if (!skipReason().empty()) GTEST_SKIP() << skipReason() << "; skipping";
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        setFlags(true, true);
        buildEnvironment();
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }

    // A press and release of `button` at `at` (screen coordinates) through
    // XTest, as the user's pointer gives it.
    void click(QPoint at, unsigned button) const {
        XTestFakeMotionEvent(display, DefaultScreen(display), at.x(), at.y(), CurrentTime);
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
        XSync(display, False);
    }

    Display* display = nullptr;
};

TEST_F(XEmbedTrayTest, ALeftClickOpensTheItemsMenuAtThePointerAndARightClickStillDoes) {
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    launch();
    ASSERT_NE(delegate->statusItem(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return host()->docked() != 0 && isViewable(display, host()->docked()); }))
        << "the item never docked in the tray";
    QMenu* menu = delegate->statusItem()->contextMenu();
    ASSERT_NE(menu, nullptr);
    const QPoint onItem = host()->position() + QPoint(XEmbedTrayHost::side / 2, XEmbedTrayHost::side / 2);

    struct Click {
        unsigned button;
        const char* name;
    };
    for (const Click press : {Click{1, "left"}, Click{3, "right"}, Click{1, "left again"}}) {
        SCOPED_TRACE(press.name);
        ASSERT_FALSE(menu->isVisible());
        click(onItem, press.button);
        ASSERT_TRUE(spinUntil([&] { return menu->isVisible(); }, 10000))
            << "no menu after a " << press.name << " click";
        // The item's own menu, alone, with its lines, at the pointer.
        EXPECT_EQ(QApplication::activePopupWidget(), menu);
        EXPECT_FALSE(menu->actions().isEmpty());
        EXPECT_TRUE(menu->geometry().adjusted(-4, -4, 4, 4).contains(onItem))
            << "menu at " << menu->geometry().x() << "," << menu->geometry().y() << " "
            << menu->geometry().width() << "x" << menu->geometry().height() << ", pointer at " << onItem.x()
            << "," << onItem.y();
        if (press.button == 1 && std::string(press.name) == "left") {
            // For people to look at: the tray and the menu the click opened, as
            // the X server shows them once the menu has drawn its lines.
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                const QRect around =
                    menu->geometry().united(QRect(host()->position(), QSize(24, 24))).adjusted(-40, -40, 40, 40);
                const QPoint inMenu = menu->geometry().center() - around.topLeft();
                QImage shot;
                spinUntil(
                    [&] {
                        shot = screen->grabWindow(0, around.x(), around.y(), around.width(), around.height())
                                   .toImage();
                        return shot.pixel(inMenu) != qRgb(0, 0, 0);
                    },
                    5000);
                shot.save(QString::fromStdString(appScreenshotDir()) + QStringLiteral("/tray-menu-on-click.png"));
            }
        }
        menu->hide();
        ASSERT_TRUE(spinUntil([&] { return !menu->isVisible(); }));
        drain();
    }
}

}  // namespace
}  // namespace tavi::test
