#pragma once

#include <memory>

#include "Tavi/facelab/FaceLabController.hpp"
#include "Tavi/overlay/NotchOverlayController.hpp"

namespace tavi {

// The Face Lab's view of the shared overlay controller: previews with the
// settings' unlock style, resolutions and the phase.
class FaceLabNotchOverlay final : public FaceLabOverlay {
public:
    explicit FaceLabNotchOverlay(std::shared_ptr<NotchOverlayController> controller)
        : controller_(std::move(controller)) {}

    NotchPhase phase() const override { return controller_->phase.get(); }
    Subscription observePhase(std::function<void(NotchPhase)> observer) override {
        return controller_->phase.observe([observer = std::move(observer)](const NotchPhase& p) { observer(p); });
    }
    void preview(std::function<void()> onActivate) override {
        controller_->preview(std::nullopt, std::move(onActivate));
    }
    void resolve(bool success, std::optional<Duration> failureHold) override {
        controller_->resolve(success, failureHold);
    }

private:
    std::shared_ptr<NotchOverlayController> controller_;
};

}  // namespace tavi
