#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Tavi/base/Signal.hpp"
#include "Tavi/kit/TaviDesktopPreferences.hpp"
#include "Tavi/kit/TaviKitText.hpp"
#include "Tavi/platform/defaults/UserDefaults.hpp"

class QWidget;

namespace tavi {

// The user's choice of appearance for the application's windows.
enum class TaviAppearance { light, dark, system };

// Qt 6.4 has no colour-scheme API, so the kit keeps its own appearance state,
// the counterpart of an application-wide appearance: the applied choice lives
// on the QApplication object (like its palette), a widget may force its own
// (the onboarding chrome is always dark), and every dynamic colour of the kit
// resolves against the drawing appearance of the widget it paints. "system"
// follows the desktop's colour-scheme preference from the XDG portal, applied
// again at every change the desktop reports while "system" is the choice, and
// else the lightness of the desktop palette.
namespace TaviAppearances {
inline constexpr std::array<TaviAppearance, 3> allCases{TaviAppearance::light, TaviAppearance::dark,
                                                        TaviAppearance::system};
inline constexpr std::string_view defaultsKey = "tavi.appearance";
inline constexpr TaviAppearance fallback = TaviAppearance::system;

std::string_view rawValue(TaviAppearance appearance);
// Exactly "light", "dark" or "system".
std::optional<TaviAppearance> fromRawValue(std::string_view raw);

// The stored choice; system when nothing (or anything else) is stored.
TaviAppearance stored(const platform::UserDefaults& defaults);
void store(platform::UserDefaults& defaults, TaviAppearance appearance);
// light and dark name an appearance; system names none.
std::optional<TaviAppearanceName> appearanceName(TaviAppearance appearance);
// Applies the choice to the whole application and repaints its widgets; with
// "system", follows `desktop` from then on, until another choice is applied.
// Needs the QApplication.
void apply(TaviAppearance appearance, const TaviDesktopPreferences& desktop = TaviDesktopPreferences::portal());
void applyStored(const platform::UserDefaults& defaults,
                 const TaviDesktopPreferences& desktop = TaviDesktopPreferences::portal());
// Runs `applied` after every apply (a choice, or the desktop's change under
// "system"): for what keeps colours of its own, such as tinted symbols.
Subscription observeApplied(std::function<void()> applied);
// The label in the language: Light / Dark / Auto.
std::string title(TaviAppearance appearance, TaviLanguage language);

// The application's applied appearance; none while it follows the system.
std::optional<TaviAppearanceName> applied();
// What "system" means now: the portal's answer kept by the last apply, else
// the desktop palette's lightness.
TaviAppearanceName systemAppearance();
// The appearance a widget draws in: its own or its nearest ancestor's forced
// one, else the application's, else the system's.
TaviAppearanceName drawingAppearance(const QWidget* widget);
// Forces a widget and its children into an appearance (none: inherit).
void setForcedAppearance(QWidget* widget, std::optional<TaviAppearanceName> appearance);
}  // namespace TaviAppearances

}  // namespace tavi
