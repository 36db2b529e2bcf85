#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavi {

// A 128-bit UUID. Text form: canonical 8-4-4-4-12 hexadecimal with upper-case digits.
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    Uuid() = default;  // the nil UUID
    explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // A random (version 4) UUID from the system's cryptographic random source.
    static Uuid random();
    // Canonical 36-character text, digits in either case; anything else gives nothing.
    static std::optional<Uuid> parse(std::string_view text);

    std::string text() const;
    const Bytes& bytes() const { return bytes_; }
    bool isNil() const;

    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    Bytes bytes_{};
};

}  // namespace tavi

template <>
struct std::hash<tavi::Uuid> {
    std::size_t operator()(const tavi::Uuid& uuid) const noexcept;
};
