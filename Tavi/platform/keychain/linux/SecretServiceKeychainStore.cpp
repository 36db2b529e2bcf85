/*
 * Stores each secret as a libsecret item found by its service and account. The operations share
 * one path: lookUp connects, searches and sorts the matches oldest first, and the first match is
 * treated as the item. Reading and updating unlock that item when needed, while remove deletes all
 * matches. Adding holds a file lock from before its search until after settleAfterAdd has looked
 * for a competing item. GLib failures are turned into keychain statuses by statusOf, and queries
 * for the legacy store are turned away before any connection is made.
 */
#include "Tavi/platform/keychain/linux/SecretServiceKeychainStore.hpp"

#include <libsecret/secret.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "Tavi/base/AtomicFile.hpp"
#include "Tavi/base/Logger.hpp"
#include "Tavi/platform/paths/linux/XdgAppPaths.hpp"

namespace tavi::platform {
namespace {

constexpr const char* kProtectionAttribute = "protection";
constexpr const char* kUserPresence = "userPresence";
constexpr const char* kAfterFirstUnlock = "afterFirstUnlockThisDeviceOnly";

// Built once and kept for the life of the process, since libsecret receives a pointer to it. With
// SECRET_SCHEMA_NONE the schema name takes part in matching, so items of another schema with the
// same service and account are not found. The zeroed attribute slots after the third end the list.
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

// Owns the error that a GLib call writes through out(). Use a fresh holder for each call: GLib
// expects the pointer to be null on entry, and a second error would overwrite the first.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
    GError** out() { return &error; }
};

// A call can fail without leaving an error, so null maps to a failure and not to success. Bus and
// I/O errors mean the service could not be reached or answer, and become notAvailable.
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

// Opens the session along with the connection, so it is ready when secrets are transferred. A
// non-null service is owned by the result even when an error came with it.
Connection connect() {
    ErrorHolder error;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
    if (!service) return {nullptr, error.error ? statusOf(error.error) : keychain_status::notAvailable};
    if (error.error) return {GRef<SecretService>(service), statusOf(error.error)};
    return {GRef<SecretService>(service), keychain_status::success};
}

// The number at the end of an item's object path ("/.../collection/login/12").
std::uint64_t pathNumber(std::string_view path) {
    // Stays 0 when the tail does not start with a digit or is too large for 64 bits, because
    // from_chars then leaves it untouched. ".../login/12" gives 12 and ".../login/abc" gives 0;
    // olderFirst settles such ties by the whole path.
    std::uint64_t number = 0;
    const auto slash = path.rfind('/');
    const std::string_view tail = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::from_chars(tail.data(), tail.data() + tail.size(), number);
    return number;
}

// The view borrows the proxy's string, so it is valid only while the item is alive.
std::string_view objectPath(SecretItem* item) {
    const char* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    return path ? std::string_view(path) : std::string_view();
}

// Oldest first: by creation time, then by object path. Every client sorts the
// same items the same way, so all agree on which one is the item.
gint olderFirst(gconstpointer a, gconstpointer b) {
    auto* left = SECRET_ITEM(const_cast<gpointer>(a));
    auto* right = SECRET_ITEM(const_cast<gpointer>(b));
    const guint64 leftCreated = secret_item_get_created(left);
    const guint64 rightCreated = secret_item_get_created(right);
    // Creation times are in whole seconds, so two clients racing to add can easily tie here.
    if (leftCreated != rightCreated) return leftCreated < rightCreated ? -1 : 1;
    const std::string_view leftPath = objectPath(left);
    const std::string_view rightPath = objectPath(right);
    // Compared as numbers because text order would put ".../10" before ".../9" and make the newer
    // item the first.
    const std::uint64_t leftNumber = pathNumber(leftPath);
    const std::uint64_t rightNumber = pathNumber(rightPath);
    if (leftNumber != rightNumber) return leftNumber < rightNumber ? -1 : 1;
    return leftPath.compare(rightPath);
}

// The items of one service and account, oldest first; empty when there are none.
struct Search {
    // Owns the list and a reference to each item in it. A copy would free them a second time, so a
    // Search is filled through a reference and never passed by value. Pointers from first() are
    // borrowed and end with the Search.
    GList* items = nullptr;
    KeychainStatus status = keychain_status::success;
    ~Search() { g_list_free_full(items, g_object_unref); }
    SecretItem* first() const { return items ? SECRET_ITEM(items->data) : nullptr; }
    std::size_t count() const { return g_list_length(items); }
};

// The service and account attributes of an item; the table borrows the
// query's strings, so it must not outlive the query.
GHashTable* queryAttributes(const KeychainItemQuery& query) {
    // The table has no free functions, so releasing it frees neither keys nor values.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(query.service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(query.account.c_str()));
    return attributes;
}

// An item that went away between being found and being looked at (another
// client removed its duplicate meanwhile).
bool itemVanished(const GError* error) {
    return error && ((error->domain == G_DBUS_ERROR && error->code == G_DBUS_ERROR_UNKNOWN_METHOD) ||
                     (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT));
}

// Replaces the list in result without freeing it, so result must come in empty. On failure the
// list is empty and the status tells why; callers must check the status before taking an empty
// list to mean that there is no item.
void search(SecretService* service, const KeychainItemQuery& query, Search& result) {
    GHashTable* attributes = queryAttributes(query);
    // A search lists the matching paths, then reads each item: one removed in
    // between fails the whole search, and searching again no longer finds it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ErrorHolder error;
        // SECRET_SEARCH_ALL is needed to see duplicates; without it only one match comes back.
        // Neither unlocking nor loading of secrets is requested, so a search raises no prompt and
        // readers must load the secret themselves.
        result.items =
            secret_service_search_sync(service, itemSchema(), attributes, SECRET_SEARCH_ALL, nullptr, error.out());
        result.status = error.error ? statusOf(error.error) : keychain_status::success;
        // Other errors end the loop at once, as does success. If items vanish on all three
        // attempts, the last error stands: an unknown-method error from the bus, for example, is
        // reported as notAvailable.
        if (!itemVanished(error.error)) break;
    }
    g_hash_table_unref(attributes);
    result.items = g_list_sort(result.items, olderFirst);
}

