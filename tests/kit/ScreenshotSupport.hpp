#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>

#include "Tavi/kit/TaviAppearance.hpp"
#include "tests/kit/TextFit.hpp"

namespace tavi::test {

// The screenshot harness: builds a view under an appearance on a plain window
// background, renders it offscreen at its given size, writes
// "<build>/screenshots/kit/<name>-<light|dark>.png", checks that every text of
// the view fits (`expectTextsFit`) and hands the image back with the view,
// still alive, to `check` for size and key-pixel checks (never compared with a
// stored image).
QImage shoot(const QString& name, TaviAppearanceName appearance, QSize size, const std::function<QWidget*()>& build,
             const std::function<void(const QImage&, QWidget* view)>& check = {});

// The window background the shots are taken on.
QColor windowBackground(TaviAppearanceName appearance);

// `over` composited on `under` (straight alpha), as the renderer does.
QColor blend(const QColor& over, const QColor& under);

// Whether two colours are within `tolerance` per channel.
bool near(const QColor& a, const QColor& b, int tolerance = 3);

}  // namespace tavi::test
