/*
 * Trims names and compares them loosely, using ICU to reduce both sides to a common form that is
 * only compared, never shown.
 */
#include "Tavi/onboarding/OnboardingNames.hpp"

#include "Tavi/base/UnicodeText.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace tavi {

namespace {
icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

// Decomposed, marks dropped, case folded: the form two names are compared in.
icu::UnicodeString comparisonForm(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString decomposed = fromUtf8(text);
    // If ICU cannot supply its normalizer, the text stays as it was and the comparison still
    // ignores case.
    if (U_SUCCESS(status) && nfd) decomposed = nfd->normalize(decomposed, status);
    icu::UnicodeString bare;
    for (std::int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
        // A code point outside the basic plane takes two UTF-16 units, so the index advances by
        // its length. "Aná" decomposes to four units, loses the accent and folds to "ana".
        i += U16_LENGTH(c);
    }
    bare.foldCase(U_FOLD_CASE_DEFAULT);
    return bare;
}
}  // namespace

std::string trimmedName(std::string_view text) { return trimmedWhitespace(text); }

bool sameNameIgnoringCaseAndDiacritics(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return comparisonForm(a) == comparisonForm(b);
}

}  // namespace tavi
