#include "Tavi/platform/keychain/linux/SecretServiceKeychainStore.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string_view>

namespace tavi::platform {
namespace {

constexpr const char* kProtectionAttribute = "protection";
constexpr const char* kUserPresence = "userPresence";
constexpr const char* kAfterFirstUnlock = "afterFirstUnlockThisDeviceOnly";

const SecretSchema* itemSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.corvane.tavi.GenericPassword";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {kProtectionAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
    GError** out() { return &error; }
};

KeychainStatus statusOf(const GError* error) {
    if (!error) return keychain_status::internalComponent;
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
            case SECRET_ERROR_NO_SUCH_OBJECT: return keychain_status::itemNotFound;
            case SECRET_ERROR_IS_LOCKED: return keychain_status::interactionNotAllowed;
            case SECRET_ERROR_ALREADY_EXISTS: return keychain_status::duplicateItem;
            default: return keychain_status::internalComponent;
        }
    }
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) return keychain_status::notAvailable;
    return keychain_status::internalComponent;
}

struct Connection {
    GRef<SecretService> service;
    KeychainStatus status = keychain_status::success;
};

Connection connect() {
    ErrorHolder error;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
    if (!service) return {nullptr, error.error ? statusOf(error.error) : keychain_status::notAvailable};
    if (error.error) return {GRef<SecretService>(service), statusOf(error.error)};
    return {GRef<SecretService>(service), keychain_status::success};
}

// The items of one service and account; empty when there are none.
struct Search {
    GList* items = nullptr;
    KeychainStatus status = keychain_status::success;
    ~Search() { g_list_free_full(items, g_object_unref); }
    SecretItem* first() const { return items ? SECRET_ITEM(items->data) : nullptr; }
};

// The service and account attributes of an item; the table borrows the
// query's strings, so it must not outlive the query.
GHashTable* queryAttributes(const KeychainItemQuery& query) {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(query.service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(query.account.c_str()));
    return attributes;
}

void search(SecretService* service, const KeychainItemQuery& query, Search& result) {
    GHashTable* attributes = queryAttributes(query);
    ErrorHolder error;
    result.items = secret_service_search_sync(service, itemSchema(), attributes, SECRET_SEARCH_ALL, nullptr,
                                              error.out());
    g_hash_table_unref(attributes);
    if (error.error) result.status = statusOf(error.error);
}

// A connection and the items of one service and account, found together.
struct ItemLookup {
    Connection connection;
    Search found;
    KeychainStatus status = keychain_status::success;
};

void lookUp(const KeychainItemQuery& query, ItemLookup& result) {
    result.connection = connect();
    result.status = result.connection.status;
    if (result.status != keychain_status::success) return;
    search(result.connection.service.get(), query, result.found);
    result.status = result.found.status;
}

bool needsPresence(SecretItem* item) {
    GHashTable* attributes = secret_item_get_attributes(item);
    if (!attributes) return false;
    const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, kProtectionAttribute));
    bool result = value && std::string_view(value) == kUserPresence;
    g_hash_table_unref(attributes);
    return result;
}

// Unlocks one item or collection; the desktop's own prompt may appear.
// Returns the status of the attempt.
KeychainStatus unlockObject(SecretService* service, gpointer object) {
    GList single{object, nullptr, nullptr};
    GList* unlocked = nullptr;
    ErrorHolder error;
    secret_service_unlock_sync(service, &single, nullptr, &unlocked, error.out());
    bool ok = unlocked != nullptr;
    g_list_free_full(unlocked, g_object_unref);
    if (error.error) return statusOf(error.error);
    return ok ? keychain_status::success : keychain_status::authFailed;
}

// Unlocks the item's collection when it is locked.
KeychainStatus ensureUnlocked(SecretService* service, SecretItem* item, const AuthenticationContext* context) {
    if (!secret_item_get_locked(item)) return keychain_status::success;
    if (context && context->interactionNotAllowed) return keychain_status::interactionNotAllowed;
    return unlockObject(service, item);
}

SecretValue* makeValue(std::span<const std::uint8_t> data) {
    static const char empty[1] = {0};
    const char* bytes = data.empty() ? empty : reinterpret_cast<const char*>(data.data());
    return secret_value_new(bytes, static_cast<gssize>(data.size()), "application/octet-stream");
}

}  // namespace

