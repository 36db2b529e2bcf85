/*
 * Gives credential errors two texts, one for the user and one for log lines, and implements the
 * wrapper that carries either a session error or a Keychain error. The wrapper's flag decides
 * which of its two members counts. The accessors return that member or nothing, and the wrapper's
 * own description functions choose their text through them.
 */
#include "Tavi/security/SecureCredentialError.hpp"

#include "Tavi/security/SecurityText.hpp"

namespace tavi {

std::string description(SecureCredentialError error) {
    switch (error) {
        case SecureCredentialError::emptyPassword: return std::string(securityText::credentialEmptyPassword);
        case SecureCredentialError::sessionLocked: return std::string(securityText::credentialSessionLocked);
        case SecureCredentialError::encryptionFailed: return std::string(securityText::credentialEncryptionFailed);
        case SecureCredentialError::decryptionFailed: return std::string(securityText::credentialDecryptionFailed);
        case SecureCredentialError::sessionKeyUnavailable:
            return std::string(securityText::credentialSessionKeyUnavailable);
    }
    return {};
}

std::string plainDescription(SecureCredentialError error) {
    switch (error) {
        case SecureCredentialError::emptyPassword: return "emptyPassword";
        case SecureCredentialError::sessionLocked: return "sessionLocked";
        case SecureCredentialError::encryptionFailed: return "encryptionFailed";
        case SecureCredentialError::decryptionFailed: return "decryptionFailed";
        case SecureCredentialError::sessionKeyUnavailable: return "sessionKeyUnavailable";
    }
    return {};
}

std::optional<SecureCredentialError> CredentialError::credential() const {
    if (isKeychain_) return std::nullopt;
    return own_;
}

std::optional<KeychainError> CredentialError::keychain() const {
    if (!isKeychain_) return std::nullopt;
    return keychain_;
}

std::string description(const CredentialError& error) {
    // Both accessors test the same flag, so exactly one of them yields a value. When keychain() is
    // empty, credential() is set and can be dereferenced without a check.
    if (auto keychain = error.keychain()) return description(*keychain);
    return description(*error.credential());
}

std::string plainDescription(const CredentialError& error) {
    if (auto keychain = error.keychain()) return plainDescription(*keychain);
    return plainDescription(*error.credential());
}

bool operator==(const CredentialError& a, const CredentialError& b) {
    if (a.isKeychain_ != b.isKeychain_) return false;
    // The member not in use keeps its default value and takes no part: two Keychain errors are
    // equal when their keychain_ values are, whatever own_ holds.
    return a.isKeychain_ ? a.keychain_ == b.keychain_ : a.own_ == b.own_;
}

}  // namespace tavi
