#pragma once

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/SecureBuffer.hpp"
#include "Tavi/onboarding/PasswordAttemptThrottle.hpp"
#include "Tavi/platform/presence/UserPresence.hpp"

#include <QDialog>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tavi {

// The window that answers the prompts of the authentication dialogue: the
// program's reason, a note (the module's messages, a wrong password), the
// module's own prompt text ("Password: "), a field (hidden input for a secret
// prompt), Cancel and OK. Whatever was typed is taken out once, into a
// SecureBuffer, and the field's own storage is wiped in place at once and
// again when the window closes.
class PresencePasswordDialog final : public QDialog {
public:
    explicit PresencePasswordDialog(const std::string& reason, QWidget* parent = nullptr);
    ~PresencePasswordDialog() override;

    // Shows one prompt: its text, the field emptied and ready, the note above it.
    void ask(const std::string& prompt, bool secret, const std::string& note);
    // After an answer, while it is checked: the field and OK wait.
    void showChecking();
    void setNote(const std::string& note);
    // Closes without telling onAnswer.
    void finish();

    // OK with what was typed, or Cancel (or closing the window) with nothing.
    std::function<void(std::optional<SecureBuffer>)> onAnswer;
    // Asked on OK: why the answer cannot be taken now (shown as the note), or nothing.
    std::function<std::optional<std::string>()> refusal;

    QLineEdit* field() const { return field_; }
    QLabel* promptLabel() const { return promptLabel_; }
    QLabel* reasonLabel() const { return reasonLabel_; }
    QLabel* noteLabel() const { return noteLabel_; }
    QPushButton* confirmButton() const { return confirmButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

protected:
    void accept() override;
    void done(int result) override;

private:
    SecureBuffer takeTyped();

    QLabel* reasonLabel_ = nullptr;
    QLabel* noteLabel_ = nullptr;
    QLabel* promptLabel_ = nullptr;
    QLineEdit* field_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

// Bridges the presence port's conversation, which runs on the authenticating
// thread, to dialogs on the main (GUI) thread. Each prompt opens a dialog and
// the asking thread waits for its answer; information and error texts of the
// module are kept and shown above the next prompt. Make and destroy it on the
// GUI thread; destroying it (or closing()) cancels a prompt that is waiting.
class PresencePrompter : public std::enable_shared_from_this<PresencePrompter> {
public:
    struct Options {
        // Spaces out the checks after wrong passwords (each is a failed login
        // of the account); the onboarding's password step shares it.
        std::shared_ptr<PasswordAttemptThrottle> throttle = std::make_shared<PasswordAttemptThrottle>();
        const MonotonicClock* clock = &systemMonotonicClock();
    };
    // One authentication asked through askingAgain(): its attempts share a dialog.
    struct Run;

    static std::shared_ptr<PresencePrompter> make();
    static std::shared_ptr<PresencePrompter> make(Options options);
    ~PresencePrompter();
    PresencePrompter(const PresencePrompter&) = delete;
    PresencePrompter& operator=(const PresencePrompter&) = delete;

    // The conversation for the presence port; it holds the prompter weakly and
    // answers every prompt with a cancel once the prompter is gone.
    platform::PresenceConversation conversation();

    // The presence port over `inner`, which asks through conversation(): a
    // wrong password is said in the dialog, which stays open and asks again,
    // until the user gets it right or gives up (or the module cannot ask). OK
    // waits out the throttle's spacing. Every outcome but success is logged.
    std::shared_ptr<platform::UserPresence> askingAgain(std::shared_ptr<platform::UserPresence> inner);

    // The dialog open now, if any (GUI thread).
    PresencePasswordDialog* openDialog() const { return dialog_; }
    // Cancels every open and future prompt (at shutdown).
    void close();

private:
    explicit PresencePrompter(Options options) : options_(std::move(options)) {}
    struct Pending;
    class AskingAgain;
    void show(const std::shared_ptr<Pending>& pending);
    void post(std::function<void()> work);
    // GUI thread: an attempt of `run` ended; the run ended.
    void attemptEnded(const std::shared_ptr<Run>& run, platform::PresenceOutcome outcome, bool answered);
    void runEnded(const std::shared_ptr<Run>& run);
    std::optional<std::string> waitNote() const;

    Options options_;
    std::mutex mutex_;
    bool closed_ = false;
    std::string notes_;                              // information and error texts waiting for the next prompt
    std::vector<std::shared_ptr<Pending>> waiting_;  // prompts not answered yet
    PresencePasswordDialog* dialog_ = nullptr;       // GUI thread only
    std::unique_ptr<QObject> context_;
};

}  // namespace tavi
