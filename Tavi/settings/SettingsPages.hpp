/*
 * Declares the widgets behind six settings tabs, each pairing a model with the controls that show
 * it. Face, Password, General, Recognition and Camera hold their model through a shared_ptr and
 * declare a private refresh(), a showEvent() override and a list of subscriptions that live as
 * long as the page. General, Recognition and Camera build on SessionGatedPage, which switches
 * between a locked placeholder and their content. Face and Password carry their own layer stacks
 * instead, and About has neither layers nor gate. The accessors hand out live widgets and models,
 * not copies, so what they return must not be used after the page is gone.
 */
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "Tavi/base/Signal.hpp"
#include "Tavi/kit/TaviAppearanceRow.hpp"
#include "Tavi/kit/TaviFamily.hpp"
#include "Tavi/kit/TaviPimboPreference.hpp"
#include "Tavi/settings/AboutPageModel.hpp"
#include "Tavi/settings/CameraPageModel.hpp"
#include "Tavi/settings/FacePageModel.hpp"
#include "Tavi/settings/GeneralPageModel.hpp"
#include "Tavi/settings/RecognitionPageModel.hpp"
#include "Tavi/settings/SettingsOptionTiles.hpp"
#include "Tavi/settings/IdentityCard.hpp"
#include "Tavi/settings/PasswordPageModel.hpp"
#include "Tavi/settings/SettingsControls.hpp"
#include "Tavi/settings/SettingsSessionViews.hpp"

#include <QMessageBox>
// Only pointers to these two are used here, so a forward declaration is enough; a caller that
// works with previewBox() has to include QStackedWidget itself.
class QStackedWidget;
class QVBoxLayout;

