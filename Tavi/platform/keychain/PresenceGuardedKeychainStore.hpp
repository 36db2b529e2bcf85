#pragma once

#include <memory>

#include "Tavi/platform/keychain/KeychainStore.hpp"
#include "Tavi/platform/presence/UserPresence.hpp"

namespace tavi::platform {

// The one place that enforces user-presence protection, around any store:
// every read of a user-presence item's data first asks the presence port
// with the context's reason (allowed: read; cancelled: userCanceled; denied
// or unavailable: authFailed), and none is asked when the context allows no
// interaction (interactionNotAllowed) or there is no presence port
// (authFailed; the access control cannot be made either). Lookups without
// data and other items never ask. Everything else goes to the store as it is.
class PresenceGuardedKeychainStore final : public KeychainStore {
public:
    PresenceGuardedKeychainStore(std::shared_ptr<KeychainStore> store, std::shared_ptr<UserPresence> presence);

    KeychainLookup copyMatching(const KeychainItemQuery& query, bool returnData,
                                const AuthenticationContext* context) override;
    KeychainProtectionLookup protectionOf(const KeychainItemQuery& query) override;
    KeychainStatus update(const KeychainItemQuery& query, std::span<const std::uint8_t> data) override;
    KeychainStatus add(const KeychainItemQuery& query, std::span<const std::uint8_t> data,
                       ItemProtection protection) override;
    KeychainStatus remove(const KeychainItemQuery& query) override;
    std::expected<AccessControl, std::string> makeUserPresenceAccessControl() override;
    std::optional<std::string> errorMessage(KeychainStatus status) const override;

private:
    std::shared_ptr<KeychainStore> store_;
    std::shared_ptr<UserPresence> presence_;
};

}  // namespace tavi::platform
