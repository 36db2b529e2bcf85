/*
 * Exercises the session key and everything sealed with it: the key is created or read behind one
 * presence prompt, held in memory while the session is unlocked, used to seal, open and MAC, and
 * dropped on removal. The tests plant items in a fake keychain store, call the manager, and then
 * check the store, the number of prompts, the number of session notifications and a clock moved by
 * hand. Blobs are also sealed and opened through the crypto functions directly, and once by
 * Python, so a manager that only agreed with itself would not pass.
 */
#include "tests/security/CredentialFixture.hpp"
#include "Tavi/base/Bytes.hpp"

#include <cstdio>
#include <fstream>
#include <thread>

namespace tavi {
namespace {

using platform::ItemProtection;
using platform::PresenceOutcome;
using test::keyOf;
using Op = platform::FakeKeychainStore::Operation;
namespace status = platform::keychain_status;

// Writes two lowercase digits per byte, high half first: 0x5a gives 5 and then 10, so "5a".
std::string hex(std::span<const std::uint8_t> data) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : data) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Reads two digits per byte. An odd digit at the end is dropped ("abc" gives the one byte 0xab),
// and empty text gives no bytes. A pair that does not start with a number makes `std::stoi` throw,
// so the input must be hex.
std::vector<std::uint8_t> unhex(std::string_view text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

class SecureCredentialManagerTest : public test::CredentialFixture {
protected:
    std::string passwordBlobText() {
        auto blob = store->data(query("encryptedPassword"));
        return blob ? hex(blob->bytes()) : "<absent>";
    }
};

TEST_F(SecureCredentialManagerTest, FirstSetupCreatesAKeyWithOnePromptAndUnlocks) {
    ASSERT_TRUE(credentials->unlockSession("Authenticate to set up or use Tavi Unlock").has_value());
    EXPECT_TRUE(credentials->isSessionUnlocked());
    // One prompt covers the whole setup, although a key is both stored and taken into use.
    EXPECT_EQ(presence->reasons(), std::vector<std::string>{"Authenticate to set up or use Tavi Unlock"});
    auto stored = store->data(query("sessionKey"));
    ASSERT_TRUE(stored.has_value());
    // 32 bytes is the key size of AES-256; a later test shows that other sizes are refused.
    EXPECT_EQ(stored->size(), 32u);
    EXPECT_EQ(store->protection(query("sessionKey")), ItemProtection::userPresence);
    EXPECT_EQ(sessionChanges, 1);
    EXPECT_EQ(credentials->sessionUnlockedAt(), clock.now());

    // The key in memory is the stored one: what it seals opens with the stored bytes.
    auto sealed = credentials->seal(bytesOf("x"), SealPurpose::password);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_TRUE(
        platform::crypto::openAesGcm(*stored, *sealed, bytesOf(SecureCredentialManager::label(SealPurpose::password)))
            .has_value());
}

TEST_F(SecureCredentialManagerTest, UnlockWhileUnlockedDoesNothing) {
    ASSERT_TRUE(credentials->unlockSession("first").has_value());
    auto unlockedAt = credentials->sessionUnlockedAt();
    // The hour makes a renewed unlock time visible. A second unlock neither prompts nor extends
    // the session, so the time must still be the first one.
    clock.advance(std::chrono::hours(1));
    ASSERT_TRUE(credentials->unlockSession("second").has_value());
    EXPECT_EQ(presence->requestCount(), 1u);
    EXPECT_EQ(sessionChanges, 1);
    EXPECT_EQ(credentials->sessionUnlockedAt(), unlockedAt);
}

TEST_F(SecureCredentialManagerTest, UnlockReadsTheStoredKeyThroughOnePrompt) {
    storeSessionKey(keyOf(7));
    ASSERT_TRUE(credentials->unlockSession("Authenticate to use Face Lab").has_value());
    EXPECT_EQ(presence->reasons(), std::vector<std::string>{"Authenticate to use Face Lab"});
    EXPECT_EQ(sessionChanges, 1);
    // The integrity key is not the session key itself but 32 bytes derived from it by HKDF-SHA256
    // with the settings label. Deriving it here from the stored key shows which key the session
    // took.
    auto integrity = credentials->settingsIntegrityKey();
    auto expected =
        platform::crypto::hkdfSha256(keyOf(7), {}, bytesOf(SecureCredentialManager::settingsIntegrityLabel()), 32);
    ASSERT_TRUE(integrity && expected);
    EXPECT_TRUE(integrity->equals(expected->bytes()));
}

TEST_F(SecureCredentialManagerTest, MissingKeyWithSealedDataLeftIsUnavailableAndDeletesNothing) {
    // The order of the rounds matters: the second one removes the sealed password left by the
    // first, so that the face file alone has to stop the setup.
    for (bool facesOnly : {false, true}) {
        SCOPED_TRACE(facesOnly ? "face file" : "sealed password");
        if (facesOnly) {
            ASSERT_TRUE(keychain->remove("encryptedPassword").has_value());
            std::filesystem::create_directories(faceFile.parent_path());
            std::ofstream(faceFile) << "sealed";
        } else {
            // The content is never opened. That an item exists is enough to refuse, because a
            // fresh key could not read what the lost key sealed.
            store->put(query("encryptedPassword"), bytesOf("blob"), ItemProtection::afterFirstUnlockThisDeviceOnly);
        }
        auto result = credentials->unlockSession("why");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), CredentialError(SecureCredentialError::sessionKeyUnavailable));
        EXPECT_EQ(description(result.error()),
                  "The session key is missing, but encrypted data still exists that only it could read. Nothing has "
                  "been deleted. Remove the stored password on the Password tab to clear both and start fresh.");
        EXPECT_FALSE(credentials->isSessionUnlocked());
        EXPECT_FALSE(store->contains(query("sessionKey")));
        // The refusal comes before any prompt, so the user is not asked to authenticate for
        // something that cannot succeed.
        EXPECT_EQ(presence->requestCount(), 0u);
        // Whichever sealed data the round planted is still there, and the other kind is absent.
        EXPECT_EQ(facesOnly, std::filesystem::exists(faceFile));
        EXPECT_EQ(!facesOnly, store->contains(query("encryptedPassword")));
    }
}

