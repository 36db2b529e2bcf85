#include "Tavi/app/PresencePrompt.hpp"
#include "Tavi/platform/presence/linux/PamUserPresence.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace tavi::test {
namespace {

using platform::PresenceMessage;

std::string text(const SecureBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

class PresencePromptTest : public ::testing::Test {
protected:
    PresencePromptTest() { appApplication(); }

    // Asks on a worker thread, as the presence port does.
    std::future<std::optional<SecureBuffer>> ask(PresenceMessage::Kind kind, std::string prompt,
                                                 std::string reason = "unlock the credential session") {
        auto conversation = prompter->conversation();
        return std::async(std::launch::async, [conversation, kind, prompt, reason] {
            PresenceMessage message;
            message.kind = kind;
            message.reason = reason;
            message.text = prompt;
            return conversation(message);
        });
    }

    PresencePasswordDialog* waitForDialog() {
        EXPECT_TRUE(spinUntil([&] { return prompter->openDialog() != nullptr; }));
        return prompter->openDialog();
    }

    std::optional<SecureBuffer> answerOf(std::future<std::optional<SecureBuffer>>& answer) {
        EXPECT_TRUE(spinUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return answer.get();
    }

    std::shared_ptr<PresencePrompter> prompter = PresencePrompter::make();
};

TEST_F(PresencePromptTest, ASecretPromptShowsThePromptHidesTheInputAndHandsBackWhatWasTyped) {
    auto answer = ask(PresenceMessage::Kind::secretPrompt, "Password: ");
    PresencePasswordDialog* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->promptLabel()->text(), QStringLiteral("Password: "));
    EXPECT_EQ(dialog->reasonLabel()->text(), QStringLiteral("unlock the credential session"));
    EXPECT_EQ(dialog->field()->echoMode(), QLineEdit::Password);
    QLineEdit* field = dialog->field();
    QTest::keyClicks(field, QStringLiteral("pass"));
    field->insert(QStringLiteral("wörd 1"));  // typed with a compose key
    dialog->confirmButton()->click();
    auto got = answerOf(answer);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(text(*got), "passwörd 1");
    EXPECT_EQ(prompter->openDialog(), nullptr);
}

TEST_F(PresencePromptTest, TheFieldIsWipedOnceAnswered) {
    auto answer = ask(PresenceMessage::Kind::secretPrompt, "Password: ");
    PresencePasswordDialog* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    QPointer<QLineEdit> field = dialog->field();
    QTest::keyClicks(field, QStringLiteral("secret"));
    dialog->confirmButton()->click();
    // The window closes; its field holds nothing from the moment of the answer.
    if (field) {
        EXPECT_TRUE(field->text().isEmpty());
    }
    EXPECT_TRUE(answerOf(answer).has_value());
}

TEST_F(PresencePromptTest, CancelAndClosingAnswerNothing) {
    {
        auto answer = ask(PresenceMessage::Kind::secretPrompt, "Password: ");
        PresencePasswordDialog* dialog = waitForDialog();
        ASSERT_NE(dialog, nullptr);
        QTest::keyClicks(dialog->field(), QStringLiteral("typed"));
        dialog->cancelButton()->click();
        EXPECT_FALSE(answerOf(answer).has_value());
    }
    {
        auto answer = ask(PresenceMessage::Kind::secretPrompt, "Password: ");
        ASSERT_NE(waitForDialog(), nullptr);
        prompter->close();
        EXPECT_FALSE(answerOf(answer).has_value());
    }
    // After closing, prompts are refused at once.
    auto later = ask(PresenceMessage::Kind::secretPrompt, "Password: ");
    EXPECT_FALSE(answerOf(later).has_value());
}

TEST_F(PresencePromptTest, AVisiblePromptShowsItsInputAndModuleMessagesShowAboveTheNextPrompt) {
    auto info = ask(PresenceMessage::Kind::info, "Place your finger on the reader");
    EXPECT_FALSE(answerOf(info).has_value());
    auto answer = ask(PresenceMessage::Kind::visiblePrompt, "Token: ");
    PresencePasswordDialog* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->field()->echoMode(), QLineEdit::Normal);
    auto* note = dialog->findChild<QLabel*>(QStringLiteral("presenceNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QStringLiteral("Place your finger on the reader"));
    QTest::keyClicks(dialog->field(), QStringLiteral("123456"));
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    auto got = answerOf(answer);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(text(*got), "123456");
}

TEST_F(PresencePromptTest, APromptOnTheGuiThreadIsRefusedInsteadOfHanging) {
    PresenceMessage message;
    message.kind = PresenceMessage::Kind::secretPrompt;
    message.text = "Password: ";
    EXPECT_FALSE(prompter->conversation()(message).has_value());
}

// The real PAM stack answers through the dialog.
TEST_F(PresencePromptTest, PamAuthenticatesTheTestAccountThroughTheDialog) {
    TAVI_REQUIRE_PAM_TEST_ACCOUNT(account, "tavi-presence");
    const char* user = account.user.c_str();
    const char* password = account.password.c_str();
    struct Case {
        const char* typed;
        platform::PresenceOutcome outcome;
    };
    for (const Case c : {Case{password, platform::PresenceOutcome::allowed},
                         Case{"not the password", platform::PresenceOutcome::denied}}) {
        platform::PamUserPresence presence(prompter->conversation(), "tavi-presence", user);
        auto result = std::async(std::launch::async, [&] { return presence.authenticate("test the dialog"); });
        PresencePasswordDialog* dialog = waitForDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(dialog->promptLabel()->text().isEmpty());
        QTest::keyClicks(dialog->field(), QString::fromUtf8(c.typed));
        dialog->confirmButton()->click();
        ASSERT_TRUE(spinUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_EQ(result.get().outcome, c.outcome) << c.typed;
        // A wrong password may be asked again by the stack: answer those with a cancel.
        while (spinUntil([&] { return prompter->openDialog() != nullptr; }, 200)) prompter->openDialog()->reject();
    }
}

}  // namespace
}  // namespace tavi::test