namespace tavi {

// The Face tab.
class YourFaceSettingsPage : public QWidget {
public:
    explicit YourFaceSettingsPage(SettingsEnvironment& environment, QWidget* parent = nullptr);
    ~YourFaceSettingsPage() override;
    // Const applies to the page, not to the model: the shared_ptr yields a mutable reference, so a
    // caller holding a const page can still change the model's state.
    FacePageModel& model() const { return *model_; }
    SettingsLayerStack* layers() const { return layers_; }
    SessionLockedState* lockLayer() const { return lock_; }
    SettingsEmptyStateView* notEnrolledLayer() const { return notEnrolled_; }
    // A reference to the live vector, so its contents change whenever the page alters its cards.
    // Copy it before doing anything that may change the cards during a loop.
    const std::vector<IdentityCard*>& cards() const { return cards_; }
    QWidget* addButton() const { return add_; }
    SettingsCaption* warningCaption() const { return warning_; }
    SettingsCaption* errorCaption() const { return error_; }
    TaviLabel* unreadableText() const { return unreadableText_; }
    // Null when no box exists, so check the result before using it.
    QMessageBox* confirmation() const { return confirmation_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildCards();
    void refresh();
    void syncConfirmation();

    // Held by reference, so the environment must outlive the page.
    SettingsEnvironment& env_;
    std::shared_ptr<FacePageModel> model_;
    // This pointer and the plain ones below have no default value, so the constructor must set
    // each before anything reads it.
    SettingsLayerStack* layers_;
    SessionLockedState* lock_;
    TaviLabel* unreadableText_;
    SettingsEmptyStateView* notEnrolled_;
    QVBoxLayout* cardsLayout_;
    std::vector<IdentityCard*> cards_;
    QWidget* add_;
    SettingsCaption* warning_;
    SettingsCaption* error_;
    // A QPointer clears itself when the box is destroyed, by whatever route, so later code sees
    // null here and not a dangling address.
    QPointer<QMessageBox> confirmation_;
    // Declared last so that it is destroyed first: the subscriptions go while model_ still exists,
    // and before the QWidget destructor deletes the child widgets. Keep new fields that callbacks
    // use above it.
    std::vector<Subscription> observations_;
};

// The Password tab.
class PasswordSettingsPage : public QWidget {
public:
    explicit PasswordSettingsPage(SettingsEnvironment& environment, QWidget* parent = nullptr);
    PasswordPageModel& model() const { return *model_; }
    SettingsLayerStack* layers() const { return layers_; }
    SettingsEmptyStateView* noPasswordLayer() const { return noPassword_; }
    HoldToConfirmButton* removeButton() const { return remove_; }
    SettingsSteppedSliderRowContent* autoLockRow() const { return autoLock_; }
    SettingsCaption* unverifiedCaption() const { return unverified_; }
    SettingsCaption* statusCaption() const { return status_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    SettingsEnvironment& env_;
    std::shared_ptr<PasswordPageModel> model_;
    SettingsLayerStack* layers_;
    SettingsEmptyStateView* noPassword_;
    SettingsSteppedSliderRowContent* autoLock_;
    HoldToConfirmButton* remove_;
    SettingsCaption* unverified_;
    SettingsCaption* status_;
    // Kept below the model and widget pointers for the same destruction order as on the Face page.
    std::vector<Subscription> observations_;
};

// A page shown only while the credential session is unlocked: the locked
// placeholder under it, the content over it, one reachable at a time.
class SessionGatedPage : public QWidget {
public:
    // The content widget must already exist when this runs, which is why the derived pages build
    // theirs before the base is constructed.
    SessionGatedPage(SettingsEnvironment& environment, QWidget* content, QWidget* parent = nullptr);
    SettingsLayerStack* layers() const { return layers_; }
    QWidget* content() const { return content_; }
    // Reads the stack itself, with no separate flag to keep in step. Index 0 is the placeholder
    // and gives false; index 1 is the content and gives true. Adding a layer or changing their
    // order means changing this test too.
    bool isOpen() const { return layers_->shownIndex() == 1; }

private:
    SettingsLayerStack* layers_;
    QWidget* content_;
    // Outlives the derived page's members, since a base is destroyed after them. Its callback
    // should therefore touch only what SessionGatedPage owns, never a subclass's model or
    // controls.
    Subscription observation_;
};

// The General tab.
class GeneralSettingsPage : public SessionGatedPage {
public:
    explicit GeneralSettingsPage(SettingsEnvironment& environment, QWidget* parent = nullptr);
    GeneralPageModel& model() const { return *model_; }
    TaviToggle* launchAtLoginToggle() const { return launchAtLogin_; }
    SettingsCaption* launchAtLoginCaption() const { return launchError_; }
    SettingsMenuPickerPill* displayPill() const { return display_; }
    UnlockTriggerPicker* triggerPicker() const { return triggers_; }
    UnlockAnimationPicker* animationPicker() const { return animation_; }
    SettingsSteppedSliderRowContent* durationRow() const { return duration_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The base needs the content, and the content needs the model, before model_ can be
    // initialised. Taking both as arguments lets them be made first and then handed over. There is
    // no parent parameter, so a parent must be set separately.
    GeneralSettingsPage(SettingsEnvironment& environment, std::shared_ptr<GeneralPageModel> model, QWidget* content);
    void refresh();
    std::shared_ptr<GeneralPageModel> model_;
    // The controls start as null because they belong to content built outside this object; until
    // they are assigned, the accessors return null.
    TaviToggle* launchAtLogin_ = nullptr;
    SettingsCaption* launchError_ = nullptr;
    SettingsMenuPickerPill* display_ = nullptr;
    UnlockTriggerPicker* triggers_ = nullptr;
    UnlockAnimationPicker* animation_ = nullptr;
    SettingsSteppedSliderRowContent* duration_ = nullptr;
    std::vector<Subscription> observations_;
};

// The Recognition tab.
class RecognitionSettingsPage : public SessionGatedPage {
public:
    explicit RecognitionSettingsPage(SettingsEnvironment& environment, QWidget* parent = nullptr);
    RecognitionPageModel& model() const { return *model_; }
    SettingsOptionSliderRowContent* matchRow() const { return match_; }
    SettingsOptionSliderRowContent* distanceRow() const { return distance_; }
    LivenessModePicker* modePicker() const { return mode_; }
    PillActionButton* forgetButton() const { return forget_; }
    SettingsCaption* resetNotice() const { return reset_; }
    SettingsCaption* learningCaption() const { return learningError_; }
    SettingsRowContent* learnedRow() const { return learned_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Same two-step construction as the General page: model and content come ready-made, because
    // the base is initialised before model_.
    RecognitionSettingsPage(SettingsEnvironment& environment, std::shared_ptr<RecognitionPageModel> model,
                            QWidget* content);
    void refresh();
    std::shared_ptr<RecognitionPageModel> model_;
    SettingsCaption* reset_ = nullptr;
    SettingsOptionSliderRowContent* match_ = nullptr;
    SettingsOptionSliderRowContent* distance_ = nullptr;
    LivenessModePicker* mode_ = nullptr;
    SettingsRowContent* learned_ = nullptr;
    PillActionButton* forget_ = nullptr;
    SettingsCaption* learningError_ = nullptr;
    std::vector<Subscription> observations_;
};

// The Camera tab.
class CameraSettingsPage : public SessionGatedPage {
public:
    explicit CameraSettingsPage(SettingsEnvironment& environment, QWidget* parent = nullptr);
    // When the QWidget destructor runs, this class's part is already gone and its hideEvent()
    // override can no longer be reached. Work that must happen on teardown as well as on hiding
    // belongs here.
    ~CameraSettingsPage() override;
    CameraPageModel& model() const { return *model_; }
    // Live vector of pills; its size is not fixed by this class, so check it before indexing.
    const std::vector<SettingsMenuPickerPill*>& cameraPills() const { return pills_; }
    SettingsPrimaryButton* showPreviewButton() const { return showPreview_; }
    SettingsCaption* previewCaption() const { return previewError_; }
    QStackedWidget* previewBox() const { return previewStack_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    CameraSettingsPage(SettingsEnvironment& environment, std::shared_ptr<CameraPageModel> model, QWidget* content);
    void refresh();
    std::shared_ptr<CameraPageModel> model_;
    std::vector<SettingsMenuPickerPill*> pills_;
    QStackedWidget* previewStack_ = nullptr;
    SettingsPrimaryButton* showPreview_ = nullptr;
    SettingsCaption* previewError_ = nullptr;
    std::vector<Subscription> observations_;
};

// The About tab; no gate.
class AboutSettingsPage : public QWidget {
public:
    explicit AboutSettingsPage(SettingsEnvironment& environment, QWidget* parent = nullptr);
    ~AboutSettingsPage() override;
    // Not const, unlike the other pages' model(): the model is a direct member here, so a const
    // page could give out only a const reference.
    AboutPageModel& model() { return model_; }
    TaviSecretIcon* icon() const { return icon_; }
    SettingsActionRowContent* checkRow() const { return check_; }
    TaviToggle* automaticToggle() const { return automatic_; }
    TaviLabel* versionLabel() const { return version_; }
    const std::vector<QAbstractButton*>& linkButtons() const { return links_; }
    // What the links and "Send" asked to open (the desktop is not asked in tests).
    std::function<bool(const QUrl&)> openUrl;

    // Our own application picture: the face symbol on an accent square.
    static QImage appIcon(int pixels);

private:
    // Held by value, so it lives and dies with the page and cannot be shared with a callback that
    // outlasts it.
    AboutPageModel model_;
    // Starts false. It is destroyed before the QWidget destructor deletes the children, so a child
    // widget that refers to it must not use it during its own destruction.
    Property<bool> celebrating_{false};
    TaviSecretIcon* icon_ = nullptr;
    SettingsActionRowContent* check_ = nullptr;
    TaviToggle* automatic_ = nullptr;
    TaviLabel* version_ = nullptr;
    std::vector<QAbstractButton*> links_;
    // Last member, hence first destroyed, while model_ and celebrating_ are still valid.
    Subscription observation_;
};

}  // namespace tavi
