#pragma once

#include "Tavi/base/SecureBuffer.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace tavi::platform {

// Status of a keychain operation. The values callers interpret are those of
// the Security framework, so stored expectations and messages stay the same.
using KeychainStatus = std::int32_t;

namespace keychain_status {
inline constexpr KeychainStatus success = 0;
inline constexpr KeychainStatus userCanceled = -128;
inline constexpr KeychainStatus notAvailable = -25291;
inline constexpr KeychainStatus authFailed = -25293;
inline constexpr KeychainStatus duplicateItem = -25299;
inline constexpr KeychainStatus itemNotFound = -25300;
inline constexpr KeychainStatus interactionNotAllowed = -25308;
inline constexpr KeychainStatus internalComponent = -26276;
}  // namespace keychain_status

// How an item is protected, fixed when it is first added.
enum class ItemProtection {
    afterFirstUnlockThisDeviceOnly,  // readable without a prompt
    userPresence,                    // every read of the data asks for user presence
};

// An access-control object: what `makeUserPresenceAccessControl` hands to save.
struct AccessControl {
    ItemProtection protection = ItemProtection::userPresence;
};

// Addresses one generic-password item. `dataProtectionKeychain` false reaches
// the legacy store (where the platform has one).
struct KeychainItemQuery {
    std::string service;
    std::string account;
    bool dataProtectionKeychain = true;
};

// How a read may authenticate: a reason text for the prompt, or no
// interaction at all.
struct AuthenticationContext {
    std::string localizedReason;
    bool interactionNotAllowed = false;
};

struct KeychainLookup {
    KeychainStatus status = keychain_status::itemNotFound;
    std::optional<SecureBuffer> data;  // present only when asked for and found
};

// What a store knows of an item's protection without touching its data.
struct KeychainProtectionLookup {
    KeychainStatus status = keychain_status::itemNotFound;
    std::optional<ItemProtection> protection;  // present when found
};

// Generic-password items of the platform's secret store. Stateless for the
// caller; may be called from any thread. A store keeps each item's protection
// but does not ask for presence itself: PresenceGuardedKeychainStore, around
// any store, does that for every read of a user-presence item (and blocks its
// thread until the user answers).
class KeychainStore {
public:
    virtual ~KeychainStore() = default;

    // Finds one item. With `returnData` the data is fetched; without it
    // nothing is fetched. The context's reason is for a prompt the store
    // itself may show (unlocking the store); with interaction not allowed it
    // shows none.
    virtual KeychainLookup copyMatching(const KeychainItemQuery& query, bool returnData,
                                        const AuthenticationContext* context) = 0;
    // The protection of one item, found without fetching its data or asking.
    virtual KeychainProtectionLookup protectionOf(const KeychainItemQuery& query) = 0;
    // Replaces the data of an existing item; its protection stays.
    virtual KeychainStatus update(const KeychainItemQuery& query, std::span<const std::uint8_t> data) = 0;
    // Adds a new item; `duplicateItem` when one exists already.
    virtual KeychainStatus add(const KeychainItemQuery& query, std::span<const std::uint8_t> data,
                               ItemProtection protection) = 0;
    // Deletes every matching item; `itemNotFound` when there was none.
    virtual KeychainStatus remove(const KeychainItemQuery& query) = 0;

    // Makes the user-presence access control, or says why it cannot.
    virtual std::expected<AccessControl, std::string> makeUserPresenceAccessControl() = 0;

    // The store's own message for a status, when it has one.
    virtual std::optional<std::string> errorMessage(KeychainStatus status) const = 0;
};

// Messages for the statuses the stores report themselves.
std::optional<std::string> standardKeychainMessage(KeychainStatus status);

}  // namespace tavi::platform
