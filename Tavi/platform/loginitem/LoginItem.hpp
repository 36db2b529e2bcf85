#pragma once

#include <expected>
#include <string>

namespace tavi::platform {

// Whether the application starts when the user logs in.
enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

// A failed registration change, in the platform's own words.
struct LoginItemError {
    std::string detail;
};

// The English text shown under the switch.
std::string description(const LoginItemError& error);

// The application's own login item.
class LoginItem {
public:
    virtual ~LoginItem() = default;

    virtual LoginItemStatus status() = 0;
    virtual std::expected<void, LoginItemError> registerItem() = 0;
    virtual std::expected<void, LoginItemError> unregisterItem() = 0;
};

}  // namespace tavi::platform