TEST_F(SecureCredentialManagerTest, CancelledPromptLeavesTheSessionLocked) {
    // At first setup the saved key stays, and the next attempt reads it.
    presence->script({PresenceOutcome::cancelled});
    auto result = credentials->unlockSession("why");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), CredentialError(KeychainError::authenticationCancelled()));
    EXPECT_EQ(description(result.error()), "Authentication was cancelled.");
    EXPECT_FALSE(credentials->isSessionUnlocked());
    auto saved = store->data(query("sessionKey"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(sessionChanges, 0);

    ASSERT_TRUE(credentials->unlockSession("why").has_value());
    // One add over both attempts: the second unlock read the key saved by the cancelled one.
    // Opening the new blob with the saved bytes below confirms that it is the same key.
    EXPECT_EQ(store->callCount(Op::add), 1u);
    auto sealed = credentials->seal(bytesOf("x"), SealPurpose::faceIdentities);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_TRUE(platform::crypto::openAesGcm(*saved, *sealed,
                                             bytesOf(SecureCredentialManager::label(SealPurpose::faceIdentities)))
                    .has_value());
}

TEST_F(SecureCredentialManagerTest, FirstSetupFailuresAreRaisedAndLeaveTheSessionLocked) {
    store->setAccessControlFailure("presence unavailable");
    auto result = credentials->unlockSession("why");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(description(result.error()), "Couldn't create Keychain access control: presence unavailable");
    EXPECT_FALSE(store->contains(query("sessionKey")));

    // The first failure is lifted so that the second attempt gets as far as the add, which then
    // fails with its own status.
    store->setAccessControlFailure(std::nullopt);
    store->injectStatus(Op::add, -61);
    result = credentials->unlockSession("why");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), CredentialError(KeychainError::osStatus(-61, std::nullopt)));
    EXPECT_FALSE(credentials->isSessionUnlocked());
    // Both failures happen while the key is being stored, which comes before the prompt, so the
    // user was never asked.
    EXPECT_EQ(presence->requestCount(), 0u);
}

