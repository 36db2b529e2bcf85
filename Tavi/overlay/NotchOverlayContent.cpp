/*
 * Turns scan pictures into words and lends out a content's flow by reference.
 */
#include "Tavi/overlay/NotchOverlayContent.hpp"

namespace tavi {

std::string_view word(ScanMedia media) {
    switch (media) {
        case ScanMedia::idle: return "idle";
        case ScanMedia::success: return "success";
        case ScanMedia::failure: return "failure";
    }
    return "idle";
}

const std::shared_ptr<NotchOnboardingFlow>& NotchOverlayContent::flow() const {
    // A lasting null, so a scan can return a reference too.
    static const std::shared_ptr<NotchOnboardingFlow> none;
    if (isScan()) return none;
    return std::get<std::shared_ptr<NotchOnboardingFlow>>(value_);
}

}  // namespace tavi
