/*
 * Runs the Keychain wrapper against an in-memory store, with a scripted user standing in for the
 * authentication prompt. In the fixture the wrapper reaches the store through a presence guard,
 * while the tests seed and inspect the same store directly, so setup and checks don't pass through
 * that guard. Platform failures are injected per operation ahead of the call that should meet
 * them. Call counts and prompt counts then show which path a call took, which its result alone
 * would not reveal. The migration test builds a store and wrapper of its own for each row, without
 * the guard.
 */
#include "Tavi/platform/keychain/PresenceGuardedKeychainStore.hpp"
#include "Tavi/base/Bytes.hpp"
#include "Tavi/platform/keychain/fake/FakeKeychainStore.hpp"
#include "Tavi/platform/presence/fake/FakeUserPresence.hpp"
#include "Tavi/security/Keychain.hpp"

#include <gtest/gtest.h>

namespace tavi {
namespace {

using platform::AccessControl;
using platform::AuthenticationContext;
using platform::FakeKeychainStore;
using platform::FakeUserPresence;
using platform::ItemProtection;
using platform::PresenceOutcome;
namespace status = platform::keychain_status;
using Op = FakeKeychainStore::Operation;

class KeychainTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, and the keychain's initialiser reads both
    // presence and store, so these two must stay above it.
    std::shared_ptr<FakeUserPresence> presence = std::make_shared<FakeUserPresence>();
    std::shared_ptr<FakeKeychainStore> store = std::make_shared<FakeKeychainStore>();
    Keychain keychain{std::make_shared<platform::PresenceGuardedKeychainStore>(store, presence)};

    // Starts from the wrapper's own base query, so a seeded item has the identity the wrapper will
    // look up. With legacy set, the same service and account point at the older store instead.
    platform::KeychainItemQuery query(std::string_view account, bool legacy = false) {
        auto q = keychain.baseQuery(account);
        q.dataProtectionKeychain = !legacy;
        return q;
    }
    // Reads the inner store directly, so looking at a guarded item here adds nothing to the prompt
    // count. The "<absent>" text keeps a missing item distinct from one that holds empty data.
    std::string dataOf(std::string_view account, bool legacy = false) {
        auto d = store->data(query(account, legacy));
        return d ? std::string(d->view()) : std::string("<absent>");
    }
};

TEST_F(KeychainTest, BaseQueryNamesTheProgramsServiceInTheCurrentStore) {
    auto q = keychain.baseQuery("sessionKey");
    EXPECT_EQ(q.service, "com.corvane.tavi");
    EXPECT_EQ(q.account, "sessionKey");
    EXPECT_TRUE(q.dataProtectionKeychain);
}

TEST_F(KeychainTest, ExistsNeverPromptsAndCountsEveryAnswerButNotFoundAsPresent) {
    // The item is one whose data would need a prompt, which makes the zero request count below
    // meaningful: asking whether it exists must not ask for its contents.
    store->put(query("sessionKey"), bytesOf("key"), ItemProtection::userPresence);
    EXPECT_TRUE(keychain.exists("sessionKey"));
    EXPECT_EQ(presence->requestCount(), 0u);
    EXPECT_FALSE(keychain.exists("neverWritten"));

    // Nothing was put under "other", so the true answer can come only from the injected status. A
    // lookup that was refused or went wrong says nothing about absence, and counting it as absent
    // could lead a caller to write over a key that is there.
    store->injectStatus(Op::copyMatching, status::interactionNotAllowed, "other");
    EXPECT_TRUE(keychain.exists("other"));
    store->injectStatus(Op::copyMatching, -34018, "other");
    EXPECT_TRUE(keychain.exists("other"));
}

TEST_F(KeychainTest, ReadMapsEveryStatusToItsError) {
    struct Case {
        platform::KeychainStatus injected;
        KeychainError expected;
        std::string description;
    };
    const std::vector<Case> cases = {
        {status::itemNotFound, KeychainError::itemNotFound(), "Keychain item not found."},
        {status::authFailed, KeychainError::authenticationFailed(),
         "Authentication failed: the password was not accepted."},
        {status::userCanceled, KeychainError::authenticationCancelled(), "Authentication was cancelled."},
        {status::interactionNotAllowed, KeychainError::osStatus(status::interactionNotAllowed, std::nullopt),
         "Keychain error: OSStatus -25308"},
        {-50, KeychainError::osStatus(-50, std::nullopt), "Keychain error: OSStatus -50"},
    };
    // The item really is stored, so each failure below stems from the injected status and not from
    // an empty store.
    store->put(query("encryptedPassword"), bytesOf("blob"), ItemProtection::afterFirstUnlockThisDeviceOnly);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.injected);
        // One injected status serves one call, so each row sets its own just before its read.
        store->injectStatus(Op::copyMatching, c.injected);
        auto read = keychain.read("encryptedPassword");
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), c.expected);
        EXPECT_EQ(description(read.error()), c.description);
    }
    // Success with no data is an unexpected format.
    store->injectStatus(Op::copyMatching, status::success);
    // The injected success stands in for the whole lookup, so the stored "blob" isn't handed back
    // and the read is left with a success that has no data.
    auto read = keychain.read("encryptedPassword");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(description(read.error()), "Keychain item had an unexpected format.");
}

