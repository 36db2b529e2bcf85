/*
 * Asks PAM to authenticate one user and reduces the answer to a presence outcome. Each message PAM
 * sends is paired with the caller's reason and handed to the conversation, whose reply goes back
 * to PAM. Only PAM_SUCCESS, after a dialogue that neither failed nor was aborted, yields allowed.
 */
#include "Tavi/platform/presence/linux/PamUserPresence.hpp"

#include "Tavi/platform/pam/PamAuthentication.hpp"

#include <security/pam_appl.h>

namespace tavi::platform {

PamUserPresence::PamUserPresence(PresenceConversation conversation, std::string serviceName, std::string userName)
    : conversation_(std::move(conversation)),
      serviceName_(std::move(serviceName)),
      userName_(userName.empty() ? currentLoginName() : std::move(userName)) {}

PresenceResult PamUserPresence::authenticate(std::string_view reason) {
    if (!conversation_) return {PresenceOutcome::unavailable, "no way to ask the user"};
    if (userName_.empty()) return {PresenceOutcome::unavailable, "the current user has no login name"};

    // Captures `reason` by reference, so the handler must not be kept beyond this call.
    PamConversationHandler handler = [&](const PamMessage& message) -> std::optional<SecureBuffer> {
        PresenceMessage shown;
        shown.reason = reason;
        shown.text = message.text;
        switch (message.style) {
            case PamMessage::Style::promptEchoOff: shown.kind = PresenceMessage::Kind::secretPrompt; break;
            case PamMessage::Style::promptEchoOn: shown.kind = PresenceMessage::Kind::visiblePrompt; break;
            case PamMessage::Style::errorMessage: shown.kind = PresenceMessage::Kind::error; break;
            case PamMessage::Style::textInfo: shown.kind = PresenceMessage::Kind::info; break;
        }
        return conversation_(shown);
    };
    PamOutcome outcome = pamAuthenticate(serviceName_, userName_, handler, false);
    // The dialogue's flags are read before the code: a user who backs out is reported as
    // cancelled, whatever code came with it.
    if (outcome.conversationFailed) return {PresenceOutcome::unavailable, "the authentication dialogue failed"};
    if (outcome.conversationAborted) return {PresenceOutcome::cancelled, {}};
    switch (outcome.code) {
        case PAM_SUCCESS: return {PresenceOutcome::allowed, {}};
        case PAM_AUTH_ERR:
        case PAM_MAXTRIES:
        case PAM_PERM_DENIED: return {PresenceOutcome::denied, {}};
        // Other codes, such as PAM_USER_UNKNOWN, count as unavailable and carry the description,
        // not as a refusal.
        default: return {PresenceOutcome::unavailable, outcome.description};
    }
}

}  // namespace tavi::platform
