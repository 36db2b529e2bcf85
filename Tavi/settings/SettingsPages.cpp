/*
 * Builds the settings pages for faces, password, general options, recognition, camera and the
 * about screen. A page creates its widgets once and connects them to a page model and to the
 * settings. Except on the about page, which updates one button directly, a change in an observed
 * value leads to refresh(), which reads the current state anew instead of applying the change
 * itself. The face and password pages choose a layer from their model's state, while general,
 * recognition and camera sit behind a gate that shows them only while the session is unlocked.
 * Layers are picked by number, so the order in which they are added matters.
 */
#include "Tavi/settings/SettingsPages.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QPainterPath>
#include <QStackedWidget>
#include <QUrl>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Tavi/kit/CameraPreviewView.hpp"
#include "Tavi/kit/TaviDesktopActions.hpp"
#include "Tavi/kit/TaviFonts.hpp"
#include "Tavi/kit/TaviIcons.hpp"
#include "Tavi/settings/SettingsBindings.hpp"
#include "Tavi/settings/SettingsIndex.hpp"
#include "Tavi/settings/SettingsPalette.hpp"
#include "Tavi/settings/SettingsText.hpp"

namespace tavi {

namespace {

// Returns the widget and hands out its layout through `layoutOut`, which must not be null.
// `parent` may be null for a widget that is put in its place later, as the layers of the pages
// are.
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
    // The colour is a function called at each paint, not a stored value, so a colour that depends
    // on the theme or on the widget is worked out anew with each repaint.
    SymbolView(std::string name, double size, std::function<QColor(const QWidget*)> color, QWidget* parent)
        : QWidget(parent), name_(std::move(name)), size_(size), color_(std::move(color)) {
        // Leaves 2 points around the symbol, matching the offset used in paintEvent(): a symbol of
        // 34 gets a widget of 38 x 38.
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
        // The button shows no text, so its tooltip doubles as the name that assistive tools read
        // out.
        setAccessibleName(toolTip());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(isEnabled() ? 1.0 : 0.4);
        // Centred by hand: 5 + 12 + 5 fills the 22-point button. Change these numbers together
        // with the fixed size.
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

    // Layers are added in the numeric order of FacePageState, because refresh() uses the state's
    // number as the layer index. Moving an addLayer call or an enumerator without the other would
    // show the wrong layer.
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
    // Starts empty; refresh() fills in the store's error or a fallback text.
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
    // AddButton exists only in this source file, so the member has a more general type and the
    // cast brings back the button's clicked signal.
    QObject::connect(static_cast<AddButton*>(add_), &QAbstractButton::clicked, this,
                     [this] { model_->enrollAnotherFace(); });
    auto* addBox = new QVBoxLayout;
    addBox->setContentsMargins(0, 8, 10, 0);
    addBox->addWidget(add_);
    headerLayout->addLayout(addBox);
    enrolledLayout->addWidget(header);
    // Counts against the column's spacing of 12, to bring the cards closer to their header.
    enrolledLayout->addSpacing(-8);
    // The cards get a container of their own, so rebuildCards() can replace them without
    // disturbing the header above or the captions below.
    auto* cards = new QWidget(enrolled);
    cardsLayout_ = new QVBoxLayout(cards);
    cardsLayout_->setContentsMargins(0, 0, 0, 0);
    cardsLayout_->setSpacing(12);
    enrolledLayout->addWidget(cards);
    warning_ = new SettingsCaption(qtext(settingsText::noIdentityEnabled), enrolled);
    enrolledLayout->addWidget(warning_);
    error_ = new SettingsCaption(QString(), enrolled);
    enrolledLayout->addWidget(error_);
    enrolledLayout->addStretch(1);
    layers_->addLayer(enrolled);

    // The face store must be set in the environment: it is used here without a check.
    auto& store = *environment.faceStore;
    // A card is built from a copy of its identity, so a change in the list calls for new cards.
    // They are rebuilt before refresh(), which walks through `cards_`.
    observations_.push_back(store.identities.observe([this](const auto&) {
        rebuildCards();
        refresh();
    }));
    observations_.push_back(store.isLocked.observe([this](const bool&) { refresh(); }));
    observations_.push_back(store.loadFailure.observe([this](const auto&) { refresh(); }));
    observations_.push_back(model_->writeError.observe([this](const auto&) { refresh(); }));
    observations_.push_back(model_->identityPendingDeletion.observe([this](const auto&) { syncConfirmation(); }));
    // A card receives canStartFlow() only when it is built, and refresh() does not pass it on. A
    // change in the overlay therefore needs new cards as well.
    observations_.push_back(environment.overlay.observeChanges([this] {
        rebuildCards();
        refresh();
    }));
    // Sets the first state by hand, so that it does not depend on whether observing also reports
    // the current value.
    rebuildCards();
    refresh();
}

// The dialog is a child of the page and would otherwise go only in the base destructor, after the
// page's members. With no dialog open the pointer is null, and deleting null does nothing.
YourFaceSettingsPage::~YourFaceSettingsPage() { delete confirmation_.data(); }

// Qt sends this each time the page becomes visible, also when a minimised window is restored, so
// onAppear() has to bear repeated calls.
void YourFaceSettingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->onAppear();
}

// Replaces the cards with new ones for the identities now in the store. The old ones are deleted
// through the event loop, because this may run inside a handler of one of them, for example when
// its toggle changes the store.
void YourFaceSettingsPage::rebuildCards() {
    for (auto* card : cards_) card->deleteLater();
    // Deletion waits for the event loop; hiding the old cards at once keeps them from standing
    // beside the new ones until then.
    for (auto* card : cards_) card->hide();
    cards_.clear();
    // Read once, so the cards of one pass share the same moment.
    const auto now = env_.wallClock.now();
    for (const FaceIdentity& identity : env_.faceStore->identities.get()) {
        const Uuid id = identity.id;
        // The callbacks hold the model weakly: a replaced card lives on for a moment, and it
        // should neither keep the model alive nor reach it once it is gone.
        std::weak_ptr<FacePageModel> weak = model_;
        // Has no observe function, so the toggle is not told of changes; refresh() repaints the
        // toggles instead.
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
        // The identity is captured by value, since the loop's reference points into the store's
        // list, which may have changed by the time a button is clicked.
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

// Sets each widget from the model and the store, whatever triggered the call, so it can run at any
// time once the constructor has built the widgets. Texts on layers that are not showing are
// updated too.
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
    // A hidden caption takes no room in the layout, so the column closes up when there is no
    // error.
    error_->setVisible(error.has_value());
    error_->setText(error ? QString::fromStdString(*error) : QString());
    for (auto* card : cards_) card->toggle()->update();
}

// Makes the dialog follow identityPendingDeletion: a pending identity opens it, and clearing the
// value puts it away. The buttons do not delete anything themselves; they only report the answer
// to the model, which owns the pending state.
void YourFaceSettingsPage::syncConfirmation() {
    const auto& pending = model_->identityPendingDeletion.get();
    if (!pending) {
        if (confirmation_) {
            confirmation_->hide();
            // Deleted later rather than at once, because the model may clear the pending identity
            // while the box's own finished signal is still running, as happens when an answer
            // leads back here.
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
    // Qt treats the only button with the reject role as the escape button, so Escape and closing
    // the window count as a click on it.
    box->addButton(qtext(settingsText::cancelButton), QMessageBox::RejectRole);
    std::weak_ptr<FacePageModel> weak = model_;
    QObject::connect(box, &QMessageBox::finished, this, [weak, box, remove](int) {
        auto m = weak.lock();
        if (!m) return;
        // The clicked button is compared instead of the signal's number, because for buttons added
        // by hand Qt does not define what that number means.
        if (box->clickedButton() == remove) {
            m->confirmDeletion();
        } else {
            m->cancelDeletion();  // Cancel, Escape or closing the dialog
        }
    });
    confirmation_ = box;
    // open() returns at once and blocks only the parent window, so the answer arrives through the
    // finished signal. `confirmation_` is set before it, so a further notice finds the box already
    // there.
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

    // The layers follow the numbering of the model's page state: first no password, then locked,
    // then the controls. refresh() casts the state straight to an index.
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
    // Lets the slider treat the interval as an index. Reads and writes go through the model, while
    // change notices come from the setting itself, so a change made elsewhere also moves the
    // slider. The setting is captured by reference and must outlive the row.
    TaviBinding<double> autoLockIndex{
        [weak] {
            auto m = weak.lock();
            return m ? m->autoLockIndex() : 0.0;
        },
        [weak](double index) {
            if (auto m = weak.lock()) m->setAutoLockIndex(index);
        },
        [&interval](std::function<void()> changed) {
            // The setting hands over its new value, but a binding's callback takes none; the
            // slider reads the index again through the getter.
            return interval.observe([changed = std::move(changed)](const AutoLockInterval&) { changed(); });
        },
    };
    // Four stops, index 0 to 3, for 7, 14 and 30 days and never. The label reads the setting and
    // not the slider, so it names the interval that is really stored.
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
    // The handler calls removePasswordAndFaces(), so more than the password is at stake; hence a
    // button to be held for three seconds instead of a plain click.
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
    controlsLayout->addStretch(1);
    layers_->addLayer(controls);

    // The credential service must be set in the environment: it is used here without a check.
    auto& service = *environment.credentialService;
    // These are the values that can change the visible layer or a caption. The handlers drop the
    // value they receive, as refresh() reads it again from its source.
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

// The status message goes both to the caption of the empty state and to the one under the
// controls. They lie on different layers, so the message appears whether or not a password is
// stored.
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

// ===== the second set of pages =====

namespace tavi {

namespace {

// A kit row (which brings no insets) in the settings row's frame.
QWidget* framed(QWidget* kitRow, int vertical = 0) {
    auto* frame = new QWidget;
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(14, vertical, 14, vertical);
    layout->addWidget(kitRow);
    // A minimum and not a fixed height: a low row is brought up to 44, while a taller one keeps
    // its own height plus the `vertical` margins.
    frame->setMinimumHeight(44);
    return frame;
}

// `out` receives the toggle for a page that needs to reach it later, for instance to disable it.
// The pointer is only borrowed, since the toggle itself goes into the row.
SettingsRowContent* toggleRow(std::string_view title, TaviBinding<bool> binding, TaviToggle** out = nullptr,
                              const std::optional<QString>& subtitle = std::nullopt,
                              std::optional<double> width = std::nullopt) {
    auto* toggle = new TaviToggle(std::move(binding));
    if (out) *out = toggle;
    return new SettingsRowContent(qtext(title), subtitle, width, std::nullopt, toggle);
}

// The title and its group share a box with a spacing of 8, so they stay closer together than the
// 12 or 20 points between sections. Adding `group` to the layout also gives it a parent, which is
// why callers may create it without one.
QWidget* section(std::string_view title, QWidget* group, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new SettingsSectionTitle(qtext(title), box));
    layout->addWidget(group);
    return box;
}

// `content` must not have a layout yet, because Qt refuses to install a second one on the same
// widget.
QVBoxLayout* contentColumn(QWidget* content, int spacing) {
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace

// --- SessionGatedPage

SessionGatedPage::SessionGatedPage(SettingsEnvironment& environment, QWidget* content, QWidget* parent)
    : QWidget(parent), content_(content) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    layers_ = new SettingsLayerStack(this);
    outer->addWidget(layers_);
    outer->addStretch(1);
    // The placeholder keeps its own height at the top of the page, however
    // tall the content under it is.
    auto* lockedLayer = new QWidget;
    auto* lockedColumn = new QVBoxLayout(lockedLayer);
    lockedColumn->setContentsMargins(0, 0, 0, 0);
    auto* locked = new SessionLockedState(environment, credentialUnlock(environment.credentialService), lockedLayer);
    // Maximum caps the placeholder at its size hint, and the stretch after it takes the rest of
    // the layer.
    locked->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    lockedColumn->addWidget(locked);
    lockedColumn->addStretch(1);
    // The numbers used below depend on this order: 0 is the placeholder and 1 the content.
    layers_->addLayer(lockedLayer);
    layers_->addLayer(content);
    // The gate follows the credential service alone. The content stays built while it is hidden,
    // so locking and unlocking switches layers without losing the state of the widgets.
    auto& unlocked = environment.credentialService->isSessionUnlocked;
    layers_->show(unlocked.get() ? 1 : 0, false);
    observation_ = unlocked.observe([this](const bool& open) { layers_->show(open ? 1 : 0); });
}

// --- GeneralSettingsPage

GeneralSettingsPage::GeneralSettingsPage(SettingsEnvironment& environment, QWidget* parent)
    : GeneralSettingsPage(environment, GeneralPageModel::make(environment), new QWidget) {
    // The constructor this one delegates to takes no parent, so it is set here. Creating `content`
    // in the delegation lets the base class place it as a layer first; the other constructor then
    // fills it.
    setParent(parent);
}

GeneralSettingsPage::GeneralSettingsPage(SettingsEnvironment& environment, std::shared_ptr<GeneralPageModel> model,
                                         QWidget* content)
    : SessionGatedPage(environment, content), model_(std::move(model)) {
    auto* column = contentColumn(content, 12);
    auto& settings = *environment.settings;
    std::weak_ptr<GeneralPageModel> weak = model_;

    auto* appearance = new SettingsGroup(content);
    appearance->addRow(framed(new TaviAppearanceRow(environment.kitDefaults)));
    appearance->addRow(framed(new TaviPimboToggleRow(environment.kitDefaults), 10));
    column->addWidget(appearance);

    auto* system = new SettingsGroup(content);
    // Writes go to setLaunchAtLogin() and reads come from launchAtLoginEnabled, so the toggle
    // shows what the model reports and not what was last clicked. If the model is gone, the toggle
    // reads as off.
    TaviBinding<bool> launch{
        [weak] {
            auto m = weak.lock();
            return m && m->launchAtLoginEnabled.get();
        },
        [weak](bool value) {
            if (auto m = weak.lock()) m->setLaunchAtLogin(value);
        },
        [weak](std::function<void()> changed) {
            auto m = weak.lock();
            // Without a model there is nothing to observe, so the caller gets an empty
            // subscription.
            if (!m) return Subscription{};
            return m->launchAtLoginEnabled.observe([changed = std::move(changed)](const bool&) { changed(); });
        },
    };
    system->addRow(toggleRow(settingsText::launchAtLogin, launch, &launchAtLogin_));
    system->addRow(toggleRow(settingsText::showInMenuBar, bindingTo(settings.showsInMenuBar)));
    system->addRow(toggleRow(settingsText::enableFaceUnlock, environment.faceUnlockEnabled));
    triggers_ = new UnlockTriggerPicker(bindingTo(settings.unlockTriggers));
    system->addRow(triggers_);
    // The first function gives the pill its label, the second fills the menu it is handed. The
    // choices are read from the model in that call, so displays connected since the page was built
    // are listed as well.
    display_ = new SettingsMenuPickerPill(
        [weak] {
            auto m = weak.lock();
            return m ? QString::fromStdString(m->selectedDisplayLabel()) : QString();
        },
        [weak](QMenu& menu) {
            auto m = weak.lock();
            if (!m) return;
            // The menu is the context object of the connections, so they end with it. Choosing no
            // screen stands for the main display.
            QObject::connect(menu.addAction(qtext(settingsText::mainDisplay)), &QAction::triggered, &menu, [weak] {
                if (auto page = weak.lock()) page->selectDisplay(std::nullopt);
            });
            for (const NamedScreen& screen : m->displayChoices()) {
                // The screen is copied into the handler, because the loop's reference is gone long
                // before the user picks an entry.
                QObject::connect(menu.addAction(QString::fromStdString(screen.name)), &QAction::triggered, &menu,
                                 [weak, screen] {
                                     if (auto page = weak.lock()) page->selectDisplay(screen);
                                 });
            }
        });
    system->addRow(
        new SettingsRowContent(qtext(settingsText::displayOn), std::nullopt, std::nullopt, std::nullopt, display_));
    column->addWidget(system);
    launchError_ = new SettingsCaption(QString(), content);
    column->addWidget(launchError_);

    auto* behaviour = new SettingsGroup;
    behaviour->addRow(toggleRow(settingsText::retryOnHover, bindingTo(settings.retryOnHover)));
    behaviour->addRow(toggleRow(settingsText::retryAutomatically, bindingTo(settings.autoRetryOnce)));
    behaviour->addRow(toggleRow(settingsText::hapticFeedback, bindingTo(settings.hapticFeedbackEnabled)));
    auto& seconds = settings.faceDetectionSeconds;
    // Stops 0 to 7 stand for 3 to 10 seconds, so 5 seconds sits at index 2 and the slider needs
    // eight stops. As with the auto lock slider, the model converts and the setting reports
    // changes.
    TaviBinding<double> durationIndex{
        [weak] {
            auto m = weak.lock();
            return m ? m->faceDetectionIndex() : 0.0;
        },
        [weak](double index) {
            if (auto m = weak.lock()) m->setFaceDetectionIndex(index);
        },
        [&seconds](std::function<void()> changed) {
            return seconds.observe([changed = std::move(changed)](const std::int64_t&) { changed(); });
        },
    };
    // The label is asked of the model at each call instead of being stored, so it follows the
    // setting without a separate update.
    duration_ = new SettingsSteppedSliderRowContent(
        qtext(settingsText::faceDetectionDuration),
        [weak] {
            auto m = weak.lock();
            return m ? QString::fromStdString(m->faceDetectionLabel()) : QString();
        },
        durationIndex, 8);
    behaviour->addRow(duration_);
    column->addWidget(section(settingsText::behaviour, behaviour, content));

    auto* animationGroup = new SettingsGroup;
    animationGroup->addRow(toggleRow(settingsText::showAnimation, bindingTo(settings.showUnlockAnimation)));
    animation_ = new UnlockAnimationPicker(environment, bindingTo(settings.unlockAnimationStyle));
    animationGroup->addRow(animation_);
    column->addWidget(section(settingsText::animation, animationGroup, content));
    column->addStretch(1);

    // A generic lambda, so one handler serves values of different types. The value is ignored,
    // since refresh() reads everything again.
    auto changed = [this](const auto&) { refresh(); };
    observations_.push_back(model_->launchAtLoginError.observe(changed));
    observations_.push_back(model_->screens.observe(changed));
    observations_.push_back(settings.preferredDisplayID.observe(changed));
    observations_.push_back(settings.preferredDisplayName.observe(changed));
    observations_.push_back(settings.showUnlockAnimation.observe(changed));
    // The face unlock binding comes from outside and may lack an observe function; an empty one
    // must not be called.
    if (environment.faceUnlockEnabled.observe) {
        observations_.push_back(environment.faceUnlockEnabled.observe([this] { refresh(); }));
    }
    refresh();
}

void GeneralSettingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->onAppear();
}

void GeneralSettingsPage::refresh() {
    auto& env = model_->environment();
    const auto& error = model_->launchAtLoginError.get();
    launchError_->setVisible(error.has_value());
    launchError_->setText(error ? QString::fromStdString(*error) : QString());
    // The label depends on the list of screens as well as on the stored display's ID and name,
    // which is why all three are observed.
    display_->refresh();
    // A binding without a getter counts as on, so the trigger tiles stay usable. When face unlock
    // is off, the triggers stay visible but dimmed.
    triggers_->setPickerEnabled(env.faceUnlockEnabled.get ? env.faceUnlockEnabled.get() : true);
    animation_->setPickerEnabled(env.settings->showUnlockAnimation.get());
}

// --- RecognitionSettingsPage

RecognitionSettingsPage::RecognitionSettingsPage(SettingsEnvironment& environment, QWidget* parent)
    : RecognitionSettingsPage(environment, RecognitionPageModel::make(environment), new QWidget) {
    setParent(parent);
}

RecognitionSettingsPage::RecognitionSettingsPage(SettingsEnvironment& environment,
                                                 std::shared_ptr<RecognitionPageModel> model, QWidget* content)
    : SessionGatedPage(environment, content), model_(std::move(model)) {
    // Sections stand 20 apart here, against 12 on the general page.
    auto* column = contentColumn(content, 20);
    auto& settings = *environment.settings;
    std::weak_ptr<RecognitionPageModel> weak = model_;

    reset_ = new SettingsCaption(qtext(settingsText::securityReset), content);
    column->addWidget(reset_);

    // Builds a slider binding from two member functions of the model, one that returns the stop
    // and one that takes it. `setting` serves only for change notices; it is captured by reference
    // and must outlive the slider. With the model gone, the slider reads 0 and writes do nothing.
    auto indexBinding = [weak](auto get, auto set, auto& setting) {
        return TaviBinding<double>{
            [weak, get] {
                auto m = weak.lock();
                return m ? ((*m).*get)() : 0.0;
            },
            [weak, set](double index) {
                if (auto m = weak.lock()) ((*m).*set)(index);
            },
            [&setting](std::function<void()> changed) {
                return setting.observe([changed = std::move(changed)](const float&) { changed(); });
            },
        };
    };
    auto* sliders = new SettingsGroup;
    // The labels run in the order of the stops. In settings_index, index 0, 1 and 2 stand for
    // 0.58, 0.63 and 0.68, so moving right raises the threshold and makes matching stricter.
    match_ = new SettingsOptionSliderRowContent(
        qtext(settingsText::matchConfidence),
        {qtext(settingsText::lessStrict), qtext(settingsText::defaultStop), qtext(settingsText::moreStrict)},
        indexBinding(&RecognitionPageModel::matchConfidenceIndex, &RecognitionPageModel::setMatchConfidenceIndex,
                     settings.matchThreshold),
        3);
    sliders->addRow(match_);
    // This one runs the other way: a face farther off looks smaller, so the stops fall from 0.23
    // through 0.19 to 0.15 while the index rises from 0 to 2.
    distance_ = new SettingsOptionSliderRowContent(
        qtext(settingsText::detectionDistance),
        {qtext(settingsText::close), qtext(settingsText::defaultStop), qtext(settingsText::far)},
        indexBinding(&RecognitionPageModel::detectionDistanceIndex, &RecognitionPageModel::setDetectionDistanceIndex,
                     settings.minimumFaceWidth),
        3);
    sliders->addRow(distance_);
    column->addWidget(sliders);

    auto* liveness = new SettingsGroup;
    liveness->addRow(toggleRow(settingsText::livenessDetection, bindingTo(settings.livenessChecksEnabled), nullptr,
                               qtext(settingsText::livenessDetectionSubtitle), 260.0));
    // refresh() enables these tiles only while the liveness checks are on; the stored mode is kept
    // either way.
    mode_ = new LivenessModePicker(bindingTo(settings.livenessMode));
    liveness->addRow(mode_);
    column->addWidget(section(settingsText::liveness, liveness, content));

    auto* learning = new SettingsGroup;
    learning->addRow(toggleRow(settingsText::learnFromUnlock, bindingTo(settings.adaptiveLearningEnabled), nullptr,
                               qtext(settingsText::learnFromUnlockSubtitle), 260.0));
    forget_ = new PillActionButton(qtext(settingsText::forget), [weak] {
        if (auto m = weak.lock()) m->forget();
    });
    // The row is given a subtitle from the start, because refresh() rewrites the text of
    // subtitle() without checking that there is one.
    learned_ = new SettingsRowContent(qtext(settingsText::whatWasLearned),
                                      QString::fromStdString(model_->learnedSummary()), 260.0, std::nullopt, forget_);
    learning->addRow(learned_);
    auto* learningBox = section(settingsText::learning, learning, content);
    learningError_ = new SettingsCaption(QString(), learningBox);
    // Goes into the section's own layout, so the error stands 8 points under the group it belongs
    // to and not 20 as a separate section would.
    learningBox->layout()->addWidget(learningError_);
    column->addWidget(learningBox);
    column->addStretch(1);

    auto changed = [this](const auto&) { refresh(); };
    observations_.push_back(settings.securitySettingsWereReset.observe(changed));
    observations_.push_back(settings.livenessChecksEnabled.observe(changed));
    // What was learned is summed up again whenever the stored faces change, and so is whether
    // there is anything to forget.
    observations_.push_back(environment.faceStore->identities.observe(changed));
    observations_.push_back(model_->learningError.observe(changed));
    refresh();
}

void RecognitionSettingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->onAppear();
}

// Shows or hides the captions and sets which controls can be used. It writes no setting, so a call
// prompted by an observer cannot set off another change.
void RecognitionSettingsPage::refresh() {
    auto& settings = *model_->environment().settings;
    reset_->setVisible(settings.securitySettingsWereReset.get());
    mode_->setPickerEnabled(settings.livenessChecksEnabled.get());
    learned_->subtitle()->setText(QString::fromStdString(model_->learnedSummary()));
    forget_->setEnabled(model_->canForget());
    const auto& error = model_->learningError.get();
    learningError_->setVisible(error.has_value());
    learningError_->setText(error ? QString::fromStdString(*error) : QString());
}

// --- CameraSettingsPage

namespace {

// The preview box: 220 high; what it shows is clipped to a rounded rectangle
// of radius 16, and a hairline inside that edge lies over it.
class PreviewFrame : public QWidget {
public:
    explicit PreviewFrame(QWidget* parent) : QWidget(parent), border_(new Border(this)) {
        setObjectName(QStringLiteral("previewBox"));
        setFixedHeight(220);
    }
    // Keeps the hairline above content added after it.
    void raiseBorder() { border_->raise(); }

protected:
    // The hairline and the clipping shape both depend on the size, so they are set anew at each
    // resize.
    void resizeEvent(QResizeEvent*) override {
        border_->setGeometry(rect());
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), radius, radius);
        // A mask also clips child widgets, which a rounded shape painted by the frame itself would
        // not do. It has whole-pixel edges, which the smoothed hairline lies along.
        setMask(QRegion(shape.toFillPolygon().toPolygon()));
        border_->raise();
    }

private:
    static constexpr double radius = 16;
    // The hairline is a child widget because children are painted over their parent: drawn by the
    // frame itself, it would vanish under the preview.
    class Border : public QWidget {
    public:
        explicit Border(QWidget* parent) : QWidget(parent) {
            // The border covers the whole frame, so without this it would catch the clicks meant
            // for the button below it.
            setAttribute(Qt::WA_TransparentForMouseEvents);
            setAttribute(Qt::WA_TranslucentBackground);
        }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath inner;
            // Half a point in, so the full width of the 1-point pen falls inside the mask; the
            // radius shrinks by the same half to stay parallel to the edge.
            inner.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
            p.setPen(QPen(SettingsPalette::hairline().resolve(this), 1));
            p.drawPath(inner);
        }
    };
    Border* border_;
};

class PlaceholderFill : public QWidget {
public:
    explicit PlaceholderFill(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Uses the same radius as PreviewFrame, so the two must be changed together.
        shape.addRoundedRect(QRectF(rect()), 16, 16);
        p.fillPath(shape, SettingsPalette::groupFill().resolve(this));
    }
};

}  // namespace

CameraSettingsPage::CameraSettingsPage(SettingsEnvironment& environment, QWidget* parent)
    : CameraSettingsPage(environment, CameraPageModel::make(environment), new QWidget) {
    setParent(parent);
}

CameraSettingsPage::CameraSettingsPage(SettingsEnvironment& environment, std::shared_ptr<CameraPageModel> model,
                                       QWidget* content)
    : SessionGatedPage(environment, content), model_(std::move(model)) {
    auto* column = contentColumn(content, 12);
    auto& settings = *environment.settings;
    std::weak_ptr<CameraPageModel> weak = model_;

    auto* cameras = new SettingsGroup;
    // Runs only inside this constructor, so it may capture locals by reference. The callbacks it
    // creates live on, so they take `weak` by value and refer only to the setting, which must
    // outlive the page.
    auto addPicker = [&](std::string_view title, Setting<std::optional<std::string>>& setting) {
        auto* pill = new SettingsMenuPickerPill(
            [weak, &setting] {
                auto m = weak.lock();
                return m ? QString::fromStdString(m->cameraLabel(setting.get())) : QString();
            },
            [weak, &setting](QMenu& menu) {
                auto m = weak.lock();
                if (!m) return;
                // Storing no ID stands for the system's default camera.
                QObject::connect(menu.addAction(qtext(settingsText::systemDefault)), &QAction::triggered, &menu,
                                 [&setting] { CameraPageModel::choose(setting, std::nullopt); });
                for (const CameraDevice& device : m->devices.get()) {
                    // Only the ID is kept, copied out of the device, because the model's list may
                    // be replaced while the menu is open.
                    QObject::connect(menu.addAction(QString::fromStdString(device.name)), &QAction::triggered, &menu,
                                     [&setting, id = device.id] { CameraPageModel::choose(setting, id); });
                }
            });
        // Collected so that refresh() can renew the labels when the camera list or a choice
        // changes.
        pills_.push_back(pill);
        cameras->addRow(new SettingsRowContent(qtext(title), std::nullopt, std::nullopt, std::nullopt, pill));
    };
    addPicker(settingsText::cameraDefault, settings.defaultCameraID);
    addPicker(settingsText::builtInDisplay, settings.builtInDisplayCameraID);
    addPicker(settingsText::externalDisplay, settings.externalDisplayCameraID);
    cameras->addRow(new SettingsActionRowContent(qtext(settingsText::refreshCameraList),
                                                 qtext(settingsText::refreshCameraListSubtitle),
                                                 qtext(settingsText::refresh), false, true, [weak] {
                                                     if (auto m = weak.lock()) m->refreshDevices();
                                                 }));
    column->addWidget(cameras);
    column->addWidget(new SettingsSectionTitle(qtext(settingsText::preview), content));
    column->addSpacing(-4);

    auto* frame = new PreviewFrame(content);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    // Page 0 is the placeholder with its button and page 1 the picture; refresh() switches between
    // them by these numbers.
    previewStack_ = new QStackedWidget(frame);
    auto* placeholder = new PlaceholderFill(previewStack_);
    auto* placeholderLayout = new QVBoxLayout(placeholder);
    showPreview_ = new SettingsPrimaryButton(qtext(settingsText::showPreview), false, [weak] {
        if (auto m = weak.lock()) m->setPreviewShown(true);
    });
    placeholderLayout->addWidget(showPreview_, 0, Qt::AlignCenter);
    previewStack_->addWidget(placeholder);
    // Without a preview camera a black page takes its place, so index 1 exists in both cases.
    if (const auto& camera = model_->previewCamera()) {
        previewStack_->addWidget(new CameraPreviewView(camera->currentFrame, previewStack_));
    } else {
        auto* black = new QWidget(previewStack_);
        black->setStyleSheet(QStringLiteral("background: black"));
        previewStack_->addWidget(black);
    }
    frameLayout->addWidget(previewStack_);
    frame->raiseBorder();
    column->addWidget(frame);
    previewError_ = new SettingsCaption(QString(), content);
    column->addWidget(previewError_);
    column->addStretch(1);

    auto changed = [this](const auto&) { refresh(); };
    observations_.push_back(model_->isPreviewShown.observe(changed));
    observations_.push_back(model_->devices.observe(changed));
    observations_.push_back(settings.defaultCameraID.observe(changed));
    observations_.push_back(settings.builtInDisplayCameraID.observe(changed));
    observations_.push_back(settings.externalDisplayCameraID.observe(changed));
    // Camera errors can be observed only if there is a camera.
    if (const auto& camera = model_->previewCamera()) observations_.push_back(camera->errorMessage.observe(changed));
    refresh();
}

// Once destruction has reached the base class, hide events no longer arrive at this class's
// hideEvent(), so the model is told here as well. onDisappear() may thus run twice in a row, once
// on hiding and once here.
CameraSettingsPage::~CameraSettingsPage() { model_->onDisappear(); }

void CameraSettingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->onAppear();
}

