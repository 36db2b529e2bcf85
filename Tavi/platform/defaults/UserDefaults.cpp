/*
 * Gives typed access to stored preferences on top of two virtual calls. A typed read fetches the
 * raw variant through object() and converts it by its stored type, or, for lists and bytes,
 * accepts it only if it already has the wanted type. A typed write wraps its value in the matching
 * variant alternative and hands it to setObject(). Nothing is cached here, so storage and
 * persistence rest with the class that implements those calls. A missing key and a value that does
 * not convert both come back as nullopt.
 */
#include "Tavi/platform/defaults/UserDefaults.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace tavi::platform {

// The cast depends on the enum and the variant listing their kinds in the same order: index 0 is
// boolean, index 4 is string. A new kind must take the same place in both.
DefaultsType defaultsTypeOf(const DefaultsValue& value) { return static_cast<DefaultsType>(value.index()); }

namespace defaults_conversion {
namespace {

// 2^63 as a double: the first value past the 64-bit integer range.
constexpr double kTwo63 = 9223372036854775808.0;

// For float, 16777216 passes, but 16777217 rounds to 16777216, fails the round trip and gives
// nothing.
template <typename F>
std::optional<F> integerToFloating(std::int64_t i) {
    // Exactly representable only: a round trip gives back the same integer.
    F f = static_cast<F>(i);
    // The largest 64-bit integer rounds up to 2^63, and casting that back would be undefined
    // behaviour, so this check must come first. The low end needs none, because -2^63 is exactly
    // representable.
    if (static_cast<double>(f) >= kTwo63) return std::nullopt;
    if (static_cast<std::int64_t>(f) != i) return std::nullopt;
    return f;
}

// Without a precision, to_chars writes the shortest text that reads back as the same F, regardless
// of locale. Keeping F matters: 0.1f gives "0.1", but widened to double it would give
// "0.10000000149011612".
template <typename F>
std::string shortestText(F value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc{}) return {};
    // to_chars adds no terminating zero, so the length comes from `end`.
    return std::string(buf, end);
}

}  // namespace

std::optional<bool> toBool(const DefaultsValue& value) {
    // The lambda is compiled once for each alternative, and `if constexpr` keeps just the branch
    // for that type.
    return std::visit(
        [](const auto& v) -> std::optional<bool> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return v;
            } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, float> ||
                                 std::is_same_v<T, double>) {
                // Negative zero equals 0 and reads as false. NaN equals neither number, so like 2
                // or 0.5 it gives nothing.
                if (v == 0) return false;
                if (v == 1) return true;
                return std::nullopt;
            } else {
                return std::nullopt;
            }
        },
        value);
}

std::optional<std::int64_t> toInteger(const DefaultsValue& value) {
    return std::visit(
        [](const auto& v) -> std::optional<std::int64_t> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return v ? 1 : 0;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return v;
            } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                // Widening a float to double is exact, so one set of checks serves both types.
                const double d = static_cast<double>(v);
                // 3.0 passes and 3.5 does not. The range includes -2^63 but excludes 2^63, and NaN
                // and infinities are refused, because casting such values to an integer is
                // undefined.
                if (!std::isfinite(d) || d != std::trunc(d) || d < -kTwo63 || d >= kTwo63) return std::nullopt;
                return static_cast<std::int64_t>(d);
            } else {
                return std::nullopt;
            }
        },
        value);
}

std::optional<float> toFloat(const DefaultsValue& value) {
    return std::visit(
        [](const auto& v) -> std::optional<float> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return v ? 1.0f : 0.0f;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return integerToFloating<float>(v);
            } else if constexpr (std::is_same_v<T, float>) {
                return v;
            } else if constexpr (std::is_same_v<T, double>) {
                // A double within the float range reads as its nearest float (a
                // float widened on its way through storage reads back exactly).
                // (from 0x1.ffffffp127 on, the nearest float is infinity)
                if (std::isfinite(v) && std::fabs(v) >= 0x1.ffffffp127) return std::nullopt;
                // NaN and infinities arrive here too, since the check above stops finite values
                // only. A double too small for a float, such as 1e-60, becomes 0.
                return static_cast<float>(v);
            } else {
                return std::nullopt;
            }
        },
        value);
}

