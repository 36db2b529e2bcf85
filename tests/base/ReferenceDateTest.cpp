/*
 * Checks that seconds counted from 2001 survive the conversion to a clock time and back with exact
 * equality, and that unusable input gives no time.
 */
#include "Tavi/base/ReferenceDate.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tavi {
namespace {

TEST(ReferenceDate, SecondsSince2001RoundTripExactly) {
    for (double seconds : {0.0, -1.5, 1e-3, 754'000'000.123456, 978'307'200.0, 4'000'000'000.999999}) {
        const auto time = timeFromReferenceDate(seconds);
        ASSERT_TRUE(time.has_value()) << seconds;
        EXPECT_EQ(secondsSinceReferenceDate(*time), seconds);
    }
    // The two epochs lie 978,307,200 s apart, so 0 maps to that count since 1970 and its negative
    // to zero.
    EXPECT_EQ(timeFromReferenceDate(0.0)->time_since_epoch(), std::chrono::seconds(978'307'200));
    EXPECT_EQ(timeFromReferenceDate(-978'307'200.0)->time_since_epoch().count(), 0);
    // 1e12 is finite, yet out of range.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e12}) {
        EXPECT_FALSE(timeFromReferenceDate(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace tavi
