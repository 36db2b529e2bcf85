/*
 * Turns the user's choice into dynamic properties and a palette on the application, from which the
 * drawing code later asks what to paint. apply is the centre: it starts or stops following the
 * desktop, records the choice and the desktop's answer, sets the palette, repaints the widgets and
 * then tells observers. drawingAppearance reads the same properties back, from the widget outwards
 * to the application and the system. One subscription and one signal serve the whole process.
 */
#include "Tavi/kit/TaviAppearance.hpp"

#include <QApplication>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace tavi::TaviAppearances {

namespace {

// Used on the application for the applied choice and on a widget for a forced one, so one reader
// serves both.
constexpr const char* appliedProperty = "taviAppearance";
constexpr const char* systemProperty = "taviSystemAppearance";
constexpr const char* desktopPaletteProperty = "taviDesktopPalette";

std::optional<TaviAppearanceName> nameFromVariant(const QVariant& value) {
    if (!value.isValid()) return std::nullopt;
    const QString text = value.toString();
    if (text == QLatin1String("dark")) return TaviAppearanceName::dark;
    if (text == QLatin1String("light")) return TaviAppearanceName::light;
    return std::nullopt;
}

// No name becomes an invalid QVariant, and setting a dynamic property to that removes it. This is
// how "system" and "inherit" clear an earlier choice.
QVariant variantFromName(std::optional<TaviAppearanceName> name) {
    if (!name) return QVariant();
    return QString(*name == TaviAppearanceName::dark ? "dark" : "light");
}

// The palette the desktop gave the application, kept before the kit first
// replaces it.
QPalette desktopPalette() {
    if (!qApp) return QPalette();
    const QVariant kept = qApp->property(desktopPaletteProperty);
    if (kept.isValid()) return kept.value<QPalette>();
    // Nothing is kept before the first apply, and until then the application's palette is still
    // the desktop's.
    return QApplication::palette();
}

QPalette paletteFor(TaviAppearanceName name) {
    QPalette palette;
    const bool dark = name == TaviAppearanceName::dark;
    const QColor window = dark ? QColor(0x28, 0x28, 0x28) : QColor(0xEC, 0xEC, 0xEC);
    const QColor base = dark ? QColor(0x1E, 0x1E, 0x1E) : QColor(Qt::white);
    const QColor text = dark ? QColor(0xEE, 0xEE, 0xEE) : QColor(0x1D, 0x1D, 0x1D);
    const QColor button = dark ? QColor(0x3A, 0x3A, 0x3A) : QColor(0xF6, 0xF6, 0xF6);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, dark ? QColor(0x80, 0x80, 0x80) : QColor(0xA0, 0xA0, 0xA0));
    // Taken from the desktop's palette, not the current one, so the user's highlight colour
    // survives each switch.
    const QColor highlight = desktopPalette().color(QPalette::Active, QPalette::Highlight);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    // setColor without a group writes all groups, so the disabled colours must come after the
    // general ones or they would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::Text, dark ? QColor(0x70, 0x70, 0x70) : QColor(0xA0, 0xA0, 0xA0));
    palette.setColor(QPalette::Disabled, QPalette::WindowText,
                     dark ? QColor(0x70, 0x70, 0x70) : QColor(0xA0, 0xA0, 0xA0));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText,
                     dark ? QColor(0x70, 0x70, 0x70) : QColor(0xA0, 0xA0, 0xA0));
    return palette;
}

}  // namespace

std::string_view rawValue(TaviAppearance appearance) {
    switch (appearance) {
        case TaviAppearance::light: return "light";
        case TaviAppearance::dark: return "dark";
        case TaviAppearance::system: return "system";
    }
    return "system";
}

std::optional<TaviAppearance> fromRawValue(std::string_view raw) {
    for (TaviAppearance appearance : allCases) {
        // rawValue is the only table of names, so reading and writing can't drift apart. The match
        // is exact: "Dark" gives none.
        if (rawValue(appearance) == raw) return appearance;
    }
    return std::nullopt;
}

TaviAppearance stored(const platform::UserDefaults& defaults) {
    const auto value = defaults.object(defaultsKey);
    if (!value) return fallback;
    const auto* text = std::get_if<std::string>(&*value);
    if (!text) return fallback;
    return fromRawValue(*text).value_or(fallback);
}

void store(platform::UserDefaults& defaults, TaviAppearance appearance) {
    (void)defaults.setString(defaultsKey, std::string(rawValue(appearance)));
}

std::optional<TaviAppearanceName> appearanceName(TaviAppearance appearance) {
    switch (appearance) {
        case TaviAppearance::light: return TaviAppearanceName::light;
        case TaviAppearance::dark: return TaviAppearanceName::dark;
        case TaviAppearance::system: return std::nullopt;
    }
    return std::nullopt;
}

