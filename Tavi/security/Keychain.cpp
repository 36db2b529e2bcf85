/*
 * Wraps the platform's keychain store for items of one service, addressed by account name, and
 * turns its status codes into KeychainError values. Every operation starts from baseQuery(), so
 * they all address the same item for an account. Statuses that callers need to tell apart get
 * their own error or result, and the rest go through statusError() with the system's message.
 * migrateLegacyItem() builds on exists() and save() to move an item from the older keychain into
 * the data protection one.
 */
#include "Tavi/security/Keychain.hpp"

#include "Tavi/security/SecurityText.hpp"

namespace tavi {

using platform::AuthenticationContext;
using platform::ItemProtection;
using platform::KeychainItemQuery;
using platform::KeychainStatus;
namespace status = platform::keychain_status;

Keychain::Keychain(std::shared_ptr<platform::KeychainStore> store) : store_(std::move(store)) {}

KeychainItemQuery Keychain::baseQuery(std::string_view account) const {
    return {std::string(service), std::string(account), true};
}

KeychainError Keychain::statusError(KeychainStatus code) const {
    return KeychainError::osStatus(code, store_->errorMessage(code));
}

// Used only when an item is added. Without an access control the item is readable once the device
// has been unlocked after a start, and it does not move to another device.
ItemProtection Keychain::protectionFor(const std::optional<platform::AccessControl>& accessControl) const {
    return accessControl ? accessControl->protection : ItemProtection::afterFirstUnlockThisDeviceOnly;
}

// Asks without data and with interaction disallowed, so no prompt appears. Any status except "not
// found" counts as present, including an item that exists but would need authentication to read.
bool Keychain::exists(std::string_view account) const {
    AuthenticationContext noInteraction{{}, true};
    return store_->copyMatching(baseQuery(account), false, &noInteraction).status != status::itemNotFound;
}

std::expected<SecureBuffer, KeychainError> Keychain::read(std::string_view account,
                                                          const AuthenticationContext* context) {
    platform::KeychainLookup found = store_->copyMatching(baseQuery(account), true, context);
    switch (found.status) {
        case status::success:
            // A success status without data is reported as an error, so a caller that gets a
            // buffer can rely on the store having supplied one.
            if (!found.data) return std::unexpected(KeychainError::unexpectedData());
            return std::move(*found.data);
        case status::itemNotFound: return std::unexpected(KeychainError::itemNotFound());
        // The two are told apart: the user may try again after a wrong password.
        case status::authFailed: return std::unexpected(KeychainError::authenticationFailed());
        case status::userCanceled: return std::unexpected(KeychainError::authenticationCancelled());
        default: return std::unexpected(statusError(found.status));
    }
}

// Updates first and adds only when there is nothing to update. The access control therefore
// matters only for a new item; the update passes just the data.
std::expected<void, KeychainError> Keychain::save(std::string_view account, std::span<const std::uint8_t> data,
                                                  std::optional<platform::AccessControl> accessControl) {
    KeychainItemQuery query = baseQuery(account);
    KeychainStatus updated = store_->update(query, data);
    if (updated == status::success) return {};
    // Only a missing item leads on to the add. Any other failure, such as a refused
    // authentication, is returned as it is.
    if (updated != status::itemNotFound) return std::unexpected(statusError(updated));

    KeychainStatus added = store_->add(query, data, protectionFor(accessControl));
    if (added == status::success) return {};
    if (added == status::duplicateItem) {
        // Another writer added the item in between: update it once more.
        KeychainStatus again = store_->update(query, data);
        if (again == status::success) return {};
        return std::unexpected(statusError(again));
    }
    return std::unexpected(statusError(added));
}

// Never replaces stored data. An existing item is a normal result, not an error, so of two writers
// racing to create an item one gets added and the other alreadyPresent.
std::expected<Keychain::AddResult, KeychainError> Keychain::addOnly(
    std::string_view account, std::span<const std::uint8_t> data,
    std::optional<platform::AccessControl> accessControl) {
    KeychainStatus added = store_->add(baseQuery(account), data, protectionFor(accessControl));
    if (added == status::success) return AddResult::added;
    if (added == status::duplicateItem) return AddResult::alreadyPresent;
    return std::unexpected(statusError(added));
}

std::expected<platform::AccessControl, KeychainError> Keychain::makeUserPresenceAccessControl() {
    auto made = store_->makeUserPresenceAccessControl();
    if (made) return *made;
    // The store may fail without giving a reason; a general text then stands in, so the error is
    // never blank.
    std::string reason = made.error().empty() ? std::string(securityText::keychainAccessControlUnknown) : made.error();
    return std::unexpected(KeychainError::accessControlFailed(std::move(reason)));
}

// Removing an item that does not exist succeeds, so the call can be repeated.
std::expected<void, KeychainError> Keychain::remove(std::string_view account) {
    KeychainStatus removed = store_->remove(baseQuery(account));
    if (removed == status::success || removed == status::itemNotFound) return {};
    return std::unexpected(statusError(removed));
}

// The old item is removed only after the new keychain holds one, so an interrupted move loses
// nothing. The result of the removal is ignored: if it fails, the next run finds the item already
// present, skips the save and just tries the removal again.
void Keychain::migrateLegacyItem(std::string_view account) {
    KeychainItemQuery legacy = baseQuery(account);
    legacy.dataProtectionKeychain = false;
    platform::KeychainLookup found = store_->copyMatching(legacy, true, nullptr);
    if (found.status != status::success || !found.data) return;
    // An item already in the new keychain wins and is not overwritten with the older value.
    if (!exists(account)) {
        if (!save(account, found.data->bytes(), std::nullopt)) return;  // try again at the next start
    }
    (void)store_->remove(legacy);
}

}  // namespace tavi
