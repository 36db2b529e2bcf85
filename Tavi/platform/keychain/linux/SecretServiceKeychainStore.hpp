#pragma once

#include "Tavi/platform/keychain/KeychainStore.hpp"

#include <filesystem>
#include <memory>

namespace tavi::platform {

// Generic-password items in the Secret Service of the session bus (libsecret),
// in its default collection. An item carries the attributes service, account
// and protection. The Secret Service has no per-item access control: the app
// wraps this store in PresenceGuardedKeychainStore, which asks for presence
// before every read of a user-presence item's data. There is no legacy store
// on Linux: queries for it find nothing.
//
// Adding searches and then creates, which the Secret Service cannot do as one
// step. So an add holds an exclusive lock on `setupLockFile` (a per-user file,
// made 0600) throughout, and searches again once it has created: when another
// client's item for the same service and account turns up, the oldest one is
// kept, ours is deleted and the add answers duplicateItem. Lookups always take
// the oldest item.
class SecretServiceKeychainStore final : public KeychainStore {
public:
    explicit SecretServiceKeychainStore(std::filesystem::path setupLockFile = defaultSetupLockFile());

    // $XDG_RUNTIME_DIR/tavi/keychain-setup.lock, else keychain-setup.lock in
    // the application-support folder.
    static std::filesystem::path defaultSetupLockFile();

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
    std::filesystem::path setupLockFile_;
};

}  // namespace tavi::platform
