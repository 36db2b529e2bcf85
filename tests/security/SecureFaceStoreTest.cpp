/*
 * Tests that enrolled faces survive a round trip through the encrypted store and that a file the
 * store can't open is neither lost nor silently replaced. Each test starts with the session
 * unlocked and drives load, save, backup listing and removal on a real folder, then checks the
 * bytes, permission bits and log records left behind. The session key decides what can be opened:
 * files sealed under other keys stand for damage, and dropping the key stands for a locked
 * session. Expected file contents are often built directly with the crypto functions, so the store
 * isn't checked only against itself.
 */
#include "Tavi/base/AtomicFile.hpp"
#include "Tavi/base/Bytes.hpp"
#include "Tavi/security/SecureFaceStore.hpp"
#include "tests/security/CredentialFixture.hpp"

#include <sys/stat.h>

#include <fstream>

namespace tavi {
namespace {

using test::keyOf;

// Gives two people who differ in id, name, enabled flag and learned samples, so a round trip that
// drops one of these fails the equality check. The embedding dimension of 3 has to match the three
// values in each sample.
std::vector<FaceIdentity> sampleIdentities() {
    FaceIdentity person;
    person.id = Uuid::random();
    person.name = "Ana";
    person.modelIdentifier = "arcface-w600k_mbf-v1";
    person.embeddingDimension = 3;
    person.createdAt = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    person.samples.push_back(
        FaceSample::make({0.25f, -0.5f, 0.125f}, std::string("center"), person.createdAt, 0.63f).value());
    person.learnedSamples.push_back(
        FaceSample::make({0.5f, 0.5f, 0.5f}, std::string("learned"), person.createdAt, std::nullopt).value());
    FaceIdentity other = person;
    other.id = Uuid::random();
    other.name = "Bo";
    other.isEnabled = false;
    other.learnedSamples.clear();
    return {person, other};
}

mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    // A failed stat gives 0, which matches neither 0700 nor 0600, so a missing path fails the
    // comparison. The mask drops the file type but keeps the setuid, setgid and sticky bits, so
    // one of those set by mistake shows too.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

std::vector<std::uint8_t> contents(const std::filesystem::path& path) {
    // A failed read becomes an empty vector, so it shows up as a wrong size or wrong bytes in the
    // expectation that uses it.
    return readFile(path).value_or(std::vector<std::uint8_t>{});
}

class SecureFaceStoreTest : public test::CredentialFixture {
protected:
    // Key 20 is the session's key throughout; the legacy test must seal with the same one, while
    // keys 98 and 99 make files this session can't open.
    void SetUp() override { unlockWith(keyOf(20)); }

    // Must stay declared before the store, because members are initialised in declaration order
    // and the store is built from this path.
    std::filesystem::path folder = faceFile.parent_path();
    SecureFaceStore faces{credentials, folder, clock};
};

TEST_F(SecureFaceStoreTest, LoadWithNothingOnDiskIsAnEmptyList) {
    auto loaded = faces.load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->empty());
    EXPECT_TRUE(log.sink().records().empty());
    // Loading must not create the folder as a side effect; only saving does.
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(SecureFaceStoreTest, SaveCreatesAPrivateFolderAndFileThatLoadsBack) {
    const auto identities = sampleIdentities();
    ASSERT_TRUE(faces.save(identities).has_value());
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(faceFile), 0600u);
    EXPECT_EQ(faces.file(), faceFile);
    // Sealing adds a fixed 28 bytes to the encoded JSON, so the size shows that nothing else is
    // written to the file.
    EXPECT_EQ(contents(faceFile).size(), encodeFaceIdentities(identities).value().size() + 28);

    auto loaded = faces.load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, identities);
    // Opening the bytes without the store shows which form was written: a save must produce the
    // current one, not one that the next load would have to migrate.
    auto opened = credentials->open(contents(faceFile), SealPurpose::faceIdentities);
    ASSERT_TRUE(opened.has_value());
    EXPECT_FALSE(opened->wasLegacy);

    // An empty list is an empty JSON array like any other list.
    ASSERT_TRUE(faces.save({}).has_value());
    EXPECT_EQ(contents(faceFile).size(), 2u + 28u);
    EXPECT_TRUE(faces.load().value().empty());
}

