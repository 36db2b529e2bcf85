#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavi::platform {

// The kinds of value the defaults keep, in the order of DefaultsValue's alternatives.
enum class DefaultsType { boolean, integer, float32, float64, string, stringList, bytes };

using DefaultsBytes = std::vector<std::uint8_t>;
using DefaultsValue =
    std::variant<bool, std::int64_t, float, double, std::string, std::vector<std::string>, DefaultsBytes>;

DefaultsType defaultsTypeOf(const DefaultsValue& value);

struct DefaultsError {
    enum class Code {
        unreadable,    // the stored file could not be read
        corrupt,       // the stored file is not a valid defaults document
        writeFailed,   // the new contents could not be saved
        invalidValue,  // a text that is not valid UTF-8 cannot be stored
    };
    Code code;
    std::string message;
};

// Persistent user preferences: a flat map from key to typed value.
//
// The typed reads convert as the platform's user defaults do when a value is
// read as an object of the wanted kind: a missing key, or a value that does not
// convert exactly, gives nothing, and the caller applies its own default.
//   boolValue     boolean; an integer or floating value that is exactly 0 or 1.
//   integerValue  integer; boolean as 0/1; a floating value that is integral and
//                 within 64 bits.
//   floatValue    float; a double within the float range (rounded to nearest),
//                 NaN and infinities included; an integer exactly representable;
//                 boolean as 0/1.
//   doubleValue   double; float (widened); an integer exactly representable;
//                 boolean as 0/1.
//   stringValue   string; a number as its decimal text (shortest text for
//                 floating values, "1"/"0" for a boolean). Lists and bytes give nothing.
//   stringListValue  only a stored string list.
//   dataValue     only stored bytes (a string is not data).
//
// A write takes effect in memory at once, whatever happens on disk; a failure to
// persist is returned (and logged by the file adapter). Thread-safe.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    // The raw stored value.
    virtual std::optional<DefaultsValue> object(std::string_view key) const = 0;
    virtual std::expected<void, DefaultsError> setObject(std::string_view key, DefaultsValue value) = 0;
    // Removing a missing key succeeds and changes nothing.
    virtual std::expected<void, DefaultsError> removeObject(std::string_view key) = 0;

    bool contains(std::string_view key) const { return object(key).has_value(); }
    std::optional<DefaultsType> storedType(std::string_view key) const;

    std::optional<bool> boolValue(std::string_view key) const;
    std::optional<std::int64_t> integerValue(std::string_view key) const;
    std::optional<float> floatValue(std::string_view key) const;
    std::optional<double> doubleValue(std::string_view key) const;
    std::optional<std::string> stringValue(std::string_view key) const;
    std::optional<std::vector<std::string>> stringListValue(std::string_view key) const;
    std::optional<DefaultsBytes> dataValue(std::string_view key) const;

    std::expected<void, DefaultsError> setBool(std::string_view key, bool value);
    std::expected<void, DefaultsError> setInteger(std::string_view key, std::int64_t value);
    std::expected<void, DefaultsError> setFloat(std::string_view key, float value);
    std::expected<void, DefaultsError> setDouble(std::string_view key, double value);
    std::expected<void, DefaultsError> setString(std::string_view key, std::string value);
    std::expected<void, DefaultsError> setStringList(std::string_view key, std::vector<std::string> value);
    std::expected<void, DefaultsError> setData(std::string_view key, DefaultsBytes value);
};

// The typed conversions above, on a value already in hand.
namespace defaults_conversion {
std::optional<bool> toBool(const DefaultsValue& value);
std::optional<std::int64_t> toInteger(const DefaultsValue& value);
std::optional<float> toFloat(const DefaultsValue& value);
std::optional<double> toDouble(const DefaultsValue& value);
std::optional<std::string> toString(const DefaultsValue& value);
}  // namespace defaults_conversion

}  // namespace tavi::platform
