/*
 * Reads one Boolean from the defaults store and shows or hides the mascot by it. A switch flipped
 * in the toggle row writes through the binding; observers of the same TaviKitDefaults are told the
 * key, and the cameo then reads the value again rather than being handed it. Row and cameo meet
 * only through that object, which both use by reference, so it must outlive them.
 */
#include "Tavi/kit/TaviPimboPreference.hpp"

#include <QVBoxLayout>

#include "Tavi/kit/TaviKitText.hpp"

namespace tavi {

bool TaviPimboPreference::isVisible(const platform::UserDefaults& defaults, bool fallback) {
    const auto value = defaults.object(defaultsKey);
    if (!value) return fallback;
    if (const bool* b = std::get_if<bool>(&*value)) return *b;
    return fallback;
}

TaviBinding<bool> TaviPimboPreference::binding(TaviKitDefaults& defaults, bool defaultVisible) {
    // The lambdas hold `defaults` by reference, so it must outlive each copy of the binding.
    return TaviBinding<bool>{
        [&defaults, defaultVisible] { return isVisible(defaults.store(), defaultVisible); },
        [&defaults](bool visible) { (void)defaults.setBool(defaultsKey, visible); },
        [&defaults](std::function<void()> changed) {
            return defaults.observe([changed = std::move(changed)](std::string_view key) {
                // Observers get just the key, so writes to other keys are dropped here.
                if (key == defaultsKey) changed();
            });
        },
    };
}

TaviPimboToggleRow::TaviPimboToggleRow(TaviKitDefaults& defaults, bool defaultVisible, QWidget* parent)
    : TaviToggleRow(TaviKitStrings::qtext(TaviKitText::showPimbo, TaviLanguages::current()),
                    TaviKitStrings::qtext(TaviKitText::showPimboDetail, TaviLanguages::current()),
                    TaviPimboPreference::binding(defaults, defaultVisible), parent) {}

TaviPimboCameo::TaviPimboCameo(Executor& executor, PimboMood mood, double size, TaviKitDefaults& defaults,
                               bool defaultVisible, const TaviDesktopPreferences& desktop, QWidget* parent)
    : QWidget(parent), defaults_(defaults), defaultVisible_(defaultVisible) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    mascot_ = new PimboView(executor, mood, size, false, false, false, desktop, this);
    mascot_->setShadow(QColor::fromRgbF(0, 0, 0, 0.25f), 2, QPointF(0, 1));
    layout->addWidget(mascot_);
    setAttribute(Qt::WA_TranslucentBackground);
    observation_ = defaults_.observe([this](std::string_view key) {
        if (key == TaviPimboPreference::defaultsKey) refresh();
    });
    // Sets the starting state without waiting for a write. With no parent, a true value opens the
    // cameo as a window of its own.
    refresh();
}

void TaviPimboCameo::refresh() { setVisible(TaviPimboPreference::isVisible(defaults_.store(), defaultVisible_)); }

}  // namespace tavi
