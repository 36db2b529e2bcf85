#include "Tavi/security/Keystroke.hpp"

#include "Tavi/security/LockMonitor.hpp"
#include "Tavi/security/SecurityText.hpp"

#include <openssl/crypto.h>

namespace tavi {
namespace {

using platform::Key;
using platform::KeyDirection;

// Decodes one UTF-8 scalar at `i` by the standard's rules (no overlong forms,
// no surrogates, nothing above U+10FFFF); nothing on an invalid sequence.
std::optional<char32_t> decodeScalar(std::span<const std::uint8_t> bytes, std::size_t& i) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length;
    char32_t scalar;
    std::uint8_t minSecond = 0x80;
    std::uint8_t maxSecond = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        scalar = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        scalar = lead & 0x0F;
        if (lead == 0xE0) minSecond = 0xA0;
        if (lead == 0xED) maxSecond = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        scalar = lead & 0x07;
        if (lead == 0xF0) minSecond = 0x90;
        if (lead == 0xF4) maxSecond = 0x8F;
    } else {
        return std::nullopt;
    }
    if (bytes.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t byte = bytes[i + k];
        const std::uint8_t low = k == 1 ? minSecond : 0x80;
        const std::uint8_t high = k == 1 ? maxSecond : 0xBF;
        if (byte < low || byte > high) return std::nullopt;
        scalar = (scalar << 6) | (byte & 0x3F);
    }
    i += length;
    return scalar;
}

// Releases what was pressed and restores the keyboard however typing ends.
class FinishTyping {
public:
    explicit FinishTyping(platform::Keyboard& keyboard) : keyboard_(keyboard) {}
    ~FinishTyping() { keyboard_.finishTyping(); }
    FinishTyping(const FinishTyping&) = delete;
    FinishTyping& operator=(const FinishTyping&) = delete;

private:
    platform::Keyboard& keyboard_;
};

}  // namespace

bool lockScreenHoldsInput(platform::Keyboard& keyboard, platform::LoginSession& session) {
    // The grab alone could be anyone's (a popup menu, a virtual-machine
    // viewer): the locker must also show itself, through the screensaver
    // service where the desktop has one, else by its window in front. The
    // grab's owner cannot be named, so the lock has one locker, the client
    // the session found holding the keyboard with its window in front as the
    // lock began; only its window in front lets keys go.
    if (!keyboard.isSecureInputEnabled()) return false;
    if (session.isScreensaverActive()) return true;
    const auto lock = session.currentLock();
    return lock && lock->locker && keyboard.isLockerInFront(*lock->locker);
}

namespace {

bool guardHolds(platform::Keyboard& keyboard, platform::LoginSession& session) {
    return isSessionScreenLocked(session) && lockScreenHoldsInput(keyboard, session);
}

}  // namespace

std::string_view description(KeystrokeError error) {
    switch (error) {
        case KeystrokeError::accessibilityNotGranted: return securityText::keystrokeAccessibilityNotGranted;
        case KeystrokeError::eventCreationFailed: return securityText::keystrokeEventCreationFailed;
        case KeystrokeError::aborted: return securityText::keystrokeAborted;
    }
    return securityText::keystrokeEventCreationFailed;
}

SecureUtf16::SecureUtf16(SecureUtf16&& other) noexcept : units_(std::move(other.units_)) { other.units_.clear(); }

SecureUtf16& SecureUtf16::operator=(SecureUtf16&& other) noexcept {
    if (this != &other) {
        wipe();
        units_ = std::move(other.units_);
        other.units_.clear();
    }
    return *this;
}

SecureUtf16::~SecureUtf16() { wipe(); }

void SecureUtf16::push(char16_t unit) {
    if (units_.size() == units_.capacity()) units_.reserve(units_.size() * 2 + 8);  // only before secrets land
    units_.push_back(unit);
}

void SecureUtf16::wipe() {
    if (!units_.empty()) OPENSSL_cleanse(units_.data(), units_.size() * sizeof(char16_t));
    units_.clear();
}

