/*
 * Checks how stored preference values convert to a requested type, and how a store of such values
 * behaves when read, written and cleared. The conversion tests are tables: a value goes in, and an
 * optional comes out that is empty when the value has no acceptable form in the wanted type. The
 * small builders at the top make the inputs for those tables. The store test then runs one object
 * through a fixed sequence, so its later checks depend on the keys left by earlier steps.
 */
#include "Tavi/platform/defaults/fake/FakeUserDefaults.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavi {
namespace {

using namespace platform::defaults_conversion;

// Each builder names the alternative it fills, so the argument's type cannot select another one:
// I(1) holds an integer, not a bool or a double.
platform::DefaultsValue B(bool v) { return platform::DefaultsValue(std::in_place_type<bool>, v); }
platform::DefaultsValue I(std::int64_t v) { return platform::DefaultsValue(std::in_place_type<std::int64_t>, v); }
platform::DefaultsValue F(float v) { return platform::DefaultsValue(std::in_place_type<float>, v); }
platform::DefaultsValue D(double v) { return platform::DefaultsValue(std::in_place_type<double>, v); }
platform::DefaultsValue S(std::string v) {
    return platform::DefaultsValue(std::in_place_type<std::string>, std::move(v));
}
platform::DefaultsValue L(std::vector<std::string> v) {
    return platform::DefaultsValue(std::in_place_type<std::vector<std::string>>, std::move(v));
}
platform::DefaultsValue Y(platform::DefaultsBytes v) {
    return platform::DefaultsValue(std::in_place_type<platform::DefaultsBytes>, std::move(v));
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(DefaultsConversion, Bool) {
    struct Case {
        const char* name;
        platform::DefaultsValue value;
        std::optional<bool> expected;
    };
    // A number counts as a bool only when it is exactly 0 or 1. So 2, -1 and 0.5 give nullopt
    // instead of true, and text is refused even when it spells "true" or "1".
    const Case cases[] = {
        {"true", B(true), true},          {"false", B(false), false},           {"integer 1", I(1), true},
        {"integer 0", I(0), false},       {"integer 2", I(2), std::nullopt},    {"integer -1", I(-1), std::nullopt},
        {"double 1.0", D(1.0), true},     {"float 0.5", F(0.5f), std::nullopt}, {"text true", S("true"), std::nullopt},
        {"text 1", S("1"), std::nullopt}, {"list", L({"x"}), std::nullopt},     {"bytes", Y({1}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the optionals themselves keeps a refusal apart from false: nullopt and an
        // optional holding false are not equal.
        EXPECT_EQ(toBool(c.value), c.expected);
    }
}

TEST(DefaultsConversion, Integer) {
    struct Case {
        const char* name;
        platform::DefaultsValue value;
        std::optional<std::int64_t> expected;
    };
    // Fractions are refused, not truncated: 7.0 gives 7 but 7.5 gives nullopt. The limits differ
    // by sign, because -2^63 is exactly INT64_MIN while 2^63 is one more than the largest 64-bit
    // integer.
    const Case cases[] = {
        {"integer", I(-42), -42},
        {"bool", B(true), 1},
        {"integral double", D(7.0), 7},
        {"fractional double", D(7.5), std::nullopt},
        {"integral float", F(30.0f), 30},
        {"NaN", F(kNaN), std::nullopt},
        {"infinity", D(HUGE_VAL), std::nullopt},
        {"2^63", D(9223372036854775808.0), std::nullopt},
        {"-2^63", D(-9223372036854775808.0), INT64_MIN},
        {"text", S("5"), std::nullopt},
        {"bytes", Y({5}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toInteger(c.value), c.expected);
    }
}

TEST(DefaultsConversion, Float) {
    struct Case {
        const char* name;
        platform::DefaultsValue value;
        std::optional<float> expected;
    };
    // Doubles may lose precision but integers may not: 0.63 rounds to 0.63f, while 16777217, which
    // is 2^24 + 1, has no exact float and is refused. Infinity stays infinity, yet the finite
    // 1e300 gives nullopt because it is beyond the largest float, about 3.4e38.
    const Case cases[] = {
        {"float", F(0.63f), 0.63f},
        {"double rounds to nearest", D(0.63), 0.63f},
        {"widened float", D(static_cast<double>(0.19f)), 0.19f},
        {"integer", I(3), 3.0f},
        {"integer not exact", I(16777217), std::nullopt},
        {"bool", B(false), 0.0f},
        {"infinity", F(kInf), kInf},
        {"double infinity", D(-HUGE_VAL), -kInf},
        {"double out of range", D(1e300), std::nullopt},
        {"text", S("0.63"), std::nullopt},
        {"list", L({}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toFloat(c.value), c.expected);
    }
    // NaN never compares equal, so check it on its own.
    auto nan = toFloat(D(std::nan("")));
    // Must stop the test on failure, since the next line dereferences the optional.
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
    EXPECT_TRUE(std::isnan(*toFloat(F(kNaN))));
}

TEST(DefaultsConversion, DoubleAndString) {
    // 0.5 is a power of two, so widening it is exact and plain equality holds.
    EXPECT_EQ(toDouble(F(0.5f)), 0.5);
    EXPECT_EQ(toDouble(I(9007199254740993)), std::nullopt);  // 2^53 + 1 has no double
    EXPECT_EQ(toDouble(S("1")), std::nullopt);

    struct Case {
        const char* name;
        platform::DefaultsValue value;
        std::optional<std::string> expected;
    };
    // Numbers become short decimal text. The float 0.63f must give "0.63", not the longer digits
    // of the double it widens to; 1.0f loses its fraction, and true becomes "1", not "true".
    const Case cases[] = {
        {"text", S("light"), "light"},    {"integer", I(-7), "-7"},          {"float", F(0.63f), "0.63"},
        {"double", D(0.1), "0.1"},        {"whole float", F(1.0f), "1"},     {"bool", B(true), "1"},
        {"list", L({"a"}), std::nullopt}, {"bytes", Y({'a'}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toString(c.value), c.expected);
    }
}

TEST(FakeUserDefaults, TypedReadsWritesAndRemoval) {
    platform::FakeUserDefaults d;
    EXPECT_FALSE(d.contains("k"));
    EXPECT_EQ(d.boolValue("k"), std::nullopt);
    EXPECT_EQ(d.stringValue("k"), std::nullopt);

    ASSERT_TRUE(d.setFloat("VeskSettings.matchThreshold", 0.63f));
    EXPECT_EQ(d.storedType("VeskSettings.matchThreshold"), platform::DefaultsType::float32);
    EXPECT_EQ(d.floatValue("VeskSettings.matchThreshold"), 0.63f);
    // The key exists, but 0.63 is neither 0 nor 1, so a bool read gives nullopt just as for a
    // missing key.
    EXPECT_EQ(d.boolValue("VeskSettings.matchThreshold"), std::nullopt);

    ASSERT_TRUE(d.setStringList("VeskSettings.unlockTriggers", {"onWake", "onLock"}));
    EXPECT_EQ(d.stringListValue("VeskSettings.unlockTriggers"), (std::vector<std::string>{"onWake", "onLock"}));
    EXPECT_EQ(d.stringValue("VeskSettings.unlockTriggers"), std::nullopt);

    ASSERT_TRUE(d.setString("VeskSettings.securitySignature", "not data"));
    // Text is not handed out as bytes. Writing data under the same key then replaces the text.
    EXPECT_EQ(d.dataValue("VeskSettings.securitySignature"), std::nullopt);
    ASSERT_TRUE(d.setData("VeskSettings.securitySignature", platform::DefaultsBytes(32, 0xAB)));
    EXPECT_EQ(d.dataValue("VeskSettings.securitySignature"), platform::DefaultsBytes(32, 0xAB));

    ASSERT_TRUE(d.setInteger("n", 5));
    ASSERT_TRUE(d.setInteger("n", 6));  // replaces, also across kinds
    EXPECT_EQ(d.integerValue("n"), 6);
    ASSERT_TRUE(d.setBool("n", true));
    EXPECT_EQ(d.storedType("n"), platform::DefaultsType::boolean);

    ASSERT_TRUE(d.removeObject("n"));
    ASSERT_TRUE(d.removeObject("n"));  // removing a missing key is fine
    EXPECT_FALSE(d.contains("n"));
    // Keys come back sorted, not in order of writing: unlockTriggers was set before
    // securitySignature but is listed after it. A key that was overwritten appears once.
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"VeskSettings.matchThreshold", "VeskSettings.securitySignature",
                                                  "VeskSettings.unlockTriggers"}));
}

}  // namespace
}  // namespace tavi
