/*
 * Opens the onboarding panel in its different modes. The ways in build a new OnboardingController
 * with the flags and enrollment target of their mode, give it what it must know beforehand, and
 * only then hand it to the stage. The three that enroll a face are thin wrappers around the
 * presentEnrollment coroutine, which proves presence on the pool before it builds anything. First
 * run, full restart and an enrollment without a stored face share one cached owner name.
 */
#include "Tavi/onboarding/OnboardingEntryPoints.hpp"

#include "Tavi/onboarding/OnboardingNames.hpp"
#include "Tavi/onboarding/OnboardingText.hpp"

namespace tavi {

namespace {
// Runs as a pool job, so it takes its arguments by value and shares ownership of the manager while
// it works. Without a manager nothing is proven; otherwise only whether reauthenticate gave a
// value counts, not the value itself.
bool presenceProven(std::shared_ptr<SecureCredentialManager> credentials, std::string reason) {
    return credentials && credentials->reauthenticate(reason).has_value();
}
}  // namespace

std::optional<OnboardingStep> resumableStep(std::optional<OnboardingStep> stored) {
    if (!stored) return std::nullopt;
    switch (*stored) {
        case OnboardingStep::intro:
        case OnboardingStep::permissions:
        case OnboardingStep::securityNotice:
        case OnboardingStep::preSetup:
        case OnboardingStep::selectCamera: return stored;
        // The later steps depend on a capture that is not resumed, so a stored enroll or password,
        // for example, goes back to preSetup.
        default: return OnboardingStep::preSetup;
    }
}

std::shared_ptr<OnboardingEntryPoints> OnboardingEntryPoints::make(OnboardingServices services) {
    // The constructor is private, which rules out make_shared. A shared owner is required: without
    // one weak_from_this is empty and the enrollment flows would end in null.
    return std::shared_ptr<OnboardingEntryPoints>(new OnboardingEntryPoints(std::move(services)));
}

OnboardingEntryPoints::OnboardingEntryPoints(OnboardingServices services) : services_(std::move(services)) {}

const std::string& OnboardingEntryPoints::defaultOwnerName() {
    if (!defaultOwnerName_) {
        const std::string name =
            trimmedName(services_.directory ? services_.directory->currentUserFullName() : std::string{});
        // A name of only white space trims to empty and falls back to OnboardingText::owner, as
        // does a missing directory. The result is kept for the object's life, so a later change of
        // the system name is not picked up.
        defaultOwnerName_ = name.empty() ? std::string(OnboardingText::owner) : name;
    }
    return *defaultOwnerName_;
}

void OnboardingEntryPoints::present(const std::shared_ptr<OnboardingController>& controller) {
    if (services_.stage) services_.stage->presentOnboarding(controller);
}

std::shared_ptr<OnboardingController> OnboardingEntryPoints::presentFirstRun(std::optional<OnboardingStep> resume,
                                                                             std::function<void()> onComplete) {
    auto controller = OnboardingController::make(services_, {}, OnboardingController::EnrollmentTarget::newIdentity());
    controller->pendingName.set(defaultOwnerName());
    controller->onFirstRunComplete = std::move(onComplete);
    const auto start = resumableStep(resume);
    // With nothing stored, or intro, the controller stays at the step it was made with. Otherwise
    // the step is set before present, so the stage receives the controller already there.
    if (start && *start != OnboardingStep::intro) {
        controller->setStep(*start);
        if (*start == OnboardingStep::permissions) controller->startPermissionsPolling();
    }
    present(controller);
    return controller;
}

Task<bool> OnboardingEntryPoints::authenticate(std::string reason) {
    auto credentials = services_.credentials;
    // Nothing of this object is touched after the await; the credentials travel as a copied shared
    // pointer.
    bool proven = co_await runOnPool(services_.pool, presenceProven, credentials, std::move(reason));
    co_return proven;
}

Task<std::shared_ptr<OnboardingController>> OnboardingEntryPoints::presentEnrollment(
    std::weak_ptr<OnboardingEntryPoints> weakSelf, std::string reason, std::optional<FaceIdentity> identity,
    bool primary) {
    std::shared_ptr<SecureCredentialManager> credentials;
    TaskPool* pool = nullptr;
    {
        // The strong reference ends with this block, so a prompt left open does not keep the
        // object alive. What the prompt needs is copied out first.
        auto self = weakSelf.lock();
        if (!self) co_return nullptr;
        credentials = self->services_.credentials;
        pool = &self->services_.pool;
    }
    const bool proven = co_await runOnPool(*pool, presenceProven, credentials, std::move(reason));
    // Locked again because the object may have gone during the prompt. A refusal and a vanished
    // object both give null, with the store untouched and nothing presented.
    auto self = weakSelf.lock();
    if (!self || !proven) co_return nullptr;
    // Comes before identities is read below, so that the choice of the first face rests on the
    // reloaded list. The store must be set; unlike the stage it is not checked.
    self->services_.store->reload();
    auto target = OnboardingController::EnrollmentTarget::newIdentity();
    std::string name;
    // A given identity wins over primary. With neither, the target stays a new identity and the
    // pending name is empty, which is the case of enrolling another face.
    if (identity) {
        target = OnboardingController::EnrollmentTarget::replacingIdentity(identity->id);
        name = identity->name;
    } else if (primary) {
        const auto& identities = self->services_.store->identities.get();
        if (!identities.empty()) {
            target = OnboardingController::EnrollmentTarget::replacingIdentity(identities.front().id);
            name = identities.front().name;
        } else {
            name = self->defaultOwnerName();
        }
    }
    auto controller = OnboardingController::make(self->services_, {.isEnrollmentOnly = true}, target);
    controller->pendingName.set(name);
    self->present(controller);
    co_return controller;
}

Task<std::shared_ptr<OnboardingController>> OnboardingEntryPoints::presentReenrollPrimaryFace() {
    return presentEnrollment(weak_from_this(), std::string(OnboardingText::reenrollYourFace), std::nullopt, true);
}

Task<std::shared_ptr<OnboardingController>> OnboardingEntryPoints::presentEnrollAnotherFace() {
    return presentEnrollment(weak_from_this(), std::string(OnboardingText::enrollAnotherFace), std::nullopt, false);
}

Task<std::shared_ptr<OnboardingController>> OnboardingEntryPoints::presentReenrollFace(FaceIdentity identity) {
    return presentEnrollment(weak_from_this(), std::string(OnboardingText::reenrollThisFace), std::move(identity),
                             false);
}

std::shared_ptr<OnboardingController> OnboardingEntryPoints::presentPasswordOnly() {
    auto controller = OnboardingController::make(services_, {.isPasswordOnly = true},
                                                 OnboardingController::EnrollmentTarget::newIdentity());
    present(controller);
    return controller;
}

std::shared_ptr<OnboardingController> OnboardingEntryPoints::presentPostUpdateNotice(
    std::function<void()> onAcknowledged) {
    // Returning here drops onAcknowledged without running it, so a caller that gets null must not
    // wait for it.
    if (services_.stage && services_.stage->isShowingOnboarding()) return nullptr;
    auto controller = OnboardingController::make(services_, {.isPostUpdateNotice = true},
                                                 OnboardingController::EnrollmentTarget::newIdentity());
    controller->onFirstRunComplete = std::move(onAcknowledged);
    present(controller);
    return controller;
}

std::shared_ptr<OnboardingController> OnboardingEntryPoints::presentFullRestart() {
    log_.info("Starting the full onboarding flow.");
    auto controller = OnboardingController::make(services_, {}, OnboardingController::EnrollmentTarget::newIdentity());
    controller->pendingName.set(defaultOwnerName());
    present(controller);
    return controller;
}

}  // namespace tavi
