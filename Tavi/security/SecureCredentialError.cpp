#include "Tavi/security/SecureCredentialError.hpp"

#include "Tavi/security/SecurityText.hpp"

namespace tavi {

std::string_view description(SecureCredentialError error) {
    switch (error) {
        case SecureCredentialError::emptyPassword: return security_text::credentialEmptyPassword;
        case SecureCredentialError::sessionLocked: return security_text::credentialSessionLocked;
        case SecureCredentialError::encryptionFailed: return security_text::credentialEncryptionFailed;
        case SecureCredentialError::decryptionFailed: return security_text::credentialDecryptionFailed;
        case SecureCredentialError::sessionKeyUnavailable: return security_text::credentialSessionKeyUnavailable;
    }
    return {};
}

std::string_view plainDescription(SecureCredentialError error) {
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

std::string CredentialError::description() const {
    return isKeychain_ ? keychain_.description() : std::string(tavi::description(own_));
}

std::string CredentialError::plainDescription() const {
    return isKeychain_ ? keychain_.plainDescription() : std::string(tavi::plainDescription(own_));
}

bool operator==(const CredentialError& a, const CredentialError& b) {
    if (a.isKeychain_ != b.isKeychain_) return false;
    return a.isKeychain_ ? a.keychain_ == b.keychain_ : a.own_ == b.own_;
}

}  // namespace tavi
