/*
 * Trims white space from UTF-8 text and compares two texts by canonical equivalence, leaving
 * character properties and normalization to ICU. The two functions are independent and keep no
 * state.
 */
#include "Tavi/base/UnicodeText.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>

namespace tavi {

std::string trimmedWhitespace(std::string_view text) {
    // ICU's UTF-8 macros index with 32-bit signed offsets, so longer text comes back untrimmed.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return std::string(text);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        // A malformed sequence gives a negative c; trimming stops there and keeps those bytes.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c = 0;
        // Bounded by start, so this scan cannot re-enter the trimmed front; all-blank text leaves
        // end equal to start and gives an empty string.
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
    // Identical bytes need no normalization.
    if (a == b) return true;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || nfd == nullptr) return false;
    const auto left = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())));
    const auto right = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())));
    const icu::UnicodeString leftNormal = nfd->normalize(left, status);
    const icu::UnicodeString rightNormal = nfd->normalize(right, status);
    return U_SUCCESS(status) && leftNormal == rightNormal;
}

}  // namespace tavi
