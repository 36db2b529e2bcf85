#pragma once

#include "Tavi/app/AppPorts.hpp"

namespace tavi {

// The Linux adapters of every port, for this process and its session; the
// presence prompt answers through `conversation` (the password dialog).
AppPorts linuxPorts(platform::PresenceConversation conversation);

}  // namespace tavi