TEST_F(SecureFaceStoreTest, SaveNarrowsAWiderFolder) {
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    // The folder already exists with mode 0755, so setting the mode only at creation would leave
    // it readable by others.
    ASSERT_TRUE(faces.save(sampleIdentities()).has_value());
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST_F(SecureFaceStoreTest, EverythingIsRefusedWhileLocked) {
    // Taking the key away is what locks the session; nothing has been saved yet.
    credentials->setSessionKey(std::nullopt);
    auto loaded = faces.load();
    ASSERT_FALSE(loaded.has_value());
    ASSERT_NE(loaded.error().get<SecureFaceStoreError>(), nullptr);
    EXPECT_EQ(*loaded.error().get<SecureFaceStoreError>(), SecureFaceStoreError::sessionLocked());
    EXPECT_EQ(description(loaded.error()),
              "Session is locked. Authenticate with your password to access enrolled faces.");
    auto saved = faces.save(sampleIdentities());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(description(saved.error()), description(loaded.error()));
    // The refusal has to come before any disk work, or the failed save would leave an empty
    // folder.
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(SecureFaceStoreTest, ADamagedFileIsReportedWithoutItsMessageInTheLogAndLeftAlone) {
    struct Case {
        const char* name;
        // A function rather than ready bytes, so each case seals its contents when its turn comes
        // in the loop.
        std::function<std::vector<std::uint8_t>()> bytes;
        std::string_view typeName;
        std::string description;
    };
    // The first two cases fail at decryption and share one message. The third is sealed properly
    // under the session key, so it decrypts and fails only afterwards, because its JSON is an
    // object and not a list.
    const std::vector<Case> cases = {
        {"another key",
         [] {
             return platform::crypto::sealAesGcm(keyOf(99), bytesOf("[]"),
                                                 bytesOf(SecureCredentialManager::label(SealPurpose::faceIdentities)))
                 .value();
         },
         "SecureCredentialError", "Decryption failed. The stored credential may be corrupted."},
        {"too short", [] { return std::vector<std::uint8_t>(10, 7); }, "SecureCredentialError",
         "Decryption failed. The stored credential may be corrupted."},
        {"not identities",
         [this] { return credentials->seal(bytesOf("{\"not\":\"a list\"}"), SealPurpose::faceIdentities).value(); },
         FaceIdentityDecodingError::typeName, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is compared as a whole list below, so records from the case before must go
        // first.
        log.sink().clear();
        // Kept in a variable because sealing again need not give the same bytes, and the file is
        // compared with exactly these at the end.
        const auto bytes = c.bytes();
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(writeFileAtomically(faceFile, bytes).has_value());
        auto loaded = faces.load();
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().typeName(), c.typeName);
        // An empty description means the case checks only the error's type.
        if (!c.description.empty()) {
            EXPECT_EQ(description(loaded.error()), c.description);
        }
        // Exact equality holds the log to one storage line naming the error type, so no detail
        // from the error or the file can slip in.
        EXPECT_EQ(log.sink().messages("storage"),
                  std::vector<std::string>{"face store couldn't be decrypted or decoded: " + std::string(c.typeName)});
        EXPECT_EQ(contents(faceFile), bytes);
    }
}

TEST_F(SecureFaceStoreTest, SavingOverAFileItCannotOpenKeepsAByteCopyFirst) {
    std::filesystem::create_directories(folder);
    const auto foreign = platform::crypto::sealAesGcm(keyOf(98), bytesOf("[]")).value();
    ASSERT_TRUE(writeFileAtomically(faceFile, foreign).has_value());
    // An unrelated neighbour in the folder, which must not be counted among the backups.
    std::ofstream(folder / "scan-journal.jsonl") << "{}\n";

    ASSERT_TRUE(faces.save(sampleIdentities()).has_value());
    auto backups = faces.backupFileURLs();
    ASSERT_EQ(backups.size(), 1u);
    const std::string name = backups[0].filename().string();
    // The backup's name carries the time from the fixture's clock, so the test can work out
    // everything but the last eight characters.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    const std::string stem = "face-identities.enc.bak-" + std::to_string(seconds) + "-";
    // Has to stop the test on a mismatch, since taking the substring below throws when the name is
    // shorter than the stem.
    ASSERT_EQ(name.size(), stem.size() + 8) << name;
    EXPECT_TRUE(name.starts_with(stem)) << name;
    for (char c : name.substr(stem.size())) {
        // Accepts 0-9 and A-F only. The casts are needed because these functions are undefined for
        // negative char values.
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(static_cast<unsigned char>(c)))
            << name;
    }
    EXPECT_EQ(contents(backups[0]), foreign);
    EXPECT_EQ(modeOf(backups[0]), 0600u);
    EXPECT_TRUE(
        log.sink().contains("unreadable face store copied to " + name + " before being replaced", LogLevel::error));
    EXPECT_EQ(faces.load().value().size(), 2u);

    // A file that opens needs no copy, and two copies in one second stay apart.
    ASSERT_TRUE(faces.save(sampleIdentities()).has_value());
    EXPECT_EQ(faces.backupFileURLs().size(), 1u);
    // Putting the foreign file back makes the next save take a second copy, whose name can differ
    // from the first only in its suffix if the clock hasn't moved.
    ASSERT_TRUE(writeFileAtomically(faceFile, foreign).has_value());
    ASSERT_TRUE(faces.save(sampleIdentities()).has_value());
    EXPECT_EQ(faces.backupFileURLs().size(), 2u);
}

TEST_F(SecureFaceStoreTest, AFileThatCannotBeReadIsReportedAndNeverOverwritten) {
    // A folder where the file should be cannot be read, copied or replaced.
    std::filesystem::create_directories(faceFile);
    // Gives the folder contents, so the checks at the end can tell an untouched folder from one
    // that was removed and made again.
    std::ofstream(faceFile / "inside") << "kept";

    auto loaded = faces.load();
    ASSERT_FALSE(loaded.has_value());
    const auto* own = loaded.error().get<SecureFaceStoreError>();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->kind(), SecureFaceStoreError::Kind::unreadable);
    // The reason comes from the error itself, so the test fixes the sentence around it without
    // depending on the system's wording.
    EXPECT_EQ(description(loaded.error()), "The file with your enrolled faces is on disk but couldn't be opened (" +
                                               own->reason() + "). Nothing was deleted.");
    EXPECT_TRUE(log.sink().contains("face store unreadable on disk: " + own->reason(), LogLevel::error));

    auto saved = faces.save(sampleIdentities());
    ASSERT_FALSE(saved.has_value());
    const auto* backup = saved.error().get<SecureFaceStoreError>();
    ASSERT_NE(backup, nullptr);
    // Saving fails at the copy, a step before writing, so its kind differs from the one load
    // reports for the same path.
    EXPECT_EQ(backup->kind(), SecureFaceStoreError::Kind::backupFailed);
    EXPECT_EQ(description(saved.error()), "Your enrolled faces couldn't be copied to a backup (" + backup->reason() +
                                              "), so nothing was saved over them.");
    EXPECT_TRUE(log.sink().contains("unreadable face store couldn't be backed up; not overwriting: " + backup->reason(),
                                    LogLevel::error));
    EXPECT_TRUE(std::filesystem::is_directory(faceFile));
    EXPECT_TRUE(std::filesystem::exists(faceFile / "inside"));
    EXPECT_TRUE(faces.backupFileURLs().empty());
}

