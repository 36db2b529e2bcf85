#include "Tavi/platform/directory/linux/PamPasswordDirectory.hpp"

#include "Tavi/platform/pam/PamAuthentication.hpp"

#include <security/pam_appl.h>

namespace tavi::platform {

PamPasswordDirectory::PamPasswordDirectory(std::string serviceName) : serviceName_(std::move(serviceName)) {}

std::string PamPasswordDirectory::currentUserName() const { return currentLoginName(); }

std::string PamPasswordDirectory::currentUserFullName() const { return currentFullName(); }

DirectoryAnswer PamPasswordDirectory::verifyPassword(std::string_view userName, const SecureBuffer& password) {
    if (userName.empty()) return {DirectoryVerdict::unknown, "no user name"};
    // A login password never holds a NUL byte, and PAM would cut it there.
    if (containsNul(password.bytes())) return {DirectoryVerdict::invalid, {}};

    bool answered = false;
    PamConversationHandler handler = [&](const PamMessage& message) -> std::optional<SecureBuffer> {
        switch (message.style) {
            case PamMessage::Style::promptEchoOff:
                // Answer the password once; a second prompt (a new password, a
                // one-time code) is an interaction this check cannot hold.
                if (answered) return std::nullopt;
                answered = true;
                return password.clone();
            case PamMessage::Style::promptEchoOn: return std::nullopt;
            case PamMessage::Style::errorMessage:
            case PamMessage::Style::textInfo: return SecureBuffer();
        }
        return std::nullopt;
    };
    PamOutcome outcome = pamAuthenticate(serviceName_, std::string(userName), handler, true);
    if (outcome.code == PAM_SUCCESS) return {DirectoryVerdict::valid, {}};
    if (outcome.code == PAM_AUTH_ERR) return {DirectoryVerdict::invalid, {}};
    return {DirectoryVerdict::unknown, outcome.description};
}

}  // namespace tavi::platform
