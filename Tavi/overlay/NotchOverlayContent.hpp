#pragma once

#include "Tavi/overlay/NotchOnboardingFlow.hpp"

#include <memory>
#include <string_view>
#include <variant>

namespace tavi {

// The picture of the scan panel: the still picture, or the outcome's clip.
enum class ScanMedia { idle, success, failure };
std::string_view word(ScanMedia media);

// What the overlay's panel shows: the scan panel with its media, or an
// onboarding flow. Two onboarding contents are equal only when they hold the
// same flow (identity, not contents).
class NotchOverlayContent {
public:
    static NotchOverlayContent scan(ScanMedia media) { return NotchOverlayContent(media); }
    static NotchOverlayContent onboarding(std::shared_ptr<NotchOnboardingFlow> flow) {
        return NotchOverlayContent(std::move(flow));
    }

    bool isScan() const { return std::holds_alternative<ScanMedia>(value_); }
    bool isOnboarding() const { return !isScan(); }
    // The media of a scan content; idle for an onboarding.
    ScanMedia media() const { return isScan() ? std::get<ScanMedia>(value_) : ScanMedia::idle; }
    // The flow of an onboarding content; null for a scan.
    const std::shared_ptr<NotchOnboardingFlow>& flow() const;
    // Whether this is an onboarding content holding exactly `flow`.
    bool holds(const NotchOnboardingFlow* flow) const { return isOnboarding() && this->flow().get() == flow; }

    friend bool operator==(const NotchOverlayContent&, const NotchOverlayContent&) = default;

private:
    explicit NotchOverlayContent(ScanMedia media) : value_(media) {}
    explicit NotchOverlayContent(std::shared_ptr<NotchOnboardingFlow> flow) : value_(std::move(flow)) {}

    std::variant<ScanMedia, std::shared_ptr<NotchOnboardingFlow>> value_;
};

}  // namespace tavi
