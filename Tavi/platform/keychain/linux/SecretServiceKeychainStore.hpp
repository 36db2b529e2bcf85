#pragma once

#include "Tavi/platform/keychain/KeychainStore.hpp"

#include <memory>

namespace tavi::platform {

// Generic-password items in the Secret Service of the session bus (libsecret),
// in its default collection. An item carries the attributes service, account
// and protection. The Secret Service has no per-item access control: the app
// wraps this store in PresenceGuardedKeychainStore, which asks for presence
// before every read of a user-presence item's data. There is no legacy store
// on Linux: queries for it find nothing.
class SecretServiceKeychainStore final : public KeychainStore {
public:
    SecretServiceKeychainStore() = default;

    KeychainLookup copyMatching(const KeychainItemQuery& query, bool returnData,
                                const AuthenticationContext* context) override;
    KeychainProtectionLookup protectionOf(const KeychainItemQuery& query) override;
    KeychainStatus update(const KeychainItemQuery& query, std::span<const std::uint8_t> data) override;
    KeychainStatus add(const KeychainItemQuery& query, std::span<const std::uint8_t> data,
                       ItemProtection protection) override;
    KeychainStatus remove(const KeychainItemQuery& query) override;
    std::expected<AccessControl, std::string> makeUserPresenceAccessControl() override;
    std::optional<std::string> errorMessage(KeychainStatus status) const override;
};

}  // namespace tavi::platform
