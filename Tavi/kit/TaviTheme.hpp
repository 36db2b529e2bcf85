#pragma once

#include <QColor>
#include <QFont>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "Tavi/kit/TaviDesktopPreferences.hpp"

class QWidget;

namespace tavi {

// An sRGB colour from 0xRRGGBB (the top byte is ignored) and an opacity.
QColor taviColor(std::uint32_t hex, double opacity = 1.0);

// A colour with a light and a dark variant, resolved when drawn for the
// drawing appearance of the widget (see TaviAppearances::drawingAppearance).
struct TaviDynamicColor {
    QColor dark;
    QColor light;
    QColor resolve(std::optional<TaviAppearanceName> bestMatch) const;
    QColor resolve(const QWidget* widget) const;
};

// taviAdaptive(dark:light:).
TaviDynamicColor taviAdaptive(QColor dark, QColor light);

namespace TaviPalette {
inline constexpr std::uint32_t azul = 0x3499FF;
inline constexpr std::uint32_t azulPalido = 0xCFE7FF;
inline constexpr std::uint32_t azulClaro = 0x7FC2FF;
inline constexpr std::uint32_t azulFundo = 0x1F6BD1;
inline constexpr std::uint32_t vivo = 0x30D158;
inline constexpr std::uint32_t vivoSobreBranco = 0x1E9E4F;
inline constexpr std::uint32_t negado = 0xFF453A;
inline constexpr std::uint32_t painel = 0x000000;
inline constexpr std::uint32_t superficie = 0x1E1E1E;
inline constexpr std::uint32_t superficieElevada = 0x323232;
inline constexpr std::uint32_t tintaPainel = 0xFFFFFF;
inline constexpr std::uint32_t mudoPainel = 0x949494;
inline constexpr std::uint32_t detalhePainel = 0xBDBDBD;
inline constexpr std::uint32_t marcadorPainel = 0x2F2F2F;

// The 14 names and values, in this order.
std::span<const std::pair<std::string_view, std::uint32_t>> entries();
// Case-sensitive lookup by name.
std::optional<std::uint32_t> porNome(std::string_view name);
// The dynamic-colour rule: the dark colour exactly when the best match is dark;
// no match is light.
QColor variant(std::optional<TaviAppearanceName> bestMatch, const QColor& dark, const QColor& light);
}  // namespace TaviPalette

namespace TaviTheme {
inline constexpr std::uint32_t accentHex = 0x3499FF;
QColor accent();
QColor accentPale();
QColor accentBright();
QColor accentDeep();
QColor statusGranted();
QColor statusDenied();
QColor panel();
QColor surface();
QColor surfaceRaised();
QColor textPrimary();
QColor textSecondary();
QColor textDetail();
QColor placeholder();
// The desktop's accent (the palette's highlight colour); not a fixed value.
QColor controlAccent();
// 0x30D158 under a dark appearance, 0x1E9E4F otherwise.
const TaviDynamicColor& lively();
// White at t <= 0 to the accent blue at t >= 1, linear in each component.
QColor whiteToAccent(double t);

namespace Font {
QFont title();                // 26 bold
QFont button();               // 13 medium
QFont rowTitle();             // 13 medium
QFont grantLabel();           // 12 semibold
QFont rowDetail();            // 11 regular
QFont passwordCaption();      // 12 medium
QFont passwordPlaceholder();  // 12 regular
QFont instruction();          // 15 medium
}  // namespace Font
}  // namespace TaviTheme

namespace TaviRow {
QFont titleFont();     // 13 regular
QFont subtitleFont();  // 11, default weight
}  // namespace TaviRow

namespace TaviRadius {
inline constexpr double small = 6;
inline constexpr double row = 10;
inline constexpr double card = 16;
inline constexpr double panel = 24;
inline constexpr std::array<double, 4> all{small, row, card, panel};
// The nearest radius; ties and anything not a number go to the smaller one.
double snapped(double length);
}  // namespace TaviRadius

// A spring animation: response in seconds and damping fraction, no blend.
struct TaviSpring {
    double response;
    double dampingFraction;
    friend bool operator==(const TaviSpring&, const TaviSpring&) = default;
    // Progress of a spring from 0 towards 1 after `seconds` (overshoots when
    // underdamped), as the platform's spring with stiffness (2 pi / response)^2.
    double progress(double seconds) const;
    // Seconds until the motion has settled within a thousandth of its travel.
    double settlingTime() const;
};

namespace TaviMotion {
inline constexpr TaviSpring notchOpen{0.45, 0.7};
inline constexpr TaviSpring notchClose{0.45, 1.0};
inline constexpr TaviSpring peekIn{0.36, 0.66};
inline constexpr TaviSpring peekOut{0.3, 1.0};
inline constexpr TaviSpring morph{0.28, 0.82};
inline constexpr TaviSpring step{0.42, 0.8};
inline constexpr double stretch = 0.05;  // a rubber-band fraction for overscroll; nothing reads it

// The desktop's "animations off" preference, asked at every call, never cached.
bool reduceMotion(const TaviDesktopPreferences& desktop = TaviDesktopPreferences::portal());
std::optional<TaviSpring> respectingReduceMotion(
    TaviSpring animation, const TaviDesktopPreferences& desktop = TaviDesktopPreferences::portal());
std::optional<TaviSpring> resolve(TaviSpring animation, bool reduceMotion);
}  // namespace TaviMotion

}  // namespace tavi
