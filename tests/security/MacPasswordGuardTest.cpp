/*
 * Checks the password guard against a fake directory, a fake defaults store and a real
 * notification center. The tests preset and read the guard's state straight from the defaults by
 * key, so they pin down what is stored as well as what the calls return. Two unconfirmed
 * injections in a row set a stale mark, which is posted and logged once. A confirmed one clears
 * the count but not the mark, and a reset clears both.
 */
#include "Tavi/platform/defaults/fake/FakeUserDefaults.hpp"
#include "Tavi/platform/directory/fake/FakePasswordDirectory.hpp"
#include "Tavi/security/MacPasswordGuard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tavi {
namespace {

using Verification = MacPasswordGuard::Verification;

class MacPasswordGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory->setPassword("tester", "correct horse");
        // The tests read `posts` right after a call on the guard, so they rely on the notification
        // being delivered before that call returns.
        subscription = notifications.addObserver(std::string(MacPasswordGuard::didChange),
                                                 [this](const Notification&) { ++posts; });
    }

    std::shared_ptr<platform::FakeUserDefaults> defaults = std::make_shared<platform::FakeUserDefaults>();
    std::shared_ptr<platform::FakePasswordDirectory> directory =
        std::make_shared<platform::FakePasswordDirectory>("tester");
    NotificationCenter notifications;
    // Built from the three members above, so it has to stay declared after them.
    MacPasswordGuard guard{defaults, directory, notifications};
    Subscription subscription;
    int posts = 0;
    ScopedLogCapture log;
};

TEST_F(MacPasswordGuardTest, VerifyAsksTheDirectoryForTheCurrentUser) {
    EXPECT_EQ(guard.verify(SecureBuffer::fromText("correct horse")), Verification::valid);
    // A wrong password is still an answer from the directory, so it gives `invalid`, not
    // `unknown`.
    EXPECT_EQ(guard.verify(SecureBuffer::fromText("wrong")), Verification::invalid);
    EXPECT_TRUE(log.sink().messages().empty()) << "a wrong password is not logged";
}

TEST_F(MacPasswordGuardTest, VerifyWithoutAnAnswerIsUnknownAndLogged) {
    // This directory is asked for a user who was given no password, so it has no answer to give.
    // The guard shares the fixture's defaults and center.
    auto other = std::make_shared<platform::FakePasswordDirectory>("nobody");
    MacPasswordGuard otherGuard(defaults, other, notifications);
    EXPECT_EQ(otherGuard.verify(SecureBuffer::fromText("correct horse")), Verification::unknown);
    EXPECT_TRUE(
        log.sink().contains("password verification unavailable: no such user in the directory", LogLevel::error));

    directory->setUnavailable("Authentication service cannot retrieve authentication info");
    // Even the right password gives `unknown` here: with the directory down, nothing can be said
    // about it either way.
    EXPECT_EQ(guard.verify(SecureBuffer::fromText("correct horse")), Verification::unknown);
    EXPECT_TRUE(log.sink().contains(
        "password verification unavailable: Authentication service cannot retrieve authentication info"));
    for (const auto& line : log.sink().messages()) EXPECT_EQ(line.find("correct horse"), std::string::npos);
}

TEST_F(MacPasswordGuardTest, TwoUnconfirmedInjectionsInARowMarkThePasswordStale) {
    // The return value tells whether this very call set the stale mark. The first miss only brings
    // the count to 1 and leaves the mark's key absent, not false.
    EXPECT_FALSE(guard.recordInjection(false));
    EXPECT_EQ(defaults->integerValue("Tavi.unconfirmedInjectionCount"), 1);
    EXPECT_FALSE(defaults->contains("Tavi.storedPasswordSuspectedStale"));
    EXPECT_EQ(posts, 0);

    EXPECT_TRUE(guard.recordInjection(false));
    EXPECT_EQ(defaults->integerValue("Tavi.unconfirmedInjectionCount"), 2);
    EXPECT_EQ(defaults->boolValue("Tavi.storedPasswordSuspectedStale"), true);
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(log.sink().contains(
        "stored password suspected stale after 2 unconfirmed injections; face unlock disarmed", LogLevel::error));

    // Already stale: counted, but nothing is posted or logged again.
    log.sink().clear();
    EXPECT_FALSE(guard.recordInjection(false));
    EXPECT_EQ(defaults->integerValue("Tavi.unconfirmedInjectionCount"), 3);
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(log.sink().messages().empty());
}

// Injections are recorded from whichever thread learned the outcome: no
// count may be lost, and the stale mark is set by exactly one call.
TEST_F(MacPasswordGuardTest, ConcurrentRecordsLoseNoCount) {
    constexpr int threads = 8;
    constexpr int perThread = 250;
    // Counts the calls that returned true. 8 threads of 250 calls must leave a stored count of
    // 2000, yet only the call that takes it from 1 to 2 may report the mark.
    std::atomic<int> marked{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) {
                if (guard.recordInjection(false)) ++marked;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(defaults->integerValue(MacPasswordGuard::unconfirmedInjectionCountKey), threads * perThread);
    EXPECT_EQ(marked.load(), 1);
    EXPECT_EQ(posts, 1);
}

TEST_F(MacPasswordGuardTest, AConfirmedUnlockRestartsTheCountButLeavesTheStaleMark) {
    ASSERT_TRUE(defaults->setBool("Tavi.storedPasswordUnverified", true));
    EXPECT_FALSE(guard.recordInjection(false));
    EXPECT_FALSE(guard.recordInjection(true));
    EXPECT_FALSE(defaults->contains("Tavi.unconfirmedInjectionCount"));
    EXPECT_FALSE(defaults->contains("Tavi.storedPasswordUnverified"));
    // The count starts over at 1. Had the confirmed unlock not cleared it, this would be the
    // second miss and would return true.
    EXPECT_FALSE(guard.recordInjection(false));
    EXPECT_EQ(defaults->integerValue("Tavi.unconfirmedInjectionCount"), 1);

    // A confirmed unlock clears the count but not an existing stale mark, and it posts nothing.
    ASSERT_TRUE(defaults->setBool("Tavi.storedPasswordSuspectedStale", true));
    EXPECT_FALSE(guard.recordInjection(true));
    EXPECT_EQ(defaults->boolValue("Tavi.storedPasswordSuspectedStale"), true);
    EXPECT_EQ(posts, 0);
}

TEST_F(MacPasswordGuardTest, ResetClearsEverythingAndPostsOnlyWhenItWasStale) {
    for (bool stale : {false, true}) {
        SCOPED_TRACE(stale);
        // The fixture lives through both rounds, so the count of posts must be zeroed for each.
        posts = 0;
        ASSERT_TRUE(defaults->setInteger("Tavi.unconfirmedInjectionCount", 1));
        ASSERT_TRUE(defaults->setBool("Tavi.storedPasswordUnverified", true));
        if (stale) {
            ASSERT_TRUE(defaults->setBool("Tavi.storedPasswordSuspectedStale", true));
        }
        guard.reset();
        // Reset removes the keys and does not merely write zero or false, which also gives the
        // second round an empty store to start from.
        EXPECT_TRUE(defaults->keys().empty());
        EXPECT_EQ(posts, stale ? 1 : 0);
    }
}

}  // namespace
}  // namespace tavi