TEST_F(SecureCredentialManagerTest, AStoredKeyOfTheWrongLengthIsRefused) {
    // 31 and 33 sit on either side of the only accepted length, 32. 16 would be a valid AES key
    // size and still has to be refused. 0 shows that an empty item counts as a malformed key and
    // not as a missing one, which would start a first setup.
    for (std::size_t length : {0u, 16u, 31u, 33u, 64u}) {
        SCOPED_TRACE(length);
        std::vector<std::uint8_t> odd(length, 0x5a);
        store->put(query("sessionKey"), odd, ItemProtection::userPresence);
        auto result = credentials->unlockSession("why");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), CredentialError(KeychainError::unexpectedData()));
        EXPECT_EQ(description(result.error()), "Keychain item had an unexpected format.");
        EXPECT_FALSE(credentials->isSessionUnlocked());
        EXPECT_EQ(store->data(query("sessionKey"))->size(), length) << "the item is left for the user to remove";
    }
}

TEST_F(SecureCredentialManagerTest, FirstSetupNeverOverwritesAKeyAnotherSetupStoredFirst) {
    const SecureBuffer theirs = keyOf(99);
    // The hook runs after the manager has found no key and just before its own add, so the add
    // meets an item that is already there. The manager must then adopt that key and not replace
    // it, or whatever the other setup sealed would be lost.
    store->beforeNextAdd([&] { storeSessionKey(theirs); });
    ASSERT_TRUE(credentials->unlockSession("why").has_value());
    auto stored = store->data(query("sessionKey"));
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->equals(theirs.bytes()));
    // The session uses their key, so what they sealed still opens.
    auto sealed = platform::crypto::sealAesGcm(theirs, bytesOf("pw"),
                                               bytesOf(SecureCredentialManager::label(SealPurpose::password)));
    ASSERT_TRUE(sealed.has_value());
    auto opened = credentials->open(*sealed, SealPurpose::password);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->plaintext.view(), "pw");
}

TEST_F(SecureCredentialManagerTest, ConcurrentUnlocksMakeOneKey) {
    std::vector<std::thread> threads;
    std::vector<bool> ok(4, false);
    for (std::size_t i = 0; i < ok.size(); ++i) {
        threads.emplace_back([&, i] { ok[i] = credentials->unlockSession("why").has_value(); });
    }
    for (auto& t : threads) t.join();
    for (bool each : ok) EXPECT_TRUE(each);
    // Whichever thread comes first does the whole setup, and the other three find the session
    // already unlocked. So four calls that all succeed leave one add, one prompt and one
    // notification.
    EXPECT_EQ(store->callCount(Op::add), 1u);
    EXPECT_EQ(presence->requestCount(), 1u);
    EXPECT_EQ(sessionChanges, 1);
    auto stored = store->data(query("sessionKey"));
    auto sealed = credentials->seal(bytesOf("x"), SealPurpose::password);
    // Were the key in memory not the stored one, this blob could not be opened after the next
    // unlock.
    ASSERT_TRUE(stored && sealed);
    EXPECT_TRUE(
        platform::crypto::openAesGcm(*stored, *sealed, bytesOf(SecureCredentialManager::label(SealPurpose::password)))
            .has_value());
}

TEST_F(SecureCredentialManagerTest, ReauthenticateChecksTheStoredKeyAgainstTheOneInMemory) {
    storeSessionKey(keyOf(1));
    ASSERT_TRUE(credentials->unlockSession("unlock").has_value());
    // Moves the clock so that the renewed unlock time can be told from the first one.
    clock.advance(std::chrono::hours(2));

    ASSERT_TRUE(credentials->reauthenticate("Set up Tavi Unlock").has_value());
    EXPECT_EQ(presence->reasons().back(), "Set up Tavi Unlock");
    // Unlike a second unlock, reauthenticating prompts although the session is already open, and
    // it restarts the unlock time. The session stays unlocked throughout, so no change is posted.
    EXPECT_EQ(presence->requestCount(), 2u);
    EXPECT_EQ(credentials->sessionUnlockedAt(), clock.now());
    EXPECT_EQ(sessionChanges, 1);

    presence->script({PresenceOutcome::denied});
    auto denied = credentials->reauthenticate("again");
    ASSERT_FALSE(denied.has_value());
    EXPECT_EQ(denied.error(), CredentialError(KeychainError::authenticationFailed()));

    // A replaced item: refused, and the key in memory stays.
    storeSessionKey(keyOf(2));
    auto replaced = credentials->reauthenticate("again");
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error(), CredentialError(SecureCredentialError::sessionKeyUnavailable));
    EXPECT_TRUE(credentials->isSessionUnlocked());
    // The MAC shows which key is still in use: it has to match one made with the key derived from
    // key 1, not from the replacement stored above.
    auto mac = credentials->settingsMAC(bytesOf("p"));
    auto expectedKey =
        platform::crypto::hkdfSha256(keyOf(1), {}, bytesOf(SecureCredentialManager::settingsIntegrityLabel()), 32);
    ASSERT_TRUE(mac && expectedKey);
    EXPECT_EQ(*mac, platform::crypto::hmacSha256(*expectedKey, bytesOf("p")).value());
}

