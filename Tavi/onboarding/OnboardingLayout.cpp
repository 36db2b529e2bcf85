/*
 * Holds the fixed measures of the onboarding panel: content size per step, paddings, and slide
 * distances. The distances derive from the size table, so changing a step's height also changes
 * how far it slides.
 */
#include "Tavi/onboarding/OnboardingLayout.hpp"

namespace tavi {

Size onboardingContentSize(OnboardingStep step, bool pill) {
    switch (step) {
        case OnboardingStep::intro: return {380, 175};
        case OnboardingStep::permissions: return {380, 245};
        case OnboardingStep::securityNotice: return {380, 260};
        case OnboardingStep::preSetup: return {380, 220};
        case OnboardingStep::selectCamera: return {380, 228};
        case OnboardingStep::enroll: return {320, pill ? 350.0 : 344.0};
        case OnboardingStep::name: return {380, 230};
        case OnboardingStep::password: return {380, 260};
        case OnboardingStep::alternate: return {380, 255};
        case OnboardingStep::complete: return {380, 95};
    }
    // Reached only by a value outside the enumeration; it gets the intro's size.
    return {380, 175};
}

OnboardingContentInsets onboardingContentInsets(bool pill) {
    if (pill) return {30, 32, 36};
    return {28, 50, 40};
}

OnboardingStepTransition onboardingStepTransition(OnboardingStep step, bool pill, bool forward) {
    // Both offsets use the height of the step being entered, not of the one leaving. Entering
    // permissions (245 high) forward gives 245 and -245; going back swaps the signs.
    const double h = onboardingContentSize(step, pill).height;
    return forward ? OnboardingStepTransition{h, -h} : OnboardingStepTransition{-h, h};
}

}  // namespace tavi
