/*
 * Makes, parses, prints and hashes 128-bit identifiers held as 16 bytes in text order. Parsing
 * takes digits in either case while printing writes upper case, so parsing and printing again
 * normalizes the text.
 */
#include "Tavi/base/Uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tavi {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Indexes in the 36-character text, not in the bytes.
bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

Uuid Uuid::random() {
    Bytes bytes{};
    std::size_t done = 0;
    while (done < bytes.size()) {
        // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the
        // loop continues from what has arrived.
        ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Without the kernel's random source no identifier can be trusted to be unique.
            std::fputs("tavi: getrandom failed; cannot make a UUID\n", stderr);
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
    // Only the high nibble is replaced: 0xAB becomes 0x4B, and 122 of the 128 bits stay random
    // after both masks.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Bytes bytes{};
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        if (isHyphenPosition(i + 1)) return std::nullopt;
        int hi = hexValue(text[i]);
        int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // 36 characters less four hyphens leave 32 digits, exactly 16 pairs, so out never passes
        // the array.
        bytes[out++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::text() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Two digits per byte: hyphens before bytes 4, 6, 8 and 10 follow 8, 12, 16 and 20 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += digits[bytes_[i] >> 4];
        s += digits[bytes_[i] & 0x0F];
    }
    return s;
}

bool Uuid::isNil() const {
    for (auto b : bytes_)
        if (b != 0) return false;
    return true;
}

}  // namespace tavi

std::size_t std::hash<tavi::Uuid>::operator()(const tavi::Uuid& uuid) const noexcept {
    // FNV-1a over the bytes; random UUIDs are already well spread.
    std::size_t h = 14695981039346656037ull;
    for (auto b : uuid.bytes()) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}
