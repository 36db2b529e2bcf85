/*
 * Runs one PAM authentication with a C++ handler answering the prompts, and looks up the current
 * user's names in the password database. The authentication keeps its conversation state on the
 * stack and gives libpam the address; libpam calls back into conversation(), which lets converse()
 * put each message to the handler and collect the answers. The state brings back whether a prompt
 * was aborted or the handler threw, which the PAM code alone does not tell.
 */
#include "Tavi/platform/pam/PamAuthentication.hpp"

#include <security/pam_appl.h>

#include <openssl/crypto.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace tavi::platform {
namespace {

struct ConversationState {
    const PamConversationHandler* handler = nullptr;
    bool aborted = false;
    bool failed = false;  // the handler threw
};

// Wipes each answer before freeing it. Slots not yet answered are null from calloc, so a
// half-filled array can be passed. strlen finds the whole answer because converse() refuses one
// with a NUL inside.
void freeResponses(pam_response* responses, int count) {
    if (!responses) return;
    for (int i = 0; i < count; ++i) {
        if (responses[i].resp) {
            OPENSSL_cleanse(responses[i].resp, std::strlen(responses[i].resp));
            std::free(responses[i].resp);
        }
    }
    std::free(responses);
}

// Takes the messages in order and stops at the first failure, leaving the earlier answers in place
// for the caller to wipe and free. Error and information messages go to the handler too, but its
// return value is ignored and their slots stay null.
int converse(int count, const pam_message** messages, pam_response* responses, ConversationState& state) {
    for (int i = 0; i < count; ++i) {
        PamMessage message;
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF: message.style = PamMessage::Style::promptEchoOff; break;
            case PAM_PROMPT_ECHO_ON: message.style = PamMessage::Style::promptEchoOn; break;
            case PAM_ERROR_MSG: message.style = PamMessage::Style::errorMessage; break;
            case PAM_TEXT_INFO: message.style = PamMessage::Style::textInfo; break;
            default: return PAM_CONV_ERR;
        }
        message.text = messages[i]->msg ? std::string_view(messages[i]->msg) : std::string_view();
        std::optional<SecureBuffer> answer = (*state.handler)(message);
        const bool isPrompt =
            message.style == PamMessage::Style::promptEchoOff || message.style == PamMessage::Style::promptEchoOn;
        if (!isPrompt) continue;
        // PAM takes C strings: an answer holding a NUL would be cut short and
        // check a different secret, so it aborts like a cancel.
        if (!answer || containsNul(answer->bytes())) {
            state.aborted = true;
            return PAM_CONV_ERR;
        }
        // Allocated with malloc because the PAM side releases answers with free; the extra byte is
        // for the terminator.
        auto* copy = static_cast<char*>(std::malloc(answer->size() + 1));
        if (!copy) return PAM_BUF_ERR;
        // An empty answer may have a null data pointer, which memcpy must not be given even for a
        // length of 0.
        if (!answer->empty()) std::memcpy(copy, answer->data(), answer->size());
        copy[answer->size()] = '\0';
        responses[i].resp = copy;
    }
    return PAM_SUCCESS;
}

// Called by libpam, which is C: nothing may unwind through it, or pam_end
// never runs and the answers already given stay in memory unwiped. A handler
// that throws ends the conversation with an error instead.
extern "C" int conversation(int count, const pam_message** messages, pam_response** out, void* data) noexcept {
    auto* state = static_cast<ConversationState*>(data);
    if (count <= 0 || !state || !state->handler) return PAM_CONV_ERR;
    auto* responses = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!responses) return PAM_BUF_ERR;
    int code = PAM_CONV_ERR;
    try {
        code = converse(count, messages, responses, *state);
    } catch (...) {
        state->failed = true;
        code = PAM_CONV_ERR;
    }
    // PAM takes over the array only on success, so after a failure the answers collected so far
    // must be wiped and freed here.
    if (code != PAM_SUCCESS) {
        freeResponses(responses, count);
        return code;
    }
    *out = responses;
    return PAM_SUCCESS;
}

}  // namespace

PamOutcome pamAuthenticate(const std::string& service, const std::string& user, const PamConversationHandler& handler,
                           bool silent) {
    // Has to live until pam_end, as libpam keeps the pointer to it and may call back at any point
    // before that.
    ConversationState state{&handler, false};
    pam_conv conv{&conversation, &state};
    pam_handle_t* handle = nullptr;
    PamOutcome outcome;
    int code = pam_start(service.c_str(), user.c_str(), &conv, &handle);
    if (code == PAM_SUCCESS) {
        code = pam_authenticate(handle, silent ? PAM_SILENT : 0);
    }
    outcome.code = code;
    outcome.conversationAborted = state.aborted;
    outcome.conversationFailed = state.failed;
    // The message is copied while the handle still exists, and pam_end comes last because it
    // destroys the handle. It is given the final code so that the modules' cleanup can see how the
    // attempt ended.
    if (handle) {
        const char* text = pam_strerror(handle, code);
        outcome.description = text ? text : "";
        pam_end(handle, code);
    } else {
        outcome.description = "PAM could not start";
    }
    return outcome;
}

// Looks up the real user id, not the effective one. The result is empty when the lookup fails or
// there is no entry.
std::string currentLoginName() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, and 16384 bytes are used then. The strings
    // in the entry point into this buffer, so they must be copied before it goes.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name) {
        return {};
    }
    return found->pw_name;
}

}  // namespace tavi::platform

namespace tavi::platform {

std::string currentFullName() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_gecos) {
        return {};
    }
    // The GECOS field: the full name, then office, phones and so on after commas.
    std::string gecos = found->pw_gecos;
    // "  Tavi User ,Room 4" becomes "  Tavi User " here and "Tavi User" after the trimming below.
    // Without a comma, find gives npos and substr keeps the whole field.
    gecos = gecos.substr(0, gecos.find(','));
    const auto first = gecos.find_first_not_of(" \t");
    // The name is empty or only blanks; going on would use npos as a start position, and substr
    // would throw.
    if (first == std::string::npos) return {};
    const auto last = gecos.find_last_not_of(" \t");
    return gecos.substr(first, last - first + 1);
}

bool containsNul(std::span<const std::uint8_t> secret) {
    // memchr must not see the null data pointer of an empty buffer.
    return !secret.empty() && std::memchr(secret.data(), 0, secret.size()) != nullptr;
}

}  // namespace tavi::platform
