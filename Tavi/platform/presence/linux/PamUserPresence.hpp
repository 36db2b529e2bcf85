#pragma once

#include "Tavi/platform/presence/UserPresence.hpp"

#include <string>

namespace tavi::platform {

// User presence through PAM: authenticates the current user with the given
// service, so whatever the service stacks (a password, a fingerprint reader)
// is asked for through the conversation the user interface supplies.
class PamUserPresence final : public UserPresence {
public:
    static constexpr std::string_view defaultServiceName = "tavi-presence";

    explicit PamUserPresence(PresenceConversation conversation,
                             std::string serviceName = std::string(defaultServiceName), std::string userName = {});

    PresenceResult authenticate(std::string_view reason) override;

private:
    PresenceConversation conversation_;
    std::string serviceName_;
    std::string userName_;
};

}  // namespace tavi::platform
