#pragma once

#include "Tavi/app/AppPorts.hpp"

namespace tavi {

// The Linux adapters of every port, for this process and its session; the
// presence prompt answers through `conversation` (the password dialog), and
// `ownPromptShowing` tells whether that dialog is up (the onboarding panel
// steps aside for it as for the desktop's own prompts).
AppPorts linuxPorts(platform::PresenceConversation conversation, std::function<bool()> ownPromptShowing = {});

}  // namespace tavi
