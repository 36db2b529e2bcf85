/*
 * Turns a retry hint into the line to show and the name of the symbol beside it. Both functions
 * switch on the hint's kind and, for guidance, on its advice, so a new kind or advice needs a case
 * in each. The results view string constants, so they stay valid after the hint is gone.
 */
#include "Tavi/overlay/OverlayText.hpp"

namespace tavi {

std::string_view OverlayText::retryHint(const RetryHint& hint) {
    switch (hint.kind()) {
        case RetryHint::Case::guidance:
            // Guidance without advice reads as lookAtCamera, here and in the symbol.
            switch (hint.advice().value_or(ScanGuidance::Advice::lookAtCamera)) {
                case ScanGuidance::Advice::moveCloser: return "Move closer";
                case ScanGuidance::Advice::lookAtCamera: return "Look at the camera";
                case ScanGuidance::Advice::blink: return "Blink once";
            }
            // Reached only for an advice value that no case above names.
            return "Look at the camera";
        case RetryHint::Case::hover: return "Hover here to try again";
        case RetryHint::Case::useSystemUnlock: return "Use your password";
        case RetryHint::Case::pressKey: return pressKey;
        case RetryHint::Case::accessibilityMissing: return "Allow Accessibility in Settings";
    }
    return "";
}

std::string_view retryHintSymbol(const RetryHint& hint) {
    switch (hint.kind()) {
        case RetryHint::Case::guidance:
            switch (hint.advice().value_or(ScanGuidance::Advice::lookAtCamera)) {
                case ScanGuidance::Advice::moveCloser: return "arrow.up.left.and.arrow.down.right";
                case ScanGuidance::Advice::lookAtCamera: return "camera";
                case ScanGuidance::Advice::blink: return "eye";
            }
            return "camera";
        case RetryHint::Case::hover: return "cursorarrow.rays";
        case RetryHint::Case::useSystemUnlock: return "ellipsis.rectangle";
        case RetryHint::Case::pressKey: return "";
        case RetryHint::Case::accessibilityMissing: return "exclamationmark.triangle.fill";
    }
    return "";
}

}  // namespace tavi
