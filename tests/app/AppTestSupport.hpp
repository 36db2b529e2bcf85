#pragma once

#include <QApplication>

#include <functional>
#include <string>

namespace tavi::test {

// The QApplication the app tests run in, made once (the platform the test
// environment names: offscreen by default).
QApplication& appApplication();
// The same on the X server when there is one (tests of real windows, the tray
// and the graph main() builds); it must be the process's first Qt application.
QApplication& appApplicationOnTheXServer();

// Runs the Qt event loop until `done` holds or `guardMs` of real time passes
// (a broken wake-up fails instead of hanging). Returns whether `done` held.
bool spinUntil(const std::function<bool()>& done, int guardMs = 20000);

// Where screenshots of app views go ("<build>/screenshots/app").
std::string appScreenshotDir();

}  // namespace tavi::test
