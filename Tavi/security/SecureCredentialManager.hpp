#pragma once

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/Logger.hpp"
#include "Tavi/base/NotificationCenter.hpp"
#include "Tavi/base/SecureBuffer.hpp"
#include "Tavi/platform/crypto/Crypto.hpp"
#include "Tavi/security/Keychain.hpp"
#include "Tavi/security/MacPasswordGuard.hpp"
#include "Tavi/security/SecureCredentialError.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tavi {

// What a sealed blob is for. The purpose's label is authenticated with the
// blob, so a blob sealed for one purpose never opens for the other.
enum class SealPurpose { password = 0, faceIdentities = 1 };

struct OpenedBlob {
    SecureBuffer plaintext;
    bool wasLegacy = false;  // sealed before labels existed (no authenticated data)
};

// The credential session: a 256-bit session key kept in the Keychain behind
// user presence and, while the session is unlocked, in memory. Every secret at
// rest is sealed with it (AES-256-GCM, combined form nonce | ciphertext | tag).
//
// One object for the whole run, made by the application. The key and its
// unlock time sit behind one lock that is never held during a Keychain call,
// a prompt, cryptography or a notification. unlockSession and reauthenticate
// block while the user answers, so they never run on the main thread; they are
// single-flight: a second call waits for the first and then sees its result.
class SecureCredentialManager {
public:
    static constexpr std::string_view sessionDidChange = "SecureCredentialManager.sessionDidChange";
    static constexpr std::string_view sessionKeyAccount = "sessionKey";
    static constexpr std::string_view encryptedPasswordAccount = "encryptedPassword";
    static constexpr std::size_t sessionKeySize = 32;

    // `faceFile` is the encrypted face file, whose presence forbids making a
    // new key where the old one is gone.
    SecureCredentialManager(std::shared_ptr<Keychain> keychain, std::shared_ptr<MacPasswordGuard> passwordGuard,
                            NotificationCenter& notifications, const WallClock& clock, std::filesystem::path faceFile,
                            const MonotonicClock& monotonicClock = systemMonotonicClock());

    bool isSessionUnlocked() const;

    // Puts the session key into memory with one presence prompt; at first
    // setup creates the key.
    std::expected<void, CredentialError> unlockSession(std::string_view reason);
    // Proves presence again while unlocked and restarts the unlock time;
    // unlocks when locked.
    std::expected<void, CredentialError> reauthenticate(std::string_view reason);

    // Replaces the in-memory key; nothing locks the session. Posts
    // sessionDidChange when the session changes between locked and unlocked.
    void setSessionKey(std::optional<SecureBuffer> key);
    void refreshSessionUnlockedAt();
    std::optional<WallTime> sessionUnlockedAt() const;
    // The same instant on the monotonic clock, for measuring how long ago it
    // was: setting the wall clock back cannot stretch it.
    std::optional<MonoTime> sessionUnlockedAtMonotonic() const;

    std::expected<std::vector<std::uint8_t>, SecureCredentialError> seal(std::span<const std::uint8_t> plaintext,
                                                                         SealPurpose purpose);
    // Opens a blob of the current or the legacy form.
    std::expected<OpenedBlob, SecureCredentialError> open(std::span<const std::uint8_t> blob, SealPurpose purpose);
    // Opens only the current, labelled form.
    std::expected<SecureBuffer, SecureCredentialError> openAuthenticated(std::span<const std::uint8_t> blob,
                                                                         SealPurpose purpose);

    // The stored login password, without a prompt. Restarts the unlock time.
    std::expected<SecureBuffer, CredentialError> readPassword();
    // Deletes both Keychain items, resets the password guard, locks.
    std::expected<void, KeychainError> removeAll();
    // Re-seals a legacy password blob with its label. Never fails.
    void migratePasswordBlob();

    // The key of the settings signature (HKDF-SHA256 of the session key);
    // absent while locked.
    std::optional<SecureBuffer> settingsIntegrityKey() const;
    // HMAC-SHA256 of the payload under settingsIntegrityKey; absent while locked.
    std::optional<platform::crypto::Sha256Digest> settingsMAC(std::span<const std::uint8_t> payload) const;

    // The fixed labels: authenticated data of each purpose, and the HKDF info
    // of the settings key. Stored data depends on them: they never change.
    static std::string_view label(SealPurpose purpose);
    static std::string_view settingsIntegrityLabel();

private:
    std::optional<SecureBuffer> copyKey() const;
    bool faceFileExists() const;
    std::expected<SecureBuffer, CredentialError> readSessionKeyItem(std::string_view reason);
    std::expected<void, CredentialError> unlockSessionInFlight(std::string_view reason);

    std::shared_ptr<Keychain> keychain_;
    std::shared_ptr<MacPasswordGuard> passwordGuard_;
    NotificationCenter& notifications_;
    const WallClock& clock_;
    const MonotonicClock& monotonicClock_;
    std::filesystem::path faceFile_;
    Logger log_{"storage"};

    std::mutex flightMutex_;  // held for a whole unlock or re-authentication
    mutable std::mutex stateMutex_;
    std::optional<SecureBuffer> sessionKey_;
    std::optional<WallTime> sessionUnlockedAt_;
    std::optional<MonoTime> sessionUnlockedAtMonotonic_;
};

}  // namespace tavi
