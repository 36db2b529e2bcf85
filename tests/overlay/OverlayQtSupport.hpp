#pragma once

#include <QApplication>

#include <functional>
#include <string>

namespace tavi::test {

// The process's QApplication on the platform `platform` ("offscreen" or
// "xcb", on the X server $DISPLAY names), made on first use. CTest runs every
// test in a process of its own; a test run by hand after one that made the
// application for another platform or server gets null and should skip.
QApplication* overlayApplication(const std::string& platform);

// Runs the Qt event loop until `done` holds or `guardMs` of real time pass.
bool spinQtUntil(const std::function<bool()>& done, int guardMs = 10000);

}  // namespace tavi::test
