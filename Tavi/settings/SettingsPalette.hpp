#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QString>
#include <string_view>

class QWidget;

#include "Tavi/kit/TaviTheme.hpp"
#include "Tavi/kit/TaviQtConversions.hpp"

namespace tavi {

// The settings window's colours, fonts and state-change animation. The
// adaptive colours the kit's settings components already use are the kit's
// own tokens; the window adds its tiles, ticks and warnings.
namespace SettingsPalette {
const TaviDynamicColor& primaryText();
const TaviDynamicColor& secondaryText();
const TaviDynamicColor& tertiaryText();
const TaviDynamicColor& groupFill();
const TaviDynamicColor& hairline();
const TaviDynamicColor& controlFill();
const TaviDynamicColor& menuPillFill();
const TaviDynamicColor& tileFill();
const TaviDynamicColor& tileOuterRing();
const TaviDynamicColor& tickEmpty();
// dynamicColor(dark:light:).
TaviDynamicColor dynamicColor(QColor dark, QColor light);

QColor destructive();  // 224, 59, 47
QColor qualityLow();   // 255, 84, 84
QColor warning();      // 255, 190, 84
QColor qualityGood();  // 133, 255, 119
QColor tileShadow();   // black at 0.15
QColor accent();       // the desktop accent, as the kit gives it

QFont bodyFont();           // 13 regular
QFont sectionTitleFont();   // 13 medium
QFont sessionButtonFont();  // 13 medium
QFont tileTitleFont();      // 12 medium

// Ease-in-out over 0.28 s.
inline constexpr int animationMs = 280;
QEasingCurve animationCurve();
}  // namespace SettingsPalette

// Dimming without graphics effects (nested effects draw at wrong offsets in
// Qt): a widget's "settingsDim" property (a factor in 0..1) dims every
// settings control drawn inside it; this is the product along the parents.
double inheritedDim(const QWidget* widget);
void setDim(QWidget* widget, double factor);
// A colour with its opacity multiplied by `factor`.
TaviDynamicColor dimmed(const TaviDynamicColor& color, double factor);

inline QString qtext(std::string_view text) { return toQString(text); }

}  // namespace tavi
