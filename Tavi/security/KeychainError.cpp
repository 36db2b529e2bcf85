#include "Tavi/security/KeychainError.hpp"

#include "Tavi/security/SecurityText.hpp"

#include <string>

namespace tavi {

KeychainError KeychainError::accessControlFailed(std::string text) {
    return {Kind::accessControlFailed, std::move(text), 0};
}

KeychainError KeychainError::osStatus(std::int32_t status, std::optional<std::string> platformMessage) {
    std::string text = platformMessage ? std::move(*platformMessage)
                                       : std::string(securityText::osStatusFallback) + std::to_string(status);
    return {Kind::osStatus, std::move(text), status};
}

KeychainError KeychainError::itemNotFound() { return {Kind::itemNotFound, {}, 0}; }
KeychainError KeychainError::unexpectedData() { return {Kind::unexpectedData, {}, 0}; }
KeychainError KeychainError::authenticationFailed() { return {Kind::authenticationFailed, {}, 0}; }
KeychainError KeychainError::authenticationCancelled() { return {Kind::authenticationCancelled, {}, 0}; }

std::string description(const KeychainError& error) {
    using Kind = KeychainError::Kind;
    const std::string& text_ = error.text();
    switch (error.kind()) {
        case Kind::accessControlFailed: return std::string(securityText::keychainAccessControlFailed) + text_;
        case Kind::osStatus: return std::string(securityText::keychainOsStatus) + text_;
        case Kind::itemNotFound: return std::string(securityText::keychainItemNotFound);
        case Kind::unexpectedData: return std::string(securityText::keychainUnexpectedData);
        case Kind::authenticationFailed: return std::string(securityText::keychainAuthenticationFailed);
        case Kind::authenticationCancelled: return std::string(securityText::keychainAuthenticationCancelled);
    }
    return {};
}

std::string plainDescription(const KeychainError& error) {
    using Kind = KeychainError::Kind;
    const std::string& text_ = error.text();
    const std::int32_t status_ = error.status();
    switch (error.kind()) {
        case Kind::accessControlFailed: return "accessControlFailed(\"" + text_ + "\")";
        case Kind::osStatus: return "osStatus(" + std::to_string(status_) + ")";
        case Kind::itemNotFound: return "itemNotFound";
        case Kind::unexpectedData: return "unexpectedData";
        case Kind::authenticationFailed: return "authenticationFailed";
        case Kind::authenticationCancelled: return "authenticationCancelled";
    }
    return {};
}

bool operator==(const KeychainError& a, const KeychainError& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case KeychainError::Kind::accessControlFailed: return a.text_ == b.text_;
        case KeychainError::Kind::osStatus: return a.status_ == b.status_;
        default: return true;
    }
}

}  // namespace tavi
