/*
 * Holds the session key in memory while unlocked and uses it to seal and open secrets and to
 * derive the settings signature key. Unlocking reads the key from the Keychain, or creates it at
 * first setup, then upgrades an old password blob. Cryptographic calls work on a private copy of
 * the key, so the state lock is held only for the copying. When both locks are needed,
 * flightMutex_ is taken first and stateMutex_ briefly inside it.
 */
#include "Tavi/security/SecureCredentialManager.hpp"
#include "Tavi/base/Bytes.hpp"

#include <system_error>

namespace tavi {
namespace {

constexpr std::string_view kPasswordLabel = "tavi.password.v1";
constexpr std::string_view kFaceIdentitiesLabel = "tavi.face-identities.v1";
constexpr std::string_view kSettingsIntegrityLabel = "tavi.settings-integrity.hmac";
// The labels are part of what existing blobs and signatures were computed over. These checks stop
// the build when an edit changes a label's length; an edit that keeps the length passes unnoticed.
static_assert(kPasswordLabel.size() == 16);
static_assert(kFaceIdentitiesLabel.size() == 23);
static_assert(kSettingsIntegrityLabel.size() == 28);

}  // namespace

SecureCredentialManager::SecureCredentialManager(std::shared_ptr<Keychain> keychain,
                                                 std::shared_ptr<MacPasswordGuard> passwordGuard,
                                                 NotificationCenter& notifications, const WallClock& clock,
                                                 std::filesystem::path faceFile, const MonotonicClock& monotonicClock)
    : keychain_(std::move(keychain)),
      passwordGuard_(std::move(passwordGuard)),
      notifications_(notifications),
      clock_(clock),
      monotonicClock_(monotonicClock),
      faceFile_(std::move(faceFile)) {}

std::string_view SecureCredentialManager::label(SealPurpose purpose) {
    return purpose == SealPurpose::password ? kPasswordLabel : kFaceIdentitiesLabel;
}

std::string_view SecureCredentialManager::settingsIntegrityLabel() { return kSettingsIntegrityLabel; }

bool SecureCredentialManager::isSessionUnlocked() const {
    std::lock_guard lock(stateMutex_);
    return sessionKey_.has_value();
}

std::optional<SecureBuffer> SecureCredentialManager::copyKey() const {
    std::lock_guard lock(stateMutex_);
    if (!sessionKey_) return std::nullopt;
    // The caller gets its own buffer, so replacing or clearing the session key meanwhile does not
    // disturb an operation already under way.
    return sessionKey_->clone();
}

bool SecureCredentialManager::faceFileExists() const {
    std::error_code error;
    bool exists = std::filesystem::exists(faceFile_, error);
    // A file that cannot even be looked at may still hold sealed faces.
    if (error && error != std::errc::no_such_file_or_directory) return true;
    return exists;
}

// Swaps the key and both unlock times in one locked step, so a reader never sees times without a
// key. Replacing one key with another restarts the times but posts nothing, because the session
// was unlocked before and after.
void SecureCredentialManager::setSessionKey(std::optional<SecureBuffer> key) {
    bool changed;
    // Declared outside the locked block so that the old key outlives the lock.
    std::optional<SecureBuffer> previous;
    {
        std::lock_guard lock(stateMutex_);
        const bool hadKey = sessionKey_.has_value();
        const bool hasKey = key.has_value();
        previous = std::exchange(sessionKey_, std::move(key));
        sessionUnlockedAt_ = hasKey ? std::optional<WallTime>(clock_.now()) : std::nullopt;
        sessionUnlockedAtMonotonic_ = hasKey ? std::optional<MonoTime>(monotonicClock_.now()) : std::nullopt;
        changed = hadKey != hasKey;
    }
    previous.reset();  // wiped outside the lock
    // Posted after the lock is released, so an observer can ask for the session state without
    // meeting a lock held here.
    if (changed) notifications_.post(sessionDidChange);
}

void SecureCredentialManager::refreshSessionUnlockedAt() {
    std::lock_guard lock(stateMutex_);
    // Leaves the times empty while locked; they exist only together with a key.
    if (!sessionKey_) return;
    sessionUnlockedAt_ = clock_.now();
    sessionUnlockedAtMonotonic_ = monotonicClock_.now();
}

std::optional<WallTime> SecureCredentialManager::sessionUnlockedAt() const {
    std::lock_guard lock(stateMutex_);
    return sessionUnlockedAt_;
}

std::optional<MonoTime> SecureCredentialManager::sessionUnlockedAtMonotonic() const {
    std::lock_guard lock(stateMutex_);
    return sessionUnlockedAtMonotonic_;
}

std::expected<SecureBuffer, CredentialError> SecureCredentialManager::readSessionKeyItem(std::string_view reason) {
    platform::AuthenticationContext context{std::string(reason), false};
    auto read = keychain_->read(sessionKeyAccount, &context);
    if (!read) return std::unexpected(CredentialError(read.error()));
    // A key of any other length would seal with something else than AES-256.
    if (read->size() != sessionKeySize) return std::unexpected(CredentialError(KeychainError::unexpectedData()));
    return std::move(*read);
}

std::expected<void, CredentialError> SecureCredentialManager::unlockSession(std::string_view reason) {
    std::lock_guard flight(flightMutex_);
    return unlockSessionInFlight(reason);
}

// Requires flightMutex_ to be held by the caller. It is split from unlockSession because
// reauthenticate already holds that mutex, and a std::mutex must not be locked twice by one
// thread.
std::expected<void, CredentialError> SecureCredentialManager::unlockSessionInFlight(std::string_view reason) {
    // A caller that waited for another unlock finds the key here and returns without a second
    // prompt. If the other attempt failed, it goes on to make its own.
    if (isSessionUnlocked()) return {};

    if (!keychain_->exists(sessionKeyAccount)) {
        // Sealed data without its key means the key was lost, not that this is a first setup. A
        // new key could not open that data, so the unlock fails instead of creating one.
        if (keychain_->exists(encryptedPasswordAccount) || faceFileExists()) {
            return std::unexpected(CredentialError(SecureCredentialError::sessionKeyUnavailable));
        }
        // First setup. Only ever add: if another writer stored a key first,
        // that key is the one to use, never to overwrite.
        auto key = platform::crypto::generateKey();
        if (!key) return std::unexpected(CredentialError(SecureCredentialError::encryptionFailed));
        auto control = keychain_->makeUserPresenceAccessControl();
        if (!control) return std::unexpected(CredentialError(control.error()));
        auto added = keychain_->addOnly(sessionKeyAccount, key->bytes(), *control);
        if (!added) return std::unexpected(CredentialError(added.error()));
        // The key is read back instead of using the generated one, so the session holds what the
        // Keychain really stores. Setup therefore also fails if the stored item cannot be read.
        auto stored = readSessionKeyItem(reason);
        if (!stored) return std::unexpected(stored.error());
        setSessionKey(std::move(*stored));
        return {};
    }

    auto stored = readSessionKeyItem(reason);
    if (!stored) return std::unexpected(stored.error());
    setSessionKey(std::move(*stored));
    // Must follow setSessionKey, since opening and sealing take the key from memory. Its outcome
    // does not affect the unlock. The first setup path needs no such step, because it found no
    // password blob.
    migratePasswordBlob();
    return {};
}

std::expected<void, CredentialError> SecureCredentialManager::reauthenticate(std::string_view reason) {
    std::lock_guard flight(flightMutex_);
    auto inMemory = copyKey();
    if (!inMemory) return unlockSessionInFlight(reason);
    // A key in memory with no item behind it would be lost at the next start,
    // and so would everything sealed with it from now on.
    if (!keychain_->exists(sessionKeyAccount)) {
        return std::unexpected(CredentialError(SecureCredentialError::sessionKeyUnavailable));
    }
    platform::AuthenticationContext context{std::string(reason), false};
    auto read = keychain_->read(sessionKeyAccount, &context);
    if (!read) return std::unexpected(CredentialError(read.error()));
    // The stored item must still be the key in use. If it was replaced, the call fails and leaves
    // both the key in memory and the unlock times as they were.
    if (!read->equals(inMemory->bytes())) {
        return std::unexpected(CredentialError(SecureCredentialError::sessionKeyUnavailable));
    }
    refreshSessionUnlockedAt();
    return {};
}

std::expected<std::vector<std::uint8_t>, SecureCredentialError> SecureCredentialManager::seal(
    std::span<const std::uint8_t> plaintext, SealPurpose purpose) {
    auto key = copyKey();
    if (!key) return std::unexpected(SecureCredentialError::sessionLocked);
    // The label is authenticated but not stored in the blob, so whoever opens it must supply the
    // same purpose.
    auto sealed = platform::crypto::sealAesGcm(*key, plaintext, bytesOf(label(purpose)));
    if (!sealed) return std::unexpected(SecureCredentialError::encryptionFailed);
    return std::move(*sealed);
}

std::expected<OpenedBlob, SecureCredentialError> SecureCredentialManager::open(std::span<const std::uint8_t> blob,
                                                                               SealPurpose purpose) {
    auto key = copyKey();
    if (!key) return std::unexpected(SecureCredentialError::sessionLocked);
    // Too short to hold even the nonce and the tag. A blob of exactly kGcmOverhead bytes passes,
    // as it can be a sealed empty plaintext.
    if (blob.size() < platform::crypto::kGcmOverhead) return std::unexpected(SecureCredentialError::decryptionFailed);
    if (auto opened = platform::crypto::openAesGcm(*key, blob, bytesOf(label(purpose)))) {
        return OpenedBlob{std::move(*opened), false};
    }
    // Blobs from before labels were sealed with no authenticated data, so they fail the first
    // attempt and open here. A blob labelled for the other purpose fails both attempts. The flag
    // tells the caller that re-sealing is due.
    if (auto opened = platform::crypto::openAesGcm(*key, blob, {})) return OpenedBlob{std::move(*opened), true};
    return std::unexpected(SecureCredentialError::decryptionFailed);
}

std::expected<SecureBuffer, SecureCredentialError> SecureCredentialManager::openAuthenticated(
    std::span<const std::uint8_t> blob, SealPurpose purpose) {
    auto key = copyKey();
    if (!key) return std::unexpected(SecureCredentialError::sessionLocked);
    if (blob.size() < platform::crypto::kGcmOverhead) return std::unexpected(SecureCredentialError::decryptionFailed);
    // There is no second attempt without a label, so success proves that the blob has the current
    // form. The migrations rely on this to check their own output.
    auto opened = platform::crypto::openAesGcm(*key, blob, bytesOf(label(purpose)));
    if (!opened) return std::unexpected(SecureCredentialError::decryptionFailed);
    return std::move(*opened);
}

std::expected<SecureBuffer, CredentialError> SecureCredentialManager::readPassword() {
    if (!isSessionUnlocked()) return std::unexpected(CredentialError(SecureCredentialError::sessionLocked));
    auto blob = keychain_->read(encryptedPasswordAccount);
    if (!blob) return std::unexpected(CredentialError(blob.error()));
    auto opened = open(blob->bytes(), SealPurpose::password);
    if (!opened) return std::unexpected(CredentialError(opened.error()));
    // Only a successful read restarts the unlock time; each failure above returns before this.
    refreshSessionUnlockedAt();
    return std::move(opened->plaintext);
}

std::expected<void, KeychainError> SecureCredentialManager::removeAll() {
    // The password goes before the key. If the second removal fails, a key without a password is
    // left, which can still be unlocked; the other order could leave a password that nothing
    // opens. Either failure returns early, with the guard not reset and the session still
    // unlocked. The face file is not touched, and while it exists the next unlock reports
    // sessionKeyUnavailable instead of creating a key.
    if (auto removed = keychain_->remove(encryptedPasswordAccount); !removed) return removed;
    if (auto removed = keychain_->remove(sessionKeyAccount); !removed) return removed;
    passwordGuard_->reset();
    setSessionKey(std::nullopt);
    return {};
}

void SecureCredentialManager::migratePasswordBlob() {
    if (!keychain_->exists(encryptedPasswordAccount)) return;
    auto legacyBlob = keychain_->read(encryptedPasswordAccount);
    if (!legacyBlob) return;
    auto opened = open(legacyBlob->bytes(), SealPurpose::password);
    // A blob that does not open is left as it is, and one that already carries its label needs no
    // work, so repeated calls are harmless.
    if (!opened || !opened->wasLegacy) return;  // the plaintext is wiped as it goes
    const SecureBuffer& plaintext = opened->plaintext;

    // The new blob is first opened and compared in memory. Until that succeeds, nothing is written
    // and the stored blob stays untouched.
    auto resealed = seal(plaintext.bytes(), SealPurpose::password);
    bool verified = false;
    if (resealed) {
        auto check = openAuthenticated(*resealed, SealPurpose::password);
        verified = check && check->equals(plaintext.bytes());
    }
    if (!verified) {
        log_.error("password blob migration skipped: re-seal didn't verify; legacy blob kept");
        return;
    }

    // Each branch runs only if the one before it succeeded: save, read back, open with the label,
    // compare with the plaintext. The first failure is kept for the log and leads to the old bytes
    // being written back, which open() still accepts.
    std::optional<CredentialError> failure;
    if (auto saved = keychain_->save(encryptedPasswordAccount, *resealed, std::nullopt); !saved) {
        failure = saved.error();
    } else if (auto readBack = keychain_->read(encryptedPasswordAccount); !readBack) {
        failure = readBack.error();
    } else if (auto check = openAuthenticated(readBack->bytes(), SealPurpose::password); !check) {
        failure = check.error();
    } else if (!check->equals(plaintext.bytes())) {
        failure = SecureCredentialError::decryptionFailed;
    }
    if (!failure) {
        log_.notice("password blob migrated to the authenticated format");
        return;
    }
    (void)keychain_->save(encryptedPasswordAccount, legacyBlob->bytes(), std::nullopt);
    log_.error("password blob migration failed (" + plainDescription(*failure) + "); legacy blob restored");
}

std::optional<SecureBuffer> SecureCredentialManager::settingsIntegrityKey() const {
    auto key = copyKey();
    if (!key) return std::nullopt;
    // Derives 32 bytes, so the session key itself never signs settings. The same session key gives
    // the same result each time, which keeps earlier signatures verifiable after a new unlock; a
    // different session key does not.
    auto derived = platform::crypto::hkdfSha256(*key, {}, bytesOf(kSettingsIntegrityLabel), 32);
    if (!derived) return std::nullopt;
    return std::move(*derived);
}

std::optional<platform::crypto::Sha256Digest> SecureCredentialManager::settingsMAC(
    std::span<const std::uint8_t> payload) const {
    // The signing key is derived anew for each call and not kept in the object. An absent result
    // can mean a locked session or a failed derivation or HMAC, and the caller cannot tell which.
    auto key = settingsIntegrityKey();
    if (!key) return std::nullopt;
    auto mac = platform::crypto::hmacSha256(*key, payload);
    if (!mac) return std::nullopt;
    return *mac;
}

}  // namespace tavi
