#pragma once

#include "Tavi/base/SecureBuffer.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavi::platform {

// One PAM conversation message, by the module's style.
struct PamMessage {
    enum class Style { promptEchoOff, promptEchoOn, errorMessage, textInfo };
    Style style = Style::textInfo;
    std::string_view text;
};

// Answers a prompt, or nothing to abort the conversation. Info and error
// messages ignore the answer. An exception it throws ends the conversation
// with an error (conversationFailed); it never reaches the caller.
using PamConversationHandler = std::function<std::optional<SecureBuffer>(const PamMessage&)>;

struct PamOutcome {
    int code = 0;                      // the PAM result code
    bool conversationAborted = false;  // the handler answered a prompt with nothing
    bool conversationFailed = false;   // the handler threw
    std::string description;           // pam_strerror of the code
};

// Runs pam_start, pam_authenticate and pam_end for one user and service.
// Silent asks the modules not to send information messages.
PamOutcome pamAuthenticate(const std::string& service, const std::string& user, const PamConversationHandler& handler,
                           bool silent);

// Whether a secret holds a NUL byte, which PAM, taking C strings, would cut
// it at. An empty secret holds none.
bool containsNul(std::span<const std::uint8_t> secret);

// The login name of the process's real user, or empty when it has none.
std::string currentLoginName();
// The current user's full name from the account database (the first GECOS field); empty when none.
std::string currentFullName();

}  // namespace tavi::platform
