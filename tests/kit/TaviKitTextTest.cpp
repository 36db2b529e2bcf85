/*
 * Pins how the kit picks its display language and how it looks up and fills its texts. Language
 * choice runs through a table of preferred and bundled names, then against the real desktop by
 * rebuilding the answer of current() from its two inputs. The string table is walked key by key
 * for round trips and empty texts, and some texts are compared character by character. Placeholder
 * filling has its own table fed straight to format(), plus one call that goes through text().
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "Tavi/kit/TaviKitText.hpp"
#include "tests/kit/KitTestSupport.hpp"

namespace tavi {
namespace {

using Strings = std::vector<std::string>;

struct ResolveCase {
    const char* name;
    Strings preferred;
    Strings available;
    TaviLanguage expected;
};

TEST(TaviLanguageTest, ResolvesPreferredAgainstSupported) {
    // Regions are ignored on both sides: pt-PT matches a bundled pt-BR because both come down to
    // pt, and PT_PT is lowered and cut the same way. The first preferred entry that is supported
    // wins, so en-US loses there although en is bundled too. A list with only Base, or with no kit
    // language in it, does not narrow the choice, which is how es-MX still gives es.
    const std::vector<ResolveCase> cases = {
        {"first supported preferred wins", {"pt-PT", "en-US"}, {"Base", "en", "pt-BR"}, TaviLanguage::pt},
        {"no preferred match falls to English", {"fr-FR", "de"}, {"Base", "en", "pt-BR"}, TaviLanguage::en},
        {"only Base supports all three", {"es-MX"}, {"Base"}, TaviLanguage::es},
        {"no kit language supports all three", {"es-MX"}, {"fr", "de"}, TaviLanguage::es},
        {"upper case is lowered", {"EN-gb"}, {"en", "pt"}, TaviLanguage::en},
        {"one-letter entry matches nothing", {"e", "pt"}, {"en", "pt"}, TaviLanguage::pt},
        {"unsupported preferred is skipped", {"pt-BR", "en-US"}, {"en"}, TaviLanguage::en},
        {"bundle names are lowered and cut", {"pt"}, {"PT_PT", "english"}, TaviLanguage::pt},
        {"english counts as en", {"de"}, {"english", "es"}, TaviLanguage::en},
        {"no preferred at all", {}, {"es"}, TaviLanguage::es},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TaviLanguages::resolve(c.preferred, c.available), c.expected) << c.name;
    }
}

TEST(TaviLanguageTest, WithoutEnglishTheAnswerFollowsTableOrderEveryTime) {
    // Portuguese and Spanish both supported, neither preferred: always pt.
    for (int run = 0; run < 20; ++run) {
        // The bundle lists es first and pt still wins, so the order of the available names must
        // not decide the answer.
        EXPECT_EQ(TaviLanguages::resolve(Strings{"de-DE"}, Strings{"es", "pt-BR"}), TaviLanguage::pt);
    }
    EXPECT_EQ(TaviLanguages::resolve(Strings{"de-DE"}, Strings{"es"}), TaviLanguage::es);
}

TEST(TaviLanguageTest, CurrentResolvesTheDesktopsUiLanguages) {
    test::kitApplication();
    // Qt reads LANGUAGE and LC_* once per process; current() resolves them at each call.
    const auto preferred = TaviLanguages::preferredLanguages();
    const QStringList ui = QLocale::system().uiLanguages();
    ASSERT_EQ(preferred.size(), static_cast<std::size_t>(ui.size()));
    // The expected value is computed, not written out, because it depends on the languages set on
    // the machine running the test.
    EXPECT_EQ(TaviLanguages::current(), TaviLanguages::resolve(preferred, TaviLanguages::kitLocalizations()));
}

TEST(TaviLanguageTest, RawValuesAreExact) {
    EXPECT_EQ(TaviLanguages::fromRawValue("pt"), TaviLanguage::pt);
    EXPECT_EQ(TaviLanguages::fromRawValue("es"), TaviLanguage::es);
    // Matching here is exact, unlike resolve(), which accepts EN-gb as en.
    EXPECT_FALSE(TaviLanguages::fromRawValue("PT"));
    EXPECT_FALSE(TaviLanguages::fromRawValue("pt-BR"));
    EXPECT_FALSE(TaviLanguages::fromRawValue(""));
}

TEST(TaviKitStringsTest, TableHasThirtyDistinctKeysWithThreeTexts) {
    const auto keys = TaviKitStrings::allKeys();
    ASSERT_EQ(keys.size(), 30u);
    // Two keys sharing a raw value would collapse into one element and leave fewer than 30 names.
    // The set holds views, so it relies on the text behind rawValue() staying alive.
    std::set<std::string_view> names;
    for (TaviKitText key : keys) {
        names.insert(TaviKitStrings::rawValue(key));
        EXPECT_EQ(TaviKitStrings::fromRawValue(TaviKitStrings::rawValue(key)), key);
        const auto& e = TaviKitStrings::entry(key);
        EXPECT_FALSE(e.pt.empty() || e.en.empty() || e.es.empty()) << TaviKitStrings::rawValue(key);
    }
    EXPECT_EQ(names.size(), 30u);
    EXPECT_EQ(TaviKitStrings::fromRawValue("showPimbo"), TaviKitText::showPimbo);
    // continue is a C++ keyword, so the enumerator carries an underscore that the raw value lacks.
    EXPECT_EQ(TaviKitStrings::fromRawValue("continue"), TaviKitText::continue_);
    EXPECT_FALSE(TaviKitStrings::fromRawValue("ShowPimbo"));
    EXPECT_FALSE(TaviKitStrings::fromRawValue("continue_"));
}

TEST(TaviKitStringsTest, TextsUseTheExactCharacters) {
    EXPECT_EQ(TaviKitStrings::text(TaviKitText::settings, TaviLanguage::en), "Settings\u2026");
    EXPECT_EQ(TaviKitStrings::text(TaviKitText::checkForUpdates, TaviLanguage::pt), "Procurar atualizações\u2026");
    EXPECT_EQ(TaviKitStrings::text(TaviKitText::version, TaviLanguage::es), "Versión %@ \u00B7 gratis");
    EXPECT_EQ(TaviKitStrings::text(TaviKitText::credit, TaviLanguage::en), "Based on %@ \u00A9 %@ %@ (MIT license)");
    EXPECT_EQ(TaviKitStrings::text(TaviKitText::showPimbo, TaviLanguage::es), "Mostrar a Pimbo");
    EXPECT_EQ(TaviKitStrings::text(TaviKitText::granted, TaviLanguage::pt), "Liberada");
    EXPECT_EQ(TaviKitStrings::text(TaviKitText::appearanceSystem, TaviLanguage::en), "Auto");
}

struct FormatCase {
    const char* text;
    Strings arguments;
    const char* expected;
};

TEST(TaviKitStringsTest, FormatFillsPlaceholdersStrictlyInOrder) {
    // Each %@ takes the next argument. With two arguments for three placeholders the last becomes
    // empty, which leaves two spaces before the parenthesis; surplus arguments are dropped.
    // Inserted text is not scanned again, so an argument of %@ stays as it is, and %d, %% and %1$@
    // pass through untouched.
    const std::vector<FormatCase> cases = {
        {"About %@", {"Tavi Unlock"}, "About Tavi Unlock"},
        {"About %@", {}, "About "},
        {"Based on %@ \u00A9 %@ %@ (MIT license)", {"Name", "2024"}, "Based on Name \u00A9 2024  (MIT license)"},
        {"Settings\u2026", {"a", "b"}, "Settings\u2026"},
        {"Quit %@", {"%@"}, "Quit %@"},
        {"100% %d %% %1$@ %@", {"x"}, "100% %d %% %1$@ x"},
        {"%@%@", {"a", "b", "c"}, "ab"},
        {"", {"a"}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TaviKitStrings::format(c.text, c.arguments), c.expected) << c.text;
    }
    EXPECT_EQ(TaviKitStrings::text(TaviKitText::quit, TaviLanguage::es, {"Tavi Unlock"}), "Salir de Tavi Unlock");
}

}  // namespace
}  // namespace tavi