TEST_F(SecureCredentialManagerTest, ReauthenticateWithNoStoredKeyFailsInsteadOfPretending) {
    // The session holds a key in memory, but the store has no item to compare it with. Success
    // here would mean vouching for the user without any check.
    unlockWith(keyOf(3));
    auto result = credentials->reauthenticate("Set up Tavi Unlock");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), CredentialError(SecureCredentialError::sessionKeyUnavailable));
    EXPECT_EQ(presence->requestCount(), 0u);
    EXPECT_TRUE(credentials->isSessionUnlocked());
}

TEST_F(SecureCredentialManagerTest, ReauthenticateWhileLockedUnlocks) {
    storeSessionKey(keyOf(4));
    ASSERT_TRUE(credentials->reauthenticate("Set up Tavi Unlock").has_value());
    EXPECT_TRUE(credentials->isSessionUnlocked());
    // A locked session has no key to compare with, so this is a plain unlock. Its one prompt also
    // serves as the authentication, and no second one follows.
    EXPECT_EQ(presence->requestCount(), 1u);
    EXPECT_EQ(sessionChanges, 1);
}

TEST_F(SecureCredentialManagerTest, SetSessionKeyPostsOnlyWhenLockedStateChanges) {
    // Already locked, so nothing changes and nothing is posted.
    credentials->setSessionKey(std::nullopt);
    EXPECT_EQ(sessionChanges, 0);
    EXPECT_FALSE(credentials->sessionUnlockedAt().has_value());

    unlockWith(keyOf(1));
    EXPECT_EQ(sessionChanges, 1);
    clock.advance(std::chrono::minutes(5));
    // Swapping one key for another keeps the session unlocked, so there is no post, but the unlock
    // time starts again.
    unlockWith(keyOf(2));
    EXPECT_EQ(sessionChanges, 1);
    EXPECT_EQ(credentials->sessionUnlockedAt(), clock.now());

    clock.advance(std::chrono::minutes(5));
    credentials->refreshSessionUnlockedAt();
    EXPECT_EQ(credentials->sessionUnlockedAt(), clock.now());

    credentials->setSessionKey(std::nullopt);
    EXPECT_EQ(sessionChanges, 2);
    EXPECT_FALSE(credentials->sessionUnlockedAt().has_value());
    // A refresh must not give a locked session an unlock time.
    credentials->refreshSessionUnlockedAt();
    EXPECT_FALSE(credentials->sessionUnlockedAt().has_value());
}

TEST_F(SecureCredentialManagerTest, SealingGivesFreshBlobsThatOpenOnlyForTheirPurpose) {
    unlockWith(keyOf(5));
    const std::string plaintext = "hunter2 and more";
    auto first = credentials->seal(bytesOf(plaintext), SealPurpose::password);
    auto second = credentials->seal(bytesOf(plaintext), SealPurpose::password);
    ASSERT_TRUE(first && second);
    // Each seal uses a fresh nonce, so equal plaintexts give different blobs.
    EXPECT_NE(*first, *second);
    // The 28 extra bytes are the 12-byte nonce and the 16-byte GCM tag: 16 bytes of plaintext make
    // a blob of 44.
    EXPECT_EQ(first->size(), plaintext.size() + 28);
    for (const auto* blob : {&*first, &*second}) {
        auto opened = credentials->open(*blob, SealPurpose::password);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(opened->plaintext.view(), plaintext);
        EXPECT_FALSE(opened->wasLegacy);
    }
    // The purpose's label is authenticated along with the data, so a blob moved to another purpose
    // fails its check. The fallback for unlabelled blobs must not let it through either.
    auto wrong = credentials->open(*first, SealPurpose::faceIdentities);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(), SecureCredentialError::decryptionFailed);
    auto faces = credentials->seal(bytesOf("[]"), SealPurpose::faceIdentities);
    ASSERT_TRUE(faces.has_value());
    EXPECT_FALSE(credentials->open(*faces, SealPurpose::password).has_value());
    EXPECT_FALSE(credentials->openAuthenticated(*faces, SealPurpose::password).has_value());
    EXPECT_TRUE(credentials->openAuthenticated(*faces, SealPurpose::faceIdentities).has_value());
}

