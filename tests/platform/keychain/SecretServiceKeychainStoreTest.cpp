/*
 * Drives the Secret Service store from end to end: adding, reading, updating and removing items,
 * two adders racing, raw bytes, and protected items behind the presence guard. The fixture wraps
 * the real store in that guard with a fake presence, so prompts are scripted while the items are
 * real. The race test builds two bare stores of its own and uses the fixture's store to read and
 * clear up after them. Items outlive a store object, so each test works under its own service name
 * and TearDown removes what is left.
 */
#include "Tavi/platform/keychain/PresenceGuardedKeychainStore.hpp"
#include "Tavi/base/Bytes.hpp"
#include "Tavi/platform/keychain/linux/SecretServiceKeychainStore.hpp"
#include "Tavi/platform/presence/fake/FakeUserPresence.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/SecretServiceItems.hpp"
#include "tests/support/TestSupport.hpp"

namespace tavi::platform {
namespace {

namespace status = keychain_status;

// These tests talk to a real Secret Service: the private, throwaway one that
// scripts/with-services starts and checks. Anywhere else they skip, so they
// never touch a user's own keyring.

class SecretServiceKeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        TAVI_REQUIRE_SECRET_SERVICE();
        // Set only once the check above has passed: an empty name tells TearDown that the test was
        // skipped and there is nothing to remove. The process id and test name keep runs side by
        // side out of each other's items.
        service = "com.corvane.tavi.test." + std::to_string(getpid()) + "." +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override {
        if (!service.empty()) {
            // An account name used by a new test must be added here, or its item stays behind when
            // the test fails. Most tests leave some of these absent, so the status is dropped.
            for (const char* account : {"plain", "guarded", "binary"}) (void)store.remove(query(account));
        }
    }
    KeychainItemQuery query(std::string_view account) { return {service, std::string(account), true}; }

