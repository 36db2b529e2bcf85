#include "Tavi/app/PresencePrompt.hpp"
#include "Tavi/app/TaviAppText.hpp"
#include "Tavi/base/Logger.hpp"
#include "Tavi/kit/TaviAppearance.hpp"
#include "Tavi/kit/TaviDesktopPreferences.hpp"
#include "Tavi/platform/presence/linux/PamUserPresence.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/kit/TextFit.hpp"
#include "tests/support/TestSupport.hpp"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace tavi::test {
namespace {

using platform::PresenceMessage;
using platform::PresenceOutcome;
using namespace std::chrono_literals;

// Makes a plain std::string copy of the answer, so the memory search test compares byte by byte
// instead of calling this.
std::string text(const SecureBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

// Each test gets a fresh fixture and so its own prompter: closing it in one test does not refuse
// the prompts of the next.
class PresencePromptTest : public ::testing::Test {
protected:
    PresencePromptTest() { appApplication(); }

    // Asks on a worker thread, as the presence port does.
    std::future<std::optional<SecureBuffer>> ask(PresenceMessage::Kind kind, std::string prompt,
                                                 std::string reason = "unlock the credential session") {
        auto conversation = prompter->conversation();
        // The strings are captured by value because the worker may outlive this call. The future
        // comes from std::async, so its destructor waits for the thread: a test has to answer,
        // cancel or close before it drops the future.
        return std::async(std::launch::async, [conversation, kind, prompt, reason] {
            PresenceMessage message;
            message.kind = kind;
            message.reason = reason;
            message.text = prompt;
            return conversation(message);
        });
    }

    // Returns null after the guard time, with a failure recorded but the test still running, so
    // callers assert on the pointer before using it.
    PresencePasswordDialog* waitForDialog() {
        EXPECT_TRUE(spinUntil([&] { return prompter->openDialog() != nullptr; }));
        return prompter->openDialog();
    }

    // Polls with a zero wait so that the event loop keeps turning until the worker has its answer.
    // After a timeout, get() still blocks until the worker returns. The future is spent
    // afterwards.
    std::optional<SecureBuffer> answerOf(std::future<std::optional<SecureBuffer>>& answer) {
        EXPECT_TRUE(spinUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return answer.get();
    }

    std::shared_ptr<PresencePrompter> prompter = PresencePrompter::make();
};

// Stands in for a password module: asks once through the conversation and
// compares the answer with the right password.
class PasswordModule final : public platform::UserPresence {
public:
    PasswordModule(platform::PresenceConversation conversation, std::string right)
        : conversation_(std::move(conversation)), right_(std::move(right)) {}
    // Runs on the asking thread and blocks in the conversation until the dialog is answered. No
    // answer gives cancelled; otherwise only an exact match with `right_` gives allowed.
    platform::PresenceResult authenticate(std::string_view reason) override {
        PresenceMessage message;
        message.kind = PresenceMessage::Kind::secretPrompt;
        message.reason = reason;
        message.text = "Password: ";
        auto answer = conversation_(message);
        // Counted after the conversation returns and before the answer is looked at, so a
        // cancelled prompt counts as a check too.
        ++checks;
        if (!answer) return {PresenceOutcome::cancelled, {}};
        return {answer->view() == right_ ? PresenceOutcome::allowed : PresenceOutcome::denied, {}};
    }
    // Atomic because the asking thread raises it while the test thread polls it.
    std::atomic<int> checks{0};

private:
    platform::PresenceConversation conversation_;
    std::string right_;
};

// Where in this process's readable memory `text` (UTF-8 or UTF-16) is found.
// The needle is kept shifted by one so that the search holds no plain copy.
std::size_t copiesInMemory(const std::string& shiftedText) {
    // Both needles stay shifted. For the text "Ab", given as "Bc", they are 42 63 and 42 01 63 01
    // in hex; they match 41 62 (UTF-8) and 41 00 62 00 (little-endian UTF-16) in memory.
    std::vector<std::vector<unsigned char>> needles(2);
    for (char c : shiftedText) {
        needles[0].push_back(static_cast<unsigned char>(c));
        needles[1].push_back(static_cast<unsigned char>(c));
        needles[1].push_back(1);  // the high byte of UTF-16 (ASCII), shifted
    }
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    // pagemap holds one 64-bit entry for each virtual page; its top bit tells whether the page is
    // in RAM.
    const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    // The returned 0 would look like a clean result, so the failure recorded here is what makes
    // the test fail.
    if (mem < 0 || pagemap < 0) {
        ADD_FAILURE() << "cannot read this process's memory";
        return 0;
    }
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Only the first byte is looked for plainly (memchr); the rest compares shifted.
    const auto first = static_cast<unsigned char>(shiftedText.front() - 1);
    // Counts matches of both needles in one block. Each block is searched on its own, so a match
    // must lie wholly inside one run of pages.
    auto count = [&](const unsigned char* data, std::size_t size) {
        std::size_t hits = 0;
        for (const auto& needle : needles) {
            const unsigned char* at = data;
            const unsigned char* end = data + size;
            // The remaining length is checked before memchr and again after it, because the hit
            // may lie too close to the end for the whole needle to fit.
            while (end - at >= static_cast<std::ptrdiff_t>(needle.size())) {
                at = static_cast<const unsigned char*>(std::memchr(at, first, static_cast<std::size_t>(end - at)));
                if (!at || end - at < static_cast<std::ptrdiff_t>(needle.size())) break;
                // Starts at 1 because memchr has already matched byte 0. The cast wraps 255 + 1 to
                // 0, so the comparison stays within one byte.
                std::size_t k = 1;
                while (k < needle.size() && static_cast<unsigned char>(at[k] + 1) == needle[k]) ++k;
                if (k == needle.size()) ++hits;
                // Moves on by a single byte even after a hit, so overlapping matches are counted
                // as well.
                ++at;
            }
        }
        return hits;
    };
    std::ifstream maps("/proc/self/maps");
    std::string line;
    std::size_t found = 0;
    std::vector<unsigned char> buffer;
    std::vector<std::uint64_t> entries;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        // Skips mappings without read permission, and the kernel's vvar pages, which are listed as
        // readable but cannot be read like ordinary memory.
        if (perms.empty() || perms[0] != 'r' || line.find("[vvar") != std::string::npos) continue;
        const auto dash = range.find('-');
        const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        // The limit is 2^33 bytes, or 8 GiB; a larger mapping would also need a very large entry
        // table below.
        if (end - start > (std::uintptr_t{1} << 33)) continue;  // reserved address space (sanitizer shadow)
        const std::size_t pages = (end - start) / page;
        entries.assign(pages, 0);
        // The file offset is the page number times 8. With 4096-byte pages, a mapping at 0x400000
        // starts at page 1024, so its entries start at byte 8192. A short read skips the whole
        // mapping.
        if (::pread(pagemap, entries.data(), pages * sizeof(std::uint64_t),
                    static_cast<off_t>(start / page * sizeof(std::uint64_t))) !=
            static_cast<ssize_t>(pages * sizeof(std::uint64_t))) {
            continue;
        }
        // Runs of pages in memory, read in one go each.
        for (std::size_t p = 0; p < pages;) {
            // Bit 63 is clear for a page that is not in RAM. Skipping it avoids reading through
            // large untouched ranges.
            if ((entries[p] >> 63) == 0) {
                ++p;
                continue;
            }
            std::size_t q = p;
            while (q < pages && (entries[q] >> 63) != 0) ++q;
            // `q` is one past the last present page, so pages 3 to 5 give p = 3, q = 6 and a
            // buffer of three pages.
            buffer.resize((q - p) * page);
            const ssize_t got = ::pread(mem, buffer.data(), buffer.size(), static_cast<off_t>(start + p * page));
            // A failed read gives -1 and adds nothing; after a partial read only the bytes
            // received are searched, not what the buffer held before.
            if (got > 0) found += count(buffer.data(), static_cast<std::size_t>(got));
            p = q;
        }
    }
    // The buffer still holds raw process pages from the last read. Freed memory keeps its bytes,
    // so a copy left here could be counted by a later search.
    std::fill(buffer.begin(), buffer.end(), 0);
    ::close(mem);
    ::close(pagemap);
    return found;
}

TEST_F(PresencePromptTest, ASecretPromptShowsThePromptHidesTheInputAndHandsBackWhatWasTyped) {
    auto answer = ask(PresenceMessage::Kind::secretPrompt, "Password: ");
    PresencePasswordDialog* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->promptLabel()->text(), QStringLiteral("Password: "));
    EXPECT_EQ(dialog->reasonLabel()->text(), QStringLiteral("unlock the credential session"));
    EXPECT_EQ(dialog->field()->echoMode(), QLineEdit::Password);
    QLineEdit* field = dialog->field();
    QTest::keyClicks(field, QStringLiteral("pass"));
    // Inserted directly because the text has a non-ASCII letter; the answer is expected back as
    // UTF-8, where ö takes two bytes.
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
    // QPointer turns null if the dialog and its field are deleted on confirming, so the check
    // below reads the field only while it still exists.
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
        // Closing the prompter releases a worker that is already waiting, with no answer, just as
        // cancelling does.
        prompter->close();
        EXPECT_FALSE(answerOf(answer).has_value());
    }
    // After closing, prompts are refused at once.
    auto later = ask(PresenceMessage::Kind::secretPrompt, "Password: ");
    EXPECT_FALSE(answerOf(later).has_value());
}

