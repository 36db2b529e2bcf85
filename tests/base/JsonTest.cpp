/*
 * Checks the JSON layer that reports failures as values: float encoding, typed member reads,
 * optional reads, and parsing and dumping. Documents are parsed from literals and read through the
 * typed getters, which accept lossless number conversions but refuse a change of kind. The tests
 * look at message fragments as well as at failure, since the error text has to tell the caller
 * which member or element was wrong.
 */
#include "Tavi/base/Json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavi::json {
namespace {

TEST(Json, FloatsAreWrittenInTheirShortestForm) {
    struct Case {
        float value;
        const char* text;
    };
    // The expected text is the shortest that reads back to the same float. Widened to double,
    // 0.63f is about 0.629999995, so printing it with double precision would expose those extra
    // digits. Whole values such as 1.0f lose the decimal point, so the read back must accept a
    // JSON integer as a float.
    const Case cases[] = {
        {0.63f, "0.63"},
        {0.68f, "0.68"},
        {0.19f, "0.19"},
        {1.0f, "1"},
        {0.0f, "0"},
        {-3.0f, "-3"},
        {0.1f, "0.1"},
        {1e-8f, "1e-08"},
        {3.4028235e38f, "3.4028235e+38"},
        {16777216.0f, "16777216"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto j = encodeFloat(c.value);
        ASSERT_TRUE(j.has_value());
        EXPECT_EQ(*dumpCompact(*j), c.text);
        // ... and read back to exactly the same float.
        auto back = as<float>(*parse(c.text));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c.value);
    }
}

TEST(Json, NonFiniteFloatsCannotBeWritten) {
    EXPECT_FALSE(encodeFloat(std::numeric_limits<float>::quiet_NaN()).has_value());
    EXPECT_FALSE(encodeFloat(std::numeric_limits<float>::infinity()).has_value());
    const float values[] = {0.5f, std::numeric_limits<float>::quiet_NaN()};
    // One value that cannot be written fails the whole array; it is neither skipped nor replaced
    // by null.
    EXPECT_FALSE(encodeFloats(values).has_value());
    const float fine[] = {0.5f, 0.63f};
    EXPECT_EQ(*dumpCompact(*encodeFloats(fine)), "[0.5,0.63]");
}

// Drops the value type, so that reads of strings, numbers and arrays can share one function
// pointer signature in the table below. A read that succeeds gives nullopt, which the test then
// treats as a failure.
template <typename E>
std::optional<JsonError> errorOf(const E& result) {
    if (result) return std::nullopt;
    return result.error();
}

TEST(Json, StrictTypedReads) {
    // The numbers sit at the edges of the conversions: 512.0 is integral despite its decimal
    // point, 1e39 is beyond the float maximum of about 3.4e38, and 18446744073709551615 is 2^64 -
    // 1, above the int64 maximum.
    const Json doc = *parse(R"({"s":"x","b":true,"i":512,"i0":512.0,"half":512.5,"f":0.63,"big":1e39,
                                "n":null,"arr":[1,2.5],"obj":{},"u":18446744073709551615})");
    EXPECT_EQ(get<std::string>(doc, "s"), "x");
    EXPECT_EQ(get<bool>(doc, "b"), true);
    EXPECT_EQ(get<std::int64_t>(doc, "i"), 512);
    EXPECT_EQ(get<std::int64_t>(doc, "i0"), 512);
    EXPECT_EQ(get<double>(doc, "half"), 512.5);
    EXPECT_EQ(get<float>(doc, "f"), 0.63f);
    EXPECT_EQ(get<float>(doc, "i"), 512.0f);

