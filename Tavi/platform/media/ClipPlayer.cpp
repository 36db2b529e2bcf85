/*
 * Turns a clip error into one sentence for its kind, followed by the detail when there is any.
 */
#include "Tavi/platform/media/ClipPlayer.hpp"

namespace tavi::platform {

std::string description(const ClipError& error) {
    std::string text = error.kind == ClipError::Kind::missing ? "The clip does not exist." : "The clip cannot be read.";
    if (!error.detail.empty()) text += " " + error.detail;
    return text;
}

}  // namespace tavi::platform
