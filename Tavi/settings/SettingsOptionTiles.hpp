#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "Tavi/base/Signal.hpp"
#include "Tavi/kit/TaviBinding.hpp"
#include "Tavi/liveness/LivenessMode.hpp"
#include "Tavi/settings/SettingsEnvironment.hpp"

class QHBoxLayout;

namespace tavi {
class TaviLabel;
}
class QPainter;

namespace tavi {

// Choices on tiles, the logic apart from the views.
namespace option_tiles {
// The triggers after a click on `trigger`; none when the click would leave
// the set empty (the last trigger cannot be removed).
std::optional<UnlockTriggers> toggled(const UnlockTriggers& current, UnlockTrigger trigger);
inline constexpr Duration previewResolveDelay = std::chrono::milliseconds(1500);
// Plays `style` once on the overlay: the preview now, success 1.5 s later.
void playPreview(SettingsEnvironment& environment, UnlockAnimationStyle style);
}  // namespace option_tiles

// One tile: a card with a drawing and the option's name under it; the chosen
// tile wears an accent ring 2.5 to 6 points outside its card.
class SettingsOptionTile : public QAbstractButton {
public:
    using Preview = std::function<void(QPainter&, const QRectF& card, const QWidget* tile)>;
    static constexpr int ringRoom = 6;  // around the card for the selection ring
    SettingsOptionTile(const QString& title, std::function<bool()> isSelected, std::function<void()> action,
                       double previewHeight, std::optional<double> previewWidth, Preview preview,
                       QWidget* parent = nullptr);
    bool isSelected() const { return isSelected_(); }
    QRectF cardRect() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<bool()> isSelected_;
    double previewHeight_;
    std::optional<double> previewWidth_;
    Preview preview_;
};

// A group row with a title and subtitle on the left and tiles on the right.
class SettingsLabeledOptionRow : public QWidget {
public:
    SettingsLabeledOptionRow(const QString& title, const std::optional<QString>& subtitle, QWidget* parent = nullptr);
    void addTile(SettingsOptionTile* tile);
    const std::vector<SettingsOptionTile*>& tiles() const { return tiles_; }
    // The whole row is disabled and drawn at 0.4 while off.
    void setPickerEnabled(bool enabled);
    double drawnOpacity() const { return isEnabled() ? 1.0 : 0.4; }

private:
    QHBoxLayout* tilesLayout_;
    TaviLabel* title_;
    TaviLabel* subtitle_ = nullptr;
    std::vector<SettingsOptionTile*> tiles_;
};

class UnlockAnimationPicker : public SettingsLabeledOptionRow {
public:
    UnlockAnimationPicker(SettingsEnvironment& environment, TaviBinding<UnlockAnimationStyle> selection,
                          QWidget* parent = nullptr);

private:
    Subscription observation_;
};

class LivenessModePicker : public SettingsLabeledOptionRow {
public:
    explicit LivenessModePicker(TaviBinding<LivenessMode> selection, QWidget* parent = nullptr);

private:
    Subscription observation_;
};

class UnlockTriggerPicker : public SettingsLabeledOptionRow {
public:
    explicit UnlockTriggerPicker(TaviBinding<UnlockTriggers> selection, QWidget* parent = nullptr);

private:
    Subscription observation_;
};

}  // namespace tavi
