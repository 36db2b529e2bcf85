/*
 * Checks that UTC timestamps with whole seconds survive formatting and parsing, that fractions are
 * floored, and that the parser accepts just the one strict layout.
 */
#include "Tavi/base/Iso8601.hpp"

#include <gtest/gtest.h>

namespace tavi {
namespace {

using namespace std::chrono;

TEST(Iso8601, FormatsAndParsesWholeSecondsInUtc) {
    struct Case {
        sys_seconds time;
        const char* text;
    };
    // Besides an ordinary date, the rows cover the epoch, a leap day, and the second before the
    // epoch, where the count since 1970 is negative.
    const Case cases[] = {
        {sys_days{2026y / December / 16} + 3h + 36min + 22s, "2026-12-16T03:36:22Z"},
        {sys_seconds{}, "1970-01-01T00:00:00Z"},
        {sys_days{2024y / February / 29} + 23h + 59min + 59s, "2024-02-29T23:59:59Z"},
        {sys_days{2001y / January / 1}, "2001-01-01T00:00:00Z"},
        {sys_days{1969y / December / 31} + 23h + 59min + 59s, "1969-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatIso8601(c.time), c.text);
        EXPECT_EQ(parseIso8601(c.text), system_clock::time_point(c.time));
    }
}

TEST(Iso8601, DropsTheFractionTowardsThePast) {
    const auto t = sys_days{2026y / December / 16} + 3h + 36min + 22s;
    EXPECT_EQ(formatIso8601(t + 999ms), "2026-12-16T03:36:22Z");
    // One millisecond before the epoch belongs to the second that began at -1 s. Rounding toward
    // zero would print 1970-01-01T00:00:00Z instead.
    EXPECT_EQ(formatIso8601(system_clock::time_point{} - 1ms), "1969-12-31T23:59:59Z");
}

TEST(Iso8601, RejectsMalformedText) {
    // The last entry is well formed and a real date, so it has to be refused by range and not by
    // syntax: a clock counting nanoseconds in 64 bits reaches back only to 1677.
    const char* bad[] = {
        "",
        "2026-12-16T03:36:22",        // no Z
        "2026-12-16T03:36:22z",       // lower-case z
        "2026-12-16 03:36:22Z",       // space
        "2026-12-16T03:36:22.5Z",     // fraction
        "2026-12-16T03:36:22+00:00",  // offset
        "2026-13-16T03:36:22Z",       // month 13
        "2026-02-29T03:36:22Z",       // not a leap year
        "2026-12-00T03:36:22Z",       // day 0
        "2026-12-16T24:00:00Z",       // hour 24
        "2026-12-16T03:60:22Z",       // minute 60
        "2026-12-16T03:36:60Z",       // leap second
        "+026-12-16T03:36:22Z",       // sign
        "2026-1-16T03:36:22Z",        // short field
        "0001-01-01T00:00:00Z",       // outside what the clock can hold
    };
    // The text is attached to the failure message because the loop has no trace, and a failed
    // expectation does not stop the remaining entries.
    for (const char* text : bad) EXPECT_FALSE(parseIso8601(text).has_value()) << text;
}

}  // namespace
}  // namespace tavi