    std::string service;
    test::TempDir dir;
    std::shared_ptr<FakeUserPresence> presence = std::make_shared<FakeUserPresence>();
    PresenceGuardedKeychainStore store{
        std::make_shared<SecretServiceKeychainStore>(dir / "run" / "keychain-setup.lock"), presence};
};

// Two first setups at once, each searching and then creating: exactly one item
// must survive, and the adder whose item went must hear duplicateItem. With a
// shared lock file they take turns; with separate ones (two users' worth of
// locks, or a client that takes none) the second look after creating decides.
TEST_F(SecretServiceKeychainTest, RacingFirstAddsLeaveOneItem) {
    struct Case {
        const char* name;
        bool sharedLock;
    };
    const Case cases[] = {{"shared lock", true}, {"separate locks", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The outcome hangs on thread timing, so one round could pass by luck.
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE(round);
            SecretServiceKeychainStore first(dir / "one.lock");
            SecretServiceKeychainStore second(dir / (c.sharedLock ? "one.lock" : "two.lock"));
            std::atomic<int> ready{0};
            KeychainStatus statuses[2] = {};
            // Each thread counts itself in and spins until both are there, so neither add gets a
            // head start from its thread being created first. Each writes its own slot, which is
            // read only after the joins, so the statuses need no lock.
            auto adder = [&](SecretServiceKeychainStore& store, int index, const char* data) {
                ++ready;
                while (ready.load() < 2) std::this_thread::yield();
                statuses[index] =
                    store.add(query("plain"), bytesOf(data), ItemProtection::afterFirstUnlockThisDeviceOnly);
            };
            std::thread a(adder, std::ref(first), 0, "key one");
            std::thread b(adder, std::ref(second), 1, "key two");
            a.join();
            b.join();

            EXPECT_EQ(test::secretServiceItemCount(service, "plain"), 1u);
            // If the second adder won, the statuses are duplicateItem and success: firstWon is
            // false, so slot 0 must hold the duplicate and slot 1 the success. Two successes make
            // firstWon true and fail on slot 1.
            const bool firstWon = statuses[0] == status::success;
            EXPECT_EQ(statuses[firstWon ? 1 : 0], status::duplicateItem);
            EXPECT_EQ(statuses[firstWon ? 0 : 1], status::success);
            KeychainLookup read = store.copyMatching(query("plain"), true, nullptr);
            ASSERT_TRUE(read.data.has_value());
            // The surviving data must be the winner's: an adder told success must not find the
            // other's key stored.
            EXPECT_EQ(read.data->view(), firstWon ? "key one" : "key two");
            // The next round uses the same service and account, and must start with no item.
            ASSERT_EQ(store.remove(query("plain")), status::success);
        }
    }
    EXPECT_EQ(test::permissionsOf(dir / "one.lock"), 0600u);
}

TEST_F(SecretServiceKeychainTest, AddReadUpdateAndRemoveAnItem) {
    EXPECT_EQ(store.copyMatching(query("plain"), false, nullptr).status, status::itemNotFound);
    ASSERT_EQ(store.add(query("plain"), bytesOf("first"), ItemProtection::afterFirstUnlockThisDeviceOnly),
              status::success);
    // A second add must not overwrite: the read below still finds "first".
    EXPECT_EQ(store.add(query("plain"), bytesOf("again"), ItemProtection::afterFirstUnlockThisDeviceOnly),
              status::duplicateItem);

    KeychainLookup read = store.copyMatching(query("plain"), true, nullptr);
    ASSERT_EQ(read.status, status::success);
    ASSERT_TRUE(read.data.has_value());
    EXPECT_EQ(read.data->view(), "first");

    ASSERT_EQ(store.update(query("plain"), bytesOf("second")), status::success);
    read = store.copyMatching(query("plain"), true, nullptr);
    ASSERT_TRUE(read.data.has_value());
    EXPECT_EQ(read.data->view(), "second");
    EXPECT_EQ(presence->requestCount(), 0u);

    EXPECT_EQ(store.remove(query("plain")), status::success);
    EXPECT_EQ(store.copyMatching(query("plain"), true, nullptr).status, status::itemNotFound);
    EXPECT_EQ(store.remove(query("plain")), status::itemNotFound);
    // An update does not create a missing item.
    EXPECT_EQ(store.update(query("plain"), bytesOf("x")), status::itemNotFound);
}

TEST_F(SecretServiceKeychainTest, KeepsArbitraryBytes) {
    std::vector<std::uint8_t> key(32);
    // The first byte is 0x00, so storage that treated the key as a C string would lose all of it.
    // Products past 255 wrap: index 7 gives 259, stored as 3.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37);  // holds 0x00
    ASSERT_EQ(store.add(query("binary"), key, ItemProtection::afterFirstUnlockThisDeviceOnly), status::success);
    KeychainLookup read = store.copyMatching(query("binary"), true, nullptr);
    ASSERT_TRUE(read.data.has_value());
    EXPECT_TRUE(read.data->equals(key));
}

TEST_F(SecretServiceKeychainTest, UserPresenceItemAsksOnlyWhenItsDataIsRead) {
    ASSERT_EQ(store.add(query("guarded"), bytesOf("key"), ItemProtection::userPresence), status::success);

    // Finding it never asks, even when interaction is not allowed.
    AuthenticationContext quiet{{}, true};
    EXPECT_EQ(store.copyMatching(query("guarded"), false, &quiet).status, status::success);
    EXPECT_EQ(store.copyMatching(query("guarded"), true, &quiet).status, status::interactionNotAllowed);
    EXPECT_EQ(presence->requestCount(), 0u);

    AuthenticationContext context{"Authenticate to view your enrolled face", false};
    // Used up in order, one for each read below.
    presence->script({PresenceOutcome::cancelled, PresenceOutcome::denied, PresenceOutcome::allowed});
    EXPECT_EQ(store.copyMatching(query("guarded"), true, &context).status, status::userCanceled);
    EXPECT_EQ(store.copyMatching(query("guarded"), true, &context).status, status::authFailed);
    KeychainLookup read = store.copyMatching(query("guarded"), true, &context);
    ASSERT_EQ(read.status, status::success);
    EXPECT_EQ(read.data->view(), "key");
    // Refused reads gave their reason too, hence three; the quiet reads before them added none.
    EXPECT_EQ(presence->reasons(), std::vector<std::string>(3, "Authenticate to view your enrolled face"));

    // Updating the data keeps the protection.
    ASSERT_EQ(store.update(query("guarded"), bytesOf("new key")), status::success);
    // The update was given no protection, so this refusal shows that the item kept its own.
    EXPECT_EQ(store.copyMatching(query("guarded"), true, &quiet).status, status::interactionNotAllowed);
}

TEST_F(SecretServiceKeychainTest, ThereIsNoLegacyStore) {
    KeychainItemQuery legacy = query("plain");
    legacy.dataProtectionKeychain = false;
    EXPECT_EQ(store.copyMatching(legacy, true, nullptr).status, status::itemNotFound);
    EXPECT_EQ(store.add(legacy, bytesOf("x"), ItemProtection::afterFirstUnlockThisDeviceOnly), status::notAvailable);
}

}  // namespace
}  // namespace tavi::platform
