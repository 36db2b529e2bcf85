/*
 * Wraps nlohmann::json so that failures come back as JsonError values instead of exceptions. Typed
 * reads go through as<T>, which checks the stored kind before converting; get, getOptional and
 * asFloats call it and put the key or index in front of its message. Arrays and objects are looked
 * up by one shared helper that returns pointers into the caller's document. Floats are written by
 * way of their shortest decimal text.
 */
#include "Tavi/base/Json.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace tavi::json {
namespace {

std::unexpected<JsonError> fail(std::string message) { return std::unexpected(JsonError{std::move(message)}); }

// Names the expected type in error messages, chosen at compile time. Any type not listed falls
// through to "a string", so a new T needs its own branch.
template <typename T>
constexpr const char* kindName() {
    if constexpr (std::is_same_v<T, bool>) return "a boolean";
    else if constexpr (std::is_same_v<T, std::int64_t>) return "an integer";
    else if constexpr (std::is_same_v<T, double>) return "a number";
    else if constexpr (std::is_same_v<T, float>) return "a 32-bit float";
    else return "a string";
}

std::string keyPrefix(std::string_view key) { return "key \"" + std::string(key) + "\": "; }

}  // namespace

std::expected<Json, JsonError> parse(std::string_view text) {
    // The library reports malformed text by throwing; the catch turns that into an error value
    // carrying the library's own description.
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
}

std::expected<std::string, JsonError> dumpCompact(const Json& value) {
    try {
        // An indent of -1 selects the compact form. The strict handler throws on invalid UTF-8
        // rather than replacing or dropping bytes, and the catch below reports it.
        return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
}

std::expected<Json, JsonError> encodeFloat(float value) {
    if (!std::isfinite(value)) return fail("a non-finite number cannot be written");
    // Integral values go out as integers (1.0f is written 1). Below 2^53 every
    // integral float converts exactly.
    const bool negativeZero = value == 0.0f && std::signbit(value);
    // Negative zero is kept out because an integer has no sign for zero, so -0.0f would come back
    // as 0.
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0f && !negativeZero) {
        return Json(static_cast<std::int64_t>(value));
    }
    // Widening 0.63f directly would give about 0.629999995. Printing the shortest text that
    // identifies the float, "0.63", and reading that as a double gives 0.63 instead.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc{}) return fail("float formatting failed");
    double widened = 0.0;
    auto parsed = std::from_chars(buf, end, widened);
    if (parsed.ec != std::errc{}) return fail("float formatting failed");
    return Json(widened);
}

std::expected<Json, JsonError> encodeFloats(std::span<const float> values) {
    Json array = Json::array();
    array.get_ref<Json::array_t&>().reserve(values.size());
    for (float v : values) {
        auto encoded = encodeFloat(v);
        // The first value that cannot be written ends the call, and the part of the array already
        // built is discarded.
        if (!encoded) return std::unexpected(encoded.error());
        array.push_back(std::move(*encoded));
    }
    return array;
}

// Only the branch for T is compiled. A kind mismatch goes through wrongType, which names both the
// wanted and the found kind; nothing is coerced from strings or booleans.
template <typename T>
std::expected<T, JsonError> as(const Json& value) {
    auto wrongType = [&] { return fail(std::string("expected ") + kindName<T>() + ", found " + value.type_name()); };
    if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) return wrongType();
        return value.get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) return wrongType();
        return value.get<std::string>();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        // The unsigned case has to come first, since is_number_integer() is also true for unsigned
        // values. Without the range check, 9223372036854775808 would turn negative in the cast.
        if (value.is_number_unsigned()) {
            auto u = value.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return fail("integer out of range");
            return static_cast<std::int64_t>(u);
        }
        if (value.is_number_integer()) return value.get<std::int64_t>();
        if (value.is_number_float()) {
            double d = value.get<double>();
            // [-2^63, 2^63): the doubles that convert to a 64-bit integer.
            if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
                return fail("expected an integer, found " + value.dump());
            return static_cast<std::int64_t>(d);
        }
        return wrongType();
    } else if constexpr (std::is_same_v<T, double>) {
        if (!value.is_number()) return wrongType();
        return value.get<double>();
    } else {
        static_assert(std::is_same_v<T, float>);
        if (!value.is_number()) return wrongType();
        // The limit lies halfway between the largest float and 2^128, where a tie rounds to
        // infinity, hence >= in the test. Non-finite doubles skip the check and convert as they
        // are.
        double d = value.get<double>();
        // Beyond this the nearest float is infinity; below it, at worst the largest float.
        if (std::isfinite(d) && std::fabs(d) >= 0x1.ffffffp127)
            return fail("number " + value.dump() + " does not fit in a 32-bit float");
        return static_cast<float>(d);
    }
}