TEST_F(SecureCredentialManagerTest, LegacyBlobsOpenButAreMarked) {
    unlockWith(keyOf(6));
    // Sealed with the same key but no label, which is the legacy form. `open` accepts it and sets
    // `wasLegacy` so that callers can tell, while `openAuthenticated` takes labelled blobs only.
    auto legacy = platform::crypto::sealAesGcm(keyOf(6), bytesOf("old"));
    ASSERT_TRUE(legacy.has_value());
    auto opened = credentials->open(*legacy, SealPurpose::faceIdentities);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->wasLegacy);
    EXPECT_EQ(opened->plaintext.view(), "old");
    auto strict = credentials->openAuthenticated(*legacy, SealPurpose::faceIdentities);
    ASSERT_FALSE(strict.has_value());
    EXPECT_EQ(strict.error(), SecureCredentialError::decryptionFailed);
}

TEST_F(SecureCredentialManagerTest, ShortOrAlteredBlobsFailToOpen) {
    unlockWith(keyOf(8));
    auto sealed = credentials->seal(bytesOf("abc"), SealPurpose::password);
    ASSERT_TRUE(sealed.has_value());
    // One byte less than a nonce and a tag need together (12 + 16 = 28), so it cannot be a blob
    // even of empty plaintext. The empty input on the next check must fail in the same way.
    std::vector<std::uint8_t> shortBlob(27, 0);
    EXPECT_EQ(credentials->open(shortBlob, SealPurpose::password).error(), SecureCredentialError::decryptionFailed);
    EXPECT_EQ(credentials->open({}, SealPurpose::password).error(), SecureCredentialError::decryptionFailed);
    // Flips one bit in each byte in turn. Three bytes of plaintext make a 31-byte blob, so this
    // covers the nonce (0 to 11), the ciphertext (12 to 14) and the tag (15 to 30).
    for (std::size_t i = 0; i < sealed->size(); ++i) {
        auto altered = *sealed;
        altered[i] ^= 0x01;
        EXPECT_EQ(credentials->open(altered, SealPurpose::password).error(), SecureCredentialError::decryptionFailed)
            << "byte " << i;
    }
    // Another key cannot open it either.
    unlockWith(keyOf(9));
    EXPECT_FALSE(credentials->open(*sealed, SealPurpose::password).has_value());
}

TEST_F(SecureCredentialManagerTest, EverythingNeedingTheKeyIsRefusedWhileLocked) {
    auto locked = CredentialError(SecureCredentialError::sessionLocked);
    // Longer than the 28-byte minimum, so its length gives no reason to refuse it. The error has
    // to name the lock, not a failed decryption.
    std::vector<std::uint8_t> blob(40, 1);
    EXPECT_EQ(credentials->seal(bytesOf("x"), SealPurpose::password).error(), SecureCredentialError::sessionLocked);
    EXPECT_EQ(credentials->open(blob, SealPurpose::password).error(), SecureCredentialError::sessionLocked);
    EXPECT_EQ(credentials->openAuthenticated(blob, SealPurpose::password).error(),
              SecureCredentialError::sessionLocked);
    // No password is stored here either, but the lock is reported first. Once unlocked, the same
    // call reports a missing item, as the next test shows.
    EXPECT_EQ(credentials->readPassword().error(), locked);
    EXPECT_EQ(description(locked),
              "Session is locked. Authenticate with your password before storing or using the password.");
    EXPECT_FALSE(credentials->settingsIntegrityKey().has_value());
    EXPECT_FALSE(credentials->settingsMAC(bytesOf("payload")).has_value());
}

