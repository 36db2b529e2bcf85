/*
 * Carries a password prompt from the authenticating thread to a dialog on the GUI thread and
 * brings the answer back. The conversation packs each prompt into a Pending, posts show() to the
 * GUI thread and blocks until the dialog's onAnswer, or close(), completes it. AskingAgain repeats
 * the inner check after a wrong answer, and its attempts find their common dialog through a Run
 * held in a thread-local variable. mutex_ guards closed_, notes_ and waiting_, while the dialogs
 * and a run's note belong to the GUI thread alone.
 */
#include "Tavi/app/PresencePrompt.hpp"

#include "Tavi/app/TaviAppText.hpp"
#include "Tavi/base/Logger.hpp"
#include "Tavi/kit/TaviQtConversions.hpp"
#include "Tavi/onboarding/OnboardingControls.hpp"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace tavi {

// The dialog starts without a prompt. ask() supplies the prompt text and the echo mode, so it has
// to run before the window is shown.
PresencePasswordDialog::PresencePasswordDialog(const std::string& reason, QWidget* parent) : QDialog(parent) {
    setWindowTitle(toQString(appText::presenceTitle));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Wide enough for a reason and a note on two lines each.
    setMinimumWidth(360);
    auto* layout = new QVBoxLayout(this);
    reasonLabel_ = new QLabel(toQString(reason), this);
    reasonLabel_->setWordWrap(true);
    reasonLabel_->setVisible(!reason.empty());
    layout->addWidget(reasonLabel_);
    noteLabel_ = new QLabel(this);
    noteLabel_->setObjectName(QStringLiteral("presenceNote"));
    noteLabel_->setWordWrap(true);
    noteLabel_->setVisible(false);
    layout->addWidget(noteLabel_);
    promptLabel_ = new QLabel(this);
    layout->addWidget(promptLabel_);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("presenceField"));
    promptLabel_->setBuddy(field_);
    layout->addWidget(field_);
    auto* buttons = new QDialogButtonBox(this);
    confirmButton_ = buttons->addButton(toQString(appText::presenceConfirm), QDialogButtonBox::AcceptRole);
    cancelButton_ = buttons->addButton(toQString(appText::presenceCancel), QDialogButtonBox::RejectRole);
    confirmButton_->setDefault(true);
    // QDialog's accept and reject are virtual, so OK reaches the accept() below, and Cancel
    // arrives in the done() below by way of reject().
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// The child field still exists while this body runs; QWidget deletes it afterwards. This wipe also
// covers finish(), which bypasses the wipe in done().
PresencePasswordDialog::~PresencePasswordDialog() { wipeLineEdit(*field_); }

void PresencePasswordDialog::ask(const std::string& prompt, bool secret, const std::string& note) {
    wipeLineEdit(*field_);
    promptLabel_->setText(toQString(prompt));
    field_->setEchoMode(secret ? QLineEdit::Password : QLineEdit::Normal);
    // Keep a secret out of input-method caches and predictions.
    field_->setInputMethodHints(secret ? Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                                       : Qt::ImhNone);
    // Undoes showChecking() when the same window asks again. It has to come before setFocus(),
    // since a disabled field cannot take the focus.
    field_->setEnabled(true);
    confirmButton_->setEnabled(true);
    setNote(note);
    field_->setFocus();
}

// The disabled field is also the mark by which accept() knows that a check is running. Cancel
// stays enabled so that the user can give up meanwhile.
void PresencePasswordDialog::showChecking() {
    field_->setEnabled(false);
    confirmButton_->setEnabled(false);
}

void PresencePasswordDialog::setNote(const std::string& note) {
    noteLabel_->setText(toQString(note));
    noteLabel_->setVisible(!note.empty());
    // The window grows (and shrinks) with the note, so that it reads whole.
    adjustSize();
}

// Calls the base class's done() by its qualified name, because the override would report a cancel
// to whoever is listening.
void PresencePasswordDialog::finish() {
    onAnswer = nullptr;
    QDialog::done(QDialog::Accepted);
}

// The buffer is sized from the UTF-8 bytes, not from the characters: "é" is one character in the
// field but needs two bytes. An empty field gives an empty buffer, which still counts as an answer
// and not as a cancel.
SecureBuffer PresencePasswordDialog::takeTyped() {
    QByteArray bytes = field_->text().toUtf8();
    SecureBuffer typed(static_cast<std::size_t>(bytes.size()));
    if (!bytes.isEmpty()) std::memcpy(typed.data(), bytes.constData(), typed.size());
    // The UTF-8 copy is our own; the field's storage is wiped in place.
    std::memset(bytes.data(), 0, static_cast<std::size_t>(bytes.size()));
    wipeLineEdit(*field_);
    return typed;
}

