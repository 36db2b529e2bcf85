#include "Tavi/platform/keychain/KeychainStore.hpp"

namespace tavi::platform {

std::optional<std::string> standardKeychainMessage(KeychainStatus status) {
    switch (status) {
        case keychain_status::success: return "No error.";
        case keychain_status::userCanceled: return "The user cancelled the operation.";
        case keychain_status::notAvailable: return "No secret store is available.";
        case keychain_status::authFailed: return "The user could not be authenticated.";
        case keychain_status::duplicateItem: return "The item already exists in the secret store.";
        case keychain_status::itemNotFound: return "The item could not be found in the secret store.";
        case keychain_status::interactionNotAllowed: return "User interaction is not allowed.";
        case keychain_status::internalComponent: return "The secret store reported an internal failure.";
        default: return std::nullopt;
    }
}

}  // namespace tavi::platform
