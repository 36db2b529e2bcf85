#pragma once

#include "Tavi/platform/directory/PasswordDirectory.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tavi::platform {

// Test double: a table of users and passwords. Users missing from the table
// get no answer; an injected failure makes every check answer unknown.
class FakePasswordDirectory final : public PasswordDirectory {
public:
    explicit FakePasswordDirectory(std::string currentUser = "tester");

    void setPassword(const std::string& user, std::string_view password);
    void setUnavailable(std::optional<std::string> description);

    std::string currentUserName() const override;
    std::string currentUserFullName() const override {
        std::lock_guard lock(mutex_);
        return fullName_;
    }
    void setFullName(std::string name) {
        std::lock_guard lock(mutex_);
        fullName_ = std::move(name);
    }
    DirectoryAnswer verifyPassword(std::string_view userName, const SecureBuffer& password) override;

    std::size_t checkCount() const;

private:
    mutable std::mutex mutex_;
    std::string currentUser_;
    std::map<std::string, SecureBuffer, std::less<>> passwords_;
    std::optional<std::string> unavailable_;
    std::string fullName_;
    std::size_t checks_ = 0;
};

}  // namespace tavi::platform