// A connection and the items of one service and account, found together.
struct ItemLookup {
    // Members are destroyed in reverse order, so the items are released before the connection they
    // came from.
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

// An item without the attribute, or with another value in it, counts as needing no presence.
bool needsPresence(SecretItem* item) {
    GHashTable* attributes = secret_item_get_attributes(item);
    if (!attributes) return false;
    const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, kProtectionAttribute));
    // The value belongs to the table, so it must be compared before the table is released.
    bool result = value && std::string_view(value) == kUserPresence;
    g_hash_table_unref(attributes);
    return result;
}

// Unlocks one item or collection; the desktop's own prompt may appear.
// Returns the status of the attempt.
KeychainStatus unlockObject(SecretService* service, gpointer object) {
    // A one-element list on the stack, which libsecret only reads; it must not be freed. The
    // returned list of unlocked objects is ours and is.
    GList single{object, nullptr, nullptr};
    GList* unlocked = nullptr;
    ErrorHolder error;
    secret_service_unlock_sync(service, &single, nullptr, &unlocked, error.out());
    bool ok = unlocked != nullptr;
    g_list_free_full(unlocked, g_object_unref);
    if (error.error) return statusOf(error.error);
    // No error but nothing unlocked means the prompt was dismissed, which is reported as
    // authFailed.
    return ok ? keychain_status::success : keychain_status::authFailed;
}

// Unlocks the item's collection when it is locked.
KeychainStatus ensureUnlocked(SecretService* service, SecretItem* item, const AuthenticationContext* context) {
    // The order matters: an unlocked item is usable even when interaction is forbidden, and only a
    // locked one is refused. A null context allows the prompt, which is what update relies on.
    if (!secret_item_get_locked(item)) return keychain_status::success;
    if (context && context->interactionNotAllowed) return keychain_status::interactionNotAllowed;
    return unlockObject(service, item);
}

