#pragma once

#include "Tavi/base/SecureBuffer.hpp"
#include "Tavi/platform/keychain/KeychainStore.hpp"
#include "Tavi/security/KeychainError.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace tavi {

// The generic-password items of the program, addressed by service
// "com.corvane.tavi" and an account name. Keeps no state of its own; may be
// called from any thread. A read of a user-presence item blocks its thread
// while the user answers, so it never runs on the main thread.
class Keychain {
public:
    static constexpr std::string_view service = "com.corvane.tavi";

    explicit Keychain(std::shared_ptr<platform::KeychainStore> store);

    platform::KeychainItemQuery baseQuery(std::string_view account) const;

    // Whether an item of the account is present. Never prompts, never fails:
    // every answer but "not found" counts as present.
    bool exists(std::string_view account) const;

    // The item's data. A context carries the reason shown by the presence prompt.
    std::expected<SecureBuffer, KeychainError> read(std::string_view account,
                                                    const platform::AuthenticationContext* context = nullptr);

    // Updates an existing item's data (its protection stays) or adds a new one.
    std::expected<void, KeychainError> save(std::string_view account, std::span<const std::uint8_t> data,
                                            std::optional<platform::AccessControl> accessControl);

    // What `addOnly` found.
    enum class AddResult { added, alreadyPresent };
    // Adds a new item and never replaces one: an item that exists already, or
    // that another writer adds first, is left as it is.
    std::expected<AddResult, KeychainError> addOnly(std::string_view account, std::span<const std::uint8_t> data,
                                                    std::optional<platform::AccessControl> accessControl);

    std::expected<platform::AccessControl, KeychainError> makeUserPresenceAccessControl();

    // Deletes the item; a missing item counts as success.
    std::expected<void, KeychainError> remove(std::string_view account);

    // Moves an item of the account from the legacy store into the current one.
    // Reports nothing and never fails; a failed move leaves the legacy item.
    void migrateLegacyItem(std::string_view account);

    platform::KeychainStore& store() { return *store_; }

private:
    KeychainError statusError(platform::KeychainStatus status) const;
    platform::ItemProtection protectionFor(const std::optional<platform::AccessControl>& accessControl) const;

    std::shared_ptr<platform::KeychainStore> store_;
};

}  // namespace tavi
