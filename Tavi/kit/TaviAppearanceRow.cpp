/*
 * Ties the picker to the stored choice and to the application's appearance. The picker reads the
 * defaults through the binding, a pick is written there and then applied, and a change of the key
 * from elsewhere makes the picker redraw. The titles are taken in the language current when the
 * row is built.
 */
#include "Tavi/kit/TaviAppearanceRow.hpp"

namespace tavi {

namespace {

// The functions hold both arguments by reference, so the defaults and the desktop must outlive the
// picker.
TaviBinding<TaviAppearance> appearanceBinding(TaviKitDefaults& defaults, const TaviDesktopPreferences& desktop) {
    return TaviBinding<TaviAppearance>{
        [&defaults] {
            const auto text = defaults.store().stringValue(TaviAppearances::defaultsKey).value_or("system");
            if (text == "light") return TaviAppearance::light;
            if (text == "dark") return TaviAppearance::dark;
            return TaviAppearance::system;
        },
        [&defaults, &desktop](TaviAppearance choice) {
            (void)defaults.setString(TaviAppearances::defaultsKey, std::string(TaviAppearances::rawValue(choice)));
            // Runs after the write, so whatever reads the defaults during apply finds the new
            // choice.
            TaviAppearances::apply(choice, desktop);
        },
        [&defaults](std::function<void()> changed) {
            return defaults.observe([changed = std::move(changed)](std::string_view key) {
                // The defaults report every key, so others are filtered out here.
                if (key == TaviAppearances::defaultsKey) changed();
            });
        },
    };
}

QWidget* makePicker(TaviKitDefaults& defaults, const TaviDesktopPreferences& desktop) {
    std::vector<TaviPicker<TaviAppearance>::Option> options;
    for (TaviAppearance a : TaviAppearances::allCases) {
        options.push_back({a, QString::fromStdString(TaviAppearances::title(a, TaviLanguages::current()))});
    }
    return new TaviPicker<TaviAppearance>(appearanceBinding(defaults, desktop), std::move(options));
}

}  // namespace

TaviAppearanceRow::TaviAppearanceRow(TaviKitDefaults& defaults, const TaviDesktopPreferences& desktop, QWidget* parent)
    : TaviRowWithControl(
          QString::fromStdString(TaviKitStrings::text(TaviKitText::appearance, TaviLanguages::current(), {})),
          std::nullopt, makePicker(defaults, desktop), parent) {}

}  // namespace tavi
