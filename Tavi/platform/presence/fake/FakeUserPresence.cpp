/*
 * Answers presence requests from a queue of scripted outcomes, then from a fallback once the queue
 * is empty, and keeps the reasons given. A mutex guards this state, so a test can script and
 * inspect it while another thread authenticates.
 */
#include "Tavi/platform/presence/fake/FakeUserPresence.hpp"

namespace tavi::platform {

FakeUserPresence::FakeUserPresence(PresenceOutcome fallback) : fallback_(fallback) {}

void FakeUserPresence::script(std::initializer_list<PresenceOutcome> outcomes) {
    std::lock_guard lock(mutex_);
    script_.insert(script_.end(), outcomes.begin(), outcomes.end());
}

void FakeUserPresence::setFallback(PresenceOutcome outcome) {
    std::lock_guard lock(mutex_);
    fallback_ = outcome;
}

void FakeUserPresence::setOnRequest(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    onRequest_ = std::move(hook);
}

PresenceResult FakeUserPresence::authenticate(std::string_view reason) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        reasons_.emplace_back(reason);
        hook = onRequest_;
    }
    // Runs without the lock, so the hook may call back into this object. The current reason is
    // recorded by then, and an outcome scripted by the hook can still answer this same request.
    if (hook) hook();
    std::lock_guard lock(mutex_);
    PresenceOutcome outcome = fallback_;
    if (!script_.empty()) {
        outcome = script_.front();
        script_.pop_front();
    }
    PresenceResult result{outcome, {}};
    if (outcome == PresenceOutcome::unavailable) result.message = "scripted: presence unavailable";
    return result;
}

std::vector<std::string> FakeUserPresence::reasons() const {
    std::lock_guard lock(mutex_);
    return reasons_;
}

std::size_t FakeUserPresence::requestCount() const {
    std::lock_guard lock(mutex_);
    return reasons_.size();
}

}  // namespace tavi::platform