std::optional<SecureUtf16> Keystroke::utf16Units(std::span<const std::uint8_t> password) {
    SecureUtf16 units;
    // As many units as bytes is always enough, so the buffer never moves.
    units.reserve(password.size());
    std::size_t i = 0;
    while (i < password.size()) {
        const auto scalar = decodeScalar(password, i);
        if (!scalar) return std::nullopt;  // `units` wipes itself
        if (*scalar < 0x10000) {
            units.push(static_cast<char16_t>(*scalar));
        } else {
            const char32_t v = *scalar - 0x10000;
            units.push(static_cast<char16_t>(0xD800 + (v >> 10)));
            units.push(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    return units;
}

std::vector<Keystroke::Range> Keystroke::utf16Chunks(std::span<const char16_t> units, std::ptrdiff_t count,
                                                     std::ptrdiff_t length) {
    std::vector<Range> chunks;
    if (count <= 0 || length <= 0) return chunks;
    count = std::min<std::ptrdiff_t>(count, static_cast<std::ptrdiff_t>(units.size()));
    std::ptrdiff_t start = 0;
    while (start < count) {
        std::ptrdiff_t end = std::min(count, start + length);
        const bool isLast = start + length >= count;
        if (!isLast && end - start > 1) {
            const char16_t last = units[static_cast<std::size_t>(end - 1)];
            if (last >= 0xD800 && last <= 0xDBFF) --end;
        }
        chunks.emplace_back(static_cast<std::size_t>(start), static_cast<std::size_t>(end));
        start = end;
    }
    return chunks;
}

Task<std::expected<void, KeystrokeError>> Keystroke::typePassword(std::shared_ptr<platform::Keyboard> keyboard,
                                                                  std::shared_ptr<platform::LoginSession> session,
                                                                  const SecureBuffer& password,
                                                                  bool requireLockScreen) {
    if (!keyboard->isTrusted()) co_return std::unexpected(KeystrokeError::accessibilityNotGranted);
    std::optional<SecureUtf16> units = utf16Units(password.bytes());
    if (!units) co_return std::unexpected(KeystrokeError::eventCreationFailed);
    FinishTyping finish(*keyboard);

    const auto failed = std::unexpected(KeystrokeError::eventCreationFailed);
    const auto aborted = std::unexpected(KeystrokeError::aborted);
    // A cancelled task stops typing at once (its pauses would no longer
    // wait); with the guard on, the lock screen must still hold the keyboard.
    const auto mayGoOn = [&] { return !isCancelled() && (!requireLockScreen || guardHolds(*keyboard, *session)); };

    // Caret to the end of the field, then everything before it deleted.
    for (Key key : {Key::rightArrow, Key::deleteBackward}) {
        if (!mayGoOn()) co_return aborted;
        if (!keyboard->postKey(Key::command, KeyDirection::down, true)) co_return failed;
        bool paused = co_await sleepFor(keyPause);
        if (!paused) co_return aborted;
        if (!keyboard->postKey(key, KeyDirection::down, true)) co_return failed;
        paused = co_await sleepFor(keyPause);
        if (!paused) co_return aborted;
        if (!keyboard->postKey(key, KeyDirection::up, true)) co_return failed;
        paused = co_await sleepFor(keyPause);
        if (!paused) co_return aborted;
        if (!keyboard->postKey(Key::command, KeyDirection::up, false)) co_return failed;
        paused = co_await sleepFor(keyPause);
        if (!paused) co_return aborted;
    }

    const auto all = units->units();
    for (const auto& [start, end] : utf16Chunks(all, static_cast<std::ptrdiff_t>(all.size()), chunkLength)) {
        if (!mayGoOn()) co_return aborted;
        const auto chunk = all.subspan(start, end - start);
        if (!keyboard->postText(chunk, KeyDirection::down)) co_return failed;
        bool paused = co_await sleepFor(textPause);
        if (!paused) co_return aborted;
        if (!keyboard->postText(chunk, KeyDirection::up)) co_return failed;
        paused = co_await sleepFor(textPause);
        if (!paused) co_return aborted;
    }

    if (!mayGoOn()) co_return aborted;
    if (!keyboard->postKey(Key::returnKey, KeyDirection::down, false)) co_return failed;
    // Return has gone down: the entry is submitted, so a cancel now only cuts
    // the pause short and the key still goes up.
    const bool paused = co_await sleepFor(keyPause);
    (void)paused;
    if (!keyboard->postKey(Key::returnKey, KeyDirection::up, false)) co_return failed;
    co_return std::expected<void, KeystrokeError>{};
}

}  // namespace tavi