// Never closes the window itself. The handler decides whether to finish() the dialog or keep it
// open for another attempt.
void PresencePasswordDialog::accept() {
    // Nothing is asked while an answer is being checked.
    if (!field_->isEnabled()) return;
    // Asked before the text is taken, so a refused OK leaves the typed password in the field and
    // the user can simply press OK again later.
    if (refusal) {
        if (auto why = refusal()) {
            setNote(*why);
            return;
        }
    }
    SecureBuffer typed = takeTyped();
    // Runs a copy because the handler may replace or clear onAnswer while it is running, which
    // would otherwise destroy the function being executed.
    if (auto handler = onAnswer) handler(std::move(typed));
}

void PresencePasswordDialog::done(int result) {
    wipeLineEdit(*field_);
    // Emptying onAnswer first means a cancel is reported at most once, even if closing leads back
    // here.
    auto handler = std::exchange(onAnswer, nullptr);
    if (handler) handler(std::nullopt);
    QDialog::done(result);
}

// One prompt waiting for its answer.
struct PresencePrompter::Pending {
    std::string reason;
    std::string prompt;
    bool secret = true;
    std::string note;
    std::shared_ptr<Run> run;  // none: a prompt outside askingAgain()
    // Guards `done` and `answer`. The fields above are filled in before the prompt is posted and
    // only read from then on.
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::optional<SecureBuffer> answer;

    // The first call wins and later ones do nothing. The dialog and close() may therefore both
    // complete the same prompt, in either order.
    void complete(std::optional<SecureBuffer> value) {
        {
            std::lock_guard lock(mutex);
            if (done) return;
            done = true;
            answer = std::move(value);
        }
        answered.notify_all();
    }
};

struct PresencePrompter::Run {
    // Atomic, like the next flag, because the GUI thread sets it and the authenticating thread
    // reads it.
    std::atomic<bool> answered{false};   // a prompt of the current attempt was answered
    std::atomic<bool> cancelled{false};  // the user gave up
    // GUI thread only:
    QPointer<PresencePasswordDialog> dialog;
    std::string note;  // said above the next prompt
};

namespace {
// The run whose attempt is asking on this thread now.
thread_local std::shared_ptr<PresencePrompter::Run> askingRun;
}  // namespace

class PresencePrompter::AskingAgain final : public platform::UserPresence {
public:
    AskingAgain(std::shared_ptr<platform::UserPresence> inner, std::weak_ptr<PresencePrompter> prompter)
        : inner_(std::move(inner)), prompter_(std::move(prompter)) {}

    platform::PresenceResult authenticate(std::string_view reason) override {
        using platform::PresenceOutcome;
        auto run = std::make_shared<Run>();
        // Puts the previous run back on every way out, including an exception, so a nested check
        // on the same thread does not lose the outer one's run.
        struct Scope {
            std::shared_ptr<Run> previous;
            explicit Scope(std::shared_ptr<Run> run) : previous(std::exchange(askingRun, std::move(run))) {}
            ~Scope() { askingRun = std::move(previous); }
        } scope(run);
        platform::PresenceResult result;
        while (true) {
            // Cleared for each attempt, so an answer given to an earlier one cannot make this one
            // look answered.
            run->answered = false;
            result = inner_->authenticate(reason);
            const bool answered = run->answered.load();
            auto prompter = prompter_.lock();
            if (prompter) {
                // Posted before the next attempt starts. The queue keeps its order, so
                // attemptEnded() has stored the wrong-password note by the time show() handles the
                // next prompt.
                prompter->post([weak = prompter_, run, outcome = result.outcome, answered] {
                    if (auto self = weak.lock()) self->attemptEnded(run, outcome, answered);
                });
            }
            // Another attempt needs a denial that followed a real answer. A module that denies
            // without asking would otherwise be called in an endless loop. A cancel during the
            // check, or a prompter that is gone, also ends it.
            const bool again = result.outcome == PresenceOutcome::denied && answered && !run->cancelled && prompter;
            switch (result.outcome) {
                case PresenceOutcome::allowed: break;
                case PresenceOutcome::denied:
                    log_.notice(again ? "presence check: wrong password; asking again"
                                      : "presence check: wrong password");
                    break;
                case PresenceOutcome::cancelled: log_.notice("presence check: cancelled by the user"); break;
                case PresenceOutcome::unavailable: log_.error("presence check unavailable: " + result.message); break;
            }
            if (!again) break;
        }
        if (auto prompter = prompter_.lock()) {
            prompter->post([weak = prompter_, run] {
                if (auto self = weak.lock()) self->runEnded(run);
            });
        }
        return result;
    }

private:
    std::shared_ptr<platform::UserPresence> inner_;
    std::weak_ptr<PresencePrompter> prompter_;
    Logger log_{"app"};
};

