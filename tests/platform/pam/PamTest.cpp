/*
 * Checks passwords against the real PAM library, once as a plain yes-or-no lookup through
 * PamPasswordDirectory and once as a dialogue through PamUserPresence. The fixture supplies a test
 * account whose password is known; from it the tests derive right, wrong, cut and empty answers.
 * In the dialogue tests a callback plays the user: returning a buffer answers PAM's message,
 * returning nothing cancels, and throwing stands for a user interface that broke.
 */
#include "Tavi/platform/pam/PamAuthentication.hpp"
#include "Tavi/platform/directory/linux/PamPasswordDirectory.hpp"
#include "Tavi/platform/presence/linux/PamUserPresence.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>
#include <security/pam_appl.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavi::platform {
namespace {

// These tests log in as a dedicated local account that scripts/pam-test-user
// makes only on a throwaway machine (root with CI=true) or when the developer
// allows it. Anywhere else they skip and no account is touched.
class PamTest : public ::testing::Test {
protected:
    void SetUp() override {
        TAVI_REQUIRE_PAM_TEST_ACCOUNT(account, "tavi");
        // The account object is local to SetUp, so its name and password are copied for the test
        // bodies.
        userName = account.user;
        password = account.password;
    }

    std::string userName;
    std::string password;
};

TEST_F(PamTest, DirectoryAnswersRightWrongAndUnknownUser) {
    PamPasswordDirectory directory;
    SecureBuffer right = SecureBuffer::fromText(password);
    // Built from the real password plus one letter, so it is sure to be wrong whatever the
    // account's password is.
    SecureBuffer wrong = SecureBuffer::fromText(password + "x");

    EXPECT_EQ(directory.verifyPassword(userName, right).verdict, DirectoryVerdict::valid);

    DirectoryAnswer rejected = directory.verifyPassword(userName, wrong);
    EXPECT_EQ(rejected.verdict, DirectoryVerdict::invalid);
    // A wrong password is an ordinary answer and carries no description, while an account that
    // cannot be judged comes with an explanation.
    EXPECT_TRUE(rejected.description.empty());

    DirectoryAnswer nobody = directory.verifyPassword("tavi-no-such-user", right);
    EXPECT_EQ(nobody.verdict, DirectoryVerdict::unknown);
    EXPECT_FALSE(nobody.description.empty());
    // The description is free text that may be shown or logged, so the password that was tried
    // must not appear in it.
    EXPECT_EQ(nobody.description.find(password), std::string::npos);
}

TEST_F(PamTest, DirectoryRejectsAnEmptyPasswordAndOnePamWouldCutShort) {
    PamPasswordDirectory directory;
    // PAM takes passwords as C strings and would see this one end at the zero byte, leaving
    // exactly the right password. The directory has to refuse it, or a longer wrong entry would be
    // accepted.
    SecureBuffer withNul = SecureBuffer::fromText(password);
    withNul.pushBack(0);
    withNul.append(std::string_view("tail"));
    EXPECT_EQ(directory.verifyPassword(userName, withNul).verdict, DirectoryVerdict::invalid);
    EXPECT_EQ(directory.verifyPassword(userName, SecureBuffer()).verdict, DirectoryVerdict::invalid);
}

TEST_F(PamTest, PresenceAsksThroughTheConversationWithTheReason) {
    struct Case {
        const char* name;
        std::optional<std::string> answer;
        PresenceOutcome expected;
    };
    // An empty answer and no answer are different: the empty string was submitted and is denied,
    // nullopt means that the user backed out.
    const std::vector<Case> cases = {
        {"right password", password, PresenceOutcome::allowed},
        {"wrong password", password + "x", PresenceOutcome::denied},
        {"empty answer (Return in an empty field)", std::string(), PresenceOutcome::denied},
        {"cancelled", std::nullopt, PresenceOutcome::cancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> reasons;
        int prompts = 0;
        PamUserPresence presence(
            [&](const PresenceMessage& message) -> std::optional<SecureBuffer> {
                if (message.kind != PresenceMessage::Kind::secretPrompt &&
                    message.kind != PresenceMessage::Kind::visiblePrompt) {
                    // Information and error messages need no answer; an empty buffer lets the
                    // conversation go on without counting as a prompt.
                    return SecureBuffer();
                }
                ++prompts;
                reasons.emplace_back(message.reason);
                // The prepared answer is given once. A further prompt gets nothing, so a service
                // that keeps asking cannot hold the test in a loop.
                if (!c.answer || prompts > 1) return std::nullopt;
                return SecureBuffer::fromText(*c.answer);
            },
            std::string(PamUserPresence::defaultServiceName), userName);
        PresenceResult result = presence.authenticate("Authenticate to use Face Lab");
        EXPECT_EQ(result.outcome, c.expected) << result.message;
        // Makes sure that there was a prompt before the first reason is read; otherwise front
        // would be called on an empty vector.
        ASSERT_FALSE(reasons.empty());
        EXPECT_EQ(reasons.front(), "Authenticate to use Face Lab");
    }
}

// An exception from the user interface's conversation must not unwind
// through libpam: the conversation ends with an error and pam_end runs.
TEST_F(PamTest, AThrowingConversationEndsInAnErrorInsideTheBoundary) {
    struct Case {
        const char* name;
        void (*raise)();
    };
    // The second case throws an int, which a handler for std::exception alone would let through.
    const Case cases[] = {
        {"std::exception", [] { throw std::runtime_error("dialog gone"); }},
        {"anything else", [] { throw 42; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int prompts = 0;
        PamConversationHandler handler = [&](const PamMessage& message) -> std::optional<SecureBuffer> {
            if (message.style != PamMessage::Style::promptEchoOff && message.style != PamMessage::Style::promptEchoOn) {
                return SecureBuffer();
            }
            // Counted before the throw, so the check for exactly one prompt below also shows that
            // PAM did not prompt again after the failure.
            ++prompts;
            c.raise();
            return SecureBuffer::fromText(password);
        };
        // Lives outside the macro so the outcome can be inspected after the call.
        PamOutcome outcome;
        const std::string service(PamPasswordDirectory::defaultServiceName);
        EXPECT_NO_THROW(outcome = pamAuthenticate(service, userName, handler, true));
        EXPECT_EQ(prompts, 1);
        // A broken conversation is kept apart from one the user ended: failed is set and aborted
        // is not.
        EXPECT_TRUE(outcome.conversationFailed);
        EXPECT_FALSE(outcome.conversationAborted);
        EXPECT_NE(outcome.code, PAM_SUCCESS);

        // The same failure one level up. This callback throws on whatever message comes first,
        // prompt or not, and the result must be unavailable, which blames neither the password nor
        // the user.
        PamUserPresence presence(
            [&](const PresenceMessage&) -> std::optional<SecureBuffer> {
                c.raise();
                return {};
            },
            std::string(PamUserPresence::defaultServiceName), userName);
        PresenceResult result;
        EXPECT_NO_THROW(result = presence.authenticate("Authenticate to use Face Lab"));
        EXPECT_EQ(result.outcome, PresenceOutcome::unavailable);
        EXPECT_EQ(result.message, "the authentication dialogue failed");
    }
}

// Needs no account and therefore does not use the fixture, so it runs on machines where the other
// tests skip.
TEST(PamPresence, WithoutAConversationThereIsNoWayToAsk) {
    PamUserPresence presence(nullptr, "tavi-presence", "someone");
    EXPECT_EQ(presence.authenticate("why").outcome, PresenceOutcome::unavailable);
}

}  // namespace
}  // namespace tavi::platform
