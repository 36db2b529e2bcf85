#pragma once

#include "Tavi/platform/loginitem/LoginItem.hpp"

#include <expected>

namespace tavi {

// Registers or unregisters the application as a login item. Does nothing when
// the item is already as asked; a failing change returns the platform's error
// unchanged.
std::expected<void, platform::LoginItemError> setLaunchAtLogin(platform::LoginItem& item, bool enabled);

}  // namespace tavi
