/*
 * Exercises the enrolled-face list against a file on disk, with the clock and the executor moved
 * by hand. A test opens or closes the credential session, makes a store over it, writes through
 * that store, and compares the published list with a separate load of the file. Session changes
 * reach the store as notifications whose reload waits on the scheduler, so the list stays as it
 * was until the scheduler runs. Some tests use that gap to make a save fail while the store still
 * holds its faces.
 */
#include "Tavi/base/AtomicFile.hpp"
#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/security/FaceEnrollmentStore.hpp"
#include "tests/security/CredentialFixture.hpp"

#include <random>

namespace tavi {
namespace {

using test::keyOf;

// Supplies the model identifier and dimension that the store records with a face. The tests pass
// their embeddings in directly, so embed ignores the image and answers with 0.5 in each position.
class StubEmbedder final : public FaceEmbedder {
public:
    StubEmbedder(std::string model, int dimension) : model_(std::move(model)), dimension_(dimension) {}
    const std::string& name() const override { return model_; }
    const std::string& modelIdentifier() const override { return model_; }
    int embeddingDimension() const override { return dimension_; }
    bool requiresAlignment() const override { return true; }
    std::expected<std::vector<float>, RecognitionError> embed(const platform::Image&) const override {
        return std::vector<float>(static_cast<std::size_t>(dimension_), 0.5f);
    }

private:
    std::string model_;
    int dimension_;
};

// Different values give different embeddings, so a test can tell which sample survived: 3 becomes
// {3, -3, 0.25}. The fixed 0.25 keeps the vector from being all zeros when the value is 0, as in
// the first learned sample of the newest-twenty test. A refused sample makes value() throw.
FaceSample sampleAt(float value, std::chrono::system_clock::time_point at, const char* pose = "center") {
    return FaceSample::make({value, -value, 0.25f}, std::string(pose), at, 0.8f).value();
}

class FaceEnrollmentStoreTest : public test::CredentialFixture {
protected:
    // The count lies between 2^60 and 2^61, where neighbouring doubles are 256 apart, so this odd
    // number is rounded if it ever passes through a double. Tests that compare saved and loaded
    // faces would then see two different dates.
    FaceEnrollmentStoreTest() {
        // A capture time with nanoseconds a double cannot hold.
        clock.set(std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'750'000'123'456'789'123LL)));
    }

    // Subscribes after the store is made, so a load done while making it is not counted, and
    // observing does not itself call back: a test that changes nothing still finds 0. A second
    // call replaces the earlier subscription but leaves the counter running, so tests that use it
    // later compare with a value noted beforehand.
    std::shared_ptr<FaceEnrollmentStore> makeStore() {
        auto store = FaceEnrollmentStore::make(credentials, faceStore, notifications, scheduler, clock);
        identityChanges = store->identities.observe([this](const std::vector<FaceIdentity>&) { ++changes; });
        return store;
    }
    // Opening the session merely queues the store's reload; running the scheduler lets it happen.
    // Tests that have no store yet call unlockWith alone, since a store made with the session open
    // reads the file at once.
    void unlock() {
        unlockWith(keyOf(7));
        scheduler.runUntilIdle();
    }
    // Clears the key and then runs the reload it queued, so the store has dropped its faces on
    // return.
    void lock() {
        credentials->setSessionKey(std::nullopt);
        scheduler.runUntilIdle();
    }
    // Locks the session behind the store's back, so its next save fails.
    void lockWithoutReload() { credentials->setSessionKey(std::nullopt); }
    // Reads the file through faceStore instead of the store under test, so a comparison with the
    // published list shows that a write reached the disk. The session must be open; a failed load
    // makes value() throw.
    std::vector<FaceIdentity> onDisk() { return faceStore->load().value(); }

    ManualScheduler scheduler;
    // Shares the fixture's credentials, so clearing the session key makes its saves fail too. It
    // works in the folder of faceFile, which lets tests check, replace or delete that file
    // directly.
    std::shared_ptr<SecureFaceStore> faceStore =
        std::make_shared<SecureFaceStore>(credentials, faceFile.parent_path(), clock);
    // Both stubs have the dimension that sampleAt produces and differ only in identifier, so a
    // test that switches between them shows the effect of the identifier alone.
    StubEmbedder arcFace{"arcface-w600k_mbf-v1", 3};
    StubEmbedder featurePrint{"vision-feature-print-v1", 3};
    int changes = 0;
    // Declared last so that it is destroyed first, while the counter its callback increments still
    // exists.
    Subscription identityChanges;
};

