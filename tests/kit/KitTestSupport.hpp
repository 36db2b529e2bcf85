#pragma once

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <functional>
#include <string>

#include "Tavi/base/Executor.hpp"

namespace tavi::test {

// The QApplication every kit test runs in (offscreen platform), made once.
QApplication& kitApplication();

// Runs the Qt event loop until `done` holds or `guard` of real time passes
// (a broken wake-up fails instead of hanging). Returns whether `done` held.
bool spinUntil(const std::function<bool()>& done, int guardMs = 30000);

// Renders a widget (shown offscreen, laid out at its current size) to an image
// at device pixel ratio 1.
QImage grabWidget(QWidget& widget);

// Where the screenshot harness writes ("<build>/screenshots/kit").
std::string screenshotDir();

}  // namespace tavi::test