KeychainLookup SecretServiceKeychainStore::copyMatching(const KeychainItemQuery& query, bool returnData,
                                                   const AuthenticationContext* context) {
    if (!query.dataProtectionKeychain) return {keychain_status::itemNotFound, std::nullopt};
    ItemLookup lookup;
    lookUp(query, lookup);
    if (lookup.status != keychain_status::success) return {lookup.status, std::nullopt};
    SecretItem* item = lookup.found.first();
    if (!item) return {keychain_status::itemNotFound, std::nullopt};
    if (!returnData) return {keychain_status::success, std::nullopt};
    if (KeychainStatus status = ensureUnlocked(lookup.connection.service.get(), item, context);
        status != keychain_status::success) {
        return {status, std::nullopt};
    }
    ErrorHolder error;
    if (!secret_item_load_secret_sync(item, nullptr, error.out())) return {statusOf(error.error), std::nullopt};
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return {keychain_status::success, std::nullopt};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    SecureBuffer data(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes), length));
    secret_value_unref(value);
    return {keychain_status::success, std::move(data)};
}

KeychainProtectionLookup SecretServiceKeychainStore::protectionOf(const KeychainItemQuery& query) {
    if (!query.dataProtectionKeychain) return {keychain_status::itemNotFound, std::nullopt};
    ItemLookup lookup;
    lookUp(query, lookup);
    if (lookup.status != keychain_status::success) return {lookup.status, std::nullopt};
    SecretItem* item = lookup.found.first();
    if (!item) return {keychain_status::itemNotFound, std::nullopt};
    return {keychain_status::success,
            needsPresence(item) ? ItemProtection::userPresence : ItemProtection::afterFirstUnlockThisDeviceOnly};
}

KeychainStatus SecretServiceKeychainStore::update(const KeychainItemQuery& query, std::span<const std::uint8_t> data) {
    if (!query.dataProtectionKeychain) return keychain_status::itemNotFound;
    ItemLookup lookup;
    lookUp(query, lookup);
    if (lookup.status != keychain_status::success) return lookup.status;
    SecretItem* item = lookup.found.first();
    if (!item) return keychain_status::itemNotFound;
    if (KeychainStatus status = ensureUnlocked(lookup.connection.service.get(), item, nullptr);
        status != keychain_status::success) {
        return status;
    }
    SecretValue* value = makeValue(data);
    ErrorHolder error;
    bool ok = secret_item_set_secret_sync(item, value, nullptr, error.out());
    secret_value_unref(value);
    return ok ? keychain_status::success : statusOf(error.error);
}

KeychainStatus SecretServiceKeychainStore::add(const KeychainItemQuery& query, std::span<const std::uint8_t> data,
                                          ItemProtection protection) {
    if (!query.dataProtectionKeychain) return keychain_status::notAvailable;
    ItemLookup lookup;
    lookUp(query, lookup);
    if (lookup.status != keychain_status::success) return lookup.status;
    if (lookup.found.first()) return keychain_status::duplicateItem;
    Connection& connection = lookup.connection;
    ErrorHolder collectionError;
    GRef<SecretCollection> collection(secret_collection_for_alias_sync(
        connection.service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, collectionError.out()));
    if (!collection) {
        return collectionError.error ? statusOf(collectionError.error) : keychain_status::notAvailable;
    }
    if (secret_collection_get_locked(collection.get())) {
        if (KeychainStatus status = unlockObject(connection.service.get(), collection.get());
            status != keychain_status::success) {
            return status;
        }
    }
    GHashTable* attributes = queryAttributes(query);
    g_hash_table_insert(attributes, const_cast<char*>(kProtectionAttribute),
                        const_cast<char*>(protection == ItemProtection::userPresence ? kUserPresence
                                                                                     : kAfterFirstUnlock));
    std::string label = "Tavi Unlock (" + query.account + ")";
    SecretValue* value = makeValue(data);
    ErrorHolder error;
    GRef<SecretItem> item(secret_item_create_sync(collection.get(), itemSchema(), attributes, label.c_str(), value,
                                                  SECRET_ITEM_CREATE_NONE, nullptr, error.out()));
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    return item ? keychain_status::success : statusOf(error.error);
}

KeychainStatus SecretServiceKeychainStore::remove(const KeychainItemQuery& query) {
    if (!query.dataProtectionKeychain) return keychain_status::itemNotFound;
    ItemLookup lookup;
    lookUp(query, lookup);
    if (lookup.status != keychain_status::success) return lookup.status;
    if (!lookup.found.items) return keychain_status::itemNotFound;
    for (GList* node = lookup.found.items; node; node = node->next) {
        ErrorHolder error;
        if (!secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, error.out())) return statusOf(error.error);
    }
    return keychain_status::success;
}

std::expected<AccessControl, std::string> SecretServiceKeychainStore::makeUserPresenceAccessControl() {
    return AccessControl{ItemProtection::userPresence};
}

std::optional<std::string> SecretServiceKeychainStore::errorMessage(KeychainStatus status) const {
    return standardKeychainMessage(status);
}

}  // namespace tavi::platform