std::shared_ptr<PresencePrompter> PresencePrompter::make() { return make(Options{}); }

std::shared_ptr<PresencePrompter> PresencePrompter::make(Options options) {
    if (!options.clock) options.clock = &systemMonotonicClock();
    std::shared_ptr<PresencePrompter> prompter(new PresencePrompter(std::move(options)));
    // The object belongs to the thread that creates it, and post() delivers all work to that
    // thread. This is what ties show() and the dialogs to the thread calling make().
    prompter->context_ = std::make_unique<QObject>();
    return prompter;
}

PresencePrompter::~PresencePrompter() { close(); }

std::shared_ptr<platform::UserPresence> PresencePrompter::askingAgain(std::shared_ptr<platform::UserPresence> inner) {
    return std::make_shared<AskingAgain>(std::move(inner), weak_from_this());
}

// Queued even when called on the GUI thread, so work runs later and in posting order. Work left
// over when context_ is destroyed is dropped; close() releases the prompts concerned through
// waiting_.
void PresencePrompter::post(std::function<void()> work) {
    QMetaObject::invokeMethod(context_.get(), std::move(work), Qt::QueuedConnection);
}

platform::PresenceConversation PresencePrompter::conversation() {
    return [weak = weak_from_this()](const platform::PresenceMessage& message) -> std::optional<SecureBuffer> {
        const bool isPrompt = message.kind == platform::PresenceMessage::Kind::secretPrompt ||
                              message.kind == platform::PresenceMessage::Kind::visiblePrompt;
        std::shared_ptr<Pending> pending;
        {
            auto self = weak.lock();
            if (!self) return std::nullopt;
            if (!isPrompt) {
                std::lock_guard lock(self->mutex_);
                // Texts collect one per line until a prompt takes them: "A" followed by "B"
                // becomes "A", a line break, "B". They need no answer, so the call returns at
                // once.
                if (!self->notes_.empty()) self->notes_ += '\n';
                self->notes_.append(message.text);
                return std::nullopt;
            }
            // A prompt on the GUI thread could never be answered.
            if (QThread::currentThread() == self->context_->thread()) return std::nullopt;
            pending = std::make_shared<Pending>();
            pending->reason = std::string(message.reason);
            pending->prompt = std::string(message.text);
            pending->secret = message.kind == platform::PresenceMessage::Kind::secretPrompt;
            // Has to be read here, on the authenticating thread; in the posted work the
            // thread-local variable would be the GUI thread's own.
            pending->run = askingRun;
            {
                std::lock_guard lock(self->mutex_);
                // Checking closed_ and joining waiting_ under one lock leaves no gap: either
                // close() finds this prompt in the list, or the prompt sees that the prompter is
                // closed. Otherwise the thread could wait forever.
                if (self->closed_) return std::nullopt;
                pending->note = std::exchange(self->notes_, {});
                self->waiting_.push_back(pending);
            }
            self->post([weak, pending] {
                if (auto prompter = weak.lock()) {
                    prompter->show(pending);
                } else {
                    pending->complete(std::nullopt);
                }
            });
        }
        // Wait without holding the prompter, so it can go away meanwhile.
        std::unique_lock lock(pending->mutex);
        // The condition covers spurious wakeups and an answer that arrived before the wait began.
        pending->answered.wait(lock, [&] { return pending->done; });
        return std::move(pending->answer);
    };
}

// Nothing means OK may go ahead. Any text is shown as the note and holds the answer back.
std::optional<std::string> PresencePrompter::waitNote() const {
    if (!options_.throttle) return std::nullopt;
    const Duration wait = options_.throttle->remaining(options_.clock->now());
    if (wait <= Duration::zero()) return std::nullopt;
    return appText::presenceWait(PasswordAttemptThrottle::secondsOf(wait));
}