TEST_F(SecureCredentialManagerTest, ReadPasswordOpensTheStoredBlobAndRestartsTheUnlockTime) {
    unlockWith(keyOf(10));
    auto missing = credentials->readPassword();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(description(missing.error()), "Keychain item not found.");

    auto sealed = credentials->seal(bytesOf("s3cret"), SealPurpose::password);
    ASSERT_TRUE(keychain->save("encryptedPassword", *sealed, std::nullopt).has_value());
    // An unlock 30 hours old still serves the read, without a prompt, and the successful read
    // moves the unlock time up to now.
    clock.advance(std::chrono::hours(30));
    auto read = credentials->readPassword();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->view(), "s3cret");
    EXPECT_EQ(credentials->sessionUnlockedAt(), clock.now());
    EXPECT_EQ(presence->requestCount(), 0u);

    // A legacy blob is read as it is and not rewritten here.
    auto legacy = platform::crypto::sealAesGcm(keyOf(10), bytesOf("older"));
    ASSERT_TRUE(keychain->save("encryptedPassword", *legacy, std::nullopt).has_value());
    // Taken after the save above, which may itself be an update, so that only a write made by
    // `readPassword` would show.
    auto before = store->callCount(Op::update);
    read = credentials->readPassword();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->view(), "older");
    EXPECT_EQ(store->callCount(Op::update), before);

    // Long enough to be a blob, but it opens neither with the label nor without it.
    std::vector<std::uint8_t> garbage(40, 3);
    ASSERT_TRUE(keychain->save("encryptedPassword", garbage, std::nullopt).has_value());
    EXPECT_EQ(credentials->readPassword().error(), CredentialError(SecureCredentialError::decryptionFailed));
}

TEST_F(SecureCredentialManagerTest, RemoveAllDeletesBothItemsResetsTheGuardAndLocks) {
    // Nothing stored and locked: succeeds without a notification.
    ASSERT_TRUE(defaults->setBool("Tavi.storedPasswordSuspectedStale", true));
    // Items that are not there do not count as failures. The guard is reset all the same, and a
    // session that was already locked posts nothing.
    ASSERT_TRUE(credentials->removeAll().has_value());
    EXPECT_FALSE(defaults->contains("Tavi.storedPasswordSuspectedStale"));
    EXPECT_EQ(sessionChanges, 0);

    ASSERT_TRUE(credentials->unlockSession("why").has_value());
    // Not a real sealed blob: removal deletes the item without opening it.
    ASSERT_TRUE(keychain->save("encryptedPassword", bytesOf("blob"), std::nullopt).has_value());
    ASSERT_TRUE(credentials->removeAll().has_value());
    EXPECT_FALSE(store->contains(query("sessionKey")));
    EXPECT_FALSE(store->contains(query("encryptedPassword")));
    EXPECT_FALSE(credentials->isSessionUnlocked());
    // One change for the unlock and one for the lock that ends the removal.
    EXPECT_EQ(sessionChanges, 2);

    // Afterwards a fresh setup makes a new key.
    ASSERT_TRUE(credentials->unlockSession("why").has_value());
    // The three adds are the first key, the password blob and the new key.
    EXPECT_EQ(store->callCount(Op::add), 3u);
}

TEST_F(SecureCredentialManagerTest, RemoveAllStopsAtTheFirstFailedDeletion) {
    ASSERT_TRUE(credentials->unlockSession("why").has_value());
    ASSERT_TRUE(keychain->save("encryptedPassword", bytesOf("blob"), std::nullopt).has_value());
    ASSERT_TRUE(defaults->setInteger("Tavi.unconfirmedInjectionCount", 1));
    // Only deleting the password fails. The key must then survive, since deleting it first would
    // leave a sealed password that nothing can read, which is the state in which unlocking is
    // refused. The guard's count and the unlocked session are kept too, so the removal can be
    // tried again.
    store->injectStatus(Op::remove, -25293, "encryptedPassword");
    auto result = credentials->removeAll();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), KeychainError::osStatus(-25293, std::nullopt));
    EXPECT_TRUE(store->contains(query("sessionKey")));
    EXPECT_TRUE(store->contains(query("encryptedPassword")));
    EXPECT_TRUE(defaults->contains("Tavi.unconfirmedInjectionCount"));
    EXPECT_TRUE(credentials->isSessionUnlocked());
}

