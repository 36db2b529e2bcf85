#pragma once

#include "Tavi/platform/presence/UserPresence.hpp"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tavi::platform {

// Test double: answers each request with the next scripted outcome, then with
// the fallback. Records every reason it was asked with.
class FakeUserPresence final : public UserPresence {
public:
    explicit FakeUserPresence(PresenceOutcome fallback = PresenceOutcome::allowed);

    void script(std::initializer_list<PresenceOutcome> outcomes);
    void setFallback(PresenceOutcome outcome);
    // Runs inside every request before it is answered (to hold a request open).
    void setOnRequest(std::function<void()> hook);

    PresenceResult authenticate(std::string_view reason) override;

    std::vector<std::string> reasons() const;
    std::size_t requestCount() const;

private:
    mutable std::mutex mutex_;
    std::deque<PresenceOutcome> script_;
    PresenceOutcome fallback_;
    std::function<void()> onRequest_;
    std::vector<std::string> reasons_;
};

}  // namespace tavi::platform