// An exclusive lock on a per-user file, held while it lives. First setups of
// two processes of the same user then run one after the other, so the second
// finds the first one's item instead of adding its own.
class SetupLock {
public:
    // Failing to get the lock is logged but does not stop the add. The caller then runs
    // unserialized, and settleAfterAdd is left to sort out a duplicate. An empty path means no
    // locking at all.
    explicit SetupLock(const std::filesystem::path& file) {
        if (file.empty()) return;
        if (auto folder = ensurePrivateDirectory(file.parent_path()); !folder) {
            log().error("keychain setup lock unavailable: " + folder.error().message);
            return;
        }
        // O_CLOEXEC matters for the lock itself: a program started meanwhile would otherwise
        // inherit the descriptor and keep the lock held after ours is closed. O_NOFOLLOW makes the
        // open fail if the file is a symbolic link.
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            log().error("keychain setup lock unavailable: cannot open " + file.string() + ": " + std::strerror(errno));
            return;
        }
        // Blocks until the other holder is done, with no time limit. A signal interrupting the
        // wait only starts it again.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            log().error("keychain setup lock unavailable: cannot lock " + file.string() + ": " + std::strerror(errno));
            ::close(std::exchange(fd_, -1));
            return;
        }
    }
    SetupLock(const SetupLock&) = delete;
    SetupLock& operator=(const SetupLock&) = delete;
    ~SetupLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }

private:
    static Logger log() { return Logger("keychain"); }
    int fd_ = -1;
};

// After adding `ours`: when another client added an item for the same service
// and account meanwhile, the oldest one is the item. Ours goes if it is not
// the oldest, and the add answers duplicateItem, as when the other came first.
KeychainStatus settleAfterAdd(SecretService* service, const KeychainItemQuery& query, SecretItem* ours) {
    // Suppose two clients create .../12 and .../13 in the same second. Both searches put 12 first,
    // so its creator answers success, while the other deletes 13 and answers duplicateItem. Since
    // both sort alike, they cannot each delete their own item.
    Search again;
    search(service, query, again);
    // Ours was created; without a second look there is nothing more to learn.
    if (again.status != keychain_status::success || again.count() <= 1) return keychain_status::success;
    if (objectPath(again.first()) == objectPath(ours)) return keychain_status::success;
    ErrorHolder error;
    if (!secret_item_delete_sync(ours, nullptr, error.out())) {
        // Left behind it does no harm: every lookup takes the oldest item.
        Logger("keychain")
            .error(std::string("duplicate keychain item could not be removed: ") +
                   (error.error ? error.error->message : "unknown error"));
    }
    return keychain_status::duplicateItem;
}

// An empty span may have a null data pointer, so a real address is passed with length 0. The
// length is explicit, which keeps zero bytes inside the data. The caller must unref the result.
SecretValue* makeValue(std::span<const std::uint8_t> data) {
    static const char empty[1] = {0};
    const char* bytes = data.empty() ? empty : reinterpret_cast<const char*>(data.data());
    return secret_value_new(bytes, static_cast<gssize>(data.size()), "application/octet-stream");
}

}  // namespace

SecretServiceKeychainStore::SecretServiceKeychainStore(std::filesystem::path setupLockFile)
    : setupLockFile_(std::move(setupLockFile)) {}

std::filesystem::path SecretServiceKeychainStore::defaultSetupLockFile() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset, empty or relative value is passed over. The processes that should wait for each
    // other must arrive at the same path, or they lock different files.
    if (runtime && *runtime == '/') return std::filesystem::path(runtime) / "tavi" / "keychain-setup.lock";
    return XdgAppPaths::fromProcess().applicationSupportDirectory() / "keychain-setup.lock";
}

