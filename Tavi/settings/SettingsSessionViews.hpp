#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <memory>
#include <vector>

#include "Tavi/base/Signal.hpp"
#include "Tavi/settings/SettingsControls.hpp"
#include "Tavi/settings/SettingsSession.hpp"

class QGraphicsOpacityEffect;
class QStackedLayout;
class QVariantAnimation;

namespace tavi {

// The session capsule of the "Settings session" row.
class SessionLockButton : public QAbstractButton {
public:
    explicit SessionLockButton(SettingsEnvironment& environment, QWidget* parent = nullptr);
    SessionLockButtonModel& model() const { return *model_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    std::shared_ptr<SessionLockButtonModel> model_;
    std::vector<Subscription> observations_;
};

// The placeholder of a gated page while its data is locked.
class SessionLockedState : public SettingsEmptyStateView {
public:
    SessionLockedState(SettingsEnvironment& environment, SessionUnlockAction unlock, QWidget* parent = nullptr);
    SessionLockedStateModel& model() const { return *model_; }

private:
    void refresh();
    std::shared_ptr<SessionLockedStateModel> model_;
    std::vector<Subscription> observations_;
};

// Layers on top of one another, one shown at a time: the shown one enabled;
// the others disabled and hidden at once (so neither pointer, keyboard nor
// accessibility reaches them) yet still counted in the height, so the stack
// is as tall as its tallest layer whichever is shown. A change cross-fades
// over the palette's animation, drawn from pictures of the two layers (nested
// opacity effects do not draw reliably in Qt).
class SettingsLayerStack : public QWidget {
public:
    explicit SettingsLayerStack(QWidget* parent = nullptr);
    int addLayer(QWidget* layer);
    void show(int index, bool animated = true);
    int shownIndex() const { return shown_; }
    QWidget* layer(int index) const { return layers_.at(static_cast<std::size_t>(index)); }
    // 1 for the shown layer and 0 for the others once a fade has ended.
    double layerOpacity(int index) const;
    bool isFading() const { return fade_ != nullptr; }
    // Ends a running fade at once.
    void finishAnimations();

private:
    class Fade;
    void endFade();
    QStackedLayout* layout_;
    std::vector<QWidget*> layers_;
    int shown_ = -1;
    Fade* fade_ = nullptr;
};

// The "Settings session" row of the General tab.
class SettingsSessionRow : public SettingsGroup {
public:
    explicit SettingsSessionRow(SettingsEnvironment& environment, QWidget* parent = nullptr);
    SessionLockButton* button() const { return button_; }

private:
    SessionLockButton* button_;
};

}  // namespace tavi
