/*
 * Supplies the settings window's colours and fonts, and the opacity factor that dims parts of it.
 * Shared tokens are passed on by reference, while the window's own adaptive colours pair a dark
 * value with a light one. setDim stores a factor on a widget, inheritedDim multiplies the factors
 * met on the way up the parents, and dimmed applies that product to a colour, so drawing code
 * needs the last two in that order.
 */
#include "Tavi/settings/SettingsPalette.hpp"

#include <QPointF>
#include <QVariant>
#include <QWidget>

#include "Tavi/kit/TaviFonts.hpp"
#include "Tavi/kit/TaviSettingsMetrics.hpp"

namespace tavi::SettingsPalette {

namespace {
// A grey of the given level, where 1 is white and 0 is black; both arguments are fractions in
// 0..1.
QColor white(double level, double alpha) {
    const auto v = static_cast<float>(level);
    return QColor::fromRgbF(v, v, v, static_cast<float>(alpha));
}
}  // namespace

const TaviDynamicColor& primaryText() { return TaviSettingsMetrics::textPrimary(); }
const TaviDynamicColor& secondaryText() { return TaviSettingsMetrics::textSecondary(); }
const TaviDynamicColor& tertiaryText() { return TaviSettingsMetrics::textTertiary(); }
const TaviDynamicColor& groupFill() { return TaviSettingsMetrics::rowColor(); }
const TaviDynamicColor& hairline() { return TaviSettingsMetrics::rowBorder(); }
const TaviDynamicColor& controlFill() { return TaviSettingsMetrics::neutralButtonFill(); }
const TaviDynamicColor& menuPillFill() { return TaviSettingsMetrics::pickerPillFill(); }
// The colour is built on the first call and kept for the life of the program, so the returned
// reference stays valid.
const TaviDynamicColor& tileFill() {
    static const TaviDynamicColor c = dynamicColor(white(1, 0.05), white(0, 0.05));
    return c;
}
// The light variant has alpha 0, so the ring shows in the dark scheme alone.
const TaviDynamicColor& tileOuterRing() {
    static const TaviDynamicColor c = dynamicColor(white(0.1, 0.35), white(0, 0));
    return c;
}
const TaviDynamicColor& tickEmpty() {
    static const TaviDynamicColor c = dynamicColor(white(1, 0.22), white(0, 0.20));
    return c;
}
TaviDynamicColor dynamicColor(QColor dark, QColor light) { return taviAdaptive(std::move(dark), std::move(light)); }

QColor destructive() { return QColor(224, 59, 47); }
QColor qualityLow() { return QColor(255, 84, 84); }
QColor warning() { return QColor(255, 190, 84); }
QColor qualityGood() { return QColor(133, 255, 119); }
QColor tileShadow() { return QColor::fromRgbF(0, 0, 0, 0.15f); }
QColor accent() { return TaviTheme::controlAccent(); }

QFont bodyFont() { return TaviFonts::system(13); }
QFont sectionTitleFont() { return TaviSettingsMetrics::sectionTitleFont(); }
QFont sessionButtonFont() { return TaviFonts::system(13, TaviFontWeight::medium); }
QFont tileTitleFont() { return TaviFonts::system(12, TaviFontWeight::medium); }

// The two control points mirror each other, so half the time gives half the progress. The last
// point must be (1, 1) for the curve to end at full progress.
QEasingCurve animationCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

}  // namespace tavi::SettingsPalette

namespace tavi {

// A widget without the property is skipped: reading its invalid value as a number would give 0 and
// hide everything below it. With 0.5 on a page and 0.4 on a row inside it, a control in that row
// gets 0.2. A null widget gives 1.
double inheritedDim(const QWidget* widget) {
    double factor = 1.0;
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property("settingsDim");
        if (value.isValid()) factor *= value.toDouble();
    }
    return factor;
}

// Children at any depth are repainted too, because their own factor includes this one although
// nothing on them changed.
void setDim(QWidget* widget, double factor) {
    widget->setProperty("settingsDim", factor);
    widget->update();
    for (QWidget* child : widget->findChildren<QWidget*>()) child->update();
}

// Scales the existing alpha rather than replacing it: 0.22 at factor 0.5 becomes 0.11.
TaviDynamicColor dimmed(const TaviDynamicColor& color, double factor) {
    QColor dark = color.dark;
    QColor light = color.light;
    dark.setAlphaF(static_cast<float>(dark.alphaF() * factor));
    light.setAlphaF(static_cast<float>(light.alphaF() * factor));
    return TaviDynamicColor{dark, light};
}

}  // namespace tavi
