/*
 * Keeps secret bytes in a vector and overwrites each block before giving it up. Operations that
 * grow the buffer go through reserveSecurely() first, so the vector's own resize or push never
 * reallocates and leaves an uncleansed copy behind. Shrinking, clearing, move assignment and
 * destruction cleanse what they discard.
 */
#include "Tavi/base/SecureBuffer.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace tavi {

SecureBuffer::SecureBuffer(std::size_t size) : bytes_(size, 0) {}

SecureBuffer::SecureBuffer(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

SecureBuffer SecureBuffer::fromText(std::string_view text) {
    SecureBuffer b;
    b.append(text);
    return b;
}

SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept {
    if (this != &other) {
        // Move assignment would free the old block with its contents intact, so it is cleansed
        // first.
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

SecureBuffer::~SecureBuffer() { wipe(); }

SecureBuffer SecureBuffer::clone() const { return SecureBuffer(bytes()); }

std::string_view SecureBuffer::view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

// Growing a vector reallocates and would leave a copy of the secret in the old
// block: move to a fresh block by hand and wipe the old one first.
void SecureBuffer::reserveSecurely(std::size_t capacity) {
    if (capacity <= bytes_.capacity()) return;
    std::vector<std::uint8_t> grown;
    // At least doubles, so repeated pushBack() calls do not copy the whole buffer each time.
    grown.reserve(std::max(capacity, bytes_.capacity() * 2));
    grown.assign(bytes_.begin(), bytes_.end());
    wipe();
    bytes_ = std::move(grown);
}

void SecureBuffer::append(std::span<const std::uint8_t> more) {
    if (more.empty()) return;
    // `more` may be (part of) this buffer, whose block growing frees: note
    // where it lies and read it from the new block.
    const std::uint8_t* source = more.data();
    const std::uint8_t* block = bytes_.data();
    // std::less orders pointers into unrelated blocks, which the built-in comparison does not
    // guarantee. Example: appending bytes 1 and 2 of a full 4-byte buffer notes offset 1, grows to
    // capacity 8, then copies from offset 1 of the new block to offset 4.
    const bool aliased = block && !std::less<const std::uint8_t*>{}(source, block) &&
                         std::less<const std::uint8_t*>{}(source, block + bytes_.capacity());
    const std::size_t offset = aliased ? static_cast<std::size_t>(source - block) : 0;
    const std::size_t oldSize = bytes_.size();
    reserveSecurely(oldSize + more.size());
    if (aliased) source = bytes_.data() + offset;
    bytes_.resize(oldSize + more.size());  // within capacity: no reallocation
    std::memmove(bytes_.data() + oldSize, source, more.size());
}

void SecureBuffer::append(std::string_view more) {
    append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(more.data()), more.size()));
}

void SecureBuffer::pushBack(std::uint8_t byte) {
    reserveSecurely(bytes_.size() + 1);
    bytes_.push_back(byte);
}

void SecureBuffer::popBackCharacter() {
    while (!bytes_.empty()) {
        std::uint8_t last = bytes_.back();
        bytes_.back() = 0;
        bytes_.pop_back();
        // Continuation bytes have the form 10xxxxxx. For C3 A9 the loop removes A9, goes on,
        // removes C3 and stops; an ASCII byte stops it at once.
        if ((last & 0xC0) != 0x80) break;  // stop after the lead byte
    }
}

void SecureBuffer::resize(std::size_t size) {
    if (size < bytes_.size()) {
        // Shrinking a vector leaves the dropped bytes in its spare capacity, so the tail is
        // cleansed while it is still in range.
        OPENSSL_cleanse(bytes_.data() + size, bytes_.size() - size);
    } else {
        reserveSecurely(size);
    }
    bytes_.resize(size, 0);
}

void SecureBuffer::clear() { wipe(); }

bool SecureBuffer::equals(std::span<const std::uint8_t> other) const {
    // A length mismatch returns early; only the contents are compared in constant time.
    if (other.size() != bytes_.size()) return false;
    if (bytes_.empty()) return true;
    return CRYPTO_memcmp(bytes_.data(), other.data(), bytes_.size()) == 0;
}

void SecureBuffer::wipe() {
    if (bytes_.capacity() > 0) {
        // Extends the size over the spare capacity, without reallocating, so that the cleanse also
        // covers bytes beyond the current size. The block itself is kept for reuse.
        bytes_.resize(bytes_.capacity());
        OPENSSL_cleanse(bytes_.data(), bytes_.size());
    }
    bytes_.clear();
}

}  // namespace tavi