namespace {
// While the choice is "system", the desktop's changes are applied as they come.
struct DesktopFollow {
    const TaviDesktopPreferences* desktop = nullptr;
    Subscription subscription;
};
DesktopFollow& desktopFollow() {
    static DesktopFollow follow;
    return follow;
}
Signal<>& appliedSignal() {
    static Signal<> signal;
    return signal;
}
}  // namespace

void apply(TaviAppearance appearance, const TaviDesktopPreferences& desktop) {
    if (!qApp) return;
    DesktopFollow& follow = desktopFollow();
    if (appearance != TaviAppearance::system) {
        // A fixed choice ends the following, so a later change on the desktop can't override it.
        follow.subscription.cancel();
        follow.desktop = nullptr;
    } else if (follow.desktop != &desktop || !follow.subscription.isActive()) {
        follow.desktop = &desktop;
        // Subscribes only for a new desktop or when no subscription is active. The callback calls
        // apply again with the same desktop, and the test above keeps that call from replacing the
        // subscription whose callback is running. The callback holds `desktop` by reference, so it
        // must outlive the subscription.
        follow.subscription = desktop.observeChanges([&desktop] {
            if (qApp && !applied()) apply(TaviAppearance::system, desktop);
        });
    }
    // Kept once, before the first setPalette below. Saving on every call would store the kit's own
    // palette as if it were the desktop's.
    if (!qApp->property(desktopPaletteProperty).isValid()) {
        qApp->setProperty(desktopPaletteProperty, QVariant::fromValue(QApplication::palette()));
    }
    const auto name = appearanceName(appearance);
    qApp->setProperty(appliedProperty, variantFromName(name));
    if (!name) {
        // Must come before systemAppearance() is asked below. When the desktop states no
        // preference, this clears the old answer and the palette's lightness decides.
        qApp->setProperty(systemProperty, variantFromName(desktop.colorScheme()));
    }
    const TaviAppearanceName effective = name.value_or(systemAppearance());
    if (!name && !desktop.colorScheme()) {
        QApplication::setPalette(desktopPalette());  // the desktop's own palette as it came
    } else {
        QApplication::setPalette(paletteFor(effective));
    }
    // The kit's dynamic colours are resolved while painting, so a widget shows the new appearance
    // only once it is repainted.
    for (QWidget* widget : QApplication::allWidgets()) widget->update();
    // Comes last, so observers that ask for the appearance or the palette get the new ones.
    appliedSignal().emit();
}

Subscription observeApplied(std::function<void()> applied) { return appliedSignal().connect(std::move(applied)); }

void applyStored(const platform::UserDefaults& defaults, const TaviDesktopPreferences& desktop) {
    apply(stored(defaults), desktop);
}

std::string title(TaviAppearance appearance, TaviLanguage language) {
    TaviKitText key = TaviKitText::appearanceSystem;
    if (appearance == TaviAppearance::light) key = TaviKitText::appearanceLight;
    if (appearance == TaviAppearance::dark) key = TaviKitText::appearanceDark;
    return TaviKitStrings::text(key, language, {});
}

std::optional<TaviAppearanceName> applied() {
    if (!qApp) return std::nullopt;
    return nameFromVariant(qApp->property(appliedProperty));
}

TaviAppearanceName systemAppearance() {
    if (qApp) {
        if (auto fromPortal = nameFromVariant(qApp->property(systemProperty))) return *fromPortal;
    }
    // Judges the desktop's palette, since the current one may be the kit's and would only echo the
    // last choice. A window grey of 0xEC has lightness 236 and reads as light; 0x28 has 40 and
    // reads as dark.
    const QColor window = desktopPalette().color(QPalette::Window);
    return window.lightness() < 128 ? TaviAppearanceName::dark : TaviAppearanceName::light;
}

// The nearest forced ancestor wins: an unforced button inside a panel forced dark draws dark even
// when the application is light. A null widget skips the walk and gets the application's
// appearance.
TaviAppearanceName drawingAppearance(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto forced = nameFromVariant(w->property(appliedProperty))) return *forced;
    }
    if (auto app = applied()) return *app;
    return systemAppearance();
}

void setForcedAppearance(QWidget* widget, std::optional<TaviAppearanceName> appearance) {
    if (!widget) return;
    widget->setProperty(appliedProperty, variantFromName(appearance));
    // The property steers the kit's dynamic colours; the palette does the same for ordinary Qt
    // drawing in the widget and its children.
    if (appearance) widget->setPalette(paletteFor(*appearance));
    widget->update();
}

}  // namespace tavi::TaviAppearances
