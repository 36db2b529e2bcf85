#pragma once

#include "Tavi/security/KeychainError.hpp"

#include <string>
#include <string_view>
#include <optional>

namespace tavi {

// The error of the session key and sealing.
enum class SecureCredentialError {
    emptyPassword,
    sessionLocked,
    encryptionFailed,
    decryptionFailed,
    sessionKeyUnavailable,
};

// The user-facing text.
std::string description(SecureCredentialError error);
// The case name, as log lines show it ("decryptionFailed").
std::string plainDescription(SecureCredentialError error);

// What an operation that reaches the Keychain as well as the session can
// raise: either error, passed on unchanged.
class CredentialError {
public:
    CredentialError(SecureCredentialError error) : own_(error) {}
    CredentialError(KeychainError error) : isKeychain_(true), keychain_(std::move(error)) {}

    // The session's own error, or nothing when the Keychain failed.
    std::optional<SecureCredentialError> credential() const;
    // The Keychain's error, or nothing when the session failed.
    std::optional<KeychainError> keychain() const;

    friend bool operator==(const CredentialError& a, const CredentialError& b);

private:
    bool isKeychain_ = false;
    SecureCredentialError own_ = SecureCredentialError::sessionLocked;
    KeychainError keychain_ = KeychainError::itemNotFound();
};

std::string description(const CredentialError& error);
std::string plainDescription(const CredentialError& error);

}  // namespace tavi
