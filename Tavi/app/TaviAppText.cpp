/*
 * Builds the texts that carry a version or a waiting time.
 */
#include "Tavi/app/TaviAppText.hpp"

namespace tavi::appText {

std::string updateToVersion(std::string_view version) {
    std::string text = "Update to Version ";
    text += version;
    text += "…";
    return text;
}

namespace {
// Only 1 takes the singular: 1 gives " in 1 second.", 0 gives " in 0 seconds."; the leading space
// joins it to the caller's sentence.
std::string inSeconds(long seconds) {
    return " in " + std::to_string(seconds) + (seconds == 1 ? " second." : " seconds.");
}
}  // namespace

std::string presenceWrongPasswordWait(long seconds) { return "Wrong password. Try again" + inSeconds(seconds); }

std::string presenceWait(long seconds) {
    return "Wrong passwords can lock your account. Try again" + inSeconds(seconds);
}

}  // namespace tavi::appText
