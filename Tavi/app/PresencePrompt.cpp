#include "Tavi/app/PresencePrompt.hpp"

#include "Tavi/app/TaviAppText.hpp"
#include "Tavi/base/Logger.hpp"
#include "Tavi/kit/TaviQtConversions.hpp"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tavi {

PresencePasswordDialog::PresencePasswordDialog(const std::string& reason, const std::string& prompt, bool secret,
                                               const std::string& note, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(toQString(appText::presenceTitle));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    auto* layout = new QVBoxLayout(this);
    reasonLabel_ = new QLabel(toQString(reason), this);
    reasonLabel_->setWordWrap(true);
    reasonLabel_->setVisible(!reason.empty());
    layout->addWidget(reasonLabel_);
    if (!note.empty()) {
        auto* noteLabel = new QLabel(toQString(note), this);
        noteLabel->setObjectName(QStringLiteral("presenceNote"));
        noteLabel->setWordWrap(true);
        layout->addWidget(noteLabel);
    }
    promptLabel_ = new QLabel(toQString(prompt), this);
    layout->addWidget(promptLabel_);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("presenceField"));
    if (secret) {
        field_->setEchoMode(QLineEdit::Password);
        // Keep the typed text out of input-method caches and predictions.
        field_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    }
    promptLabel_->setBuddy(field_);
    layout->addWidget(field_);
    auto* buttons = new QDialogButtonBox(this);
    confirmButton_ = buttons->addButton(toQString(appText::presenceConfirm), QDialogButtonBox::AcceptRole);
    cancelButton_ = buttons->addButton(toQString(appText::presenceCancel), QDialogButtonBox::RejectRole);
    confirmButton_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    field_->setFocus();
}

PresencePasswordDialog::~PresencePasswordDialog() { wipeField(); }

void PresencePasswordDialog::done(int result) {
    if (result == QDialog::Accepted && !answer_) {
        QString text = field_->text();
        QByteArray bytes = text.toUtf8();
        SecureBuffer answer(static_cast<std::size_t>(bytes.size()));
        if (!bytes.isEmpty()) std::memcpy(answer.data(), bytes.constData(), answer.size());
        answer_ = std::move(answer);
        std::fill(bytes.begin(), bytes.end(), '\0');
        std::fill(text.begin(), text.end(), QChar(u'\0'));
    }
    wipeField();
    QDialog::done(result);
}

std::optional<SecureBuffer> PresencePasswordDialog::takeAnswer() {
    std::optional<SecureBuffer> answer = std::move(answer_);
    answer_.reset();
    return answer;
}

void PresencePasswordDialog::wipeField() {
    if (!field_) return;
    // Overwrite the field's own buffer with as many blanks before emptying it;
    // setText also drops the field's undo history.
    const auto length = field_->text().size();
    if (length > 0) field_->setText(QString(length, QChar(u' ')));
    field_->setText(QString());
}

// One prompt waiting for its answer.
struct PresencePrompter::Pending {
    std::string reason;
    std::string prompt;
    bool secret = true;
    std::string note;
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::optional<SecureBuffer> answer;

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

std::shared_ptr<PresencePrompter> PresencePrompter::make() {
    std::shared_ptr<PresencePrompter> prompter(new PresencePrompter());
    prompter->context_ = std::make_unique<QObject>();
    return prompter;
}

PresencePrompter::~PresencePrompter() { close(); }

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
            {
                std::lock_guard lock(self->mutex_);
                if (self->closed_) return std::nullopt;
                pending->note = std::exchange(self->notes_, {});
                self->waiting_.push_back(pending);
            }
            QMetaObject::invokeMethod(
                self->context_.get(),
                [weak, pending] {
                    if (auto prompter = weak.lock()) {
                        prompter->show(pending);
                    } else {
                        pending->complete(std::nullopt);
                    }
                },
                Qt::QueuedConnection);
        }
        // Wait without holding the prompter, so it can go away meanwhile.
        std::unique_lock lock(pending->mutex);
        pending->answered.wait(lock, [&] { return pending->done; });
        return std::move(pending->answer);
    };
}

void PresencePrompter::show(const std::shared_ptr<Pending>& pending) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            pending->complete(std::nullopt);
            return;
        }
    }
    auto* dialog = new PresencePasswordDialog(pending->reason, pending->prompt, pending->secret, pending->note);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog_ = dialog;
    QObject::connect(dialog, &QDialog::finished, dialog, [this, weak = weak_from_this(), dialog, pending](int result) {
        auto self = weak.lock();
        std::optional<SecureBuffer> answer;
        if (result == QDialog::Accepted) answer = dialog->takeAnswer();
        pending->complete(std::move(answer));
        if (!self) return;
        {
            std::lock_guard lock(mutex_);
            std::erase(waiting_, pending);
        }
        if (dialog_ == dialog) dialog_ = nullptr;
    });
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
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
        dialog->reject();
    }
    for (auto& pending : waiting) pending->complete(std::nullopt);
}

}  // namespace tavi
