#include "tests/onboarding/OnboardingFixture.hpp"

#include <cstdlib>

#include "Tavi/platform/directory/linux/PamPasswordDirectory.hpp"

namespace tavi {
namespace {

using namespace std::chrono_literals;
using Step = OnboardingStep;

class PasswordStepTest : public test::OnboardingFixture {};

TEST_F(PasswordStepTest, EmptyAndWrongPasswordsAndTheWaitBetweenTries) {
    auto controller = make({.isPasswordOnly = true});
    EXPECT_FALSE(submit(controller, ""));
    EXPECT_EQ(controller->passwordError.get(), "Enter a password.");
    EXPECT_EQ(directory->checkCount(), 0u);

    EXPECT_FALSE(submit(controller, "wrong"));
    ASSERT_TRUE(controller->passwordError.get());
    EXPECT_EQ(controller->passwordError.get()->rfind("That isn't this computer's login password.", 0), 0u);
    EXPECT_NE(controller->passwordError.get()->find("try again in 10 seconds"), std::string::npos);
    EXPECT_FALSE(controller->isSavingPassword.get());
    EXPECT_EQ(directory->checkCount(), 1u);

    // Within the wait, even the right password is not checked: every check is a login.
    EXPECT_FALSE(submit(controller, loginPassword));
    EXPECT_EQ(controller->passwordError.get(), "Wrong passwords can lock your account. Try again in 10 seconds.");
    EXPECT_EQ(directory->checkCount(), 1u);

    scheduler.advance(10s);
    EXPECT_FALSE(submit(controller, "wrong again"));
    EXPECT_NE(controller->passwordError.get()->find("try again in 60 seconds"), std::string::npos);
    // A new panel shares the wait.
    auto other = make({.isPasswordOnly = true});
    EXPECT_FALSE(submit(other, loginPassword));
    EXPECT_EQ(directory->checkCount(), 2u);

    scheduler.advance(60s);
    EXPECT_TRUE(submit(other, loginPassword));
    EXPECT_EQ(other->step.get(), Step::complete);
    EXPECT_EQ(throttle->wrongInARow(), 0);
    EXPECT_TRUE(store->identities->empty()) << "a password change never writes faces";
    auto stored = storedPassword();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->view(), loginPassword);
}

TEST_F(PasswordStepTest, ASecondSubmissionWhileOneRunsStartsNothing) {
    auto controller = make({.isPasswordOnly = true});
    auto first = std::make_shared<std::optional<bool>>();
    spawn(scheduler, submitAndRecord(controller, SecureBuffer::fromText(loginPassword), first));
    scheduler.runUntilIdle();
    EXPECT_TRUE(controller->isSavingPassword.get());
    EXPECT_FALSE(submit(controller, loginPassword));  // refused at once; the first then completes
    EXPECT_EQ(directory->checkCount(), 1u);
    EXPECT_EQ(*first, true);
    EXPECT_EQ(controller->step.get(), Step::complete);
}

TEST_F(PasswordStepTest, AnUnreachableDirectoryStoresThePasswordUnverifiedAndSaysSo) {
    directory->setUnavailable("no directory");
    auto controller = make({.isPasswordOnly = true});
    EXPECT_TRUE(submit(controller, loginPassword));
    EXPECT_EQ(directory->checkCount(), 3u);
    EXPECT_EQ(defaults->boolValue(MacPasswordGuard::storedPasswordUnverifiedKey), true);
    EXPECT_EQ(controller->passwordNotice.get(), std::string(OnboardingText::storedUnverified));
    EXPECT_TRUE(log.sink().contains("password could not be verified after 3 attempt(s); saving it unverified",
                                    LogLevel::error));
    for (const auto& line : log.sink().messages()) EXPECT_EQ(line.find(loginPassword), std::string::npos) << line;

    // A later verified save clears the mark.
    directory->setUnavailable(std::nullopt);
    auto again = make({.isPasswordOnly = true});
    EXPECT_TRUE(submit(again, loginPassword));
    EXPECT_FALSE(defaults->contains(MacPasswordGuard::storedPasswordUnverifiedKey));
    EXPECT_FALSE(again->passwordNotice.get());
}

// A check that never answers must not hold the step: after the 3 s deadline
// the password is stored unverified.
TEST_F(PasswordStepTest, AVerificationThatNeverAnswersTimesOut) {
    auto controller = make({.isPasswordOnly = true});
    auto result = std::make_shared<std::optional<bool>>();
    spawn(scheduler, submitAndRecord(controller, SecureBuffer::fromText(loginPassword), result));
    scheduler.runUntilIdle();
    ASSERT_EQ(pool.pendingCount(), 1u);  // the check, left unanswered
    scheduler.advance(2999ms);
    EXPECT_TRUE(controller->isSavingPassword.get());
    scheduler.advance(1ms);
    settle();  // now the stale check runs too; its answer is dropped
    ASSERT_TRUE(result->has_value());
    EXPECT_TRUE(**result);
    EXPECT_EQ(defaults->boolValue(MacPasswordGuard::storedPasswordUnverifiedKey), true);
    EXPECT_TRUE(log.sink().contains("password could not be verified after 1 attempt(s); saving it unverified"));
}

TEST_F(PasswordStepTest, ARefusedPresenceCheckSavesNothing) {
    auto controller = namedCapture();
    presence->script({platform::PresenceOutcome::cancelled});
    EXPECT_FALSE(submit(controller, loginPassword));
    EXPECT_TRUE(controller->passwordError.get());
    EXPECT_TRUE(store->identities->empty());
    EXPECT_FALSE(storedPassword());
    EXPECT_EQ(controller->step.get(), Step::password);
}

// The face is saved, then storing the password fails: the retry replaces that
// face rather than refusing its name or saving it twice.
TEST_F(PasswordStepTest, ARetryAfterTheKeychainFailedKeepsOneIdentity) {
    auto controller = namedCapture();
    keychainStore->injectStatus(platform::FakeKeychainStore::Operation::update, -25308,
                                std::string(SecureCredentialManager::encryptedPasswordAccount));
    EXPECT_FALSE(submit(controller, loginPassword));
    ASSERT_TRUE(controller->passwordError.get());
    EXPECT_EQ(controller->passwordError.get()->rfind("Keychain error", 0), 0u) << *controller->passwordError.get();
    ASSERT_EQ(store->identities->size(), 1u);
    const Uuid first = store->identities->front().id;

    EXPECT_TRUE(submit(controller, loginPassword));
    ASSERT_EQ(store->identities->size(), 1u);
    EXPECT_EQ(store->identities->front().id, first);
    EXPECT_EQ(store->identities->front().name, "Ana Lima");
    EXPECT_EQ(controller->step.get(), Step::alternate);
    EXPECT_FALSE(controller->nameError.get());
}

// Back to the name step while the password is being checked, and the field
// edited there: the face is saved under the name that was accepted.
TEST_F(PasswordStepTest, TheFaceIsSavedUnderTheAcceptedName) {
    auto controller = namedCapture();
    auto result = std::make_shared<std::optional<bool>>();
    spawn(scheduler, submitAndRecord(controller, SecureBuffer::fromText(loginPassword), result));
    scheduler.runUntilIdle();
    controller->goBack();
    controller->pendingName.set("Someone Else");
    settle();
    ASSERT_TRUE(result->value_or(false));
    ASSERT_EQ(store->identities->size(), 1u);
    EXPECT_EQ(store->identities->front().name, "Ana Lima");
}

// Confirm, then Back twice while the password is being checked: the second
// Back would throw the capture away, so it waits for the submission, and a
// first run never completes without a face.
TEST_F(PasswordStepTest, BackTwiceWhileThePasswordIsCheckedKeepsTheCapture) {
    struct Case {
        std::string_view password;
        bool stored;
        Step afterwards;
    };
    for (const Case c : {Case{"wrong", false, Step::name}, Case{loginPassword, true, Step::alternate}}) {
        SCOPED_TRACE(c.password);
        auto controller = namedCapture();
        const std::size_t captured = controller->collectedSamples->size();
        ASSERT_GT(captured, 0u);
        auto result = std::make_shared<std::optional<bool>>();
        spawn(scheduler, submitAndRecord(controller, SecureBuffer::fromText(c.password), result));
        scheduler.runUntilIdle();
        ASSERT_TRUE(controller->isSavingPassword.get());
        controller->goBack();
        EXPECT_EQ(controller->step.get(), Step::name);
        controller->goBack();
        EXPECT_EQ(controller->step.get(), Step::name);
        EXPECT_EQ(controller->collectedSamples->size(), captured);
        settle();
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ(**result, c.stored);
        EXPECT_EQ(controller->step.get(), c.afterwards);
        EXPECT_EQ(settings->hasCompletedOnboarding.get(), c.stored);
        EXPECT_EQ(store->identities->size(), c.stored ? 1u : 0u);
        // Once the submission has ended, Back goes back again.
        if (!c.stored) {
            controller->goBack();
            EXPECT_EQ(controller->step.get(), Step::selectCamera);
            EXPECT_TRUE(controller->collectedSamples->empty());
        }
        scheduler.advance(PasswordAttemptThrottle::laterWait);
    }
}

TEST_F(PasswordStepTest, ANameTakenMeanwhileSendsTheUserBackToNaming) {
    auto controller = namedCapture();
    auto sample = FaceSample::make(std::vector<float>(512, 0.1f), std::string("center"), {}, 0.9f);
    ASSERT_TRUE(store->upsertIdentity(std::nullopt, "ana lima", {*sample}, pipeline->embedder()));
    EXPECT_FALSE(submit(controller, loginPassword));
    EXPECT_EQ(controller->step.get(), Step::name);
    EXPECT_EQ(controller->nameError.get(), "A face named \"Ana Lima\" is already enrolled.");
    EXPECT_FALSE(storedPassword());
    EXPECT_EQ(store->identities->size(), 1u);
}

// Against the real PAM stack with the test account that scripts/with-services
// makes: a wrong password is refused, the right one stored.
TEST_F(PasswordStepTest, ChecksThePasswordWithPam) {
    TAVI_REQUIRE_PAM_TEST_ACCOUNT(account, "tavi");
    const char* user = account.user.c_str();
    const char* password = account.password.c_str();

    // The test account stands in for the current user.
    class TestAccount final : public platform::PasswordDirectory {
    public:
        explicit TestAccount(std::string user) : user_(std::move(user)) {}
        std::string currentUserName() const override { return user_; }
        platform::DirectoryAnswer verifyPassword(std::string_view name, const SecureBuffer& secret) override {
            return pam_.verifyPassword(name, secret);
        }

    private:
        std::string user_;
        platform::PamPasswordDirectory pam_;
    };
    passwordGuard = std::make_shared<MacPasswordGuard>(defaults, std::make_shared<TestAccount>(user), notifications);

    auto controller = make({.isPasswordOnly = true});
    EXPECT_FALSE(submit(controller, std::string(password) + "x"));
    EXPECT_EQ(controller->passwordError.get()->rfind("That isn't this computer's login password.", 0), 0u);
    scheduler.advance(PasswordAttemptThrottle::firstWait);
    EXPECT_TRUE(submit(controller, password));
    auto stored = storedPassword();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->view(), password);
    EXPECT_FALSE(defaults->contains(MacPasswordGuard::storedPasswordUnverifiedKey));
}

}  // namespace
}  // namespace tavi
