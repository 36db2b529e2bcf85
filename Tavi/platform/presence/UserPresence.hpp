#pragma once

#include "Tavi/base/SecureBuffer.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavi::platform {

// What came of asking the user to prove they are present.
enum class PresenceOutcome {
    allowed,      // the user authenticated
    denied,       // the user tried and failed
    cancelled,    // the user dismissed the prompt
    unavailable,  // there was no way to ask (no service, no conversation)
};

struct PresenceResult {
    PresenceOutcome outcome = PresenceOutcome::unavailable;
    std::string message;  // what went wrong when unavailable; never holds a secret
};

// Asks the current user to prove presence, showing a reason. Blocks its thread
// until the user answers, so it is never called on the main thread.
class UserPresence {
public:
    virtual ~UserPresence() = default;
    virtual PresenceResult authenticate(std::string_view reason) = 0;
};

// One message of an authentication dialogue, shown by the user interface.
struct PresenceMessage {
    enum class Kind {
        secretPrompt,   // ask for hidden input (a password)
        visiblePrompt,  // ask for input that may be shown
        error,          // show an error text
        info,           // show an information text (for example "Place your finger")
    };
    Kind kind = Kind::info;
    std::string_view reason;  // why the program asks, as the caller gave it
    std::string_view text;    // what the authentication module says
};

// Supplied by the user interface. Called on the authenticating thread; for a
// prompt it returns the user's answer, or nothing when the user cancelled. For
// info and error messages the answer is ignored, and nothing cancels.
using PresenceConversation = std::function<std::optional<SecureBuffer>(const PresenceMessage&)>;

}  // namespace tavi::platform
