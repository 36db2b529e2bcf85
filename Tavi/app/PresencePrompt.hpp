#pragma once

#include "Tavi/base/SecureBuffer.hpp"
#include "Tavi/platform/presence/UserPresence.hpp"

#include <QDialog>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tavi {

// The window that answers one prompt of the authentication dialogue: the
// program's reason, the module's own prompt text ("Password: "), a field
// (hidden input for a secret prompt), Cancel and OK. Whatever was typed is
// taken out once, into a SecureBuffer, and the field is wiped at once and
// again when the window closes.
class PresencePasswordDialog final : public QDialog {
public:
    PresencePasswordDialog(const std::string& reason, const std::string& prompt, bool secret, const std::string& note,
                           QWidget* parent = nullptr);
    ~PresencePasswordDialog() override;

    // The typed text, wiping the field; empty after the first call.
    std::optional<SecureBuffer> takeAnswer();

    QLineEdit* field() const { return field_; }
    QLabel* promptLabel() const { return promptLabel_; }
    QLabel* reasonLabel() const { return reasonLabel_; }
    QPushButton* confirmButton() const { return confirmButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

protected:
    void done(int result) override;

private:
    void wipeField();

    QLabel* reasonLabel_ = nullptr;
    QLabel* promptLabel_ = nullptr;
    QLineEdit* field_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    std::optional<SecureBuffer> answer_;
};

// Bridges the presence port's conversation, which runs on the authenticating
// thread, to dialogs on the main (GUI) thread. Each prompt opens a dialog and
// the asking thread waits for its answer; information and error texts of the
// module are kept and shown above the next prompt. Make and destroy it on the
// GUI thread; destroying it (or closing()) cancels a prompt that is waiting.
class PresencePrompter : public std::enable_shared_from_this<PresencePrompter> {
public:
    static std::shared_ptr<PresencePrompter> make();
    ~PresencePrompter();
    PresencePrompter(const PresencePrompter&) = delete;
    PresencePrompter& operator=(const PresencePrompter&) = delete;

    // The conversation for the presence port; it holds the prompter weakly and
    // answers every prompt with a cancel once the prompter is gone.
    platform::PresenceConversation conversation();

    // The dialog open now, if any (GUI thread).
    PresencePasswordDialog* openDialog() const { return dialog_; }
    // Cancels every open and future prompt (at shutdown).
    void close();

private:
    PresencePrompter() = default;
    struct Pending;
    void show(const std::shared_ptr<Pending>& pending);

    std::mutex mutex_;
    bool closed_ = false;
    std::string notes_;                              // information and error texts waiting for the next prompt
    std::vector<std::shared_ptr<Pending>> waiting_;  // prompts not answered yet
    PresencePasswordDialog* dialog_ = nullptr;       // GUI thread only
    std::unique_ptr<QObject> context_;
};

}  // namespace tavi
