#pragma once

#include <QString>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavi {

// The kit's three languages, in table order.
enum class TaviLanguage { pt, en, es };

namespace TaviLanguages {
inline constexpr std::array<TaviLanguage, 3> allCases{TaviLanguage::pt, TaviLanguage::en, TaviLanguage::es};
std::string_view rawValue(TaviLanguage language);
// Exactly "pt", "en" or "es"; anything else gives no language.
std::optional<TaviLanguage> fromRawValue(std::string_view raw);

// The pure resolution: the first preferred language (lower-cased, first two
// characters) that the localisation list supports; else English when
// supported; else the first supported language in table order (Portuguese
// before Spanish), so the same settings always give the same language.
TaviLanguage resolve(std::span<const std::string> preferred, std::span<const std::string> available);

// The languages the kit's table is written in, used as the localisation list.
std::span<const std::string> kitLocalizations();
// The desktop's preferred languages (QLocale::uiLanguages(), which follows
// LANGUAGE and LC_*), most preferred first.
std::vector<std::string> preferredLanguages();
// The language for this process now; worked out afresh at every call.
TaviLanguage current();
}  // namespace TaviLanguages

// The 30 keys of the kit's text table, in table order.
enum class TaviKitText {
    settings,
    checkForUpdates,
    about,
    quit,
    version,
    updates,
    updatesDetail,
    checkForUpdatesButton,
    linksHeader,
    website,
    support,
    privacy,
    terms,
    credit,
    signature,
    next,
    back,
    continue_,
    getStarted,
    skip,
    grant,
    granted,
    reviewIntroduction,
    settingsWindowTitle,
    appearance,
    appearanceLight,
    appearanceDark,
    appearanceSystem,
    showPimbo,
    showPimboDetail,
};

namespace TaviKitStrings {
inline constexpr std::size_t keyCount = 30;

struct Entry {
    std::string_view pt;
    std::string_view en;
    std::string_view es;
};

// Every key in table order.
std::span<const TaviKitText> allKeys();
// The key's name ("continue" for continue_); exact, case-sensitive both ways.
std::string_view rawValue(TaviKitText key);
std::optional<TaviKitText> fromRawValue(std::string_view raw);

const Entry& entry(TaviKitText key);
// The language's text with its placeholders untouched.
std::string_view text(TaviKitText key, TaviLanguage language);
// Fills each "%@" in order with the next argument (none left: nothing);
// arguments are inserted as they are and never searched again.
std::string format(std::string_view text, std::span<const std::string> arguments);
std::string text(TaviKitText key, TaviLanguage language, std::span<const std::string> arguments);
inline std::string text(TaviKitText key, TaviLanguage language, std::initializer_list<std::string> arguments) {
    return text(key, language, std::span<const std::string>(arguments.begin(), arguments.size()));
}
// The filled text as a QString, for widgets.
inline QString qtext(TaviKitText key, TaviLanguage language, std::initializer_list<std::string> arguments = {}) {
    return QString::fromStdString(text(key, language, arguments));
}
}  // namespace TaviKitStrings

}  // namespace tavi
