#pragma once

#include <QWidget>

#include "Tavi/kit/TaviKitDefaults.hpp"
#include "Tavi/kit/TaviPimbo.hpp"
#include "Tavi/kit/TaviSettingsRows.hpp"

namespace tavi {

// Whether the family mascot may show: a Boolean under "tavi.pimbo.visible",
// on while the key is absent. Only the toggle row writes it.
namespace TaviPimboPreference {
inline constexpr std::string_view defaultsKey = "tavi.pimbo.visible";
// The stored Boolean; anything else (nothing, another type) gives `fallback`.
bool isVisible(const platform::UserDefaults& defaults, bool fallback = true);
// A binding to the key, told of every write made through `defaults`.
TaviBinding<bool> binding(TaviKitDefaults& defaults, bool defaultVisible = true);
}  // namespace TaviPimboPreference

// "Show Pimbo" with its detail line and a switch bound to the preference.
class TaviPimboToggleRow : public TaviToggleRow {
public:
    explicit TaviPimboToggleRow(TaviKitDefaults& defaults, bool defaultVisible = true, QWidget* parent = nullptr);
};

// The mascot shown only while the preference is on (no space taken when
// off), without halo, glow or hat, with a soft shadow.
class TaviPimboCameo : public QWidget {
public:
    TaviPimboCameo(Executor& executor, PimboMood mood, double size, TaviKitDefaults& defaults,
                   bool defaultVisible = true, const TaviDesktopPreferences& desktop = TaviDesktopPreferences::portal(),
                   QWidget* parent = nullptr);
    PimboView* mascot() const { return mascot_; }
    bool showsMascot() const { return !isHidden(); }

private:
    void refresh();
    TaviKitDefaults& defaults_;
    bool defaultVisible_;
    PimboView* mascot_;
    Subscription observation_;
};

}  // namespace tavi
