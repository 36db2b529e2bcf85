#pragma once

#include "Tavi/platform/loginitem/LoginItem.hpp"

#include <cstddef>
#include <optional>

namespace tavi::platform {

// A login item whose status the test sets; registering enables it and
// unregistering disables it unless the test scripted an error.
class FakeLoginItem final : public LoginItem {
public:
    LoginItemStatus status() override { return status_; }
    std::expected<void, LoginItemError> registerItem() override {
        ++registerCalls;
        if (registerError) return std::unexpected(*registerError);
        status_ = LoginItemStatus::enabled;
        return {};
    }
    std::expected<void, LoginItemError> unregisterItem() override {
        ++unregisterCalls;
        if (unregisterError) return std::unexpected(*unregisterError);
        status_ = LoginItemStatus::notRegistered;
        return {};
    }

    void setStatus(LoginItemStatus status) { status_ = status; }

    std::optional<LoginItemError> registerError;
    std::optional<LoginItemError> unregisterError;
    std::size_t registerCalls = 0;
    std::size_t unregisterCalls = 0;

private:
    LoginItemStatus status_ = LoginItemStatus::notRegistered;
};

}  // namespace tavi::platform