std::optional<double> toDouble(const DefaultsValue& value) {
    return std::visit(
        [](const auto& v) -> std::optional<double> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return v ? 1.0 : 0.0;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                // Integers up to 2^53 in magnitude all fit; 9007199254740993, which is 2^53 + 1,
                // is the first positive one refused.
                return integerToFloating<double>(v);
            } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                // Widening keeps the float's exact value, so a stored 0.1f reads as about
                // 0.10000000149, not as 0.1.
                return static_cast<double>(v);
            } else {
                return std::nullopt;
            }
        },
        value);
}

std::optional<std::string> toString(const DefaultsValue& value) {
    return std::visit(
        [](const auto& v) -> std::optional<std::string> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<T, bool>) {
                return std::string(v ? "1" : "0");
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                // `v` is passed in its stored type, so a float gets float's shorter text.
                return shortestText(v);
            } else {
                return std::nullopt;
            }
        },
        value);
}

}  // namespace defaults_conversion

std::optional<DefaultsType> UserDefaults::storedType(std::string_view key) const {
    auto v = object(key);
    if (!v) return std::nullopt;
    return defaultsTypeOf(*v);
}

std::optional<bool> UserDefaults::boolValue(std::string_view key) const {
    // A single object() call supplies both the presence and the value, so a write from another
    // thread cannot fall between the two. The other typed reads follow the same pattern.
    auto v = object(key);
    return v ? defaults_conversion::toBool(*v) : std::nullopt;
}

std::optional<std::int64_t> UserDefaults::integerValue(std::string_view key) const {
    auto v = object(key);
    return v ? defaults_conversion::toInteger(*v) : std::nullopt;
}

std::optional<float> UserDefaults::floatValue(std::string_view key) const {
    auto v = object(key);
    return v ? defaults_conversion::toFloat(*v) : std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(std::string_view key) const {
    auto v = object(key);
    return v ? defaults_conversion::toDouble(*v) : std::nullopt;
}

std::optional<std::string> UserDefaults::stringValue(std::string_view key) const {
    auto v = object(key);
    return v ? defaults_conversion::toString(*v) : std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::stringListValue(std::string_view key) const {
    auto v = object(key);
    if (!v) return std::nullopt;
    // object() returned its result by value, so moving the list out empties this local and not the
    // store. An empty stored list still counts as a value.
    if (auto* list = std::get_if<std::vector<std::string>>(&*v)) return std::move(*list);
    return std::nullopt;
}

std::optional<DefaultsBytes> UserDefaults::dataValue(std::string_view key) const {
    auto v = object(key);
    if (!v) return std::nullopt;
    // A stored string is refused even though it is also a run of bytes; there is no conversion
    // between the two.
    if (auto* bytes = std::get_if<DefaultsBytes>(&*v)) return std::move(*bytes);
    return std::nullopt;
}

std::expected<void, DefaultsError> UserDefaults::setBool(std::string_view key, bool value) {
    // Naming the alternative fixes the stored type instead of leaving it to the variant's
    // conversion rules, so storedType() later reports the kind that this setter stands for. The
    // other setters do the same, and pass on setObject's error unchanged.
    return setObject(key, DefaultsValue(std::in_place_type<bool>, value));
}

std::expected<void, DefaultsError> UserDefaults::setInteger(std::string_view key, std::int64_t value) {
    return setObject(key, DefaultsValue(std::in_place_type<std::int64_t>, value));
}

std::expected<void, DefaultsError> UserDefaults::setFloat(std::string_view key, float value) {
    // The value stays a float and is not widened, which lets stringValue() give its short text
    // later.
    return setObject(key, DefaultsValue(std::in_place_type<float>, value));
}

std::expected<void, DefaultsError> UserDefaults::setDouble(std::string_view key, double value) {
    return setObject(key, DefaultsValue(std::in_place_type<double>, value));
}

std::expected<void, DefaultsError> UserDefaults::setString(std::string_view key, std::string value) {
    // Strings, lists and bytes are taken by value and moved along, so a caller that passes a
    // temporary pays for no copy here.
    return setObject(key, DefaultsValue(std::in_place_type<std::string>, std::move(value)));
}

std::expected<void, DefaultsError> UserDefaults::setStringList(std::string_view key, std::vector<std::string> value) {
    return setObject(key, DefaultsValue(std::in_place_type<std::vector<std::string>>, std::move(value)));
}

std::expected<void, DefaultsError> UserDefaults::setData(std::string_view key, DefaultsBytes value) {
    return setObject(key, DefaultsValue(std::in_place_type<DefaultsBytes>, std::move(value)));
}

}  // namespace tavi::platform
