/*
 * Runs the presence guard over a fake store and a scripted fake presence, so that each answer can
 * be chosen and each request counted. The fixture puts one protected and one plain item straight
 * into the inner store, and the tests read them through the guard. A prompt too many fails them as
 * surely as a wrong status.
 */
#include "Tavi/platform/keychain/PresenceGuardedKeychainStore.hpp"
#include "Tavi/base/Bytes.hpp"
#include "Tavi/platform/keychain/fake/FakeKeychainStore.hpp"
#include "Tavi/platform/presence/fake/FakeUserPresence.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tavi::platform {
namespace {

namespace status = keychain_status;

class PresenceGuardedKeychainStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        inner->put(guarded, bytesOf("key"), ItemProtection::userPresence);
        inner->put(plain, bytesOf("blob"), ItemProtection::afterFirstUnlockThisDeviceOnly);
    }

    KeychainItemQuery guarded{"com.corvane.tavi", "sessionKey", true};
    KeychainItemQuery plain{"com.corvane.tavi", "encryptedPassword", true};
    std::shared_ptr<FakeKeychainStore> inner = std::make_shared<FakeKeychainStore>();
    std::shared_ptr<FakeUserPresence> presence = std::make_shared<FakeUserPresence>();
    // Built from the two members above it, which must stay declared first, since members are
    // initialised in that order.
    PresenceGuardedKeychainStore store{inner, presence};
};

TEST_F(PresenceGuardedKeychainStoreTest, EachPresenceOutcomeDecidesTheRead) {
    struct Case {
        PresenceOutcome outcome;
        KeychainStatus status;
    };
    // Denied and unavailable both end in authFailed; a cancel keeps a status of its own, so a
    // caller can tell it from a refusal.
    const std::vector<Case> cases = {
        {PresenceOutcome::allowed, status::success},
        {PresenceOutcome::cancelled, status::userCanceled},
        {PresenceOutcome::denied, status::authFailed},
        {PresenceOutcome::unavailable, status::authFailed},
    };
    const AuthenticationContext context{"Authenticate to unlock", false};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.outcome));
        presence->script({c.outcome});
        const KeychainLookup read = store.copyMatching(guarded, true, &context);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.data.has_value(), c.status == status::success);
    }
    // The fake gathers reasons over the whole loop: four reads must leave four equal entries, so a
    // read that asked twice or not at all fails here.
    EXPECT_EQ(presence->reasons(), std::vector<std::string>(cases.size(), "Authenticate to unlock"));
}

TEST_F(PresenceGuardedKeychainStoreTest, AsksOnlyForDataOfAProtectedItem) {
    EXPECT_EQ(store.copyMatching(guarded, false, nullptr).status, status::success);
    const KeychainLookup read = store.copyMatching(plain, true, nullptr);
    ASSERT_EQ(read.status, status::success);
    EXPECT_EQ(read.data->view(), "blob");
    EXPECT_EQ(store.copyMatching({"com.corvane.tavi", "absent", true}, true, nullptr).status, status::itemNotFound);
    EXPECT_EQ(presence->requestCount(), 0u);
}

TEST_F(PresenceGuardedKeychainStoreTest, NeverAsksWhenItMayNot) {
    const AuthenticationContext quiet{{}, true};
    EXPECT_EQ(store.copyMatching(guarded, true, &quiet).status, status::interactionNotAllowed);
    EXPECT_EQ(presence->requestCount(), 0u);

    // A null presence leaves nobody to ask: protected data is refused, plain data still reads from
    // the same inner store, and no access control can be made.
    PresenceGuardedKeychainStore unguarded{inner, nullptr};
    EXPECT_EQ(unguarded.copyMatching(guarded, true, nullptr).status, status::authFailed);
    EXPECT_EQ(unguarded.copyMatching(plain, true, nullptr).status, status::success);
    EXPECT_FALSE(unguarded.makeUserPresenceAccessControl().has_value());
    EXPECT_TRUE(store.makeUserPresenceAccessControl().has_value());
}

}  // namespace
}  // namespace tavi::platform