TEST_F(PresencePromptTest, AVisiblePromptShowsItsInputAndModuleMessagesShowAboveTheNextPrompt) {
    // An info message needs no reply: its call ends without a value and without the test touching
    // a dialog. The text is kept and appears in the note of the next prompt.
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
    // Return in the field has to submit just as the confirm button does.
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    auto got = answerOf(answer);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(text(*got), "123456");
}

// The conversation blocks its caller until the dialog is answered. On the GUI thread that would
// stop the very event loop the dialog needs, so the call must come back at once with nothing.
TEST_F(PresencePromptTest, APromptOnTheGuiThreadIsRefusedInsteadOfHanging) {
    PresenceMessage message;
    message.kind = PresenceMessage::Kind::secretPrompt;
    message.text = "Password: ";
    EXPECT_FALSE(prompter->conversation()(message).has_value());
}

// The dialog as it stands, drawn in a light and in a dark desktop
// ("<build>/screenshots/app/presence-<state>-<light|dark>.png"): every text
// reads whole, and the window follows the appearance.
void shootDialog(PresencePasswordDialog& dialog, const std::string& state) {
    FixedDesktopPreferences desktop;
    for (TaviAppearance appearance : {TaviAppearance::light, TaviAppearance::dark}) {
        const bool dark = appearance == TaviAppearance::dark;
        TaviAppearances::apply(appearance, desktop);
        // Lets the events posted by the appearance change reach the dialog before it is grabbed.
        QCoreApplication::processEvents();
        const QImage shot = dialog.grab().toImage();
        shot.save(
            QString::fromStdString(appScreenshotDir() + "/presence-" + state + (dark ? "-dark" : "-light") + ".png"));
        expectTextsFit(dialog, "presence dialog, " + state + (dark ? " (dark)" : " (light)"));
        // Samples a pixel near the top left corner, away from the texts. Lightness runs from 0 to
        // 255, so below 128 counts as dark, and the result must agree with the appearance applied.
        EXPECT_EQ(shot.pixelColor(2, 2).lightness() < 128, dark) << state;
    }
    // The appearance is applied to the whole application, so it is put back for whatever runs
    // next.
    TaviAppearances::apply(TaviAppearance::system, desktop);
    QCoreApplication::processEvents();
}