TEST_F(KeychainTest, OsStatusUsesThePlatformMessageWhenThereIsOne) {
    // The message replaces the "OSStatus" wording in the description, while status() still returns
    // the number, so callers can branch on the code whatever the text says. Without a message the
    // number itself is shown, as for -50 in the table above.
    store->setErrorMessage(-25291, "No secret store is available.");
    store->injectStatus(Op::copyMatching, -25291);
    auto read = keychain.read("x");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(description(read.error()), "Keychain error: No secret store is available.");
    EXPECT_EQ(read.error().status(), -25291);
}

TEST_F(KeychainTest, ReadOfAProtectedItemAsksWithTheContextsReason) {
    store->put(query("sessionKey"), bytesOf("0123"), ItemProtection::userPresence);
    AuthenticationContext context{"Authenticate to use Face Lab", false};
    auto read = keychain.read("sessionKey", &context);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->view(), "0123");
    // Comparing the whole list also proves that one read asks exactly once.
    EXPECT_EQ(presence->reasons(), std::vector<std::string>{"Authenticate to use Face Lab"});

    // A cancel and a wrong answer are told apart.
    presence->script({PresenceOutcome::cancelled, PresenceOutcome::denied});
    // The scripted outcomes are used up in order, one per read: the first read meets the cancel
    // and the second the denial. The order of the expected errors must match the script.
    for (const KeychainError& expected :
         {KeychainError::authenticationCancelled(), KeychainError::authenticationFailed()}) {
        auto refused = keychain.read("sessionKey", &context);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), expected);
    }
}

TEST_F(KeychainTest, ReadOfAnUnprotectedItemNeverPrompts) {
    store->put(query("encryptedPassword"), bytesOf("blob"), ItemProtection::afterFirstUnlockThisDeviceOnly);
    auto read = keychain.read("encryptedPassword");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->view(), "blob");
    EXPECT_EQ(presence->requestCount(), 0u);
}

TEST_F(KeychainTest, SaveUpdatesDataAndKeepsTheProtectionTheItemWasAddedWith) {
    store->put(query("sessionKey"), bytesOf("old"), ItemProtection::userPresence);
    // The third argument applies when an item has to be added. Here the item exists, so passing
    // nullopt must not lower its protection to the default.
    ASSERT_TRUE(keychain.save("sessionKey", bytesOf("new"), std::nullopt).has_value());
    EXPECT_EQ(dataOf("sessionKey"), "new");
    EXPECT_EQ(store->protection(query("sessionKey")), ItemProtection::userPresence);
    // No add means the update alone did the work. A remove followed by an add would leave the same
    // data but lose the original protection.
    EXPECT_EQ(store->callCount(Op::add), 0u);
}

TEST_F(KeychainTest, SaveAddsAnAbsentItemWithTheRequestedProtection) {
    ASSERT_TRUE(keychain.save("plain", bytesOf("a"), std::nullopt).has_value());
    // With no access control given, a new item gets this protection by default.
    EXPECT_EQ(store->protection(query("plain")), ItemProtection::afterFirstUnlockThisDeviceOnly);

    auto control = keychain.makeUserPresenceAccessControl();
    ASSERT_TRUE(control.has_value());
    ASSERT_TRUE(keychain.save("guarded", bytesOf("b"), *control).has_value());
    EXPECT_EQ(store->protection(query("guarded")), ItemProtection::userPresence);
}

TEST_F(KeychainTest, SaveRacingAnotherWriterEndsWithItsOwnData) {
    // The callback runs inside save, after its first update has found nothing and just before its
    // add. The add then meets a duplicate, and save has to update once more to replace "theirs"
    // with "ours".
    store->beforeNextAdd([&] {
        store->put(query("encryptedPassword"), bytesOf("theirs"), ItemProtection::afterFirstUnlockThisDeviceOnly);
    });
    ASSERT_TRUE(keychain.save("encryptedPassword", bytesOf("ours"), std::nullopt).has_value());
    EXPECT_EQ(dataOf("encryptedPassword"), "ours");
    // The first update found no item; the second followed the duplicate. A single update would
    // mean the race was not exercised.
    EXPECT_EQ(store->callCount(Op::update), 2u);
}

