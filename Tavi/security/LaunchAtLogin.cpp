#include "Tavi/security/LaunchAtLogin.hpp"

namespace tavi {

std::expected<void, platform::LoginItemError> setLaunchAtLogin(platform::LoginItem& item, bool enabled) {
    const bool isEnabled = item.status() == platform::LoginItemStatus::enabled;
    if (enabled) {
        if (isEnabled) return {};
        return item.registerItem();
    }
    if (!isEnabled) return {};
    return item.unregisterItem();
}

}  // namespace tavi