TEST_F(SecureCredentialManagerTest, UnlockMigratesALegacyPasswordBlob) {
    storeSessionKey(keyOf(11));
    auto legacy = platform::crypto::sealAesGcm(keyOf(11), bytesOf("legacy pw"));
    // Put straight into the store, so the unlock finds an unlabelled blob left from before and has
    // to seal it again with the label.
    store->put(query("encryptedPassword"), *legacy, ItemProtection::afterFirstUnlockThisDeviceOnly);

    ASSERT_TRUE(credentials->unlockSession("why").has_value());
    auto blob = store->data(query("encryptedPassword"));
    ASSERT_TRUE(blob.has_value());
    auto opened = credentials->open(blob->bytes(), SealPurpose::password);
    ASSERT_TRUE(opened.has_value());
    // The same password now opens as a labelled blob, so the rewrite reached the store and not
    // just memory.
    EXPECT_FALSE(opened->wasLegacy);
    EXPECT_EQ(opened->plaintext.view(), "legacy pw");
    EXPECT_TRUE(log.sink().contains("password blob migrated to the authenticated format", LogLevel::notice));
    for (const auto& line : log.sink().messages()) EXPECT_EQ(line.find("legacy pw"), std::string::npos);
}

TEST_F(SecureCredentialManagerTest, MigrationLeavesALabelledBlobAlone) {
    storeSessionKey(keyOf(12));
    auto labelled = platform::crypto::sealAesGcm(keyOf(12), bytesOf("pw"),
                                                 bytesOf(SecureCredentialManager::label(SealPurpose::password)));
    store->put(query("encryptedPassword"), *labelled, ItemProtection::afterFirstUnlockThisDeviceOnly);
    ASSERT_TRUE(credentials->unlockSession("why").has_value());
    EXPECT_EQ(store->callCount(Op::update), 0u);
    // Sealing again would draw a new nonce and change the bytes even for the same password, so
    // equal bytes prove that the blob was not rewritten.
    EXPECT_EQ(hex(store->data(query("encryptedPassword"))->bytes()), hex(*labelled));
    EXPECT_TRUE(log.sink().messages("storage").empty());
}

TEST_F(SecureCredentialManagerTest, FailedMigrationRestoresTheLegacyBlob) {
    storeSessionKey(keyOf(13));
    auto legacy = platform::crypto::sealAesGcm(keyOf(13), bytesOf("pw"));
    store->put(query("encryptedPassword"), *legacy, ItemProtection::afterFirstUnlockThisDeviceOnly);
    // Makes the write of the migrated blob fail. The unlock must succeed regardless, and the old
    // bytes must still be in place, because they are the only copy of the password and remain
    // readable in their legacy form.
    store->injectStatus(Op::update, -61, "encryptedPassword");

    ASSERT_TRUE(credentials->unlockSession("why").has_value());
    EXPECT_EQ(hex(store->data(query("encryptedPassword"))->bytes()), hex(*legacy));
    EXPECT_TRUE(
        log.sink().contains("password blob migration failed (osStatus(-61)); legacy blob restored", LogLevel::error));
}

