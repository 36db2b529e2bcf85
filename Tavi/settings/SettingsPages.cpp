#include "Tavi/settings/SettingsPages.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Tavi/kit/TaviFonts.hpp"
#include "Tavi/kit/TaviIcons.hpp"
#include "Tavi/settings/SettingsBindings.hpp"
#include "Tavi/settings/SettingsIndex.hpp"
#include "Tavi/settings/SettingsPalette.hpp"
#include "Tavi/settings/SettingsText.hpp"

namespace tavi {

namespace {

QWidget* column(QWidget* parent, int spacing, QVBoxLayout** layoutOut) {
    auto* widget = new QWidget(parent);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    *layoutOut = layout;
    return widget;
}

// A symbol at a size in one colour.
class SymbolView : public QWidget {
public:
    SymbolView(std::string name, double size, std::function<QColor(const QWidget*)> color, QWidget* parent)
        : QWidget(parent), name_(std::move(name)), size_(size), color_(std::move(color)) {
        setFixedSize(static_cast<int>(std::ceil(size + 4)), static_cast<int>(std::ceil(size + 4)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        TaviIcons::draw(p, QRectF(2, 2, size_, size_), name_, color_(this));
    }

private:
    std::string name_;
    double size_;
    std::function<QColor(const QWidget*)> color_;
};

// The "plus" that enrols another face: 22 x 22, tertiary, 0.4 while disabled.
class AddButton : public QAbstractButton {
public:
    explicit AddButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(22, 22);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setToolTip(qtext(settingsText::enrollAnotherFace));
        setAccessibleName(toolTip());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(isEnabled() ? 1.0 : 0.4);
        TaviIcons::draw(p, QRectF(5, 5, 12, 12), "plus", SettingsPalette::tertiaryText().resolve(this));
    }
};

}  // namespace

// --- YourFaceSettingsPage

YourFaceSettingsPage::YourFaceSettingsPage(SettingsEnvironment& environment, QWidget* parent)
    : QWidget(parent), env_(environment), model_(FacePageModel::make(environment)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    layers_ = new SettingsLayerStack(this);
    outer->addWidget(layers_);
    outer->addStretch(1);

    lock_ = new SessionLockedState(environment, model_->unlockToView());
    layers_->addLayer(lock_);

    // Unreadable: the store's error and how to recover; no control.
    QVBoxLayout* unreadableLayout = nullptr;
    QWidget* unreadable = column(nullptr, 12, &unreadableLayout);
    unreadable->setMinimumHeight(340);
    unreadableLayout->addStretch(1);
    unreadableLayout->addWidget(
        new SymbolView(
            "exclamationmark.triangle.fill", 34, [](const QWidget*) { return SettingsPalette::warning(); }, unreadable),
        0, Qt::AlignHCenter);
    auto* title = new TaviLabel(qtext(settingsText::facesUnreadableTitle), SettingsPalette::bodyFont(),
                                SettingsPalette::secondaryText(), unreadable);
    title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    unreadableLayout->addWidget(title);
    unreadableText_ = new SettingsCaption(QString(), unreadable);
    unreadableText_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    unreadableLayout->addWidget(unreadableText_);
    auto* recovery = new SettingsCaption(qtext(settingsText::facesUnreadableRecovery), unreadable);
    recovery->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    unreadableLayout->addWidget(recovery);
    unreadableLayout->addStretch(1);
    layers_->addLayer(unreadable);

    notEnrolled_ =
        new SettingsEmptyStateView("faceid", qtext(settingsText::faceEnrollment), qtext(settingsText::setUpFaceUnlock),
                                   true, std::nullopt, [this] { model_->setUpFaceUnlock(); });
    layers_->addLayer(notEnrolled_);

    // Enrolled: the encryption note, the identities and the captions.
    QVBoxLayout* enrolledLayout = nullptr;
    QWidget* enrolled = column(nullptr, 12, &enrolledLayout);
    auto* encryption = new SettingsGroup(enrolled);
    auto* encBody = new QWidget(encryption);
    auto* encLayout = new QVBoxLayout(encBody);
    encLayout->setContentsMargins(14, 12, 14, 12);
    encLayout->setSpacing(6);
    auto* encRow = new QHBoxLayout;
    encRow->setSpacing(8);
    encRow->addWidget(new TaviLabel(qtext(settingsText::faceEncrypted), SettingsPalette::bodyFont(),
                                    SettingsPalette::primaryText(), encBody),
                      1);
    encRow->addWidget(new SymbolView(
        "lock.fill", 12, [](const QWidget* w) { return SettingsPalette::secondaryText().resolve(w); }, encBody));
    encLayout->addLayout(encRow);
    encLayout->addWidget(new TaviLabel(qtext(settingsText::faceExplanation), TaviFonts::system(12),
                                       SettingsPalette::tertiaryText(), encBody));
    encryption->addRow(encBody);
    enrolledLayout->addWidget(encryption);
    auto* header = new QWidget(enrolled);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(0);
    headerLayout->addWidget(new SettingsSectionTitle(qtext(settingsText::identities), header), 1);
    add_ = new AddButton(header);
    QObject::connect(static_cast<AddButton*>(add_), &QAbstractButton::clicked, this,
                     [this] { model_->enrollAnotherFace(); });
    auto* addBox = new QVBoxLayout;
    addBox->setContentsMargins(0, 8, 10, 0);
    addBox->addWidget(add_);
    headerLayout->addLayout(addBox);
    enrolledLayout->addWidget(header);
    enrolledLayout->addSpacing(-8);
    auto* cards = new QWidget(enrolled);
    cardsLayout_ = new QVBoxLayout(cards);
    cardsLayout_->setContentsMargins(0, 0, 0, 0);
    cardsLayout_->setSpacing(12);
    enrolledLayout->addWidget(cards);
    warning_ = new SettingsCaption(qtext(settingsText::noIdentityEnabled), enrolled);
    enrolledLayout->addWidget(warning_);
    error_ = new SettingsCaption(QString(), enrolled);
    enrolledLayout->addWidget(error_);
    layers_->addLayer(enrolled);

    auto& store = *environment.faceStore;
    observations_.push_back(store.identities.observe([this](const auto&) {
        rebuildCards();
        refresh();
    }));
    observations_.push_back(store.isLocked.observe([this](const bool&) { refresh(); }));
    observations_.push_back(store.loadFailure.observe([this](const auto&) { refresh(); }));
    observations_.push_back(model_->writeError.observe([this](const auto&) { refresh(); }));
    observations_.push_back(model_->identityPendingDeletion.observe([this](const auto&) { syncConfirmation(); }));
    observations_.push_back(environment.overlay.observeChanges([this] {
        rebuildCards();
        refresh();
    }));
    rebuildCards();
    refresh();
}

YourFaceSettingsPage::~YourFaceSettingsPage() { delete confirmation_.data(); }

void YourFaceSettingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->onAppear();
}

void YourFaceSettingsPage::rebuildCards() {
    for (auto* card : cards_) card->deleteLater();
    for (auto* card : cards_) card->hide();
    cards_.clear();
    const auto now = env_.wallClock.now();
    for (const FaceIdentity& identity : env_.faceStore->identities.get()) {
        const Uuid id = identity.id;
        std::weak_ptr<FacePageModel> weak = model_;
        TaviBinding<bool> enabled{
            [weak, id] {
                auto m = weak.lock();
                return m ? m->isEnabled(id) : true;
            },
            [weak, id](bool value) {
                if (auto m = weak.lock()) m->setEnabled(id, value);
            },
            {},
        };
        IdentityCard::Actions actions{
            [weak, identity] {
                if (auto m = weak.lock()) m->recapture(identity);
            },
            [weak, identity] {
                if (auto m = weak.lock()) m->requestDeletion(identity);
            },
        };
        auto* card = new IdentityCard(identity, model_->isStale(identity), model_->canStartFlow(), enabled,
                                      std::move(actions), now);
        cardsLayout_->addWidget(card);
        cards_.push_back(card);
    }
}

void YourFaceSettingsPage::refresh() {
    const FacePageState state = model_->pageState();
    layers_->show(static_cast<int>(state));
    const auto& failure = env_.faceStore->loadFailure.get();
    unreadableText_->setText(failure ? QString::fromStdString(*failure) : qtext(settingsText::facesUnreadableFallback));
    const bool canStart = model_->canStartFlow();
    notEnrolled_->setButtonEnabled(canStart);
    add_->setEnabled(canStart);
    add_->update();
    warning_->setVisible(model_->showsNoneEnabledWarning());
    const auto& error = model_->writeError.get();
    error_->setVisible(error.has_value());
    error_->setText(error ? QString::fromStdString(*error) : QString());
    for (auto* card : cards_) card->toggle()->update();
}

void YourFaceSettingsPage::syncConfirmation() {
    const auto& pending = model_->identityPendingDeletion.get();
    if (!pending) {
        if (confirmation_) {
            confirmation_->hide();
            confirmation_->deleteLater();
        }
        return;
    }
    if (confirmation_) return;
    auto* box = new QMessageBox(this);
    box->setWindowTitle(qtext(settingsText::deleteConfirmTitle));
    box->setText(qtext(settingsText::deleteConfirmTitle));
    box->setInformativeText(QString::fromStdString(settingsText::deleteConfirmMessage(pending->name)));
    auto* remove = box->addButton(qtext(settingsText::deleteButton), QMessageBox::DestructiveRole);
    box->addButton(qtext(settingsText::cancelButton), QMessageBox::RejectRole);
    std::weak_ptr<FacePageModel> weak = model_;
    QObject::connect(box, &QMessageBox::finished, this, [weak, box, remove](int) {
        auto m = weak.lock();
        if (!m) return;
        if (box->clickedButton() == remove) {
            m->confirmDeletion();
        } else {
            m->cancelDeletion();  // Cancel, Escape or closing the dialog
        }
    });
    confirmation_ = box;
    box->open();
}

// --- PasswordSettingsPage

PasswordSettingsPage::PasswordSettingsPage(SettingsEnvironment& environment, QWidget* parent)
    : QWidget(parent), env_(environment), model_(PasswordPageModel::make(environment)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    layers_ = new SettingsLayerStack(this);
    outer->addWidget(layers_);
    outer->addStretch(1);

    noPassword_ =
        new SettingsEmptyStateView("lock.fill", qtext(settingsText::setUpPassword), qtext(settingsText::setPassword),
                                   true, std::nullopt, [this] { model_->setPassword(); });
    layers_->addLayer(noPassword_);
    layers_->addLayer(new SessionLockedState(environment, model_->unlockAction()));

    QVBoxLayout* controlsLayout = nullptr;
    QWidget* controls = column(nullptr, 12, &controlsLayout);
    auto* group = new SettingsGroup(controls);
    group->addRow(new SettingsRowContent(
        qtext(settingsText::passwordEncrypted), std::nullopt, std::nullopt, std::nullopt,
        new SymbolView(
            "lock.fill", 12, [](const QWidget* w) { return SettingsPalette::secondaryText().resolve(w); }, nullptr)));
    std::weak_ptr<PasswordPageModel> weak = model_;
    auto& interval = environment.settings->autoLockInterval;
    TaviBinding<double> autoLockIndex{
        [weak] {
            auto m = weak.lock();
            return m ? m->autoLockIndex() : 0.0;
        },
        [weak](double index) {
            if (auto m = weak.lock()) m->setAutoLockIndex(index);
        },
        [&interval](std::function<void()> changed) {
            return interval.observe([changed = std::move(changed)](const AutoLockInterval&) { changed(); });
        },
    };
    autoLock_ = new SettingsSteppedSliderRowContent(
        qtext(settingsText::autoLockSession), [&interval] { return qtext(displayName(interval.get())); }, autoLockIndex,
        4);
    group->addRow(autoLock_);
    group->addRow(new SettingsRowContent(qtext(settingsText::lockAfterLongSleep), std::nullopt, std::nullopt,
                                         std::nullopt,
                                         new TaviToggle(bindingTo(environment.settings->lockSessionAfterLongSleep))));
    group->addRow(new SettingsRowContent(
        qtext(settingsText::changePassword), std::nullopt, std::nullopt, std::nullopt,
        new SettingsPrimaryButton(qtext(settingsText::change), true, [this] { model_->changePassword(); })));
    remove_ =
        new HoldToConfirmButton(qtext(settingsText::remove), environment.mainExecutor, std::chrono::seconds(3), [weak] {
            if (auto m = weak.lock()) m->removePasswordAndFaces();
        });
    group->addRow(
        new SettingsRowContent(qtext(settingsText::removePassword), std::nullopt, std::nullopt, std::nullopt, remove_));
    controlsLayout->addWidget(group);
    unverified_ = new SettingsCaption(qtext(settingsText::passwordUnverified), controls);
    controlsLayout->addWidget(unverified_);
    status_ = new SettingsCaption(QString(), controls);
    controlsLayout->addWidget(status_);
    layers_->addLayer(controls);

    auto& service = *environment.credentialService;
    observations_.push_back(service.hasStoredPassword.observe([this](const bool&) { refresh(); }));
    observations_.push_back(service.isSessionUnlocked.observe([this](const bool&) { refresh(); }));
    observations_.push_back(model_->statusMessage.observe([this](const auto&) { refresh(); }));
    observations_.push_back(model_->passwordIsUnverified.observe([this](const bool&) { refresh(); }));
    refresh();
}

void PasswordSettingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->onAppear();
}

void PasswordSettingsPage::refresh() {
    layers_->show(static_cast<int>(model_->pageState()));
    const auto& status = model_->statusMessage.get();
    const std::optional<QString> text = status ? std::optional<QString>(QString::fromStdString(*status)) : std::nullopt;
    noPassword_->setCaption(text);
    status_->setVisible(text.has_value());
    status_->setText(text.value_or(QString()));
    unverified_->setVisible(model_->passwordIsUnverified.get());
}

}  // namespace tavi
