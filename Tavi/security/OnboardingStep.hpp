#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tavi {

// The steps of the onboarding flow, in order. Persisted by their raw texts
// (the settings keep the step to resume at).
enum class OnboardingStep {
    intro,
    permissions,
    securityNotice,
    preSetup,
    selectCamera,
    enroll,
    name,
    password,
    alternate,
    complete,
};

inline constexpr std::array<OnboardingStep, 10> allOnboardingSteps{
    OnboardingStep::intro,        OnboardingStep::permissions, OnboardingStep::securityNotice, OnboardingStep::preSetup,
    OnboardingStep::selectCamera, OnboardingStep::enroll,      OnboardingStep::name,           OnboardingStep::password,
    OnboardingStep::alternate,    OnboardingStep::complete,
};

std::string_view rawValue(OnboardingStep step);
// The step whose raw text equals `raw` exactly; any other text gives none.
std::optional<OnboardingStep> onboardingStepFromRaw(std::string_view raw);

}  // namespace tavi
