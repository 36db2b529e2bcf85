#pragma once

#include "Tavi/base/Geometry.hpp"
#include "Tavi/security/OnboardingStep.hpp"

namespace tavi {

// The size in points of a step's content in the onboarding panel, at a
// camera notch or in a pill (every Linux screen is a pill). The overlay sizes
// its panel around it.
Size onboardingContentSize(OnboardingStep step, bool pill);

// The paddings the step views put around their content.
struct OnboardingContentInsets {
    double horizontal = 0;  // leading and trailing each
    double top = 0;
    double bottom = 0;
};
OnboardingContentInsets onboardingContentInsets(bool pill);

// How far a step enters from or leaves to, and the blur and opacity of the
// step transition at its far end: forward, the new step rises from one
// content height below while the old one leaves upwards.
struct OnboardingStepTransition {
    double insertionOffset = 0;
    double removalOffset = 0;
    static constexpr double blur = 12;
};
OnboardingStepTransition onboardingStepTransition(OnboardingStep step, bool pill, bool forward);

}  // namespace tavi