// Types a text given shifted by one, key by key: no copy of it is made here.
void typeShifted(QWidget* field, const std::string& shifted) {
    for (char c : shifted) QTest::keyClick(field, static_cast<char>(c - 1));
}

// A password typed into the dialog leaves no copy behind in the process's
// memory once the answer has been used and the dialog is gone.
TEST_F(PresencePromptTest, NoCopyOfTheTypedPasswordStaysInMemoryOnceTheDialogCloses) {
    // A fresh random text cannot be present beforehand as a literal in the program, and 24
    // characters make a chance match in memory practically impossible.
    std::mt19937 random(std::random_device{}());
    std::string shifted;  // letters and digits, each stored one higher
    const std::string alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    // The highest character, 'z', becomes '{', so the shifted text stays within ASCII and
    // typeShifted() can undo it by subtracting one.
    for (int i = 0; i < 24; ++i) shifted += static_cast<char>(alphabet[random() % alphabet.size()] + 1);
    // The baseline: with nothing typed yet the search must find nothing, which also shows that the
    // shifted needle does not match itself.
    ASSERT_EQ(copiesInMemory(shifted), 0u);
    {
        auto answer = ask(PresenceMessage::Kind::secretPrompt, "Password: ");
        PresencePasswordDialog* dialog = waitForDialog();
        ASSERT_NE(dialog, nullptr);
        typeShifted(dialog->field(), shifted);
        dialog->confirmButton()->click();
        auto got = answerOf(answer);
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(got->size(), shifted.size());
        // Adds one to each received byte instead of shifting the expected text back, so the
        // comparison builds no plain copy. The answer is destroyed at the end of this block,
        // before the second search.
        for (std::size_t i = 0; i < shifted.size(); ++i)
            ASSERT_EQ(got->data()[i] + 1, static_cast<std::uint8_t>(shifted[i]));
    }
    ASSERT_TRUE(spinUntil([&] { return prompter->openDialog() == nullptr; }));
    // Delivers pending deleteLater() requests now. No exec() loop is running here to do it, and a
    // dialog still waiting for deletion could keep its buffers alive during the search.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(copiesInMemory(shifted), 0u);
}