void PresencePrompter::show(const std::shared_ptr<Pending>& pending) {
    {
        std::lock_guard lock(mutex_);
        // Checked again because close() may have run after the prompt was posted.
        if (closed_) {
            pending->complete(std::nullopt);
            return;
        }
    }
    const std::shared_ptr<Run>& run = pending->run;
    // The user gave up while the last answer was being checked, so a further prompt of that run is
    // cancelled without opening a window.
    if (run && run->cancelled) {
        pending->complete(std::nullopt);
        return;
    }
    std::string note = pending->note;
    if (run && !run->note.empty()) {
        // Taken out so that it is said once. With "W" from the run and "M" from the module, the
        // note reads W on the first line and M on the second.
        const std::string wrong = std::exchange(run->note, {});
        note = note.empty() ? wrong : wrong + '\n' + note;
    }
    PresencePasswordDialog* dialog = run ? run->dialog.data() : nullptr;
    if (!dialog) {
        dialog = new PresencePasswordDialog(pending->reason);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->refusal = [weak = weak_from_this()]() -> std::optional<std::string> {
            auto self = weak.lock();
            return self ? self->waitNote() : std::nullopt;
        };
        // dialog_ is a plain pointer to a window that deletes itself, so both closing and
        // destruction clear it. The comparison keeps an old dialog from clearing a newer one. With
        // context_ as receiver, the connections end together with the prompter.
        QObject::connect(dialog, &QDialog::finished, context_.get(), [this, dialog] {
            if (dialog_ == dialog) dialog_ = nullptr;
        });
        QObject::connect(dialog, &QObject::destroyed, context_.get(), [this, dialog] {
            if (dialog_ == dialog) dialog_ = nullptr;
        });
        if (run) run->dialog = dialog;
    }
    dialog_ = dialog;
    dialog->onAnswer = [weak = weak_from_this(), pending, dialog](std::optional<SecureBuffer> answer) {
        const bool given = answer.has_value();
        const std::shared_ptr<Run> run = pending->run;
        // Set before complete(), which wakes the authenticating thread; that thread reads these
        // flags as soon as the attempt returns.
        if (run) (given ? run->answered : run->cancelled) = true;
        pending->complete(std::move(answer));
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            std::erase(self->waiting_, pending);
        }
        if (!given) return;  // the window is closing
        if (!run) {
            dialog->finish();
            return;
        }
        // The same window asks again if the answer was wrong; giving up
        // meanwhile ends the run.
        dialog->showChecking();
        // OK is disabled now, so only closing the window can call this handler, and its argument
        // needs no look. The prompt itself has already been completed.
        dialog->onAnswer = [run](std::optional<SecureBuffer>) { run->cancelled = true; };
    };
    dialog->ask(pending->prompt, pending->secret, note);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

// Only an answered attempt counts for the throttle, and only when it was allowed or denied;
// cancelled and unavailable outcomes leave it as it was.
void PresencePrompter::attemptEnded(const std::shared_ptr<Run>& run, platform::PresenceOutcome outcome, bool answered) {
    if (!answered || !options_.throttle) return;
    const MonoTime now = options_.clock->now();
    if (outcome == platform::PresenceOutcome::allowed) {
        options_.throttle->recordRight();
    } else if (outcome == platform::PresenceOutcome::denied) {
        options_.throttle->recordWrong(now);
        const Duration wait = options_.throttle->remaining(now);
        run->note = wait > Duration::zero()
                        ? appText::presenceWrongPasswordWait(PasswordAttemptThrottle::secondsOf(wait))
                        : std::string(appText::presenceWrongPassword);
        // Shown at once while the window waits, and also kept in the run, because the next ask()
        // replaces the note on display.
        if (run->dialog) run->dialog->setNote(run->note);
    }
}

void PresencePrompter::runEnded(const std::shared_ptr<Run>& run) {
    if (QPointer<PresencePasswordDialog> dialog = run->dialog) {
        // Cleared first, then closed through finish(), so the end of a run is not taken for the
        // user giving up. If the window has already gone, there is nothing to do.
        run->dialog = nullptr;
        dialog->finish();
    }
}

void PresencePrompter::close() {
    std::vector<std::shared_ptr<Pending>> waiting;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        waiting.swap(waiting_);
    }
    if (dialog_) {
        PresencePasswordDialog* dialog = std::exchange(dialog_, nullptr);
        // Called without holding mutex_, since the dialog's onAnswer locks it and the mutex is not
        // recursive.
        dialog->reject();
    }
    // Releases prompts that never reached a dialog. The one just rejected is already complete and
    // ignores the second call.
    for (auto& pending : waiting) pending->complete(std::nullopt);
}

}  // namespace tavi