// Gathers what the store shows about loading so that one comparison checks it all. Locked is
// {true, false, false, 0}, an absent file with the session open is {false, true, false, 0}, and an
// unreadable one is {false, false, true, 0}.
struct StoreState {
    bool isLocked;
    bool hasLoadedSuccessfully;
    bool hasLoadFailure;
    std::size_t identities;
    friend bool operator==(const StoreState&, const StoreState&) = default;
};

StoreState stateOf(const FaceEnrollmentStore& store) {
    return {store.isLocked.get(), store.hasLoadedSuccessfully.get(), store.loadFailure->has_value(),
            store.identities->size()};
}

// Writes that could put a new list over the unread file are refused, as is a delete. The three
// calls after them find no matching identity or no learned samples, so they succeed without
// saving; the zero change count and the absent file confirm it.
TEST_F(FaceEnrollmentStoreTest, MadeLockedItRefusesWritesAndForgetsNothingItNeverRead) {
    auto store = makeStore();
    EXPECT_EQ(stateOf(*store), (StoreState{true, false, false, 0}));

    auto upserted = store->upsertIdentity(std::nullopt, "Ana", {sampleAt(1, clock.now())}, arcFace);
    ASSERT_FALSE(upserted.has_value());
    EXPECT_TRUE(upserted.error().isStoreUnreadable());
    EXPECT_EQ(description(upserted.error()),
              "Your enrolled faces couldn't be read, so nothing was saved — writing now would "
              "overwrite them.");
    auto added = store->addSample("Ana", {1, 2, 3}, arcFace, std::nullopt, 0.5f);
    ASSERT_FALSE(added.has_value());
    EXPECT_TRUE(added.error().isStoreUnreadable());
    EXPECT_TRUE(store->identities->empty());  // the refused identity is not kept
    EXPECT_TRUE(store->deleteIdentity(Uuid::random()).error().isStoreUnreadable());
    EXPECT_TRUE(store->setEnabled(false, Uuid::random()).has_value());
    EXPECT_TRUE(store->addLearnedSample(sampleAt(1, clock.now(), "learned"), Uuid::random()).has_value());
    EXPECT_TRUE(store->clearLearnedSamples().has_value());
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(std::filesystem::exists(faceFile));

    // A reset makes the empty list the known content, so the store counts as loaded even though
    // the session is still locked.
    store->resetAll();
    EXPECT_EQ(stateOf(*store), (StoreState{true, true, false, 0}));
}

TEST_F(FaceEnrollmentStoreTest, FollowsTheSessionAndHoldsNoTemplatesWhileLocked) {
    auto store = makeStore();
    unlock();
    EXPECT_EQ(stateOf(*store), (StoreState{false, true, false, 0}));  // no file: an empty list
    auto ana = store->upsertIdentity(std::nullopt, "Ana", {sampleAt(1, clock.now())}, arcFace).value().value();
    const auto saved = store->identities.get();

    lock();
    // The same four values as for a store made locked, yet the errors below differ: a store that
    // never loaded reports its file unreadable, while one that had loaded before the lock reports
    // the locked session.
    EXPECT_EQ(stateOf(*store), (StoreState{true, false, false, 0}));
    // Nothing can be written over the file it no longer holds, and the user
    // reads why: the session is locked, not that the faces were unreadable.
    for (const auto& error : {store->deleteIdentity(ana.id).error(),
                              store->upsertIdentity(ana.id, "Ana", {sampleAt(2, clock.now())}, arcFace).error(),
                              store->addSample("Ana", {1, 2, 3}, arcFace, std::nullopt, 0.5f).error()}) {
        ASSERT_NE(error.faceStoreError(), nullptr) << description(error);
        EXPECT_EQ(error.faceStoreError()->get<SecureFaceStoreError>()->kind(),
                  SecureFaceStoreError::Kind::sessionLocked);
        EXPECT_EQ(description(error), description(FaceStoreError(SecureFaceStoreError::sessionLocked())));
    }

    unlock();
    EXPECT_EQ(stateOf(*store), (StoreState{false, true, false, 1}));
    // Equality covers ids and dates as well as names, so the faces must come back from the file
    // exactly as they were published before the lock.
    EXPECT_EQ(store->identities.get(), saved);

    // Only the main executor reloads: a notification alone changes nothing yet.
    lockWithoutReload();
    EXPECT_EQ(store->identities->size(), 1u);
    scheduler.runUntilIdle();
    EXPECT_TRUE(store->identities->empty());
}