// Also sent when the window is minimised, so the model hears of it then too; showEvent() follows
// when the window returns.
void CameraSettingsPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_->onDisappear();
}

// A camera error is shown only while the preview is on, though its text is always kept up to date.
// Without a camera there is no error to show.
void CameraSettingsPage::refresh() {
    const bool shown = model_->isPreviewShown.get();
    previewStack_->setCurrentIndex(shown ? 1 : 0);
    const auto& camera = model_->previewCamera();
    const std::optional<std::string> error = camera ? camera->errorMessage.get() : std::nullopt;
    previewError_->setVisible(shown && error.has_value());
    previewError_->setText(error ? QString::fromStdString(*error) : QString());
    for (auto* pill : pills_) pill->refresh();
}

// --- AboutSettingsPage

namespace {

// One link: a plain button whose label is a row with the title and an arrow.
class LinkButton : public QAbstractButton {
public:
    explicit LinkButton(const QString& title, QWidget* parent = nullptr) : QAbstractButton(parent) {
        setText(title);
        setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setMinimumHeight(44);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The width is just a starting point, as the Expanding policy stretches the button to the row;
    // the height equals the minimum set above.
    QSize sizeHint() const override { return QSize(200, 44); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(SettingsPalette::bodyFont());
        p.setPen(SettingsPalette::primaryText().resolve(this));
        // Title and arrow each keep 14 points from their side. In a button 300 wide the arrow
        // covers x from 276 to 286.
        p.drawText(QRectF(14, 0, width() - 28, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        TaviIcons::draw(p, QRectF(width() - 14 - 10, (height() - 10) / 2.0, 10, 10), "arrow.up.right",
                        SettingsPalette::tertiaryText().resolve(this));
    }
};

}  // namespace

QImage AboutSettingsPage::appIcon(int pixels) { return TaviIcons::appIcon(pixels); }

AboutSettingsPage::AboutSettingsPage(SettingsEnvironment& environment, QWidget* parent)
    : QWidget(parent), model_(environment) {
    // The handlers below read this member when they are clicked, so replacing it later also
    // affects buttons already built. If it is empty, they do nothing.
    openUrl = [](const QUrl& url) { return TaviDesktopActions::openUrl(url); };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 16, 0, 16);
    headerLayout->setSpacing(2);
    // The icon and the family row further down are given the same `celebrating_`, which is how the
    // two are linked. It has to outlive both, and the destructor sees to that.
    icon_ = new TaviSecretIcon(
        environment.mainExecutor, appIcon(160), 80, celebrating_, [this] { model_.revealDebugSection(); },
        environment.kitDefaults, [] { return TaviFamily::installedSiblings(); });
    headerLayout->addWidget(icon_, 0, Qt::AlignHCenter);
    headerLayout->addSpacing(8);
    // Appends to the header, so the order of the calls is the order on screen. It returns the
    // label for the one caller that keeps it.
    auto centred = [&](std::string_view text, QFont font, const TaviDynamicColor& color) {
        auto* label = new TaviLabel(qtext(text), std::move(font), color, header);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        headerLayout->addWidget(label);
        return label;
    };
    centred(settingsText::appName, TaviFonts::system(22, TaviFontWeight::semibold), SettingsPalette::primaryText());
    centred(settingsText::tagline, TaviFonts::system(12), SettingsPalette::secondaryText());
    version_ = centred(model_.versionLine(), TaviFonts::system(12), SettingsPalette::tertiaryText());
    headerLayout->addSpacing(8);
    headerLayout->addWidget(
        new TaviFamilyRow(environment.mainExecutor, celebrating_, 20, [] { return TaviFamily::installedSiblings(); }),
        0, Qt::AlignHCenter);
    column->addWidget(header);

    auto* updates = new SettingsGroup(this);
    const bool channel = model_.hasUpdateChannel();
    // Without an update channel the row explains in a subtitle how updates arrive, and the
    // automatic toggle below is disabled.
    check_ = new SettingsActionRowContent(
        qtext(settingsText::checkForUpdates),
        channel ? std::nullopt : std::optional<QString>(qtext(settingsText::updatesComeWithPackage)),
        qtext(settingsText::check), false, model_.canCheckForUpdates(), [this] { model_.checkForUpdates(); });
    updates->addRow(check_);
    // The model is a plain member of this page, so the callbacks hold `this` instead of a weak
    // pointer. They stay valid because the destructor deletes the widgets before the members go.
    TaviBinding<bool> automatic{
        [this] { return model_.checksAutomatically(); }, [this](bool on) { model_.setChecksAutomatically(on); }, {}};
    updates->addRow(toggleRow(settingsText::automaticallyCheck, automatic, &automatic_));
    automatic_->setEnabled(channel);
    updates->addRow(new SettingsActionRowContent(
        qtext(settingsText::sendFeedback), std::nullopt, qtext(settingsText::send), false, true, [this] {
            if (openUrl) openUrl(QUrl(QString::fromStdString(AboutPageModel::supportUrl())));
        }));
    column->addWidget(updates);
    // Whether a check is possible was passed to the row when it was built; this keeps its button
    // in step if the updater can report changes.
    if (environment.updater.observeCanCheck) {
        observation_ =
            environment.updater.observeCanCheck([this] { check_->button()->setEnabled(model_.canCheckForUpdates()); });
    }

    column->addSpacing(12);
    auto* links = new SettingsGroup(this);
    for (const AboutPageModel::Link& link : AboutPageModel::links()) {
        auto* button = new LinkButton(QString::fromStdString(link.title));
        // Strict parsing makes a malformed address an invalid QUrl instead of letting Qt repair
        // it, and a click on such a link then does nothing.
        const QUrl url(QString::fromStdString(link.url), QUrl::StrictMode);
        QObject::connect(button, &QAbstractButton::clicked, this, [this, url] {
            if (url.isValid() && openUrl) openUrl(url);
        });
        links->addRow(button);
        links_.push_back(button);
    }
    column->addWidget(links);

    column->addSpacing(14);
    auto* credits = new QWidget(this);
    auto* creditsLayout = new QVBoxLayout(credits);
    creditsLayout->setContentsMargins(0, 0, 0, 0);
    creditsLayout->setSpacing(6);
    for (std::string_view line : {settingsText::creditLine, settingsText::signatureLine}) {
        auto* label = new TaviLabel(qtext(line), TaviFonts::system(11), SettingsPalette::tertiaryText(), credits);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        creditsLayout->addWidget(label);
    }
    column->addWidget(credits);
    column->addStretch(1);
}

// Left to Qt, the child widgets would be deleted by the base destructor, after `celebrating_` and
// `model_` are gone. Deleting the direct children here takes their own children along.
AboutSettingsPage::~AboutSettingsPage() {
    // The icon and the family row observe `celebrating_`: they go first.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

}  // namespace tavi
