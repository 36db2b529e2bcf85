#include "Tavi/platform/keychain/PresenceGuardedKeychainStore.hpp"
#include "Tavi/base/Bytes.hpp"
#include "Tavi/platform/keychain/linux/SecretServiceKeychainStore.hpp"
#include "Tavi/platform/presence/fake/FakeUserPresence.hpp"
#include "Tavi/security/Keychain.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tavi {
namespace {

using platform::PresenceOutcome;

// Runs against the private Secret Service of scripts/with-services only.
TEST(KeychainSecretServiceTest, ItemsThroughTheRealStore) {
    if (std::getenv("TAVI_SECRET_SERVICE") == nullptr) {
        const char* why = std::getenv("TAVI_SECRET_SERVICE_UNAVAILABLE");
        GTEST_SKIP() << "no private Secret Service (" << (why ? why : "run the tests through scripts/with-services")
                     << "); skipping";
    }
    auto presence = std::make_shared<platform::FakeUserPresence>();
    Keychain keychain(std::make_shared<platform::PresenceGuardedKeychainStore>(
        std::make_shared<platform::SecretServiceKeychainStore>(), presence));
    const std::string account = "test-" + std::to_string(getpid());

    auto control = keychain.makeUserPresenceAccessControl();
    ASSERT_TRUE(control.has_value());
    ASSERT_TRUE(keychain.save(account, bytesOf("one"), *control).has_value());
    EXPECT_TRUE(keychain.exists(account));
    EXPECT_EQ(presence->requestCount(), 0u);

    // Saving without an access control keeps the user-presence protection.
    ASSERT_TRUE(keychain.save(account, bytesOf("two"), std::nullopt).has_value());
    presence->script({PresenceOutcome::cancelled});
    auto refused = keychain.read(account);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(description(refused.error()), "Authentication was cancelled or failed.");
    auto read = keychain.read(account);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->view(), "two");

    EXPECT_TRUE(keychain.remove(account).has_value());
    EXPECT_FALSE(keychain.exists(account));
    auto missing = keychain.read(account);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(description(missing.error()), "Keychain item not found.");
}

}  // namespace
}  // namespace tavi
