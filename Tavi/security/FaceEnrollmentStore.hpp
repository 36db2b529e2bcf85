#pragma once

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/Executor.hpp"
#include "Tavi/base/Logger.hpp"
#include "Tavi/base/NotificationCenter.hpp"
#include "Tavi/base/Property.hpp"
#include "Tavi/base/Uuid.hpp"
#include "Tavi/recognition/FaceEmbedder.hpp"
#include "Tavi/recognition/FaceIdentity.hpp"
#include "Tavi/security/SecureCredentialManager.hpp"
#include "Tavi/security/SecureFaceStore.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavi {

enum class FaceEnrollmentStoreError { storeUnreadable };
// "Your enrolled faces couldn't be read, so nothing was saved — writing now would overwrite them."
std::string description(FaceEnrollmentStoreError error);

// What a write of the store fails with: its own refusal, or the face file's
// error passed on unchanged.
class FaceEnrollmentError {
public:
    using Value = std::variant<FaceEnrollmentStoreError, FaceStoreError>;
    FaceEnrollmentError(FaceEnrollmentStoreError error) : value_(error) {}
    FaceEnrollmentError(FaceStoreError error) : value_(std::move(error)) {}

    const Value& value() const { return value_; }
    bool isStoreUnreadable() const { return std::holds_alternative<FaceEnrollmentStoreError>(value_); }
    const FaceStoreError* faceStoreError() const { return std::get_if<FaceStoreError>(&value_); }

private:
    Value value_;
};

// The text callers show.
std::string description(const FaceEnrollmentError& error);

// The one store of enrolled identities, made by the application and shared by
// the unlock engine, onboarding, the settings window and Face Lab. It reads
// the encrypted face file whenever the credential session is unlocked, keeps
// the list in memory only while the session stays unlocked, and writes the
// whole list back after every change. While it has not read the file it
// refuses to write, since that would replace a file whose contents it never
// saw. A change whose save fails is undone in memory.
//
// Lives on the main executor; every operation is synchronous.
class FaceEnrollmentStore : public std::enable_shared_from_this<FaceEnrollmentStore> {
public:
    static constexpr std::size_t maxLearnedSamples = 20;

    // Reloads once, then again on the main executor after every
    // "SecureCredentialManager.sessionDidChange".
    static std::shared_ptr<FaceEnrollmentStore> make(std::shared_ptr<SecureCredentialManager> credentials,
                                                     std::shared_ptr<SecureFaceStore> faceStore,
                                                     NotificationCenter& notifications, Executor& mainExecutor,
                                                     const WallClock& clock);

    FaceEnrollmentStore(const FaceEnrollmentStore&) = delete;
    FaceEnrollmentStore& operator=(const FaceEnrollmentStore&) = delete;

    // The enrolled identities in stored order; empty while the session is locked.
    Property<std::vector<FaceIdentity>> identities;
    Property<bool> isLocked{true};
    // The text of the last failed load.
    Property<std::optional<std::string>> loadFailure;
    // True after a successful load or a reset; every write is refused while false.
    Property<bool> hasLoadedSuccessfully{false};

    // Reads the face file when the session is unlocked; forgets the list when
    // it is locked.
    void reload();

    // Creates an identity, or replaces the samples of the one with `id`
    // (keeping its id, creation date and enabled state). None, with nothing
    // saved, for a blank name or no samples.
    std::expected<std::optional<FaceIdentity>, FaceEnrollmentError> upsertIdentity(std::optional<Uuid> id,
                                                                                   std::string_view name,
                                                                                   std::vector<FaceSample> samples,
                                                                                   const FaceEmbedder& embedder);
    // Adds a sample to the identity of that name, or creates it. False, with
    // nothing changed, for a blank name.
    std::expected<bool, FaceEnrollmentError> addSample(std::string_view name, std::vector<float> embedding,
                                                       const FaceEmbedder& embedder, std::optional<std::string> pose,
                                                       std::optional<float> quality);
    std::expected<void, FaceEnrollmentError> setEnabled(bool enabled, const Uuid& id);
    std::expected<void, FaceEnrollmentError> deleteIdentity(const Uuid& id);
    std::vector<FaceIdentity> enabledIdentities() const;
    std::int64_t learnedSampleCount() const;
    std::expected<void, FaceEnrollmentError> clearLearnedSamples();
    // Appends a learned sample and keeps the newest 20.
    std::expected<void, FaceEnrollmentError> addLearnedSample(FaceSample sample, const Uuid& id);
    // Empties the list and deletes the face file and its backups. Never fails.
    void resetAll();

private:
    FaceEnrollmentStore(std::shared_ptr<SecureCredentialManager> credentials,
                        std::shared_ptr<SecureFaceStore> faceStore, const WallClock& clock);

    // Saves `candidate` and, only when that worked, makes it the list.
    std::expected<void, FaceEnrollmentError> commit(std::vector<FaceIdentity> candidate);
    // Why a write is refused while nothing loaded is held.
    FaceEnrollmentError refusal() const;
    FaceIdentity newIdentity(std::string name, std::vector<FaceSample> samples, const FaceEmbedder& embedder) const;

    std::shared_ptr<SecureCredentialManager> credentials_;
    std::shared_ptr<SecureFaceStore> faceStore_;
    const WallClock& clock_;
    Subscription sessionObserver_;
    // The list was read successfully and then forgotten because the session
    // locked: writes are refused for the lock, not for an unreadable file.
    bool forgottenForLock_ = false;
    Logger log_{"enrollment"};
};

}  // namespace tavi