TEST_F(FaceEnrollmentStoreTest, AnUnreadableFileIsReportedLeftAloneAndResetAllowsSavingAgain) {
    unlockWith(keyOf(7));
    const std::vector<std::uint8_t> foreign = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    ASSERT_TRUE(ensurePrivateDirectory(faceFile.parent_path()).has_value());
    ASSERT_TRUE(writeFileAtomically(faceFile, foreign).has_value());
    auto store = makeStore();
    // The scheduler has not run since the store was made, so the file was read during
    // construction. The session is open here, which is what separates this state from a locked
    // one.
    EXPECT_EQ(stateOf(*store), (StoreState{false, false, true, 0}));
    EXPECT_FALSE(store->loadFailure->value().empty());

    EXPECT_TRUE(
        store->upsertIdentity(std::nullopt, "Ana", {sampleAt(1, clock.now())}, arcFace).error().isStoreUnreadable());
    EXPECT_EQ(readFile(faceFile).value(), foreign);

    // The reset deletes the file and clears the failure, and only then does the same upsert that
    // was refused above go through.
    store->resetAll();
    EXPECT_EQ(stateOf(*store), (StoreState{false, true, false, 0}));
    EXPECT_FALSE(std::filesystem::exists(faceFile));
    ASSERT_TRUE(store->upsertIdentity(std::nullopt, "Ana", {sampleAt(1, clock.now())}, arcFace).has_value());
    EXPECT_EQ(onDisk(), store->identities.get());
}

