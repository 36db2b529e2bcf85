#pragma once

#include "Tavi/platform/keychain/KeychainStore.hpp"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace tavi::platform {

// Test double with both stores (current and legacy). It asks for no presence
// (wrap it in PresenceGuardedKeychainStore for that). Statuses can be injected
// per operation, optionally for one account only.
class FakeKeychainStore final : public KeychainStore {
public:
    enum class Operation { copyMatching, update, add, remove };

    struct Item {
        SecureBuffer data;
        ItemProtection protection = ItemProtection::afterFirstUnlockThisDeviceOnly;
    };

    FakeKeychainStore() = default;

    // The next matching call answers `status` without touching the items.
    void injectStatus(Operation operation, KeychainStatus status, std::optional<std::string> account = {},
                      bool legacy = false);
    // Runs once, just before the next add (another writer racing us).
    void beforeNextAdd(std::function<void()> hook);
    // Makes `makeUserPresenceAccessControl` fail with this text (nothing: succeed).
    void setAccessControlFailure(std::optional<std::string> text);
    // Adds a message for a status, as a platform would.
    void setErrorMessage(KeychainStatus status, std::string message);

    // Direct access for tests.
    void put(const KeychainItemQuery& query, std::span<const std::uint8_t> data, ItemProtection protection);
    bool contains(const KeychainItemQuery& query) const;
    std::optional<SecureBuffer> data(const KeychainItemQuery& query) const;
    std::optional<ItemProtection> protection(const KeychainItemQuery& query) const;
    std::size_t callCount(Operation operation) const;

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
    using Key = std::tuple<bool, std::string, std::string>;  // legacy, service, account
    static Key keyOf(const KeychainItemQuery& query);
    std::optional<KeychainStatus> takeInjected(Operation operation, const KeychainItemQuery& query);

    struct Injection {
        Operation operation;
        KeychainStatus status;
        std::optional<std::string> account;
        bool legacy;
    };

    mutable std::mutex mutex_;
    std::map<Key, Item> items_;
    std::deque<Injection> injections_;
    std::function<void()> beforeNextAdd_;
    std::optional<std::string> accessControlFailure_;
    std::map<KeychainStatus, std::string> messages_;
    std::map<Operation, std::size_t> calls_;
};

}  // namespace tavi::platform
