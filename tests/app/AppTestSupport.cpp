/*
 * Sets up the one QApplication the app tests share and pumps its event loop while they wait.
 * Choosing the xcb platform works only before that application exists, because Qt reads the
 * platform when it is constructed. Once xcb is in use, the process takes the X server's turn and
 * keeps it.
 */
#include "tests/app/AppTestSupport.hpp"
#include "tests/support/X11ScreenLocker.hpp"

#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>
#include <filesystem>

// fontconfig keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace tavi::test {

QApplication& appApplication() {
    // QApplication keeps a reference to argc and uses argv for its whole life, so both are static.
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        auto* app = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        if (QGuiApplication::platformName() == QLatin1String("xcb")) holdTheXServersTurn();
        return app;
    }();
    return *application;
}

QApplication& appApplicationOnTheXServer() {
    const char* display = std::getenv("DISPLAY");
    if (display && *display && !QCoreApplication::instance()) qputenv("QT_QPA_PLATFORM", "xcb");
    return appApplication();
}

void holdTheXServersTurn() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || std::getenv("TAVI_X11_UNAVAILABLE")) return;
    // A function-local static is constructed on the first call that gets here, so later calls take
    // nothing, and it is released at process exit.
    static const ServiceTurn turn("x11" + std::string(display));
}

bool spinUntil(const std::function<bool()>& done, int guardMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // `done` is tested before the time, so events handled in the last round still count.
        if (timer.elapsed() > guardMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::yieldCurrentThread();
    }
    return true;
}

std::string appScreenshotDir() {
    const char* root = std::getenv("TAVI_SCREENSHOT_DIR");
#ifdef TAVI_SCREENSHOT_DIR_DEFAULT
    if (!root || !*root) root = TAVI_SCREENSHOT_DIR_DEFAULT;
#endif
    std::filesystem::path dir = root && *root ? std::filesystem::path(root) : std::filesystem::path("screenshots");
    dir /= "app";
    std::filesystem::create_directories(dir);
    return dir.string();
}

}  // namespace tavi::test