TEST_F(KeychainTest, SaveReportsFailuresWithTheFailingStatus) {
    // An update failing for another reason never tries to add.
    store->injectStatus(Op::update, -61);
    auto failed = keychain.save("a", bytesOf("x"), std::nullopt);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), KeychainError::osStatus(-61, std::nullopt));
    // Nothing is stored under "a", so a save that went on regardless would have shown up here as
    // an add.
    EXPECT_EQ(store->callCount(Op::add), 0u);

    // No update status is injected this time, so the update finds no item by itself and save moves
    // on to the add, which fails.
    store->injectStatus(Op::add, -34);
    failed = keychain.save("a", bytesOf("x"), std::nullopt);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().status(), -34);

    // After a duplicate, a failing second update reports that update's status.
    store->injectStatus(Op::add, status::duplicateItem);
    // Statuses for the same operation are handed out in the order they were injected. The save
    // therefore sees not found from its first update, a duplicate from its add, and -25293 from
    // its second update.
    store->injectStatus(Op::update, status::itemNotFound);
    store->injectStatus(Op::update, -25293);
    failed = keychain.save("a", bytesOf("x"), std::nullopt);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().status(), -25293);
}

TEST_F(KeychainTest, AddOnlyNeverReplacesAnExistingItem) {
    store->put(query("sessionKey"), bytesOf("first"), ItemProtection::userPresence);
    auto added = keychain.addOnly("sessionKey", bytesOf("second"), AccessControl{});
    // An item already there is an ordinary result and not an error, so the caller has to look at
    // the value to learn whether its own data was stored.
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(*added, Keychain::AddResult::alreadyPresent);
    EXPECT_EQ(dataOf("sessionKey"), "first");

    added = keychain.addOnly("fresh", bytesOf("x"), AccessControl{});
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(*added, Keychain::AddResult::added);
    // A default-constructed AccessControl still adds the item under user presence.
    EXPECT_EQ(store->protection(query("fresh")), ItemProtection::userPresence);
}

TEST_F(KeychainTest, AccessControlFailureCarriesItsReasonOrUnknown) {
    store->setAccessControlFailure("no presence");
    auto made = keychain.makeUserPresenceAccessControl();
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(description(made.error()), "Couldn't create Keychain access control: no presence");

    store->setAccessControlFailure("");
    made = keychain.makeUserPresenceAccessControl();
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(description(made.error()), "Couldn't create Keychain access control: unknown");
}

TEST_F(KeychainTest, RemoveTreatsAMissingItemAsSuccess) {
    EXPECT_TRUE(keychain.remove("never").has_value());
    store->put(query("x"), bytesOf("1"), ItemProtection::afterFirstUnlockThisDeviceOnly);
    EXPECT_TRUE(keychain.remove("x").has_value());
    EXPECT_FALSE(store->contains(query("x")));
    // The item is already gone, which by itself would count as success, so the failure below comes
    // from the injected status alone.
    store->injectStatus(Op::remove, -25293);
    auto failed = keychain.remove("x");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().status(), -25293);
}

TEST_F(KeychainTest, LegacyMigration) {
    struct Case {
        const char* name;
        bool legacyItem;
        bool currentItem;
        // Makes the add into the current store fail.
        bool failSave;
        std::string expectedCurrent;
        bool legacyRemains;
    };
    const std::vector<Case> cases = {
        {"legacy only: moved", true, false, false, "legacy", false},
        {"both: the current item wins", true, true, false, "current", false},
        {"failing save: legacy kept", true, false, true, "<absent>", true},
        {"nothing to move", false, false, false, "<absent>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each row keeps items and unused injected statuses from leaking into the
        // next one.
        auto s = std::make_shared<FakeKeychainStore>();
        Keychain k(s);
        auto current = k.baseQuery("encryptedPassword");
        auto legacy = current;
        legacy.dataProtectionKeychain = false;
        if (c.legacyItem) s->put(legacy, bytesOf("legacy"), ItemProtection::afterFirstUnlockThisDeviceOnly);
        if (c.currentItem) s->put(current, bytesOf("current"), ItemProtection::afterFirstUnlockThisDeviceOnly);
        // Seeding with put doesn't count as an add, so this status is left for the migration's own
        // save.
        if (c.failSave) s->injectStatus(Op::add, -34);

        // The outcome is judged from the two stores alone. The legacy copy may go only when the
        // current store holds an item; after a failed save it is the last copy of the data and
        // must stay.
        k.migrateLegacyItem("encryptedPassword");

        auto now = s->data(current);
        EXPECT_EQ(now ? std::string(now->view()) : std::string("<absent>"), c.expectedCurrent);
        EXPECT_EQ(s->contains(legacy), c.legacyRemains);
        // Protection is checked just for the row that really moves an item, since in the others
        // the migration writes nothing new.
        if (c.legacyItem && !c.currentItem && !c.failSave) {
            EXPECT_EQ(s->protection(current), ItemProtection::afterFirstUnlockThisDeviceOnly);
        }
    }
}

}  // namespace
}  // namespace tavi
