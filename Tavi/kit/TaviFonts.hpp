#pragma once

#include <QFont>
#include <QString>

namespace tavi {

// The one place that maps the "system font" of the kit's tokens to a face.
// Sizes are in points of the layout, which are logical pixels here (Qt scales
// them for high-density screens), so a 13-point label is 13 logical pixels
// high as on the platform the sizes were chosen for. The face is Inter (Debian
// fonts-inter); where Inter is absent, the desktop's UI font.
enum class TaviFontWeight { regular, medium, semibold, bold, heavy };

namespace TaviFonts {
// "Inter" when installed, else the application's default family.
QString family();
QFont system(double points, TaviFontWeight weight = TaviFontWeight::regular);
}  // namespace TaviFonts

}  // namespace tavi
