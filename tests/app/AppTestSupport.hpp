#pragma once

#include <QApplication>

#include <functional>
#include <string>

namespace tavi::test {

// The QApplication the app tests run in, made once, on the platform the
// environment names (Qt's default, the X server's, where DISPLAY is set: then
// the process holds the X server's turn, see holdTheXServersTurn()).
QApplication& appApplication();
// The same on the X server when there is one (tests of real windows, the tray
// and the graph main() builds); it must be the process's first Qt application.
QApplication& appApplicationOnTheXServer();

// Windows that these tests put on the X server take its keyboard and cover
// other windows, which the X server's other tests (focus, clicks, stacking,
// grabs) would see mid-test: a process that shows windows there, itself or
// through the program it runs, holds the server's turn from then until it
// ends. Does nothing without an X server; taking it again does nothing.
void holdTheXServersTurn();

// Runs the Qt event loop until `done` holds or `guardMs` of real time passes
// (a broken wake-up fails instead of hanging). Returns whether `done` held.
bool spinUntil(const std::function<bool()>& done, int guardMs = 20000);

// Where screenshots of app views go ("<build>/screenshots/app").
std::string appScreenshotDir();

}  // namespace tavi::test
