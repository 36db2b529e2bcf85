#pragma once

#include <QWidget>
#include <chrono>
#include <functional>
#include <vector>

#include "Tavi/kit/TaviBinding.hpp"
#include "Tavi/kit/TaviLabel.hpp"
#include "Tavi/kit/TaviSettingsRows.hpp"
#include "Tavi/recognition/FaceIdentity.hpp"
#include "Tavi/settings/SettingsControls.hpp"
#include "Tavi/settings/SettingsPalette.hpp"

namespace tavi {

// One coloured tick per enrolled sample, 26 high, at most 250 wide.
class QualityTickStrip : public QWidget {
public:
    explicit QualityTickStrip(std::vector<FaceSample> samples, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // Each tick's rectangle as drawn (for layout checks).
    std::vector<QRectF> tickRects() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<FaceSample> samples_;
};

// One enrolled identity on the Face page. Holds no state: every action goes
// back through the closures and the binding.
class IdentityCard : public SettingsGroup {
public:
    struct Actions {
        std::function<void()> recapture;
        std::function<void()> remove;
    };
    IdentityCard(const FaceIdentity& identity, bool isStale, bool canStartFlow, TaviBinding<bool> isEnabled,
                 Actions actions, std::chrono::system_clock::time_point now, QWidget* parent = nullptr);

    TaviLabel* nameLabel() const { return name_; }
    TaviLabel* enrolledLabel() const { return enrolled_; }
    TaviLabel* qualityLabel() const { return quality_; }
    TaviLabel* staleNotice() const { return stale_; }
    PillActionButton* recaptureButton() const { return recapture_; }
    PillIconButton* deleteButton() const { return delete_; }
    TaviToggle* toggle() const { return toggle_; }
    // 1 while enabled, 0.45 while not (name pill and details).
    double dimmedOpacity() const;

    // The date as the card writes it: abbreviated date, short time.
    static QString dateText(std::chrono::system_clock::time_point date);

private:
    void applyDimming();
    TaviBinding<bool> isEnabled_;
    QWidget* namePill_;
    TaviLabel* name_;
    QWidget* details_;
    TaviLabel* enrolled_;
    TaviDynamicColor enrolledColor_;
    TaviLabel* quality_;
    TaviLabel* stale_ = nullptr;
    PillActionButton* recapture_;
    PillIconButton* delete_;
    TaviToggle* toggle_;
    Subscription observation_;
};

}  // namespace tavi
