#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Tavi/base/Logger.hpp"
#include "Tavi/base/Task.hpp"
#include "Tavi/onboarding/OnboardingController.hpp"
#include "Tavi/recognition/FaceIdentity.hpp"
#include "Tavi/security/OnboardingStep.hpp"

namespace tavi {

// The ways into the onboarding panel. One object for the run, made by the
// app from the onboarding services and handed to whoever opens a flow (the
// app shell, the settings window, Face Lab). Every call builds a fresh
// OnboardingController and hands it to the overlay; the returned controller
// is for the caller to look at (tests, Face Lab), the overlay keeps it alive.
//
// Main executor only. The asynchronous ones are tasks to spawn or await; the
// object must outlive them.
class OnboardingEntryPoints : public std::enable_shared_from_this<OnboardingEntryPoints> {
public:
    static std::shared_ptr<OnboardingEntryPoints> make(OnboardingServices services);

    // First run (app shell). Starts at `resume` when it is one of intro,
    // permissions, securityNotice, preSetup or selectCamera; any later step
    // resumes at preSetup (a capture is never resumed half done). `onComplete`
    // runs when the flow closes after reaching its end.
    std::shared_ptr<OnboardingController> presentFirstRun(std::optional<OnboardingStep> resume,
                                                          std::function<void()> onComplete);

    // Re-enrol a face (settings "Your Face" page with nothing or one face
    // enrolled): asks for presence first; replaces the first enrolled
    // identity, or makes one named after the user. Null when the user refused.
    Task<std::shared_ptr<OnboardingController>> presentReenrollPrimaryFace();
    // Enrol another face (settings, Face Lab): presence first; a new identity.
    Task<std::shared_ptr<OnboardingController>> presentEnrollAnotherFace();
    // Re-enrol this one face (settings, Face Lab): presence first.
    Task<std::shared_ptr<OnboardingController>> presentReenrollFace(FaceIdentity identity);
    // Set or change the stored password only (settings "Password" page, the
    // app's update-password command). Presence is asked when it is saved.
    std::shared_ptr<OnboardingController> presentPasswordOnly();
    // The security notice after an update (app shell). Null, and nothing shown,
    // while an onboarding is on screen already.
    std::shared_ptr<OnboardingController> presentPostUpdateNotice(std::function<void()> onAcknowledged);
    // Face Lab's restart of the whole first run from the intro.
    std::shared_ptr<OnboardingController> presentFullRestart();

    // Proves the user's presence with `reason`; false when refused or cancelled.
    Task<bool> authenticate(std::string reason);

    // The user's full name, or "Owner" when the system records none; worked
    // out once.
    const std::string& defaultOwnerName();

    const OnboardingServices& services() const { return services_; }

private:
    explicit OnboardingEntryPoints(OnboardingServices services);

    static Task<std::shared_ptr<OnboardingController>> presentEnrollment(std::weak_ptr<OnboardingEntryPoints> weakSelf,
                                                                         std::string reason,
                                                                         std::optional<FaceIdentity> identity,
                                                                         bool primary);
    void present(const std::shared_ptr<OnboardingController>& controller);

    OnboardingServices services_;
    std::optional<std::string> defaultOwnerName_;
    Logger log_{"enrollment"};
};

// The resume step a stored step maps to (see presentFirstRun).
std::optional<OnboardingStep> resumableStep(std::optional<OnboardingStep> stored);

}  // namespace tavi
