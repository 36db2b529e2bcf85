#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QRectF>
#include <QString>
#include <optional>
#include <string_view>

class QPainter;

namespace tavi {

// The symbol names the views use, mapped to our own SVG icons under
// resources/icons (compiled in at ":/tavi/icons/"). One table, in TaviIcons.cpp.
// Symbols are monochrome: black draws, white cuts out, and the drawing takes
// the colour it is given, like a template image.
namespace TaviIcons {
// The resource path of a symbol; none for a name the table lacks.
std::optional<QString> file(std::string_view symbolName);
// The symbol at `pixels` square in `color`, at a device pixel ratio.
QImage image(std::string_view symbolName, double pixels, const QColor& color, double devicePixelRatio = 1.0);
QIcon icon(std::string_view symbolName, const QColor& color);
// Draws the symbol centred in `rect` (square, the shorter side); nothing for an unknown name.
void draw(QPainter& painter, const QRectF& rect, std::string_view symbolName, const QColor& color);
// A template picture's shape (its alpha) in `color`.
QImage tinted(const QImage& shape, const QColor& color);
// Our generic application picture, for an application without its own icon.
QImage genericAppIcon(double pixels);
// Tavi Unlock's own icon, the blue tile (resources/icons/app-icon.svg, also
// installed as the desktop's icon of the application).
QImage appIcon(double pixels);
}  // namespace TaviIcons

}  // namespace tavi