// A wrong password is said in the same dialog, which asks again; the next
// check waits out the spacing after a wrong password; the user then gets it
// right or gives up. Both wrong tries and giving up are logged.
TEST_F(PresencePromptTest, AWrongPasswordIsSaidAndAskedAgainInTheSameDialog) {
    struct Case {
        const char* name;
        bool givesUp;
        PresenceOutcome outcome;
    };
    for (const Case c : {Case{"right after the wait", false, PresenceOutcome::allowed},
                         Case{"gives up", true, PresenceOutcome::cancelled}}) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture log;
        // Time for the spacing moves only when the test advances it, so the remaining seconds in
        // the notes are exact however slow the machine is.
        ManualMonotonicClock clock;
        // Shared with the prompter so that the test can read the count of wrong passwords from
        // outside.
        auto throttle = std::make_shared<PasswordAttemptThrottle>();
        auto asking = PresencePrompter::make({.throttle = throttle, .clock = &clock});
        auto module = std::make_shared<PasswordModule>(asking->conversation(), "right");
        // The wrapper calls the module again after a denied result, and the module asks through
        // the same prompter, which is how the second prompt lands in the open dialog.
        auto presence = asking->askingAgain(module);
        // The lambda borrows `presence`. `result` is declared later and so destroyed first, and
        // its destructor waits for the thread, so the reference stays valid.
        auto result = std::async(std::launch::async, [&] { return presence->authenticate("unlock the session"); });

        ASSERT_TRUE(spinUntil([&] { return asking->openDialog() != nullptr; }));
        QPointer<PresencePasswordDialog> dialog = asking->openDialog();
        if (!c.givesUp) shootDialog(*dialog, "asking");
        QTest::keyClicks(dialog->field(), QStringLiteral("wrong"));
        dialog->confirmButton()->click();
        // Asked again: the same window, the field empty and ready, the wrong password said.
        ASSERT_TRUE(spinUntil([&] { return module->checks == 1 && dialog && dialog->field()->isEnabled(); }));
        // The same pointer shows that the window was kept rather than closed and replaced.
        EXPECT_EQ(asking->openDialog(), dialog.data());
        EXPECT_TRUE(dialog->field()->text().isEmpty());
        EXPECT_EQ(dialog->noteLabel()->text().toStdString(), appText::presenceWrongPasswordWait(10));
        if (!c.givesUp) shootDialog(*dialog, "wrong-password");
        EXPECT_TRUE(log.sink().contains("presence check: wrong password; asking again", LogLevel::notice));
        EXPECT_EQ(throttle->wrongInARow(), 1);

        if (c.givesUp) {
            dialog->cancelButton()->click();
        } else {
            // Within the spacing even the right password is not checked.
            QTest::keyClicks(dialog->field(), QStringLiteral("right"));
            dialog->confirmButton()->click();
            // The clock has not moved since the wrong password, so all 10 seconds are still to
            // wait.
            EXPECT_EQ(dialog->noteLabel()->text().toStdString(), appText::presenceWait(10));
            shootDialog(*dialog, "waiting");
            clock.advance(9s);
            // Nothing is typed again here or for the last click: a try refused by the spacing
            // leaves the text in the field. After 9 of the 10 seconds, 1 remains.
            dialog->confirmButton()->click();
            EXPECT_EQ(dialog->noteLabel()->text().toStdString(), appText::presenceWait(1));
            // The condition never holds, so this just runs the event loop for about 50 ms. A check
            // started too early would get time to show up in the count below.
            spinUntil([] { return false; }, 50);
            EXPECT_EQ(module->checks, 1);
            // Completes the 10 seconds, so the next click is the first one that reaches the
            // module.
            clock.advance(1s);
            dialog->confirmButton()->click();
        }
        ASSERT_TRUE(spinUntil([&] { return result.wait_for(0s) == std::future_status::ready; }));
        EXPECT_EQ(result.get().outcome, c.outcome);
        EXPECT_TRUE(spinUntil([&] { return asking->openDialog() == nullptr; }));
        // Two in both cases: the wrong try plus either the right password or the cancelled prompt,
        // which the module also counts.
        EXPECT_EQ(module->checks, 2);
        // An allowed check sets the count back to 0; giving up is not a wrong password and leaves
        // it at 1.
        EXPECT_EQ(throttle->wrongInARow(), c.givesUp ? 1 : 0);
        if (c.givesUp) {
            EXPECT_TRUE(log.sink().contains("presence check: cancelled by the user", LogLevel::notice));
        }
    }
}

