#include "Tavi/security/KeychainError.hpp"

#include "Tavi/security/SecurityText.hpp"

#include <string>

namespace tavi {

KeychainError KeychainError::accessControlFailed(std::string text) {
    return {Kind::accessControlFailed, std::move(text), 0};
}

KeychainError KeychainError::osStatus(std::int32_t status, std::optional<std::string> platformMessage) {
    std::string text = platformMessage ? std::move(*platformMessage)
                                       : std::string(security_text::osStatusFallback) + std::to_string(status);
    return {Kind::osStatus, std::move(text), status};
}

KeychainError KeychainError::itemNotFound() { return {Kind::itemNotFound, {}, 0}; }
KeychainError KeychainError::unexpectedData() { return {Kind::unexpectedData, {}, 0}; }
KeychainError KeychainError::authenticationFailed() { return {Kind::authenticationFailed, {}, 0}; }

std::string KeychainError::description() const {
    switch (kind_) {
        case Kind::accessControlFailed: return std::string(security_text::keychainAccessControlFailed) + text_;
        case Kind::osStatus: return std::string(security_text::keychainOsStatus) + text_;
        case Kind::itemNotFound: return std::string(security_text::keychainItemNotFound);
        case Kind::unexpectedData: return std::string(security_text::keychainUnexpectedData);
        case Kind::authenticationFailed: return std::string(security_text::keychainAuthenticationFailed);
    }
    return {};
}

std::string KeychainError::plainDescription() const {
    switch (kind_) {
        case Kind::accessControlFailed: return "accessControlFailed(\"" + text_ + "\")";
        case Kind::osStatus: return "osStatus(" + std::to_string(status_) + ")";
        case Kind::itemNotFound: return "itemNotFound";
        case Kind::unexpectedData: return "unexpectedData";
        case Kind::authenticationFailed: return "authenticationFailed";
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
