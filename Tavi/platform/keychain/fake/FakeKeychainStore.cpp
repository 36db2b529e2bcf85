/*
 * Keeps keychain items in an in-memory map, with one mutex guarding the items, the scripted
 * answers and the call counts. The operations copyMatching, update, add and remove first ask
 * takeInjected for a scripted status and touch the map only when there is none. The direct-access
 * methods and protectionOf skip both the scripting and the counting, so a test can prepare or
 * inspect items without using up an injection. Legacy and current items share the map and are told
 * apart by the first part of the key.
 */
#include "Tavi/platform/keychain/fake/FakeKeychainStore.hpp"

#include <utility>

namespace tavi::platform {

// The flag is inverted, so the first part is true for a legacy query. The same service and account
// can therefore exist once in each store.
FakeKeychainStore::Key FakeKeychainStore::keyOf(const KeychainItemQuery& query) {
    return {!query.dataProtectionKeychain, query.service, query.account};
}

// Injections queue up and each one answers a single call. After two update failures for one
// account, the next two updates of it fail and the third reaches the items.
void FakeKeychainStore::injectStatus(Operation operation, KeychainStatus status, std::optional<std::string> account,
                                     bool legacy) {
    std::lock_guard lock(mutex_);
    injections_.push_back({operation, status, std::move(account), legacy});
}

void FakeKeychainStore::beforeNextAdd(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    beforeNextAdd_ = std::move(hook);
}

void FakeKeychainStore::setAccessControlFailure(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    accessControlFailure_ = std::move(text);
}

void FakeKeychainStore::setErrorMessage(KeychainStatus status, std::string message) {
    std::lock_guard lock(mutex_);
    messages_[status] = std::move(message);
}

void FakeKeychainStore::put(const KeychainItemQuery& query, std::span<const std::uint8_t> data,
                            ItemProtection protection) {
    std::lock_guard lock(mutex_);
    // Overwrites an existing item together with its protection, where add would refuse it as a
    // duplicate.
    items_.insert_or_assign(keyOf(query), Item{SecureBuffer(data), protection});
}

bool FakeKeychainStore::contains(const KeychainItemQuery& query) const {
    std::lock_guard lock(mutex_);
    return items_.contains(keyOf(query));
}

std::optional<SecureBuffer> FakeKeychainStore::data(const KeychainItemQuery& query) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(keyOf(query));
    if (it == items_.end()) return std::nullopt;
    return it->second.data.clone();
}

std::optional<ItemProtection> FakeKeychainStore::protection(const KeychainItemQuery& query) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(keyOf(query));
    if (it == items_.end()) return std::nullopt;
    return it->second.protection;
}

std::size_t FakeKeychainStore::callCount(Operation operation) const {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(operation);
    return it == calls_.end() ? 0 : it->second;
}

// The caller must already hold mutex_; locking it again here would deadlock. The call is counted
// even when an injection answers it. The oldest matching injection wins, and those that do not
// match stay queued for later calls.
std::optional<KeychainStatus> FakeKeychainStore::takeInjected(Operation operation, const KeychainItemQuery& query) {
    ++calls_[operation];
    for (auto it = injections_.begin(); it != injections_.end(); ++it) {
        if (it->operation != operation) continue;
        if (it->legacy != !query.dataProtectionKeychain) continue;
        // An injection without an account matches every account.
        if (it->account && *it->account != query.account) continue;
        KeychainStatus status = it->status;
        injections_.erase(it);
        return status;
    }
    return std::nullopt;
}

KeychainLookup FakeKeychainStore::copyMatching(const KeychainItemQuery& query, bool returnData,
                                               const AuthenticationContext*) {
    std::lock_guard lock(mutex_);
    if (auto injected = takeInjected(Operation::copyMatching, query)) return {*injected, std::nullopt};
    auto it = items_.find(keyOf(query));
    if (it == items_.end()) return {keychain_status::itemNotFound, std::nullopt};
    if (!returnData) return {keychain_status::success, std::nullopt};
    return {keychain_status::success, it->second.data.clone()};
}

KeychainProtectionLookup FakeKeychainStore::protectionOf(const KeychainItemQuery& query) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(keyOf(query));
    if (it == items_.end()) return {keychain_status::itemNotFound, std::nullopt};
    return {keychain_status::success, it->second.protection};
}

KeychainStatus FakeKeychainStore::update(const KeychainItemQuery& query, std::span<const std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    if (auto injected = takeInjected(Operation::update, query)) return *injected;
    auto it = items_.find(keyOf(query));
    if (it == items_.end()) return keychain_status::itemNotFound;
    it->second.data = SecureBuffer(data);
    return keychain_status::success;
}

// The hook is taken out under the lock but run without it, because it may call put or another
// method of this store, and the mutex is not recursive. Exchanging it for null first keeps it from
// running again if the hook itself adds. It runs even when an injection then answers this add.
KeychainStatus FakeKeychainStore::add(const KeychainItemQuery& query, std::span<const std::uint8_t> data,
                                      ItemProtection protection) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        hook = std::exchange(beforeNextAdd_, nullptr);
    }
    if (hook) hook();
    std::lock_guard lock(mutex_);
    if (auto injected = takeInjected(Operation::add, query)) return *injected;
    // An existing item is left as it was, data and protection included. A new one starts empty and
    // is filled before the lock is released, so no other thread sees it half made.
    auto [it, inserted] = items_.try_emplace(keyOf(query));
    if (!inserted) return keychain_status::duplicateItem;
    it->second = Item{SecureBuffer(data), protection};
    return keychain_status::success;
}

KeychainStatus FakeKeychainStore::remove(const KeychainItemQuery& query) {
    std::lock_guard lock(mutex_);
    if (auto injected = takeInjected(Operation::remove, query)) return *injected;
    return items_.erase(keyOf(query)) > 0 ? keychain_status::success : keychain_status::itemNotFound;
}

std::expected<AccessControl, std::string> FakeKeychainStore::makeUserPresenceAccessControl() {
    std::lock_guard lock(mutex_);
    // The text is copied, not consumed, so each call fails until the failure is cleared.
    if (accessControlFailure_) return std::unexpected(*accessControlFailure_);
    return AccessControl{ItemProtection::userPresence};
}

std::optional<std::string> FakeKeychainStore::errorMessage(KeychainStatus status) const {
    std::lock_guard lock(mutex_);
    auto it = messages_.find(status);
    if (it == messages_.end()) return std::nullopt;
    return it->second;
}

}  // namespace tavi::platform
