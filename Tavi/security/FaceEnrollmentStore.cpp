/*
 * Keeps the list of enrolled faces in memory in step with the credential session and writes it
 * back whole after a change. make() loads once and subscribes to session changes, and reload()
 * then fills or forgets the list each time. Editing methods work on a copy of identities and hand
 * it to commit(), which saves first and publishes the copy only on success. hasLoadedSuccessfully
 * gates those writes, and forgottenForLock_ decides which error a refused write reports.
 * resetAll() goes around commit(), because it deletes the stored data instead of rewriting it.
 */
#include "Tavi/security/FaceEnrollmentStore.hpp"

#include "Tavi/base/UnicodeText.hpp"
#include "Tavi/security/SecurityText.hpp"

#include <algorithm>

namespace tavi {

std::string description(FaceEnrollmentStoreError error) {
    switch (error) {
        case FaceEnrollmentStoreError::storeUnreadable: return std::string(securityText::enrollmentStoreUnreadable);
    }
    // Reached only for a value outside the enum. With no default case in the switch, compilers can
    // warn when a new enumerator has no text.
    return {};
}

std::string description(const FaceEnrollmentError& error) {
    // The variant holds one of two types, so once the store's own error is ruled out the std::get
    // below finds a FaceStoreError.
    if (const auto* own = std::get_if<FaceEnrollmentStoreError>(&error.value())) return description(*own);
    return description(std::get<FaceStoreError>(error.value()));
}

std::shared_ptr<FaceEnrollmentStore> FaceEnrollmentStore::make(std::shared_ptr<SecureCredentialManager> credentials,
                                                               std::shared_ptr<SecureFaceStore> faceStore,
                                                               NotificationCenter& notifications,
                                                               Executor& mainExecutor, const WallClock& clock) {
    // Plain new, because std::make_shared cannot reach the private constructor.
    std::shared_ptr<FaceEnrollmentStore> store(
        new FaceEnrollmentStore(std::move(credentials), std::move(faceStore), clock));
    store->reload();
    // The notification comes on whichever thread changed the session; the
    // reload happens on the main executor, if the store still exists.
    std::weak_ptr<FaceEnrollmentStore> weakStore = store;
    // The callback outlives this call, so it captures a pointer to the executor, which has to stay
    // alive as long as the subscription. Holding the store weakly avoids a cycle: the store owns
    // the subscription, and a strong pointer in the callback would keep the store alive forever.
    Executor* executor = &mainExecutor;
    store->sessionObserver_ = notifications.addObserver(std::string(SecureCredentialManager::sessionDidChange),
                                                        [weakStore, executor](const Notification&) {
                                                            executor->post([weakStore] {
                                                                if (auto locked = weakStore.lock()) locked->reload();
                                                            });
                                                        });
    return store;
}

// The clock is kept by reference and must outlive the store.
FaceEnrollmentStore::FaceEnrollmentStore(std::shared_ptr<SecureCredentialManager> credentials,
                                         std::shared_ptr<SecureFaceStore> faceStore, const WallClock& clock)
    : credentials_(std::move(credentials)), faceStore_(std::move(faceStore)), clock_(clock) {}

// Can be called repeatedly in either session state. The locked branch leaves loadFailure as it
// was; only a successful load or resetAll() clears it.
void FaceEnrollmentStore::reload() {
    // The flag must be updated before hasLoadedSuccessfully is cleared below, since it is derived
    // from it. The "or" keeps it set over repeated locked reloads: the first sees a loaded list
    // and sets it, the second sees hasLoadedSuccessfully already false and would otherwise reset
    // it.
    if (!credentials_->isSessionUnlocked()) {
        // Templates are readable only while the session is: forget them, and
        // refuse writes until the next unlock has read the file again.
        forgottenForLock_ = forgottenForLock_ || hasLoadedSuccessfully.get();
        identities.set({});
        hasLoadedSuccessfully.set(false);
        isLocked.set(true);
        return;
    }
    // From here on a refused write is explained by the outcome of this load, no longer by the
    // earlier lock.
    forgottenForLock_ = false;
    auto loaded = faceStore_->load();
    if (loaded) {
        identities.set(std::move(*loaded));
        hasLoadedSuccessfully.set(true);
        loadFailure.set(std::nullopt);
    } else {
        // An empty list here means "unknown", not "nobody enrolled". hasLoadedSuccessfully tells
        // the two apart and keeps commit() from saving the empty list over the file.
        identities.set({});
        loadFailure.set(description(loaded.error()));
        hasLoadedSuccessfully.set(false);
    }
    // Set after a failed load too: isLocked describes the session, not whether the file could be
    // read.
    isLocked.set(false);
}

FaceEnrollmentError FaceEnrollmentStore::refusal() const {
    // Forgetting the list at a lock must not change the text the user reads:
    // the write fails because the session is locked, as a save would.
    if (forgottenForLock_) return FaceStoreError(SecureFaceStoreError::sessionLocked());
    return FaceEnrollmentStoreError::storeUnreadable;
}

// The candidate is moved into identities only after the save has returned without error, so a
// failed save needs no rollback: the published list was never touched.
std::expected<void, FaceEnrollmentError> FaceEnrollmentStore::commit(std::vector<FaceIdentity> candidate) {
    if (!hasLoadedSuccessfully.get()) return std::unexpected(refusal());
    auto saved = faceStore_->save(candidate);
    if (!saved) return std::unexpected(std::move(saved.error()));
    identities.set(std::move(candidate));
    return {};
}

// Builds the record without adding it to the list. The model identifier and dimension are stored
// with the samples so that addSample() can later tell whether they came from the same model.
FaceIdentity FaceEnrollmentStore::newIdentity(std::string name, std::vector<FaceSample> samples,
                                              const FaceEmbedder& embedder) const {
    FaceIdentity identity;
    identity.id = Uuid::random();
    identity.name = std::move(name);
    identity.samples = std::move(samples);
    identity.modelIdentifier = embedder.modelIdentifier();
    identity.embeddingDimension = embedder.embeddingDimension();
    identity.createdAt = clock_.now();
    identity.isEnabled = true;
    return identity;
}

// Input is checked before the loaded state, so a blank name or an empty sample list gives an empty
// result even while writes are refused. An id that matches nothing leads to a new identity with
// its own random id, not the one passed in.
std::expected<std::optional<FaceIdentity>, FaceEnrollmentError> FaceEnrollmentStore::upsertIdentity(
    std::optional<Uuid> id, std::string_view name, std::vector<FaceSample> samples, const FaceEmbedder& embedder) {
    std::string cleanName = trimmedWhitespace(name);
    if (cleanName.empty() || samples.empty()) return std::optional<FaceIdentity>();
    if (!hasLoadedSuccessfully.get()) return std::unexpected(refusal());

    std::vector<FaceIdentity> candidate = identities.get();
    // Without an id the search is skipped and the end iterator stands for "not found", so both
    // cases share the branch below.
    auto existing = id ? std::ranges::find(candidate, *id, &FaceIdentity::id) : candidate.end();
    std::size_t index = 0;
    if (existing != candidate.end()) {
        existing->name = std::move(cleanName);
        existing->samples = std::move(samples);
        // Learned samples belong to the capture being replaced, so they go along with it.
        existing->learnedSamples.clear();
        existing->modelIdentifier = embedder.modelIdentifier();
        existing->embeddingDimension = embedder.embeddingDimension();
        // Kept as an index because the iterator refers to candidate, which is moved away below.
        index = static_cast<std::size_t>(existing - candidate.begin());
    } else {
        candidate.push_back(newIdentity(std::move(cleanName), std::move(samples), embedder));
        index = candidate.size() - 1;
    }
    // Copied out before commit() takes the vector; afterwards candidate can no longer be read,
    // which is also why the log line counts identities.
    FaceIdentity saved = candidate[index];
    auto committed = commit(std::move(candidate));
    if (!committed) return std::unexpected(std::move(committed.error()));
    log_.notice("identity " + std::string(id ? "recaptured" : "added") + "; " + std::to_string(identities->size()) +
                " enrolled");
    return std::optional<FaceIdentity>(std::move(saved));
}

// Has no early check for the loaded state. While nothing is loaded the list is empty, so the
// sample goes into a new identity that commit() then refuses. A sample that cannot be built is
// reported first.
std::expected<bool, FaceEnrollmentError> FaceEnrollmentStore::addSample(std::string_view name,
                                                                        std::vector<float> embedding,
                                                                        const FaceEmbedder& embedder,
                                                                        std::optional<std::string> pose,
                                                                        std::optional<float> quality) {
    std::string cleanName = trimmedWhitespace(name);
    if (cleanName.empty()) return false;
    auto sample = FaceSample::make(std::move(embedding), std::move(pose), clock_.now(), quality);
    if (!sample) {
        // The face file cannot hold it; nothing changes.
        FaceIdentityEncodingError error{"sample", description(sample.error())};
        return std::unexpected(FaceStoreError(std::move(error)));
    }
    std::vector<FaceIdentity> candidate = identities.get();
    auto existing = std::ranges::find_if(
        candidate, [&](const FaceIdentity& identity) { return canonicallyEquivalent(identity.name, cleanName); });
    if (existing != candidate.end()) {
        // Embeddings of different models cannot be compared, so a change of model starts over: an
        // identity with five samples from another model ends up with just the new one. With the
        // same model it would have six.
        if (existing->modelIdentifier != embedder.modelIdentifier()) {
            existing->samples = {std::move(*sample)};
            existing->learnedSamples.clear();
        } else {
            existing->samples.push_back(std::move(*sample));
        }
        existing->modelIdentifier = embedder.modelIdentifier();
        existing->embeddingDimension = embedder.embeddingDimension();
    } else {
        candidate.push_back(newIdentity(std::move(cleanName), {std::move(*sample)}, embedder));
    }
    auto committed = commit(std::move(candidate));
    if (!committed) return std::unexpected(std::move(committed.error()));
    return true;
}

// An unknown id or an unchanged state counts as success and writes nothing.
std::expected<void, FaceEnrollmentError> FaceEnrollmentStore::setEnabled(bool enabled, const Uuid& id) {
    std::vector<FaceIdentity> candidate = identities.get();
    auto existing = std::ranges::find(candidate, id, &FaceIdentity::id);
    if (existing == candidate.end() || existing->isEnabled == enabled) return {};
    existing->isEnabled = enabled;
    return commit(std::move(candidate));
}

// Always goes through commit(), so even an id that matches nothing rewrites the file or returns
// the refusal.
std::expected<void, FaceEnrollmentError> FaceEnrollmentStore::deleteIdentity(const Uuid& id) {
    std::vector<FaceIdentity> candidate = identities.get();
    std::erase_if(candidate, [&](const FaceIdentity& identity) { return identity.id == id; });
    return commit(std::move(candidate));
}

// Returns copies, so the result does not follow later changes to the list.
std::vector<FaceIdentity> FaceEnrollmentStore::enabledIdentities() const {
    std::vector<FaceIdentity> enabled;
    for (const FaceIdentity& identity : identities.get()) {
        if (identity.isEnabled) enabled.push_back(identity);
    }
    return enabled;
}

std::int64_t FaceEnrollmentStore::learnedSampleCount() const {
    std::int64_t count = 0;
    for (const FaceIdentity& identity : identities.get()) {
        count += static_cast<std::int64_t>(identity.learnedSamples.size());
    }
    return count;
}

// With nothing to clear, the file is not rewritten.
std::expected<void, FaceEnrollmentError> FaceEnrollmentStore::clearLearnedSamples() {
    if (learnedSampleCount() == 0) return {};
    std::vector<FaceIdentity> candidate = identities.get();
    for (FaceIdentity& identity : candidate) identity.learnedSamples.clear();
    return commit(std::move(candidate));
}

// For an unknown id the sample is dropped and the call succeeds, for instance when the identity
// was deleted in the meantime.
std::expected<void, FaceEnrollmentError> FaceEnrollmentStore::addLearnedSample(FaceSample sample, const Uuid& id) {
    std::vector<FaceIdentity> candidate = identities.get();
    auto existing = std::ranges::find(candidate, id, &FaceIdentity::id);
    if (existing == candidate.end()) return {};
    auto& learned = existing->learnedSamples;
    learned.push_back(std::move(sample));
    // New samples are appended, so the oldest are at the front. With 21 entries and a limit of 20,
    // the range ends one past the beginning and one entry goes; a loaded list of 25 plus one new
    // sample loses six.
    if (learned.size() > maxLearnedSamples) {
        learned.erase(learned.begin(), learned.end() - static_cast<std::ptrdiff_t>(maxLearnedSamples));
    }
    return commit(std::move(candidate));
}

// Marks the store as loaded without reading anything: after the deletion an empty list is the true
// content, so new enrollments may be written. This is also the way out of a file that cannot be
// read.
void FaceEnrollmentStore::resetAll() {
    identities.set({});
    faceStore_->removeAll();
    loadFailure.set(std::nullopt);
    forgottenForLock_ = false;
    hasLoadedSuccessfully.set(true);
}

}  // namespace tavi
