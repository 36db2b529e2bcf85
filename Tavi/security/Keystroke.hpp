#pragma once

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/SecureBuffer.hpp"
#include "Tavi/base/Task.hpp"
#include "Tavi/platform/keyboard/Keyboard.hpp"
#include "Tavi/platform/session/LoginSession.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace tavi {

// The error of typing.
enum class KeystrokeError { accessibilityNotGranted, eventCreationFailed, aborted };

// The user-facing text.
std::string_view description(KeystrokeError error);

// Whether the lock screen holds the keyboard: another client holds the grab,
// and the locker shows itself as the desktop's own (the screensaver service's
// owner reports it active) or its window, come with the current lock, is in
// front while no client that held the keyboard before the lock still does.
bool lockScreenHoldsInput(platform::Keyboard& keyboard, platform::LoginSession& session);

// UTF-16 code units of a password, overwritten with zeros when destroyed.
class SecureUtf16 {
public:
    SecureUtf16() = default;
    SecureUtf16(const SecureUtf16&) = delete;
    SecureUtf16& operator=(const SecureUtf16&) = delete;
    SecureUtf16(SecureUtf16&& other) noexcept;
    SecureUtf16& operator=(SecureUtf16&& other) noexcept;
    ~SecureUtf16();

    std::span<const char16_t> units() const { return units_; }
    std::size_t size() const { return units_.size(); }
    void reserve(std::size_t count) { units_.reserve(count); }
    // Never grows past the reserved capacity, so no copy is left behind.
    void push(char16_t unit);
    void wipe();

private:
    std::vector<char16_t> units_;
};

// Types the login password into the focused field (the lock screen's password
// field): clears the field, types the text in short chunks, presses Return.
// With the lock-screen guard on, it checks before every step that the screen
// is still locked and the password field still holds the keyboard, and stops
// as soon as either is no longer true.
class Keystroke {
public:
    static constexpr std::size_t chunkLength = 20;
    static constexpr Duration keyPause = std::chrono::milliseconds(12);
    static constexpr Duration textPause = std::chrono::milliseconds(4);

    using Range = std::pair<std::size_t, std::size_t>;

    // The password (UTF-8) as UTF-16 units; nothing when it is not valid UTF-8.
    static std::optional<SecureUtf16> utf16Units(std::span<const std::uint8_t> password);

    // Half-open ranges of at most `length` units that never split a surrogate pair.
    static std::vector<Range> utf16Chunks(std::span<const char16_t> units, std::ptrdiff_t count, std::ptrdiff_t length);

    // Types `password` and Return. A task on the main executor whose pauses are
    // sleeps on its clock. `password` must outlive the task (await it directly).
    // Every key pressed is released and the keyboard restored on every way out.
    // Cancelling the task stops the typing at once, as `aborted`.
    static Task<std::expected<void, KeystrokeError>> typePassword(std::shared_ptr<platform::Keyboard> keyboard,
                                                                  std::shared_ptr<platform::LoginSession> session,
                                                                  const SecureBuffer& password, bool requireLockScreen);
};

}  // namespace tavi
