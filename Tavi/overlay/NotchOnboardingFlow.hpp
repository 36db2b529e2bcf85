#pragma once

#include "Tavi/base/Signal.hpp"
#include "Tavi/security/OnboardingStep.hpp"

#include <functional>

namespace tavi {

// What the overlay needs of an onboarding flow that it shows in its panel.
// The onboarding controller implements it; the overlay holds the flow for as
// long as it shows it. Called on the main executor only.
class NotchOnboardingFlow {
public:
    virtual ~NotchOnboardingFlow() = default;

    // The flow's current step, which sizes the panel.
    virtual OnboardingStep currentStep() const = 0;
    // Calls `handler` with each new step.
    virtual Subscription observeStep(std::function<void(OnboardingStep)> handler) = 0;

    // The flow has asked the system for something (camera access) and waits
    // for the system's prompt: the panel steps aside.
    virtual bool isAwaitingSystemPrompt() const = 0;
    // The desktop's settings application is in front while the flow waits
    // for a permission there: the panel steps aside.
    virtual bool shouldYieldToSystemSettings() const = 0;

    // The overlay now shows something else in this flow's place (an unlock
    // scan, a preview, another flow). The flow is no longer on screen and must
    // shut down quietly: stop its camera and its tasks. It need not dismiss
    // itself (a dismissal of a flow that is not shown does nothing).
    virtual void overlayDidReplaceFlow() = 0;
};

}  // namespace tavi
