/*
 * Turns the kit's hex values, font choices and spring parameters into Qt colours, fonts and
 * animation curves. A dynamic colour carries both variants until resolve, which asks for the
 * widget's drawing appearance and leaves the choice to TaviPalette::variant, so that rule lives in
 * one place. The springs are closed-form functions of elapsed time and keep no state between
 * calls. TaviMotion replaces a spring with an empty optional when motion is to be reduced.
 */
#include "Tavi/kit/TaviTheme.hpp"

#include <QGuiApplication>
#include <QPalette>
#include <cmath>

#include "Tavi/kit/TaviAppearance.hpp"
#include "Tavi/kit/TaviFonts.hpp"

namespace tavi {

// Each byte is scaled by 255: 0x3499FF gives 52, 153 and 255, so about 0.204, 0.6 and 1. The
// opacity is not clamped and must lie between 0 and 1.
QColor taviColor(std::uint32_t hex, double opacity) {
    const int r = static_cast<int>((hex >> 16) & 0xFF);
    const int g = static_cast<int>((hex >> 8) & 0xFF);
    const int b = static_cast<int>(hex & 0xFF);
    return QColor::fromRgbF(static_cast<float>(r / 255.0), static_cast<float>(g / 255.0), static_cast<float>(b / 255.0),
                            static_cast<float>(opacity));
}

QColor TaviDynamicColor::resolve(std::optional<TaviAppearanceName> bestMatch) const {
    return TaviPalette::variant(bestMatch, dark, light);
}

QColor TaviDynamicColor::resolve(const QWidget* widget) const {
    return resolve(TaviAppearances::drawingAppearance(widget));
}

TaviDynamicColor taviAdaptive(QColor dark, QColor light) { return TaviDynamicColor{dark, light}; }

namespace TaviPalette {

std::span<const std::pair<std::string_view, std::uint32_t>> entries() {
    // Static storage keeps the returned span valid after the call; a plain local table would leave
    // it dangling.
    static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 14> table{{
        {"azul", azul},
        {"azulPalido", azulPalido},
        {"azulClaro", azulClaro},
        {"azulFundo", azulFundo},
        {"vivo", vivo},
        {"vivoSobreBranco", vivoSobreBranco},
        {"negado", negado},
        {"painel", painel},
        {"superficie", superficie},
        {"superficieElevada", superficieElevada},
        {"tintaPainel", tintaPainel},
        {"mudoPainel", mudoPainel},
        {"detalhePainel", detalhePainel},
        {"marcadorPainel", marcadorPainel},
    }};
    return table;
}

std::optional<std::uint32_t> porNome(std::string_view name) {
    for (const auto& [key, value] : entries()) {
        if (key == name) return value;
    }
    return std::nullopt;
}

QColor variant(std::optional<TaviAppearanceName> bestMatch, const QColor& dark, const QColor& light) {
    // An empty optional never equals a value, so the missing match falls to light without a check
    // of its own.
    return bestMatch == TaviAppearanceName::dark ? dark : light;
}

}  // namespace TaviPalette

namespace TaviTheme {

QColor accent() { return taviColor(0x3499FF); }
QColor accentPale() { return taviColor(0xCFE7FF); }
QColor accentBright() { return taviColor(0x7FC2FF); }
QColor accentDeep() { return taviColor(0x1F6BD1); }
QColor statusGranted() { return taviColor(0x30D158); }
QColor statusDenied() { return taviColor(0xFF453A); }
QColor panel() { return QColor(Qt::black); }
QColor surface() { return taviColor(0x1E1E1E); }
QColor surfaceRaised() { return taviColor(0x323232); }
QColor textPrimary() { return QColor(Qt::white); }
QColor textSecondary() { return taviColor(0x949494); }
QColor textDetail() { return taviColor(0xBDBDBD); }
QColor placeholder() { return taviColor(0x2F2F2F); }

// Read from the application palette at each call, so a changed accent is picked up the next time a
// caller asks.
QColor controlAccent() { return QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight); }

// Built once, on first use. Caching is harmless because both variants are stored and the choice
// between them is made later, in resolve.
const TaviDynamicColor& lively() {
    static const TaviDynamicColor color = taviAdaptive(taviColor(0x30D158), taviColor(0x1E9E4F));
    return color;
}

QColor whiteToAccent(double t) {
    const double c = t <= 0 ? 0.0 : (t > 1 ? 1.0 : t);
    // The factors are the accent's distance from white: red falls by 203/255 to 52/255, green by
    // 0.4 to 153/255, and blue stays at 1. Halfway, red is about 0.602 and green 0.8. A new accent
    // value needs new factors here.
    return QColor::fromRgbF(static_cast<float>(1 - 0.7960784313725491 * c), static_cast<float>(1 - 0.4 * c), 1.0f,
                            1.0f);
}

namespace Font {
QFont title() { return TaviFonts::system(26, TaviFontWeight::bold); }
QFont button() { return TaviFonts::system(13, TaviFontWeight::medium); }
QFont rowTitle() { return TaviFonts::system(13, TaviFontWeight::medium); }
QFont grantLabel() { return TaviFonts::system(12, TaviFontWeight::semibold); }
QFont rowDetail() { return TaviFonts::system(11, TaviFontWeight::regular); }
QFont passwordCaption() { return TaviFonts::system(12, TaviFontWeight::medium); }
QFont passwordPlaceholder() { return TaviFonts::system(12, TaviFontWeight::regular); }
QFont instruction() { return TaviFonts::system(15, TaviFontWeight::medium); }
}  // namespace Font

}  // namespace TaviTheme

