/*
 * Maps triggers, outcomes and warm-up reasons to fixed words for logs and the journal. The
 * switches have no default, so a compiler can warn when a new enumerator lacks a word; the return
 * after each covers values outside the enum.
 */
#include "Tavi/unlock/ScanTrigger.hpp"

namespace tavi {

std::string_view word(ScanTrigger trigger) {
    switch (trigger) {
        case ScanTrigger::wake: return "wake";
        case ScanTrigger::lock: return "lock";
        case ScanTrigger::hover: return "hover";
        case ScanTrigger::retry: return "retry";
        // The word differs from the enumerator because return is a C++ keyword and cannot name
        // one.
        case ScanTrigger::returned: return "return";
    }
    return "wake";
}

std::string_view word(ScanOutcome outcome) {
    switch (outcome) {
        case ScanOutcome::matched: return "matched";
        case ScanOutcome::consistentlyWrongFace: return "consistentlyWrongFace";
        case ScanOutcome::spoofSuspected: return "spoofSuspected";
        case ScanOutcome::noResolution: return "noResolution";
        case ScanOutcome::passwordFieldNotReady: return "passwordFieldNotReady";
        case ScanOutcome::injectionFailed: return "injectionFailed";
        case ScanOutcome::injectionAborted: return "injectionAborted";
    }
    return "noResolution";
}

std::string_view word(WarmUpReason reason) {
    switch (reason) {
        case WarmUpReason::launch: return "launch";
        case WarmUpReason::lock: return "lock";
        case WarmUpReason::wake: return "wake";
    }
    return "launch";
}

}  // namespace tavi