// The real PAM stack answers through the dialog.
TEST_F(PresencePromptTest, PamAuthenticatesTheTestAccountThroughTheDialog) {
    TAVI_REQUIRE_PAM_TEST_ACCOUNT(account, "tavi-presence");
    // These pointers borrow from `account`, which has to stay alive and unchanged through the
    // loop.
    const char* user = account.user.c_str();
    const char* password = account.password.c_str();
    struct Case {
        const char* typed;
        platform::PresenceOutcome outcome;
    };
    for (const Case c : {Case{password, platform::PresenceOutcome::allowed},
                         Case{"not the password", platform::PresenceOutcome::denied}}) {
        // Used without askingAgain(), so a denied result comes straight back to the caller instead
        // of leading to another prompt.
        platform::PamUserPresence presence(prompter->conversation(), "tavi-presence", user);
        auto result = std::async(std::launch::async, [&] { return presence.authenticate("test the dialog"); });
        PresencePasswordDialog* dialog = waitForDialog();
        ASSERT_NE(dialog, nullptr);
        // The wording belongs to the PAM stack, so the test only asks that some prompt is shown.
        EXPECT_FALSE(dialog->promptLabel()->text().isEmpty());
        QTest::keyClicks(dialog->field(), QString::fromUtf8(c.typed));
        dialog->confirmButton()->click();
        ASSERT_TRUE(spinUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_EQ(result.get().outcome, c.outcome) << c.typed;
        // A wrong password may be asked again by the stack: answer those with a cancel.
        while (spinUntil([&] { return prompter->openDialog() != nullptr; }, 200)) prompter->openDialog()->reject();
    }
}

// The real PAM stack: a wrong password, then the right one in the same dialog.
TEST_F(PresencePromptTest, PamAsksAgainInTheSameDialogAfterAWrongPassword) {
    TAVI_REQUIRE_PAM_TEST_ACCOUNT(account, "tavi-presence");
    ManualMonotonicClock clock;
    auto asking = PresencePrompter::make({.throttle = std::make_shared<PasswordAttemptThrottle>(), .clock = &clock});
    auto presence = asking->askingAgain(
        std::make_shared<platform::PamUserPresence>(asking->conversation(), "tavi-presence", account.user));
    auto result = std::async(std::launch::async, [&] { return presence->authenticate("test the dialog"); });
    // However the test ends, the asking thread is let go before `result` waits
    // for it: a dialog still asking would keep it (and the test) waiting for ever.
    struct Release {
        // Declared after `result`, so it is destroyed before it, also when an assertion leaves the
        // test early. Closing gives the waiting prompt no answer, which lets the thread finish.
        PresencePrompter& prompter;
        ~Release() { prompter.close(); }
    } release{*asking};
    ASSERT_TRUE(spinUntil([&] { return asking->openDialog() != nullptr; }));
    QPointer<PresencePasswordDialog> dialog = asking->openDialog();
    // One character added to the real password makes it wrong whatever the account's password is.
    QTest::keyClicks(dialog->field(), QString::fromStdString(account.password + "x"));
    dialog->confirmButton()->click();
    // An enabled field means the dialog is asking again; this works as a signal because the field
    // is disabled while a check runs.
    ASSERT_TRUE(spinUntil([&] { return dialog && dialog->field()->isEnabled(); }));
    EXPECT_EQ(asking->openDialog(), dialog.data());
    EXPECT_EQ(dialog->noteLabel()->text().toStdString(), appText::presenceWrongPasswordWait(10));
    // Moves the clock by exactly the first spacing, so the next confirm is checked at once without
    // real waiting.
    clock.advance(PasswordAttemptThrottle::firstWait);
    QTest::keyClicks(dialog->field(), QString::fromStdString(account.password));
    dialog->confirmButton()->click();
    // Either the run ends, or the dialog asks again: then PAM refused the
    // account's own password.
    const auto ended = [&] { return result.wait_for(0s) == std::future_status::ready; };
    // Waiting for either event makes a second refusal fail promptly with the message below, rather
    // than after the full guard time.
    ASSERT_TRUE(spinUntil([&] { return ended() || (dialog && dialog->field()->isEnabled()); }));
    ASSERT_TRUE(ended()) << "PAM refused the password of " << account.user
                         << " (did something else set a new one meanwhile?)";
    EXPECT_EQ(result.get().outcome, PresenceOutcome::allowed);
    EXPECT_TRUE(spinUntil([&] { return asking->openDialog() == nullptr; }));
}

}  // namespace
}  // namespace tavi::test
