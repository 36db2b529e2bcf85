#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavi::json {

using Json = nlohmann::json;

// Why a document could not be read or written; `message` names the key and the problem.
struct JsonError {
    std::string message;
};

// Parses a whole document. Never throws.
std::expected<Json, JsonError> parse(std::string_view text);

// Compact text (no spaces, no line breaks; object keys in ascending order).
// Fails on text that is not valid UTF-8. Never throws.
std::expected<std::string, JsonError> dumpCompact(const Json& value);

// A 32-bit float as a JSON number: the double parsed from the float's shortest
// text, so 0.63f is written 0.63; an integral value is written without ".0"
// (1.0f is written 1). Non-finite values cannot be written.
std::expected<Json, JsonError> encodeFloat(float value);
std::expected<Json, JsonError> encodeFloats(std::span<const float> values);

// Strict conversions of one JSON value. Supported T: bool, std::int64_t, double,
// float, std::string.
// - std::int64_t: an integer, or a float number with an integral value in range
//   (512.0 reads as 512, 512.5 is an error).
// - double: any number.
// - float: any number within the float range, rounded to the nearest float.
template <typename T>
std::expected<T, JsonError> as(const Json& value);

// A member of an object: a missing key, a non-object or a wrong type is an error.
template <typename T>
std::expected<T, JsonError> get(const Json& object, std::string_view key);

// An optional member: missing or null gives nothing; a wrong type is an error.
template <typename T>
std::expected<std::optional<T>, JsonError> getOptional(const Json& object, std::string_view key);

// A member that must be an array (or an object); the reference lives as long as `object`.
std::expected<const Json*, JsonError> getArray(const Json& object, std::string_view key);
std::expected<const Json*, JsonError> getObject(const Json& object, std::string_view key);
// An optional array: missing or null gives nullptr.
std::expected<const Json*, JsonError> getOptionalArray(const Json& object, std::string_view key);

// Every element of an array converted with as<float>.
std::expected<std::vector<float>, JsonError> asFloats(const Json& array);

}  // namespace tavi::json