TEST_F(SecureCredentialManagerTest, SettingsMacIsKeyedWithTheDerivedKey) {
    unlockWith(keyOf(14));
    auto first = credentials->settingsMAC(bytesOf("v1|1059145646|true|heavy|1044549468|7"));
    auto second = credentials->settingsMAC(bytesOf("v1|1059145646|true|heavy|1044549468|7"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    // The same payload under the raw session key must give another result, which shows that the
    // MAC uses the derived key.
    auto direct = platform::crypto::hmacSha256(keyOf(14), bytesOf("v1|1059145646|true|heavy|1044549468|7"));
    ASSERT_TRUE(direct.has_value());
    EXPECT_NE(*first, *direct);
    // Changing a single field of the payload, heavy to light, changes the MAC.
    EXPECT_NE(credentials->settingsMAC(bytesOf("v1|1059145646|true|light|1044549468|7")), first);
}

TEST(SealLabels, AreFixedDistinctAsciiOfTheirLengths) {
    auto password = SecureCredentialManager::label(SealPurpose::password);
    auto faces = SecureCredentialManager::label(SealPurpose::faceIdentities);
    auto settings = SecureCredentialManager::settingsIntegrityLabel();
    // The labels are authenticated into the stored blobs and mixed into the settings key. Changing
    // one would make existing labelled blobs fail to open, or existing MACs stop matching.
    EXPECT_EQ(password.size(), 16u);
    EXPECT_EQ(faces.size(), 23u);
    EXPECT_EQ(settings.size(), 28u);
    EXPECT_NE(password, faces);
    for (auto label : {password, faces, settings}) {
        // Printable ASCII without the space: 0x21 to 0x7e.
        for (char c : label) EXPECT_TRUE(c > 0x20 && c < 0x7f);
    }
}

// Runs a command and returns its standard output; nothing when it fails.
std::optional<std::string> run(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // The output is read to its end before the close, which waits for the command and gives its
    // status. Any status but zero discards what was printed. The newline that Python's `print`
    // adds is trimmed below, so that the hex can be compared and decoded as it is.
    if (pclose(pipe) != 0) return std::nullopt;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// An independent AES-GCM (Python's cryptography package) agrees with ours on
// the blob layout and the purpose labels, both ways.
TEST_F(SecureCredentialManagerTest, BlobsInteroperateWithAnIndependentAesGcm) {
    const char* python = "/usr/bin/python3";
    // Importing the module is the test for the package, since Python may be installed without it.
    if (!std::filesystem::exists(python) ||
        !run(std::string(python) + " -c 'import cryptography.hazmat.primitives.ciphers.aead' 2>/dev/null")) {
        GTEST_SKIP() << "/usr/bin/python3 with python3-cryptography is not installed (scripts/setup installs it); "
                        "skipping";
    }
    const SecureBuffer key = keyOf(42);
    unlockWith(key);
    // Takes the mode, key, label and data as hex. The blob is the 12-byte nonce followed by the
    // ciphertext and tag, the layout the manager has to share. `label or None` turns an empty
    // label into no associated data.
    const std::string script =
        "import sys\n"
        "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
        "mode, key, label, data = sys.argv[1], bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3]), "
        "bytes.fromhex(sys.argv[4])\n"
        "aead = AESGCM(key)\n"
        "if mode == 'open':\n"
        "    print(aead.decrypt(data[:12], data[12:], label or None).hex())\n"
        "else:\n"
        "    import os\n"
        "    nonce = os.urandom(12)\n"
        "    print((nonce + aead.encrypt(nonce, data, label or None)).hex())\n";
    const std::string scriptFile = (dir / "aesgcm.py").string();
    // The unnamed stream is closed at the end of this statement, so the script is complete on disk
    // before Python reads it.
    std::ofstream(scriptFile) << script;

    for (SealPurpose purpose : {SealPurpose::password, SealPurpose::faceIdentities}) {
        SCOPED_TRACE(static_cast<int>(purpose));
        const std::string labelHex = hex(bytesOf(SecureCredentialManager::label(purpose)));
        // Contains a two-byte UTF-8 character, so the sizes below count bytes, not characters.
        const std::string plaintext = "plain text \xc3\xa9 for an independent check";

        auto sealed = credentials->seal(bytesOf(plaintext), purpose);
        ASSERT_TRUE(sealed.has_value());
        // First direction: the manager seals and Python opens. The arguments that vary are hex, so
        // they need no quoting in the shell.
        auto opened = run(std::string(python) + " " + scriptFile + " open " + hex(key.bytes()) + " " + labelHex + " " +
                          hex(*sealed));
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, hex(bytesOf(plaintext)));

        // Second direction: Python seals with its own nonce and the manager opens. The result must
        // not be marked legacy, which shows that the label matched and the fallback was not used.
        auto theirs = run(std::string(python) + " " + scriptFile + " seal " + hex(key.bytes()) + " " + labelHex + " " +
                          hex(bytesOf(plaintext)));
        ASSERT_TRUE(theirs.has_value());
        auto blob = unhex(*theirs);
        EXPECT_EQ(blob.size(), plaintext.size() + 28);
        auto ours = credentials->open(blob, purpose);
        ASSERT_TRUE(ours.has_value());
        EXPECT_FALSE(ours->wasLegacy);
        EXPECT_EQ(ours->plaintext.view(), plaintext);
    }
    // Their blob without a label is our legacy form.
    auto legacy =
        run(std::string(python) + " " + scriptFile + " seal " + hex(key.bytes()) + " '' " + hex(bytesOf("old")));
    // The quoted empty argument keeps the data in fourth place on the command line, while the
    // script sees an empty label and seals without one.
    ASSERT_TRUE(legacy.has_value());
    auto opened = credentials->open(unhex(*legacy), SealPurpose::password);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->wasLegacy);
}

}  // namespace
}  // namespace tavi
