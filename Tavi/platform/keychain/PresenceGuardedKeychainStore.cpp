#include "Tavi/platform/keychain/PresenceGuardedKeychainStore.hpp"

#include <utility>

namespace tavi::platform {

PresenceGuardedKeychainStore::PresenceGuardedKeychainStore(std::shared_ptr<KeychainStore> store,
                                                           std::shared_ptr<UserPresence> presence)
    : store_(std::move(store)), presence_(std::move(presence)) {}

KeychainLookup PresenceGuardedKeychainStore::copyMatching(const KeychainItemQuery& query, bool returnData,
                                                          const AuthenticationContext* context) {
    if (returnData) {
        const KeychainProtectionLookup found = store_->protectionOf(query);
        // A store that cannot say must not hand out data either.
        if (found.status != keychain_status::success && found.status != keychain_status::itemNotFound) {
            return {found.status, std::nullopt};
        }
        if (found.protection == ItemProtection::userPresence) {
            if (context && context->interactionNotAllowed)
                return {keychain_status::interactionNotAllowed, std::nullopt};
            if (!presence_) return {keychain_status::authFailed, std::nullopt};
            const PresenceResult result = presence_->authenticate(context ? context->localizedReason : std::string());
            switch (result.outcome) {
                case PresenceOutcome::allowed: break;
                case PresenceOutcome::cancelled: return {keychain_status::userCanceled, std::nullopt};
                case PresenceOutcome::denied:
                case PresenceOutcome::unavailable: return {keychain_status::authFailed, std::nullopt};
            }
        }
    }
    return store_->copyMatching(query, returnData, context);
}

KeychainProtectionLookup PresenceGuardedKeychainStore::protectionOf(const KeychainItemQuery& query) {
    return store_->protectionOf(query);
}

KeychainStatus PresenceGuardedKeychainStore::update(const KeychainItemQuery& query,
                                                    std::span<const std::uint8_t> data) {
    return store_->update(query, data);
}

KeychainStatus PresenceGuardedKeychainStore::add(const KeychainItemQuery& query, std::span<const std::uint8_t> data,
                                                 ItemProtection protection) {
    return store_->add(query, data, protection);
}

KeychainStatus PresenceGuardedKeychainStore::remove(const KeychainItemQuery& query) { return store_->remove(query); }

std::expected<AccessControl, std::string> PresenceGuardedKeychainStore::makeUserPresenceAccessControl() {
    if (!presence_) return std::unexpected(std::string("no way to ask for user presence"));
    return store_->makeUserPresenceAccessControl();
}

std::optional<std::string> PresenceGuardedKeychainStore::errorMessage(KeychainStatus status) const {
    return store_->errorMessage(status);
}

}  // namespace tavi::platform