TEST_F(FaceEnrollmentStoreTest, UpsertCreatesAndRecapturesIdentities) {
    auto store = makeStore();
    unlock();
    // A name that trims to nothing, or an empty sample list, is not an error: the call succeeds
    // with no identity and writes no file.
    EXPECT_EQ(store->upsertIdentity(std::nullopt, "   \n", {sampleAt(1, clock.now())}, arcFace).value(), std::nullopt);
    EXPECT_EQ(store->upsertIdentity(std::nullopt, "Ana", {}, arcFace).value(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(faceFile));

    auto ana = store->upsertIdentity(std::nullopt, "  Ana \n", {sampleAt(1, clock.now())}, featurePrint);
    ASSERT_TRUE(ana.has_value() && ana->has_value());
    // A copy, because the recapture below replaces this identity's contents in the store and the
    // test needs the earlier id and creation date.
    const FaceIdentity first = **ana;
    EXPECT_EQ(first.name, "Ana");
    EXPECT_TRUE(first.isEnabled);
    EXPECT_EQ(first.modelIdentifier, "vision-feature-print-v1");
    EXPECT_EQ(first.createdAt, FaceDate(clock.now()));
    EXPECT_TRUE(log.sink().contains("identity added; 1 enrolled", LogLevel::notice));

    // Disabling the face and giving it a learned sample puts both away from their starting values,
    // so the recapture can be seen to keep the first and drop the second.
    ASSERT_TRUE(store->setEnabled(false, first.id).has_value());
    ASSERT_TRUE(store->addLearnedSample(sampleAt(2, clock.now(), "learned"), first.id).has_value());
    // Without the hour's step a recapture that stamped a new creation date would go unnoticed.
    clock.advance(std::chrono::hours(1));
    auto again =
        store->upsertIdentity(first.id, "Ana B", {sampleAt(3, clock.now()), sampleAt(4, clock.now())}, arcFace);
    ASSERT_TRUE(again.has_value() && again->has_value());
    const FaceIdentity& recaptured = **again;
    EXPECT_EQ(recaptured.id, first.id);
    EXPECT_EQ(recaptured.createdAt, first.createdAt);
    EXPECT_FALSE(recaptured.isEnabled);
    EXPECT_EQ(recaptured.name, "Ana B");
    EXPECT_EQ(recaptured.samples.size(), 2u);
    EXPECT_TRUE(recaptured.learnedSamples.empty());
    EXPECT_EQ(recaptured.modelIdentifier, "arcface-w600k_mbf-v1");
    EXPECT_TRUE(log.sink().contains("identity recaptured; 1 enrolled"));

    // An id that is gone: a new identity, still logged as a recapture.
    auto gone = store->upsertIdentity(Uuid::random(), "Bo", {sampleAt(5, clock.now())}, arcFace);
    ASSERT_TRUE(gone.has_value() && gone->has_value());
    EXPECT_NE((*gone)->id, first.id);
    EXPECT_TRUE(log.sink().contains("identity recaptured; 2 enrolled"));
    // One message for each upsert that stored something: one added and two recaptured. The two
    // empty upserts, setEnabled and addLearnedSample contribute none.
    EXPECT_EQ(log.sink().messages("enrollment").size(), 3u);
    EXPECT_EQ(onDisk(), store->identities.get());
    EXPECT_EQ(store->enabledIdentities().size(), 1u);
    EXPECT_EQ(store->enabledIdentities()[0].name, "Bo");
}

// Every character Unicode counts as white space or a line break is trimmed
// from both ends of a name; other invisible characters are part of it.
TEST_F(FaceEnrollmentStoreTest, NamesAreTrimmedOfEveryUnicodeSpace) {
    auto store = makeStore();
    unlock();
    const struct {
        const char* what;
        std::string space;
        bool trimmed;
    } cases[] = {
        {"tab", "\t", true},
        {"line feed", "\n", true},
        {"vertical tab", "\v", true},
        {"form feed", "\f", true},
        {"carriage return", "\r", true},
        {"space", " ", true},
        {"next line U+0085", "\xC2\x85", true},
        {"no-break space U+00A0", "\xC2\xA0", true},
        {"ogham space mark U+1680", "\xE1\x9A\x80", true},
        {"en quad U+2000", "\xE2\x80\x80", true},
        {"em space U+2003", "\xE2\x80\x83", true},
        {"hair space U+200A", "\xE2\x80\x8A", true},
        {"line separator U+2028", "\xE2\x80\xA8", true},
        {"paragraph separator U+2029", "\xE2\x80\xA9", true},
        {"narrow no-break space U+202F", "\xE2\x80\xAF", true},
        {"medium mathematical space U+205F", "\xE2\x81\x9F", true},
        {"ideographic space U+3000", "\xE3\x80\x80", true},
        {"zero width space U+200B is not white space", "\xE2\x80\x8B", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // With U+00A0 as the space, both ends are trimmed away and "Ana ", the inner U+00A0 and
        // "Lu" remain. With U+200B nothing is trimmed, and even the line feed stays because a
        // U+200B follows it. U+2003 and U+200B share their first two bytes, E2 80, so trimming has
        // to go by whole characters, not bytes.
        const std::string padded = c.space + c.space + "Ana " + c.space + "Lu" + c.space + "\n" + c.space;
        auto added = store->upsertIdentity(std::nullopt, padded, {sampleAt(1, clock.now())}, arcFace);
        ASSERT_TRUE(added.has_value() && added->has_value());
        const std::string inner = "Ana " + c.space + "Lu";
        EXPECT_EQ((*added)->name, c.trimmed ? inner : padded);
        // A name made only of the character is blank when that character is trimmed, so no
        // identity results; two U+200B count as a name and are stored.
        EXPECT_EQ(store->upsertIdentity(std::nullopt, c.space + c.space, {sampleAt(1, clock.now())}, arcFace)
                      .value()
                      .has_value(),
                  !c.trimmed);
    }
}

TEST_F(FaceEnrollmentStoreTest, AddSampleFollowsTheEmbedder) {
    auto store = makeStore();
    unlock();
    EXPECT_EQ(store->addSample(" ", {1, 2, 3}, arcFace, std::nullopt, std::nullopt).value(), false);
    ASSERT_TRUE(store->addSample("Ana", {1, 2, 3}, featurePrint, "center", 0.9f).value());
    ASSERT_TRUE(store->addSample("Ana", {1, 2, 4}, featurePrint, std::nullopt, std::nullopt).value());
    EXPECT_EQ(store->identities.get()[0].samples.size(), 2u);
    // Gives the identity a learned sample so that the switch of embedder below has something to
    // discard.
    ASSERT_TRUE(store->addLearnedSample(sampleAt(2, clock.now(), "learned"), store->identities.get()[0].id));

    // Another embedder: the identity starts over with the one new sample.
    ASSERT_TRUE(store->addSample("Ana", {1, 2, 5}, arcFace, std::nullopt, std::nullopt).value());
    const FaceIdentity& ana = store->identities.get()[0];
    EXPECT_EQ(ana.samples.size(), 1u);
    EXPECT_EQ(ana.samples[0].embedding(), (std::vector<float>{1, 2, 5}));
    EXPECT_TRUE(ana.learnedSamples.empty());
    EXPECT_EQ(ana.modelIdentifier, "arcface-w600k_mbf-v1");

    // A name typed with a decomposed accent is the same person.
    ASSERT_TRUE(store->addSample("Jos\xC3\xA9", {1, 0, 0}, arcFace, std::nullopt, std::nullopt).value());
    // The bytes differ: C3 A9 is U+00E9, while 65 CC 81 is a plain e followed by U+0301. They are
    // canonically equivalent, so the list holds Ana and one José, two identities and not three.
    ASSERT_TRUE(store->addSample("Jose\xCC\x81", {0, 1, 0}, arcFace, std::nullopt, std::nullopt).value());
    EXPECT_EQ(store->identities->size(), 2u);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto before = store->identities.get();
    // An embedding with a NaN is an error, unlike the blank name above, which is answered with
    // false. Neither the list nor the file may change.
    EXPECT_FALSE(store->addSample("Ana", {nan, 0, 0}, arcFace, std::nullopt, std::nullopt).has_value());
    EXPECT_EQ(store->identities.get(), before);
    EXPECT_EQ(onDisk(), before);
}

TEST_F(FaceEnrollmentStoreTest, LearnedSamplesKeepTheNewestTwenty) {
    unlockWith(keyOf(7));
    FaceIdentity person;
    person.id = Uuid::random();
    person.name = "Ana";
    person.modelIdentifier = "arcface-w600k_mbf-v1";
    person.embeddingDimension = 3;
    person.createdAt = clock.now();
    person.samples = {sampleAt(1, clock.now())};
    for (int i = 0; i < 25; ++i) {
        person.learnedSamples.push_back(sampleAt(static_cast<float>(i), clock.now(), "learned"));
    }
    // Saving through faceStore goes round the limit that addLearnedSample applies, which is how
    // the file comes to hold 25. The session has to be open already.
    ASSERT_TRUE(faceStore->save(std::vector<FaceIdentity>{person}).has_value());

    auto store = makeStore();
    EXPECT_EQ(store->learnedSampleCount(),
              25);  // a file may hold more until the next one is learned
    ASSERT_TRUE(store->addLearnedSample(sampleAt(99, clock.now(), "learned"), person.id).has_value());
    const auto& learned = store->identities.get()[0].learnedSamples;
    ASSERT_EQ(learned.size(), 20u);
    // 25 stored and one added make 26, so the six oldest, indexes 0 to 5, go and index 6 becomes
    // the front.
    EXPECT_EQ(learned.front(), person.learnedSamples[6]);
    EXPECT_EQ(learned.back().embedding()[0], 99.0f);

    ASSERT_TRUE(store->clearLearnedSamples().has_value());
    EXPECT_EQ(store->learnedSampleCount(), 0);
    EXPECT_EQ(onDisk(), store->identities.get());
    // Clearing an empty set and enabling an enabled face must succeed without publishing, so
    // observers are not called for nothing.
    const int before = changes;
    ASSERT_TRUE(store->clearLearnedSamples().has_value());
    ASSERT_TRUE(store->setEnabled(true, person.id).has_value());  // already enabled
    EXPECT_EQ(changes, before);
}

// Every write whose save fails leaves the list as it was, so what the store
// shows is what the file holds and a deleted face never comes back.
TEST_F(FaceEnrollmentStoreTest, AFailedSaveUndoesTheChange) {
    struct Case {
        const char* name;
        std::function<std::optional<FaceEnrollmentError>(FaceEnrollmentStore&, const Uuid&)> write;
    };
    // The writes return results with different value types; this reduces each to its error, or to
    // nothing on success, so one table can hold them all.
    auto failure = [](auto result) -> std::optional<FaceEnrollmentError> {
        if (result) return std::nullopt;
        return result.error();
    };
    const std::vector<Case> cases = {
        {"upsertIdentity",
         [&](FaceEnrollmentStore& s, const Uuid& id) {
             return failure(s.upsertIdentity(id, "New", {sampleAt(7, clock.now())}, arcFace));
         }},
        {"addSample",
         [&](FaceEnrollmentStore& s, const Uuid&) {
             return failure(s.addSample("Ana", {7, 7, 7}, arcFace, std::nullopt, std::nullopt));
         }},
        {"setEnabled", [&](FaceEnrollmentStore& s, const Uuid& id) { return failure(s.setEnabled(false, id)); }},
        {"deleteIdentity", [&](FaceEnrollmentStore& s, const Uuid& id) { return failure(s.deleteIdentity(id)); }},
        {"clearLearnedSamples", [&](FaceEnrollmentStore& s, const Uuid&) { return failure(s.clearLearnedSamples()); }},
        {"addLearnedSample",
         [&](FaceEnrollmentStore& s, const Uuid& id) {
             return failure(s.addLearnedSample(sampleAt(7, clock.now(), "learned"), id));
         }},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty folder, so the new store does not load the Ana left by
        // the case before.
        std::filesystem::remove_all(faceFile.parent_path());
        unlockWith(keyOf(7));
        auto store = makeStore();
        auto ana = store->upsertIdentity(std::nullopt, "Ana", {sampleAt(1, clock.now())}, arcFace).value().value();
        // clearLearnedSamples needs something to clear: with no learned samples it succeeds
        // without saving, and the case would meet no failure.
        ASSERT_TRUE(store->addLearnedSample(sampleAt(2, clock.now(), "learned"), ana.id).has_value());
        const auto saved = store->identities.get();
        const int before = changes;

        // Using lock() here would run the reload and empty the list first, so the write would have
        // nothing to undo. This way the store still holds its faces when the save meets the closed
        // session.
        lockWithoutReload();
        auto error = c.write(*store, ana.id);
        ASSERT_TRUE(error.has_value()) << c.name;
        ASSERT_NE(error->faceStoreError(), nullptr) << c.name;
        EXPECT_EQ(error->faceStoreError()->get<SecureFaceStoreError>()->kind(),
                  SecureFaceStoreError::Kind::sessionLocked)
            << c.name;
        EXPECT_EQ(store->identities.get(), saved) << c.name;
        // Observers must not hear of a change that was undone.
        EXPECT_EQ(changes, before) << c.name;

        // The reload reads the file again, so equality now shows that the failed write left the
        // disk alone too.
        unlock();
        EXPECT_EQ(store->identities.get(), saved) << c.name;
    }
}

// A capture time from the clock (nanoseconds) reads back from the file as the
// same instant, so a reload after a save changes nothing.
TEST_F(FaceEnrollmentStoreTest, DatesSurviveASaveAndALoad) {
    auto store = makeStore();
    unlock();
    // A fixed seed repeats the same times from run to run with the same standard library.
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::int64_t> nanos(0, 999'999'999);
    for (int i = 0; i < 50; ++i) {
        // Steps of 7919 seconds spread the 50 captures over about four and a half days, each with
        // its own random fraction of a second.
        clock.set(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000 + i * 7919) +
                                                        std::chrono::nanoseconds(nanos(random))));
        ASSERT_TRUE(store->addSample("Ana", {1, 2, static_cast<float>(i)}, arcFace, std::nullopt, 0.5f).value());
    }
    const auto saved = store->identities.get();
    const int before = changes;
    // Calls reload directly, without a session change, so the list is compared with its own file.
    // The counter stays put only if the loaded list equals the published one; a date off by one
    // nanosecond would count as a change.
    store->reload();
    EXPECT_EQ(store->identities.get(), saved);
    EXPECT_EQ(changes, before);
}

}  // namespace
}  // namespace tavi