template <typename T>
std::expected<T, JsonError> get(const Json& object, std::string_view key) {
    if (!object.is_object()) return fail(keyPrefix(key) + "expected an object, found " + object.type_name());
    auto it = object.find(key);
    if (it == object.end()) return fail(keyPrefix(key) + "missing");
    // The message from as<T> knows nothing of the key, so it is added here: reading "x" as<bool>
    // from {"x": 1} reports key "x": expected a boolean, found number.
    auto converted = as<T>(*it);
    if (!converted) return fail(keyPrefix(key) + converted.error().message);
    return converted;
}

template <typename T>
std::expected<std::optional<T>, JsonError> getOptional(const Json& object, std::string_view key) {
    if (!object.is_object()) return fail(keyPrefix(key) + "expected an object, found " + object.type_name());
    auto it = object.find(key);
    // Absence is a success holding an empty optional; callers must tell it apart from the error
    // state of the expected.
    if (it == object.end() || it->is_null()) return std::optional<T>{};
    auto converted = as<T>(*it);
    if (!converted) return fail(keyPrefix(key) + converted.error().message);
    return std::optional<T>(std::move(*converted));
}

// The templates are defined in this source file, so other files can link only against the types
// instantiated here. Supporting another T takes a line below as well as a branch in as<T>.
#define TAVI_JSON_INSTANTIATE(T)                                                \
    template std::expected<T, JsonError> as<T>(const Json&);                    \
    template std::expected<T, JsonError> get<T>(const Json&, std::string_view); \
    template std::expected<std::optional<T>, JsonError> getOptional<T>(const Json&, std::string_view);
TAVI_JSON_INSTANTIATE(bool)
TAVI_JSON_INSTANTIATE(std::int64_t)
TAVI_JSON_INSTANTIATE(double)
TAVI_JSON_INSTANTIATE(float)
TAVI_JSON_INSTANTIATE(std::string)
#undef TAVI_JSON_INSTANTIATE

namespace {
// Shared lookup behind the three functions below. With `optional`, a missing or null member
// succeeds with nullptr, so those callers must test the pointer as well as the expected.
std::expected<const Json*, JsonError> member(const Json& object, std::string_view key, bool wantArray, bool optional) {
    if (!object.is_object()) return fail(keyPrefix(key) + "expected an object, found " + object.type_name());
    auto it = object.find(key);
    if (it == object.end() || (optional && it->is_null())) {
        if (optional) return static_cast<const Json*>(nullptr);
        return fail(keyPrefix(key) + "missing");
    }
    if (wantArray ? !it->is_array() : !it->is_object())
        return fail(keyPrefix(key) + (wantArray ? "expected an array, found " : "expected an object, found ") +
                    it->type_name());
    // Points at the element inside `object`, with no copy made; removing or replacing that member
    // leaves the pointer dangling.
    return &*it;
}
}  // namespace

std::expected<const Json*, JsonError> getArray(const Json& object, std::string_view key) {
    return member(object, key, true, false);
}

std::expected<const Json*, JsonError> getObject(const Json& object, std::string_view key) {
    return member(object, key, false, false);
}

std::expected<const Json*, JsonError> getOptionalArray(const Json& object, std::string_view key) {
    return member(object, key, true, true);
}

std::expected<std::vector<float>, JsonError> asFloats(const Json& array) {
    if (!array.is_array()) return fail(std::string("expected an array, found ") + array.type_name());
    std::vector<float> out;
    out.reserve(array.size());
    // Stops at the first bad element and names its index: [1, 2, "x"] fails with "element 2:
    // expected a 32-bit float, found string".
    for (std::size_t i = 0; i < array.size(); ++i) {
        auto v = as<float>(array[i]);
        if (!v) return fail("element " + std::to_string(i) + ": " + v.error().message);
        out.push_back(*v);
    }
    return out;
}

}  // namespace tavi::json
