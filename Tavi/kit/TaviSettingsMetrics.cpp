/*
 * Supplies the settings colours, each a pair of variants given to taviAdaptive in a fixed order,
 * and the section title font. A pair is built on the first call and the same static object is
 * returned by reference afterwards, so callers may keep the reference and resolve it for their own
 * widget.
 */
#include "Tavi/kit/TaviSettingsMetrics.hpp"

#include "Tavi/kit/TaviFonts.hpp"

namespace tavi::TaviSettingsMetrics {

namespace {
QColor grey(double level) {
    const auto v = static_cast<float>(level);
    return QColor::fromRgbF(v, v, v, 1.0f);
}
// The level sets the grey, so white(0, 0.1) is black at 10 %.
QColor white(double level, double alpha) {
    const auto v = static_cast<float>(level);
    return QColor::fromRgbF(v, v, v, static_cast<float>(alpha));
}
}  // namespace

const TaviDynamicColor& textPrimary() {
    static const TaviDynamicColor c = taviAdaptive(grey(0.9333333333333333), white(0, 0.85));
    return c;
}
const TaviDynamicColor& textSecondary() {
    static const TaviDynamicColor c = taviAdaptive(grey(0.7490196078431373), white(0, 0.5));
    return c;
}
const TaviDynamicColor& textTertiary() {
    static const TaviDynamicColor c = taviAdaptive(grey(0.6), white(0, 0.4));
    return c;
}
const TaviDynamicColor& neutralButtonFill() {
    static const TaviDynamicColor c = taviAdaptive(white(1, 0.14), white(0, 0.1));
    return c;
}
const TaviDynamicColor& pickerPillFill() {
    static const TaviDynamicColor c = taviAdaptive(white(1, 0.05), white(0, 0.1));
    return c;
}
const TaviDynamicColor& rowColor() {
    // Both variants are white here, unlike the other fills; only the opacity differs, 8 % against
    // 75 %.
    static const TaviDynamicColor c = taviAdaptive(white(1, 0.08), white(1, 0.75));
    return c;
}
const TaviDynamicColor& rowBorder() {
    static const TaviDynamicColor c = taviAdaptive(white(0.8, 0.12), white(0, 0.15));
    return c;
}
QFont sectionTitleFont() { return TaviFonts::system(13, TaviFontWeight::medium); }

}  // namespace tavi::TaviSettingsMetrics
