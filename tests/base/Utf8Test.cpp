/*
 * Runs a table of byte strings through isValidUtf8 and prints the case's label when the verdict
 * differs from the expected one.
 */
#include "Tavi/base/Utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavi {
namespace {

TEST(Utf8, AcceptsWellFormedTextAndRefusesEveryMalformedShape) {
    struct Case {
        const char* what;
        std::string bytes;
        bool valid;
    };
    // The four-byte entry is split in two because a hex escape swallows every hex digit after it,
    // so "\x80b" would be one escape. The nul entry states its length, 3, or the string would end
    // after "a".
    const Case cases[] = {
        {"empty", "", true},
        {"ascii", "face unlock", true},
        {"two bytes", "p\xC3\xA4ssw\xC3\xB6rd", true},
        {"three bytes", "\xE5\xAF\x86\xE7\xA0\x81", true},
        {"four bytes",
         "a\xF0\x9F\x98\x80"
         "b",
         true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"embedded nul", std::string("a\0b", 3), true},
        {"lone continuation", "\x80", false},
        {"truncated at the end", "ab\xE5\xAF", false},
        {"bad continuation", "\xC3\x28", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"invalid lead byte", "\xFF", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.what;
    }
}

}  // namespace
}  // namespace tavi
