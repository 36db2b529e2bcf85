/*
 * Turns onboarding steps into their stored texts and back. The reverse lookup compares against the
 * forward switch, so each text is written once; after a text is changed, a step stored under the
 * old one reads back as no step.
 */
#include "Tavi/security/OnboardingStep.hpp"

namespace tavi {

std::string_view rawValue(OnboardingStep step) {
    switch (step) {
        case OnboardingStep::intro: return "intro";
        case OnboardingStep::permissions: return "permissions";
        case OnboardingStep::securityNotice: return "securityNotice";
        case OnboardingStep::preSetup: return "preSetup";
        case OnboardingStep::selectCamera: return "selectCamera";
        case OnboardingStep::enroll: return "enroll";
        case OnboardingStep::name: return "name";
        case OnboardingStep::password: return "password";
        case OnboardingStep::alternate: return "alternate";
        case OnboardingStep::complete: return "complete";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return {};
}

std::optional<OnboardingStep> onboardingStepFromRaw(std::string_view raw) {
    for (OnboardingStep step : allOnboardingSteps) {
        if (rawValue(step) == raw) return step;
    }
    return std::nullopt;
}

}  // namespace tavi
