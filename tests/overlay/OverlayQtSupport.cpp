#include "tests/overlay/OverlayQtSupport.hpp"

#include <QElapsedTimer>

#include <cstdlib>

namespace tavi::test {

QApplication* overlayApplication(const std::string& platform) {
    static std::string madeFor;  // the platform and X display the application was made for
    const char* display = std::getenv("DISPLAY");
    const std::string wanted = platform + (platform == "xcb" && display ? std::string("@") + display : "");
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // One made elsewhere (the kit's helpers) serves as long as it is offscreen too.
        if (madeFor.empty() && platform == "offscreen") {
            return existing->platformName() == QLatin1String("offscreen") ? existing : nullptr;
        }
        return madeFor == wanted ? existing : nullptr;
    }
    madeFor = wanted;
    ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    static int argc = 1;
    static char name[] = "test_overlay";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

bool spinQtUntil(const std::function<bool()>& done, int guardMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > guardMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace tavi::test
