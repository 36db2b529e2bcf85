/*
 * Keeps the enrolled faces in one encrypted file, as JSON sealed by the credential manager with
 * the face label, and turns the errors of that work into texts. Loading reads, opens and decodes
 * the file, then rewrites it if it was in the old form. Saving encodes and seals before it touches
 * the disk, and copies a file it cannot open aside before replacing it. Both need an unlocked
 * session, while listing and deleting files do not.
 */
#include "Tavi/security/SecureFaceStore.hpp"
#include "Tavi/base/Bytes.hpp"

#include "Tavi/base/Uuid.hpp"
#include "Tavi/security/SecurityText.hpp"

#include <cerrno>
#include <system_error>

namespace tavi {

std::string description(const SecureFaceStoreError& error) {
    using Kind = SecureFaceStoreError::Kind;
    const std::string& reason_ = error.reason();
    switch (error.kind()) {
        // The reason is placed between a fixed prefix and suffix; a locked session has a fixed
        // text and ignores the reason.
        case Kind::unreadable:
            return std::string(securityText::faceStoreUnreadablePrefix) + reason_ +
                   std::string(securityText::faceStoreUnreadableSuffix);
        case Kind::backupFailed:
            return std::string(securityText::faceStoreBackupFailedPrefix) + reason_ +
                   std::string(securityText::faceStoreBackupFailedSuffix);
        case Kind::sessionLocked: return std::string(securityText::faceStoreSessionLocked);
    }
    return {};
}

std::string plainDescription(const SecureFaceStoreError& error) {
    using Kind = SecureFaceStoreError::Kind;
    const std::string& reason_ = error.reason();
    switch (error.kind()) {
        // A reason of Permission denied gives unreadable(reason: "Permission denied"). Quotes
        // inside the reason are not escaped.
        case Kind::unreadable: return "unreadable(reason: \"" + reason_ + "\")";
        case Kind::backupFailed: return "backupFailed(reason: \"" + reason_ + "\")";
        case Kind::sessionLocked: return "sessionLocked";
    }
    return {};
}

std::string description(const FaceStoreError& error) {
    // std::visit needs a call operator that accepts each alternative of the variant, so a new
    // error type has to be handled in all three visitors of this file.
    struct Visitor {
        std::string operator()(const SecureFaceStoreError& e) const { return description(e); }
        std::string operator()(SecureCredentialError e) const { return description(e); }
        std::string operator()(const FaceIdentityDecodingError& e) const { return description(e); }
        std::string operator()(const FaceIdentityEncodingError& e) const { return description(e); }
        std::string operator()(const FileError& e) const { return e.message; }
    };
    return std::visit(Visitor{}, error.value());
}

std::string plainDescription(const FaceStoreError& error) {
    struct Visitor {
        std::string operator()(const SecureFaceStoreError& e) const { return plainDescription(e); }
        std::string operator()(SecureCredentialError e) const { return plainDescription(e); }
        // Coding and file errors have no separate log form here, so from this line on the text is
        // the same as in description().
        std::string operator()(const FaceIdentityDecodingError& e) const { return description(e); }
        std::string operator()(const FaceIdentityEncodingError& e) const { return description(e); }
        std::string operator()(const FileError& e) const { return e.message; }
    };
    return std::visit(Visitor{}, error.value());
}

// Lets load() log which type of error occurred without putting the error's own message in the log.
std::string_view FaceStoreError::typeName() const {
    struct Visitor {
        std::string_view operator()(const SecureFaceStoreError&) const { return "SecureFaceStoreError"; }
        std::string_view operator()(SecureCredentialError) const { return "SecureCredentialError"; }
        std::string_view operator()(const FaceIdentityDecodingError&) const {
            return FaceIdentityDecodingError::typeName;
        }
        std::string_view operator()(const FaceIdentityEncodingError&) const {
            return FaceIdentityEncodingError::typeName;
        }
        std::string_view operator()(const FileError&) const { return "FileError"; }
    };
    return std::visit(Visitor{}, value_);
}

std::filesystem::path SecureFaceStore::fileIn(const std::filesystem::path& directory) { return directory / fileName; }

SecureFaceStore::SecureFaceStore(std::shared_ptr<SecureCredentialManager> credentials, std::filesystem::path directory,
                                 const WallClock& clock)
    : credentials_(std::move(credentials)), directory_(std::move(directory)), clock_(clock) {}

namespace {}  // namespace

std::expected<std::vector<FaceIdentity>, FaceStoreError> SecureFaceStore::load() {
    // Checked before the disk, so a locked session is reported as locked even when there is no
    // file, and is not mistaken for having no faces.
    if (!credentials_->isSessionUnlocked())
        return std::unexpected(FaceStoreError(SecureFaceStoreError::sessionLocked()));

    auto bytes = readFile(file());
    if (!bytes) {
        // Only a missing file means that no faces are enrolled. Any other read error is returned,
        // so that a caller does not take existing but unreadable faces for an empty list.
        if (bytes.error().errorNumber == ENOENT) return std::vector<FaceIdentity>{};
        log_.error("face store unreadable on disk: " + bytes.error().message);
        return std::unexpected(FaceStoreError(SecureFaceStoreError::unreadable(bytes.error().message)));
    }

    auto opened = credentials_->open(*bytes, SealPurpose::faceIdentities);
    if (!opened) {
        FaceStoreError error(opened.error());
        log_.error("face store couldn't be decrypted or decoded: " + std::string(error.typeName()));
        return std::unexpected(std::move(error));
    }
    auto identities = decodeFaceIdentities(opened->plaintext.view());
    if (!identities) {
        FaceStoreError error(identities.error());
        log_.error("face store couldn't be decrypted or decoded: " + std::string(error.typeName()));
        return std::unexpected(std::move(error));
    }
    // Runs only after the content has decoded, so a file that cannot be understood is not
    // rewritten. The original bytes go along for restoring, and the faces are returned whether or
    // not the migration succeeds.
    if (opened->wasLegacy) migrateFaceFile(*identities, *bytes);
    return std::move(*identities);
}

std::expected<void, FaceStoreError> SecureFaceStore::save(std::span<const FaceIdentity> identities) {
    if (!credentials_->isSessionUnlocked())
        return std::unexpected(FaceStoreError(SecureFaceStoreError::sessionLocked()));
    // Encoding and sealing come first because they can fail without any effect on the disk; the
    // existing file is then still in place.
    auto json = encodeFaceIdentities(identities);
    if (!json) return std::unexpected(FaceStoreError(json.error()));
    auto sealed = credentials_->seal(bytesOf(*json), SealPurpose::faceIdentities);
    if (!sealed) return std::unexpected(FaceStoreError(sealed.error()));
    if (auto made = ensurePrivateDirectory(directory_); !made) return std::unexpected(FaceStoreError(made.error()));
    // Must come before the write, which replaces what may be the only copy of the old data. If the
    // copy cannot be made, the save stops here and the file stays.
    if (auto backedUp = backupUnreadableFile(); !backedUp) return backedUp;
    if (auto written = writeFile(*sealed); !written) return std::unexpected(FaceStoreError(written.error()));
    return {};
}

std::expected<void, FileError> SecureFaceStore::writeFile(std::span<const std::uint8_t> bytes) {
    // Created 0600 from the start, never widened in between.
    return writeFileAtomically(file(), bytes, 0600);
}

std::expected<void, FaceStoreError> SecureFaceStore::backupUnreadableFile() {
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is gone still counts as an
    // existing file and goes through the checks below.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file(), error))) return {};

    auto bytes = readFile(file());
    // A file that opens in either form needs no backup, so a legacy file is simply replaced. If
    // opening fails for whatever reason, the file is copied.
    if (bytes && credentials_->open(*bytes, SealPurpose::faceIdentities)) return {};

    // The name joins whole seconds with eight characters of a random UUID, so two backups in the
    // same second still get different names. A clock at 1700000000.9 seconds gives 1700000000, a
    // dash and those eight characters after the prefix.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
    const std::string name =
        std::string(backupPrefix) + std::to_string(seconds) + "-" + Uuid::random().text().substr(0, 8);
    const auto backup = directory_ / name;

    // If the file could not be read there is nothing to copy, so the read error stands in for the
    // copy error and the save is refused in the same way.
    std::expected<void, FileError> copied =
        bytes ? writeFileAtomically(backup, *bytes, 0600) : std::unexpected(bytes.error());
    if (!copied) {
        log_.error("unreadable face store couldn't be backed up; not overwriting: " + copied.error().message);
        return std::unexpected(FaceStoreError(SecureFaceStoreError::backupFailed(copied.error().message)));
    }
    log_.error("unreadable face store copied to " + name + " before being replaced");
    return {};
}

void SecureFaceStore::migrateFaceFile(const std::vector<FaceIdentity>& identities,
                                      std::span<const std::uint8_t> legacyBytes) {
    // The steps sit in a lambda so that each early return ends at the same place below, where the
    // old bytes are put back.
    auto attempt = [&]() -> std::expected<void, FaceStoreError> {
        auto json = encodeFaceIdentities(identities);
        if (!json) return std::unexpected(FaceStoreError(json.error()));
        auto sealed = credentials_->seal(bytesOf(*json), SealPurpose::faceIdentities);
        if (!sealed) return std::unexpected(FaceStoreError(sealed.error()));
        // First check, in memory: the sealed bytes must open with the label and give the same JSON
        // before the file is replaced.
        auto check = credentials_->openAuthenticated(*sealed, SealPurpose::faceIdentities);
        if (!check) return std::unexpected(FaceStoreError(check.error()));
        if (check->view() != *json) return std::unexpected(FaceStoreError(SecureCredentialError::encryptionFailed));
        if (auto written = writeFile(*sealed); !written) return std::unexpected(FaceStoreError(written.error()));

        // Second check, from the disk: what was written must open with the label and decode to the
        // faces that were loaded. This also catches a fault in writing or reading that the first
        // check cannot see.
        auto readBack = readFile(file());
        if (!readBack) return std::unexpected(FaceStoreError(readBack.error()));
        auto reopened = credentials_->openAuthenticated(*readBack, SealPurpose::faceIdentities);
        if (!reopened) return std::unexpected(FaceStoreError(reopened.error()));
        auto decoded = decodeFaceIdentities(reopened->view());
        if (!decoded) return std::unexpected(FaceStoreError(decoded.error()));
        if (*decoded != identities) return std::unexpected(FaceStoreError(SecureCredentialError::decryptionFailed));
        return {};
    };
    // On failure the legacy bytes are written back, even if the attempt never reached the file.
    // load() still reads that form, so the next load tries the migration again.
    auto result = attempt();
    if (result) {
        log_.notice("face store migrated to the authenticated format");
        return;
    }
    (void)writeFile(legacyBytes);
    log_.error("face store migration failed (" + plainDescription(result.error()) + "); legacy file restored");
}

std::vector<std::filesystem::path> SecureFaceStore::backupFileURLs() const {
    std::vector<std::filesystem::path> backups;
    std::error_code error;
    std::filesystem::directory_iterator it(directory_, error);
    // A directory that cannot be opened, for example because nothing was ever saved, gives an
    // empty list and not an error.
    if (error) return backups;
    for (const auto& entry : it) {
        // Only the name's prefix is tested, and the order of the result is whatever the directory
        // iteration yields.
        if (entry.path().filename().string().starts_with(backupPrefix)) backups.push_back(entry.path());
    }
    return backups;
}

void SecureFaceStore::removeAll() {
    std::error_code error;
    std::filesystem::remove(file(), error);
    // The list is complete before the first backup is deleted, so the directory is not changed
    // while it is being read. Errors are ignored here: a missing file is fine, and one failed
    // removal does not stop the others.
    for (const auto& backup : backupFileURLs()) std::filesystem::remove(backup, error);
}

}  // namespace tavi
