#include "tests/kit/KitTestSupport.hpp"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontDatabase>
#include <QLayout>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

// fontconfig keeps its configuration for the life of the process on purpose.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// The folder the harness writes into below the screenshot root: the test
// folder's name (other UI folders reuse this harness).
#ifndef TAVI_SCREENSHOT_FOLDER
#define TAVI_SCREENSHOT_FOLDER "kit"
#endif

namespace tavi::test {

QApplication& kitApplication() {
    static int argc = 1;
    static char name[] = "tavi-kit-tests";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);  // lives for the process
    return *app;
}

namespace {
// Every test of the folder has the application before it starts.
struct KitEnvironment : ::testing::Environment {
    void SetUp() override { kitApplication(); }
};
const auto* registered = ::testing::AddGlobalTestEnvironment(new KitEnvironment);
}  // namespace

bool spinUntil(const std::function<bool()>& done, int guardMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > guardMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

QImage grabWidget(QWidget& widget) {
    widget.ensurePolished();
    if (auto* layout = widget.layout()) layout->activate();
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

std::string screenshotDir() {
    const char* base = std::getenv("TAVI_SCREENSHOT_DIR");
    std::filesystem::path dir = base && *base ? base : TAVI_SCREENSHOT_DIR_DEFAULT;
    dir /= TAVI_SCREENSHOT_FOLDER;
    std::filesystem::create_directories(dir);
    return dir.string();
}

}  // namespace tavi::test