namespace TaviRow {
QFont titleFont() { return TaviFonts::system(13, TaviFontWeight::regular); }
QFont subtitleFont() { return TaviFonts::system(11); }
}  // namespace TaviRow

namespace TaviRadius {
// A larger radius replaces the current one only when strictly nearer: 13 is 3 away from both 10
// and 16, and stays at 10.
double snapped(double length) {
    double best = small;
    for (double candidate : {row, card, panel}) {
        if (std::abs(candidate - length) < std::abs(best - length)) best = candidate;
    }
    return best;
}
}  // namespace TaviRadius

double TaviSpring::progress(double seconds) const {
    if (seconds <= 0) return 0;
    const double omega = 2 * M_PI / std::max(response, 1e-6);
    const double zeta = dampingFraction;
    // Damping above 1 is treated as exactly critical. This branch also keeps the square root below
    // real and omegaD, which is a divisor, above zero.
    if (zeta >= 1.0) {
        return 1 - std::exp(-omega * seconds) * (1 + omega * seconds);
    }
    // The underdamped curve swings past 1 before it settles: with response 0.45 and damping 0.7 it
    // peaks about 4.6 % too far after roughly 0.315 s.
    const double omegaD = omega * std::sqrt(1 - zeta * zeta);
    return 1 - std::exp(-zeta * omega * seconds) *
                   (std::cos(omegaD * seconds) + zeta * omega / omegaD * std::sin(omegaD * seconds));
}

double TaviSpring::settlingTime() const {
    const double omega = 2 * M_PI / std::max(response, 1e-6);
    // Solves exp(-decay * t) = 1/1000 for the envelope. The floor of 0.05 keeps the time finite
    // for an undamped spring, and critical damping gets one extra response because its linear
    // factor slows the approach. Response 0.45 gives about 0.71 s at damping 0.7 and 0.94 s at 1.
    const double decay = std::max(std::min(dampingFraction, 1.0), 0.05) * omega;
    return std::log(1000.0) / decay + (dampingFraction >= 1.0 ? response : 0.0);
}

namespace TaviMotion {

// An unknown preference counts as animations on.
bool reduceMotion(const TaviDesktopPreferences& desktop) { return !desktop.animationsEnabled().value_or(true); }

std::optional<TaviSpring> respectingReduceMotion(TaviSpring animation, const TaviDesktopPreferences& desktop) {
    return resolve(animation, reduceMotion(desktop));
}

std::optional<TaviSpring> resolve(TaviSpring animation, bool reduce) {
    if (reduce) return std::nullopt;
    return animation;
}

}  // namespace TaviMotion

}  // namespace tavi