KeychainLookup SecretServiceKeychainStore::copyMatching(const KeychainItemQuery& query, bool returnData,
                                                        const AuthenticationContext* context) {
    if (!query.dataProtectionKeychain) return {keychain_status::itemNotFound, std::nullopt};
    ItemLookup lookup;
    lookUp(query, lookup);
    if (lookup.status != keychain_status::success) return {lookup.status, std::nullopt};
    SecretItem* item = lookup.found.first();
    if (!item) return {keychain_status::itemNotFound, std::nullopt};
    // Answered before unlocking, so merely asking whether an item exists never prompts.
    if (!returnData) return {keychain_status::success, std::nullopt};
    if (KeychainStatus status = ensureUnlocked(lookup.connection.service.get(), item, context);
        status != keychain_status::success) {
        return {status, std::nullopt};
    }
    ErrorHolder error;
    // The search did not load the secret, and loading needs an unlocked item, so this follows
    // ensureUnlocked.
    if (!secret_item_load_secret_sync(item, nullptr, error.out())) return {statusOf(error.error), std::nullopt};
    SecretValue* value = secret_item_get_secret(item);
    // Success without data is possible here, so callers must not assume that a successful read
    // carries a buffer.
    if (!value) return {keychain_status::success, std::nullopt};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The bytes belong to value, so the buffer is built before value is released.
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
    // Attributes are readable while the item is locked, so this neither unlocks nor prompts.
    return {keychain_status::success,
            needsPresence(item) ? ItemProtection::userPresence : ItemProtection::afterFirstUnlockThisDeviceOnly};
}

// Replaces only the secret of the oldest item; its protection attribute stays as add wrote it.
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
    // Must come before the lookup and live until the return. If it were taken later, two processes
    // could both find nothing and both create an item.
    SetupLock setup(setupLockFile_);
    ItemLookup lookup;
    lookUp(query, lookup);
    if (lookup.status != keychain_status::success) return lookup.status;
    if (lookup.found.first()) return keychain_status::duplicateItem;
    Connection& connection = lookup.connection;
    ErrorHolder collectionError;
    // The item goes into whichever collection currently has the default alias; a missing alias
    // comes back as null without an error and is reported as notAvailable.
    GRef<SecretCollection> collection(secret_collection_for_alias_sync(
        connection.service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, collectionError.out()));
    if (!collection) {
        return collectionError.error ? statusOf(collectionError.error) : keychain_status::notAvailable;
    }
    if (secret_collection_get_locked(collection.get())) {
        // This may prompt while the setup lock is held, so an add in another process waits until
        // the user has answered.
        if (KeychainStatus status = unlockObject(connection.service.get(), collection.get());
            status != keychain_status::success) {
            return status;
        }
    }
    GHashTable* attributes = queryAttributes(query);
    // Added only for creation. Lookups search by service and account alone, so they find an item
    // whatever its protection.
    g_hash_table_insert(
        attributes, const_cast<char*>(kProtectionAttribute),
        const_cast<char*>(protection == ItemProtection::userPresence ? kUserPresence : kAfterFirstUnlock));
    std::string label = "Tavi Unlock (" + query.account + ")";
    SecretValue* value = makeValue(data);
    ErrorHolder error;
    // SECRET_ITEM_CREATE_NONE does not replace an item with equal attributes, so a competing
    // client's secret is not overwritten and settleAfterAdd can compare the two.
    GRef<SecretItem> item(secret_item_create_sync(collection.get(), itemSchema(), attributes, label.c_str(), value,
                                                  SECRET_ITEM_CREATE_NONE, nullptr, error.out()));
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    if (!item) return statusOf(error.error);
    return settleAfterAdd(connection.service.get(), query, item.get());
}

// Deletes every match, not just the oldest; otherwise a leftover duplicate would become the item
// at the next lookup. A failed delete ends the loop, with the earlier ones already gone and the
// rest still in place.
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

// Makes no call to the service: the protection is only a tag, which add records as an attribute.
std::expected<AccessControl, std::string> SecretServiceKeychainStore::makeUserPresenceAccessControl() {
    return AccessControl{ItemProtection::userPresence};
}

std::optional<std::string> SecretServiceKeychainStore::errorMessage(KeychainStatus status) const {
    return standardKeychainMessage(status);
}

}  // namespace tavi::platform
