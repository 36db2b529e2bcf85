#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tavi {

// Bytes of a secret (a password, a key). Wiped when destroyed or cleared, and
// never copied implicitly: callers pass it by reference.
class SecureBuffer {
public:
    SecureBuffer() = default;
    explicit SecureBuffer(std::size_t size);
    explicit SecureBuffer(std::span<const std::uint8_t> bytes);
    static SecureBuffer fromText(std::string_view text);

    SecureBuffer(const SecureBuffer&) = delete;
    SecureBuffer& operator=(const SecureBuffer&) = delete;
    SecureBuffer(SecureBuffer&& other) noexcept;
    SecureBuffer& operator=(SecureBuffer&& other) noexcept;
    ~SecureBuffer();

    // An explicit copy, for the rare place that must keep a second owner.
    SecureBuffer clone() const;

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::span<std::uint8_t> mutableBytes() { return bytes_; }
    // A view as text; valid while the buffer lives. Never store it in a std::string.
    std::string_view view() const;

    void append(std::span<const std::uint8_t> more);
    void append(std::string_view more);
    void pushBack(std::uint8_t byte);
    // Removes the last UTF-8 character (for a backspace in a password field).
    void popBackCharacter();
    void clear();
    void resize(std::size_t size);

    // Constant-time comparison of contents.
    bool equals(std::span<const std::uint8_t> other) const;

private:
    void wipe();
    void reserveSecurely(std::size_t capacity);
    std::vector<std::uint8_t> bytes_;
};

}  // namespace tavi
