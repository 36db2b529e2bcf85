/*
 * Chooses the kit's language and supplies its texts. current() reads the desktop's preferences and
 * hands them, with the kit's own language list, to resolve(), which compares two-letter prefixes.
 * The text functions index one table by the key's enum value, pick the language's column and, when
 * arguments are given, fill the placeholders through format(). That indexing relies on the rows
 * standing in enum order, which is checked at compile time.
 */
#include "Tavi/kit/TaviKitText.hpp"

#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <cctype>

namespace tavi {

namespace TaviLanguages {

std::string_view rawValue(TaviLanguage language) {
    switch (language) {
        case TaviLanguage::pt: return "pt";
        case TaviLanguage::en: return "en";
        case TaviLanguage::es: return "es";
    }
    return "en";
}

// Searches allCases through rawValue(), so the spellings live in one place; a language left out of
// allCases would never be found.
std::optional<TaviLanguage> fromRawValue(std::string_view raw) {
    for (TaviLanguage language : allCases) {
        if (rawValue(language) == raw) return language;
    }
    return std::nullopt;
}

namespace {
// Drops the region and the case: "pt-BR" and "PT_br" both become "pt". An empty identifier stays
// empty and matches no language.
std::string prefix2(const std::string& identifier) {
    std::string lowered = identifier.substr(0, 2);
    // The cast to unsigned char matters because std::tolower is undefined for negative values,
    // which bytes of non-ASCII text can have where char is signed.
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
}
}  // namespace

TaviLanguage resolve(std::span<const std::string> preferred, std::span<const std::string> available) {
    // Indexed by the enum's value, so the size must grow along with TaviLanguage.
    std::array<bool, 3> supported{};
    for (const auto& name : available) {
        if (auto language = fromRawValue(prefix2(name))) supported[static_cast<int>(*language)] = true;
    }
    // A list that is empty or names none of the three languages counts as no restriction, not as
    // nothing supported.
    if (std::none_of(supported.begin(), supported.end(), [](bool b) { return b; })) supported.fill(true);
    // With all three supported, {"fr-FR", "es-MX", "en-US"} gives Spanish: "fr" maps to no
    // language and is passed over, then "es" returns before English is looked at.
    for (const auto& name : preferred) {
        if (auto language = fromRawValue(prefix2(name)); language && supported[static_cast<int>(*language)]) {
            return *language;
        }
    }
    if (supported[static_cast<int>(TaviLanguage::en)]) return TaviLanguage::en;
    // Table order, so the answer never depends on a set's iteration order.
    for (TaviLanguage language : allCases) {
        if (supported[static_cast<int>(language)]) return language;
    }
    // Only closes the function: after the fill above at least one flag is set, so the loop has
    // already returned.
    return TaviLanguage::en;
}

std::span<const std::string> kitLocalizations() {
    // Static because the returned span only points at these strings; a plain local array would be
    // gone by the time the caller reads it.
    static const std::array<std::string, 3> names{"en", "pt", "es"};
    return names;
}

std::vector<std::string> preferredLanguages() {
    std::vector<std::string> out;
    const QStringList languages = QLocale::system().uiLanguages();
    for (const QString& language : languages) out.push_back(language.toStdString());
    return out;
}

TaviLanguage current() {
    const auto preferred = preferredLanguages();
    return resolve(preferred, kitLocalizations());
}

}  // namespace TaviLanguages

namespace TaviKitStrings {

namespace {

struct Row {
    TaviKitText key;
    std::string_view name;
    Entry entry;
};

// U+2026 ellipsis, U+00B7 middle dot, U+00A9 copyright sign.
constexpr std::array<Row, keyCount> table{{
    {TaviKitText::settings, "settings", {"Ajustes\u2026", "Settings\u2026", "Ajustes\u2026"}},
    {TaviKitText::checkForUpdates,
     "checkForUpdates",
     {"Procurar atualizações\u2026", "Check for Updates\u2026", "Buscar actualizaciones\u2026"}},
    {TaviKitText::about, "about", {"Sobre o %@", "About %@", "Acerca de %@"}},
    {TaviKitText::quit, "quit", {"Encerrar %@", "Quit %@", "Salir de %@"}},
    {TaviKitText::version,
     "version",
     {"Versão %@ \u00B7 gratuito", "Version %@ \u00B7 free", "Versión %@ \u00B7 gratis"}},
    {TaviKitText::updates, "updates", {"Atualizações", "Updates", "Actualizaciones"}},
    // There is no update channel on this platform: the installed package brings them.
    {TaviKitText::updatesDetail,
     "updatesDetail",
     {"As atualizações vêm com o pacote instalado.", "Updates come with the installed package.",
      "Las actualizaciones vienen con el paquete instalado."}},
    {TaviKitText::checkForUpdatesButton,
     "checkForUpdatesButton",
     {"Procurar atualizações", "Check for Updates", "Buscar actualizaciones"}},
    {TaviKitText::linksHeader, "linksHeader", {"Links", "Links", "Enlaces"}},
    {TaviKitText::website, "website", {"Site", "Website", "Sitio web"}},
    {TaviKitText::support, "support", {"Suporte", "Support", "Soporte"}},
    {TaviKitText::privacy, "privacy", {"Privacidade", "Privacy", "Privacidad"}},
    {TaviKitText::terms, "terms", {"Termos de uso", "Terms of Use", "Términos de uso"}},
    {TaviKitText::credit,
     "credit",
     {"Baseado no %@ \u00A9 %@ %@ (licença MIT)", "Based on %@ \u00A9 %@ %@ (MIT license)",
      "Basado en %@ \u00A9 %@ %@ (licencia MIT)"}},
    {TaviKitText::signature,
     "signature",
     {"Desenvolvido por Corvane - @corvaneapps", "Developed by Corvane - @corvaneapps",
      "Desarrollado por Corvane - @corvaneapps"}},
    {TaviKitText::next, "next", {"Avançar", "Next", "Siguiente"}},
    {TaviKitText::back, "back", {"Voltar", "Back", "Atrás"}},
    {TaviKitText::continue_, "continue", {"Continuar", "Continue", "Continuar"}},
    {TaviKitText::getStarted, "getStarted", {"Começar", "Get Started", "Empezar"}},
    {TaviKitText::skip, "skip", {"Pular", "Skip", "Omitir"}},
    {TaviKitText::grant, "grant", {"Configurar", "Set Up", "Configurar"}},
    {TaviKitText::granted, "granted", {"Liberada", "Granted", "Concedido"}},
    {TaviKitText::reviewIntroduction,
     "reviewIntroduction",
     {"Rever introdução", "Show Introduction Again", "Ver la introducción otra vez"}},
    {TaviKitText::settingsWindowTitle, "settingsWindowTitle", {"Ajustes do %@", "%@ Settings", "Ajustes de %@"}},
    {TaviKitText::appearance, "appearance", {"Aparência", "Appearance", "Apariencia"}},
    {TaviKitText::appearanceLight, "appearanceLight", {"Claro", "Light", "Claro"}},
    {TaviKitText::appearanceDark, "appearanceDark", {"Escuro", "Dark", "Oscuro"}},
    {TaviKitText::appearanceSystem, "appearanceSystem", {"Automático", "Auto", "Automático"}},
    {TaviKitText::showPimbo, "showPimbo", {"Mostrar o Pimbo", "Show Pimbo", "Mostrar a Pimbo"}},
    {TaviKitText::showPimboDetail,
     "showPimboDetail",
     {"O mascote da família Tavi aparece nas pausas, nunca no meio do trabalho.",
      "The Tavi family mascot shows up in the pauses, never in the middle of your work.",
      "La mascota de la familia Tavi aparece en las pausas, nunca en medio del trabajo."}},
}};

// Compares each row's key with its position. A missing row is caught as well: the array's unfilled
// tail is zero-initialised, so its key reads as the first enumerator and fails at any index but 0.
constexpr bool tableInKeyOrder() {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (static_cast<std::size_t>(table[i].key) != i) return false;
    }
    return true;
}
static_assert(tableInKeyOrder(), "the table lists every key once, in key order");

}  // namespace

std::span<const TaviKitText> allKeys() {
    // Copied out of the table once, on the first call, and kept static so that the span stays
    // valid after the return.
    static const auto keys = [] {
        std::array<TaviKitText, keyCount> out{};
        for (std::size_t i = 0; i < keyCount; ++i) out[i] = table[i].key;
        return out;
    }();
    return keys;
}

// Indexes without a bounds check, as entry() does, so the key must be a real enumerator and not an
// arbitrary number cast to the type.
std::string_view rawValue(TaviKitText key) { return table[static_cast<std::size_t>(key)].name; }

std::optional<TaviKitText> fromRawValue(std::string_view raw) {
    for (const auto& row : table) {
        if (row.name == raw) return row.key;
    }
    return std::nullopt;
}

// The reference points into the constant table, so it stays valid for the whole run.
const Entry& entry(TaviKitText key) { return table[static_cast<std::size_t>(key)].entry; }

std::string_view text(TaviKitText key, TaviLanguage language) {
    const Entry& e = entry(key);
    switch (language) {
        case TaviLanguage::pt: return e.pt;
        case TaviLanguage::en: return e.en;
        case TaviLanguage::es: return e.es;
    }
    return e.en;
}

// Walks the template from placeholder to placeholder. For "Version %@" with {"2.0"}, find() gives
// 8, "Version " and "2.0" are appended, and the empty remainder ends the loop. Arguments beyond
// the last placeholder are ignored.
std::string format(std::string_view text, std::span<const std::string> arguments) {
    std::string result;
    std::size_t position = 0;
    std::string_view remainder = text;
    for (;;) {
        const auto at = remainder.find("%@");
        if (at == std::string_view::npos) {
            result.append(remainder);
            return result;
        }
        result.append(remainder.substr(0, at));
        if (position < arguments.size()) result.append(arguments[position]);
        // Advances even when the arguments have run out, so each later placeholder is removed in
        // the same way.
        ++position;
        remainder = remainder.substr(at + 2);
    }
}

std::string text(TaviKitText key, TaviLanguage language, std::span<const std::string> arguments) {
    return format(text(key, language), arguments);
}

}  // namespace TaviKitStrings

}  // namespace tavi