    struct Bad {
        const char* what;
        // The lambdas below capture nothing, so they convert to this plain function pointer and
        // receive the document as an argument.
        std::optional<JsonError> (*read)(const Json&);
        const char* mentions;
    };
    const Bad bad[] = {
        {"missing", [](const Json& d) { return errorOf(get<std::string>(d, "nope")); }, "\"nope\": missing"},
        {"string as bool", [](const Json& d) { return errorOf(get<bool>(d, "s")); }, "expected a boolean"},
        {"bool as integer", [](const Json& d) { return errorOf(get<std::int64_t>(d, "b")); }, "expected an integer"},
        {"fraction as integer", [](const Json& d) { return errorOf(get<std::int64_t>(d, "half")); }, "512.5"},
        {"too big for a float", [](const Json& d) { return errorOf(get<float>(d, "big")); }, "32-bit float"},
        {"too big for int64", [](const Json& d) { return errorOf(get<std::int64_t>(d, "u")); }, "out of range"},
        {"null is not a string", [](const Json& d) { return errorOf(get<std::string>(d, "n")); }, "found null"},
        {"number as string", [](const Json& d) { return errorOf(get<std::string>(d, "i")); }, "expected a string"},
        {"object as array", [](const Json& d) { return errorOf(getArray(d, "obj")); }, "expected an array"},
        {"array as object", [](const Json& d) { return errorOf(getObject(d, "arr")); }, "expected an object"},
        {"not an object", [](const Json& d) { return errorOf(get<bool>(d["arr"], "b")); }, "expected an object"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        auto error = c.read(doc);
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->message.find(c.mentions), std::string::npos) << error->message;
    }
}

// The results have two layers: the outer one says whether the read was valid, the inner optional
// or pointer whether a value was there.
TEST(Json, OptionalReadsTreatMissingAndNullAsAbsent) {
    const Json doc = *parse(R"({"pose":"center","quality":null,"wrong":3,"learned":null,"samples":[]})");
    EXPECT_EQ(getOptional<std::string>(doc, "pose").value(), std::optional<std::string>("center"));
    EXPECT_EQ(getOptional<float>(doc, "quality").value(), std::nullopt);
    EXPECT_EQ(getOptional<float>(doc, "absent").value(), std::nullopt);
    // A member of the wrong type is an error and must not pass as absent, or a damaged document
    // would look like one that leaves the field out.
    EXPECT_FALSE(getOptional<std::string>(doc, "wrong").has_value());
    EXPECT_EQ(getOptionalArray(doc, "learned").value(), nullptr);
    EXPECT_EQ(getOptionalArray(doc, "absent").value(), nullptr);
    ASSERT_TRUE(getOptionalArray(doc, "samples").has_value());
    // An empty array is present: the pointer is non-null, which keeps [] distinct from null and
    // from a missing member.
    EXPECT_NE(*getOptionalArray(doc, "samples"), nullptr);
    EXPECT_FALSE(getOptionalArray(doc, "pose").has_value());
}

TEST(Json, FloatArrays) {
    auto v = asFloats(*parse("[0.63, 1, -2.5e-3]"));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, (std::vector<float>{0.63f, 1.0f, -2.5e-3f}));
    auto bad = asFloats(*parse(R"([0.5, "x"])"));
    ASSERT_FALSE(bad.has_value());
    // The index in the message counts from zero, so "x", the second entry, is element 1.
    EXPECT_NE(bad.error().message.find("element 1"), std::string::npos);
    EXPECT_FALSE(asFloats(*parse("{}")).has_value());
}

TEST(Json, ParseAndDumpNeverThrow) {
    EXPECT_FALSE(parse("{\"a\":").has_value());
    EXPECT_FALSE(parse("").has_value());
    // The dump drops whitespace and orders members by key, so "a" comes out before "b" whatever
    // the input order.
    EXPECT_EQ(*dumpCompact(*parse(R"({ "b" : [1, 2], "a" : "x" })")), R"({"a":"x","b":[1,2]})");
    // The byte 0xFF cannot occur in UTF-8, so this string has no valid JSON text and the dump must
    // report that as an error result.
    EXPECT_FALSE(dumpCompact(Json(std::string("\xFF"))).has_value());
}

}  // namespace
}  // namespace tavi::json
