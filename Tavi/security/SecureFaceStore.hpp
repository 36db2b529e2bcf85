#pragma once

#include "Tavi/base/AtomicFile.hpp"
#include "Tavi/base/Clock.hpp"
#include "Tavi/base/Logger.hpp"
#include "Tavi/recognition/FaceIdentity.hpp"
#include "Tavi/security/SecureCredentialManager.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavi {

// The face file's own error.
class SecureFaceStoreError {
public:
    enum class Kind { unreadable, backupFailed, sessionLocked };

    static SecureFaceStoreError unreadable(std::string reason) { return {Kind::unreadable, std::move(reason)}; }
    static SecureFaceStoreError backupFailed(std::string reason) { return {Kind::backupFailed, std::move(reason)}; }
    static SecureFaceStoreError sessionLocked() { return {Kind::sessionLocked, {}}; }

    Kind kind() const { return kind_; }
    const std::string& reason() const { return reason_; }

    friend bool operator==(const SecureFaceStoreError&, const SecureFaceStoreError&) = default;

private:
    SecureFaceStoreError(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}
    Kind kind_;
    std::string reason_;
};

// Whatever loading or saving the face file raised, passed on unchanged: the
// file's own error, the sealing layer's, the JSON codec's, or the file
// system's.
class FaceStoreError {
public:
    using Value = std::variant<SecureFaceStoreError, SecureCredentialError, FaceIdentityDecodingError,
                               FaceIdentityEncodingError, FileError>;

    FaceStoreError(Value value) : value_(std::move(value)) {}

    const Value& value() const { return value_; }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&value_);
    }

    // The name of the error's type only: what a log line may say about a
    // failure to open or decode, never its message.
    std::string_view typeName() const;

private:
    Value value_;
};

// The user-facing text.
std::string description(const SecureFaceStoreError& error);
std::string description(const FaceStoreError& error);
// The case and its payload, for log lines.
std::string plainDescription(const SecureFaceStoreError& error);
std::string plainDescription(const FaceStoreError& error);

// The list of enrolled identities on disk, sealed with the session key, in
// one file "face-identities.enc" of the private application-support folder.
// Keeps a byte copy of a file it cannot open before anything is written over
// it. Called on the main thread by the face enrollment store.
class SecureFaceStore {
public:
    static constexpr std::string_view fileName = "face-identities.enc";
    static constexpr std::string_view backupPrefix = "face-identities.enc.bak-";

    // The face file in an application-support folder.
    static std::filesystem::path fileIn(const std::filesystem::path& directory);

    SecureFaceStore(std::shared_ptr<SecureCredentialManager> credentials, std::filesystem::path directory,
                    const WallClock& clock);

    std::expected<std::vector<FaceIdentity>, FaceStoreError> load();
    std::expected<void, FaceStoreError> save(std::span<const FaceIdentity> identities);
    // Removes the file and every backup; other files of the folder stay.
    void removeAll();

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path file() const { return fileIn(directory_); }
    std::vector<std::filesystem::path> backupFileURLs() const;

private:
    std::expected<void, FaceStoreError> backupUnreadableFile();
    std::expected<void, FileError> writeFile(std::span<const std::uint8_t> bytes);
    void migrateFaceFile(const std::vector<FaceIdentity>& identities, std::span<const std::uint8_t> legacyBytes);

    std::shared_ptr<SecureCredentialManager> credentials_;
    std::filesystem::path directory_;
    const WallClock& clock_;
    Logger log_{"storage"};
};

}  // namespace tavi