TEST_F(SecureFaceStoreTest, AFifoInPlaceOfTheFileIsUnreadableWithoutBlocking) {
    std::filesystem::create_directories(folder);
    // Opening a FIFO for reading normally waits until a writer appears. None ever does here, so a
    // plain open would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(faceFile.c_str(), 0600), 0);
    auto loaded = faces.load();
    ASSERT_FALSE(loaded.has_value());
    const auto* own = loaded.error().get<SecureFaceStoreError>();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->kind(), SecureFaceStoreError::Kind::unreadable);
    EXPECT_NE(own->reason().find("not a regular file"), std::string::npos) << own->reason();

    auto saved = faces.save(sampleIdentities());
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(std::filesystem::is_fifo(faceFile));
}

TEST_F(SecureFaceStoreTest, LoadingALegacyFileRewritesItInTheCurrentForm) {
    const auto identities = sampleIdentities();
    const std::string json = encodeFaceIdentities(identities).value();
    std::filesystem::create_directories(folder);
    // Sealed with the session's key but without the purpose label that the damaged-file case
    // passes; this is the legacy form.
    ASSERT_TRUE(
        writeFileAtomically(faceFile, platform::crypto::sealAesGcm(keyOf(20), bytesOf(json)).value()).has_value());

    auto loaded = faces.load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, identities);
    auto opened = credentials->open(contents(faceFile), SealPurpose::faceIdentities);
    ASSERT_TRUE(opened.has_value());
    EXPECT_FALSE(opened->wasLegacy);
    EXPECT_EQ(modeOf(faceFile), 0600u);
    EXPECT_TRUE(log.sink().contains("face store migrated to the authenticated format", LogLevel::notice));

    // With the log cleared and the bytes remembered, a second load shows that migration happens
    // once: it must neither log nor rewrite the file.
    log.sink().clear();
    const auto after = contents(faceFile);
    ASSERT_TRUE(faces.load().has_value());
    EXPECT_TRUE(log.sink().records().empty());
    EXPECT_EQ(contents(faceFile), after);
}

TEST_F(SecureFaceStoreTest, RemoveAllTakesTheFileAndItsBackupsOnly) {
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(faces.save(sampleIdentities()).has_value());
    std::ofstream(folder / "face-identities.enc.bak-1-ABCDEF12") << "x";
    std::ofstream(folder / "face-identities.enc.bak-2-12345678") << "y";
    std::ofstream(folder / "scan-journal.jsonl") << "{}\n";
    // Shares the prefix "face-identities.enc" with the backups but lacks ".bak-", so removal by a
    // bare prefix match would wrongly take it.
    std::ofstream(folder / "face-identities.encore") << "z";

    faces.removeAll();
    EXPECT_FALSE(std::filesystem::exists(faceFile));
    EXPECT_TRUE(faces.backupFileURLs().empty());
    EXPECT_TRUE(std::filesystem::exists(folder / "scan-journal.jsonl"));
    EXPECT_TRUE(std::filesystem::exists(folder / "face-identities.encore"));
    faces.removeAll();  // nothing left: still fine
}

TEST_F(SecureFaceStoreTest, TheFaceFileKeepsTheSessionKeyFromBeingReplaced) {
    ASSERT_TRUE(faces.save(sampleIdentities()).has_value());
    credentials->setSessionKey(std::nullopt);
    // The saved faces are sealed under the key just dropped. Unlocking with a newly made key would
    // leave them unreadable, so it must fail instead.
    auto result = credentials->unlockSession("why");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), CredentialError(SecureCredentialError::sessionKeyUnavailable));
}

}  // namespace
}  // namespace tavi
