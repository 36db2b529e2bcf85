#pragma once

#include "Tavi/base/SecureBuffer.hpp"

#include <string>
#include <string_view>

namespace tavi::platform {

// The directory's answer on a password.
enum class DirectoryVerdict {
    valid,    // the directory accepted the password
    invalid,  // the directory rejected it as wrong credentials
    unknown,  // the directory gave no answer on the password
};

struct DirectoryAnswer {
    DirectoryVerdict verdict = DirectoryVerdict::unknown;
    std::string description;  // why there was no answer; empty otherwise; never the password
};

// Checks a local user's login password without any interaction. Blocks while
// the directory answers.
class PasswordDirectory {
public:
    virtual ~PasswordDirectory() = default;
    virtual std::string currentUserName() const = 0;
    // The current user's full name as the system records it; empty when none is recorded.
    virtual std::string currentUserFullName() const { return {}; }
    virtual DirectoryAnswer verifyPassword(std::string_view userName, const SecureBuffer& password) = 0;
};

}  // namespace tavi::platform
