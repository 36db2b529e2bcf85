/*
 * Runs the keychain and the credential session against a live Secret Service, with user presence,
 * defaults and the password directory faked. One test takes a single item through save, guarded
 * read and removal; the other lets two separate sessions race to create the session key. Both
 * remove their items on the way out, and the race depends on it, since each of its rounds must
 * start without a key.
 */
#include "Tavi/platform/keychain/PresenceGuardedKeychainStore.hpp"
#include "Tavi/base/Bytes.hpp"
#include "Tavi/platform/keychain/linux/SecretServiceKeychainStore.hpp"
#include "Tavi/platform/presence/fake/FakeUserPresence.hpp"
#include "Tavi/base/NotificationCenter.hpp"
#include "Tavi/platform/defaults/fake/FakeUserDefaults.hpp"
#include "Tavi/platform/directory/fake/FakePasswordDirectory.hpp"
#include "Tavi/security/Keychain.hpp"
#include "Tavi/security/MacPasswordGuard.hpp"
#include "Tavi/security/SecureCredentialManager.hpp"
#include "tests/support/SecretServiceItems.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace tavi {
namespace {

using platform::PresenceOutcome;

// Runs against the private Secret Service of scripts/with-services only.
TEST(KeychainSecretServiceTest, ItemsThroughTheRealStore) {
    TAVI_REQUIRE_SECRET_SERVICE();
    test::TempDir dir;
    auto presence = std::make_shared<platform::FakeUserPresence>();
    Keychain keychain(std::make_shared<platform::PresenceGuardedKeychainStore>(
        std::make_shared<platform::SecretServiceKeychainStore>(dir / "setup.lock"), presence));
    // The process id keeps the items of test processes running at the same time apart.
    const std::string account = "test-" + std::to_string(getpid());

    auto control = keychain.makeUserPresenceAccessControl();
    ASSERT_TRUE(control.has_value());
    ASSERT_TRUE(keychain.save(account, bytesOf("one"), *control).has_value());
    EXPECT_TRUE(keychain.exists(account));
    // Saving a protected item and asking whether it exists must not prompt the user.
    EXPECT_EQ(presence->requestCount(), 0u);

    // Saving without an access control keeps the user-presence protection.
    ASSERT_TRUE(keychain.save(account, bytesOf("two"), std::nullopt).has_value());
    // Scripts a single refusal. The first read meeting it proves that the second save kept the
    // protection; the next read finds the script used up and succeeds with the new value.
    presence->script({PresenceOutcome::cancelled});
    auto refused = keychain.read(account);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(description(refused.error()), "Authentication was cancelled.");
    auto read = keychain.read(account);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->view(), "two");

    EXPECT_TRUE(keychain.remove(account).has_value());
    EXPECT_FALSE(keychain.exists(account));
    auto missing = keychain.read(account);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(description(missing.error()), "Keychain item not found.");
}

// One credential session over its own connection to the real store, as a
// second copy of the program would have.
struct Session {
    // Members are initialized in the order they are declared, not in the order written here, so
    // presence, defaults, directory, notifications and clock must stay declared above the members
    // built from them. Each name gets its own lock path and face file, so two sessions in one
    // folder have only the Secret Service in common.
    Session(const std::filesystem::path& folder, const std::string& name)
        : keychain(std::make_shared<Keychain>(std::make_shared<platform::PresenceGuardedKeychainStore>(
              std::make_shared<platform::SecretServiceKeychainStore>(folder / (name + ".lock")), presence))),
          guard(std::make_shared<MacPasswordGuard>(defaults, directory, notifications)),
          credentials(keychain, guard, notifications, clock, folder / name / "face-identities.enc") {}

    std::shared_ptr<platform::FakeUserPresence> presence = std::make_shared<platform::FakeUserPresence>();
    std::shared_ptr<platform::FakeUserDefaults> defaults = std::make_shared<platform::FakeUserDefaults>();
    std::shared_ptr<platform::FakePasswordDirectory> directory = std::make_shared<platform::FakePasswordDirectory>();
    NotificationCenter notifications;
    ManualWallClock clock;
    std::shared_ptr<Keychain> keychain;
    std::shared_ptr<MacPasswordGuard> guard;
    SecureCredentialManager credentials;
};

// Session-key items in the Secret Service, counted directly.
std::size_t sessionKeyItems() {
    return test::secretServiceItemCount(std::string(Keychain::service),
                                        std::string(SecureCredentialManager::sessionKeyAccount));
}

// Two first setups at once must end with one key that both use: the one whose
// item lost hears duplicateItem and reads the item that stayed.
TEST(KeychainSecretServiceTest, ConcurrentFirstSetupsAgreeOnOneKey) {
    TAVI_REQUIRE_SECRET_SERVICE();
    test::TempDir dir;
    const std::string_view account = SecureCredentialManager::sessionKeyAccount;
    // How the two threads interleave is up to the system, so one round might miss the collision;
    // six give it more chances.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        Session one(dir.path(), "one");
        Session two(dir.path(), "two");
        ASSERT_FALSE(one.keychain->exists(account)) << "the private store must start without a session key";
        std::atomic<int> ready{0};
        // Each thread writes only its own element, and the main thread reads them after both
        // joins, so no lock is needed.
        std::string failures[2];
        auto setUp = [&](Session& session, int index) {
            // Each thread waits until both have arrived, so the two unlocks start as close
            // together as possible.
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            auto unlocked = session.credentials.unlockSession("first setup");
            if (!unlocked) failures[index] = description(unlocked.error());
        };
        std::thread a(setUp, std::ref(one), 0);
        std::thread b(setUp, std::ref(two), 1);
        // Both joins come before any ASSERT, because returning from the test with a joinable
        // thread would terminate the program.
        a.join();
        b.join();
        ASSERT_EQ(failures[0], "");
        ASSERT_EQ(failures[1], "");

        // What one seals the other opens: the same key is in both.
        auto sealed = one.credentials.seal(bytesOf("shared"), SealPurpose::password);
        ASSERT_TRUE(sealed.has_value());
        auto opened = two.credentials.openAuthenticated(*sealed, SealPurpose::password);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(opened->view(), "shared");

        // Agreeing on a key is not enough: the losing setup must leave no second item behind.
        EXPECT_EQ(sessionKeyItems(), 1u);
        // Clears the key for the next round, whose first check requires that none exists.
        ASSERT_TRUE(one.keychain->remove(account).has_value());
    }
}

}  // namespace
}  // namespace tavi
