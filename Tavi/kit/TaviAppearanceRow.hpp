#pragma once

#include "Tavi/kit/TaviAppearance.hpp"
#include "Tavi/kit/TaviKitDefaults.hpp"
#include "Tavi/kit/TaviSettingsControls.hpp"
#include "Tavi/kit/TaviSettingsRows.hpp"

namespace tavi {

// "Appearance" with a picker of Light, Dark and Auto, bound to
// "tavi.appearance": choosing stores the raw value, then applies it at once.
// Any stored text other than "light" or "dark" shows as Auto.
class TaviAppearanceRow : public TaviRowWithControl {
public:
    explicit TaviAppearanceRow(TaviKitDefaults& defaults,
                               const TaviDesktopPreferences& desktop = TaviDesktopPreferences::portal(),
                               QWidget* parent = nullptr);
    TaviPicker<TaviAppearance>* picker() const { return static_cast<TaviPicker<TaviAppearance>*>(control()); }
};

}  // namespace tavi
