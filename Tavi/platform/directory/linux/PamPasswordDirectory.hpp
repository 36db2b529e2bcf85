#pragma once

#include "Tavi/platform/directory/PasswordDirectory.hpp"

#include <string>

namespace tavi::platform {

// Checks local login passwords through PAM with the program's own service
// (installed by scripts/setup), answering only the password prompt.
// PAM_SUCCESS is valid, PAM_AUTH_ERR invalid, anything else unknown.
class PamPasswordDirectory final : public PasswordDirectory {
public:
    static constexpr std::string_view defaultServiceName = "tavi";

    explicit PamPasswordDirectory(std::string serviceName = std::string(defaultServiceName));

    std::string currentUserName() const override;
    std::string currentUserFullName() const override;
    DirectoryAnswer verifyPassword(std::string_view userName, const SecureBuffer& password) override;

private:
    std::string serviceName_;
};

}  // namespace tavi::platform
