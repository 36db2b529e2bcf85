#pragma once

#include <QFont>

#include "Tavi/kit/TaviTheme.hpp"

namespace tavi {

// Sizes, colours and the one font of the kit's settings components. Colours are
// dynamic: each resolves for the drawing appearance of the widget painting it.
namespace TaviSettingsMetrics {
const TaviDynamicColor& textPrimary();
const TaviDynamicColor& textSecondary();
const TaviDynamicColor& textTertiary();
const TaviDynamicColor& neutralButtonFill();
const TaviDynamicColor& pickerPillFill();
inline constexpr double rowHeight = 44;
inline constexpr double rowRadius = 16;
const TaviDynamicColor& rowColor();
const TaviDynamicColor& rowBorder();
inline constexpr double rowBorderWidth = 1;
inline constexpr double rowSpacing = 12;
inline constexpr double rowHorizontalInset = 14;
QFont sectionTitleFont();  // 13 medium
inline constexpr double sectionTitleHorizontalInset = 10;
inline constexpr double contentHorizontalPadding = 16;
inline constexpr double pageMaxWidth = 640;
}  // namespace TaviSettingsMetrics

}  // namespace tavi
