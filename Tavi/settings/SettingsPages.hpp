#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "Tavi/base/Signal.hpp"
#include "Tavi/settings/FacePageModel.hpp"
#include "Tavi/settings/IdentityCard.hpp"
#include "Tavi/settings/PasswordPageModel.hpp"
#include "Tavi/settings/SettingsControls.hpp"
#include "Tavi/settings/SettingsSessionViews.hpp"

class QMessageBox;
class QVBoxLayout;

namespace tavi {

// The Face tab.
class YourFaceSettingsPage : public QWidget {
public:
    explicit YourFaceSettingsPage(SettingsEnvironment& environment, QWidget* parent = nullptr);
    ~YourFaceSettingsPage() override;
    FacePageModel& model() const { return *model_; }
    SettingsLayerStack* layers() const { return layers_; }
    SessionLockedState* lockLayer() const { return lock_; }
    SettingsEmptyStateView* notEnrolledLayer() const { return notEnrolled_; }
    const std::vector<IdentityCard*>& cards() const { return cards_; }
    QWidget* addButton() const { return add_; }
    SettingsCaption* warningCaption() const { return warning_; }
    SettingsCaption* errorCaption() const { return error_; }
    TaviLabel* unreadableText() const { return unreadableText_; }
    QMessageBox* confirmation() const { return confirmation_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildCards();
    void refresh();
    void syncConfirmation();

    SettingsEnvironment& env_;
    std::shared_ptr<FacePageModel> model_;
    SettingsLayerStack* layers_;
    SessionLockedState* lock_;
    TaviLabel* unreadableText_;
    SettingsEmptyStateView* notEnrolled_;
    QVBoxLayout* cardsLayout_;
    std::vector<IdentityCard*> cards_;
    QWidget* add_;
    SettingsCaption* warning_;
    SettingsCaption* error_;
    QPointer<QMessageBox> confirmation_;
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
    std::vector<Subscription> observations_;
};

}  // namespace tavi
