/*
 * Builds the onboarding sentences that depend on a value known only at run time; the fixed ones
 * are constants in the header. Nothing here keeps state: the builders return a fresh string, while
 * excessiveTurn returns views of string literals, which stay valid for the whole run. Both wait
 * messages take their seconds from one helper, so singular and plural agree in each.
 */
#include "Tavi/onboarding/OnboardingText.hpp"

namespace tavi::OnboardingText {

std::string_view excessiveTurn(ExcessiveTurn turn) {
    switch (turn) {
        case ExcessiveTurn::left: return "Too far left";
        case ExcessiveTurn::topLeft: return "Too far toward the top left";
        case ExcessiveTurn::up: return "Too far up";
        case ExcessiveTurn::topRight: return "Too far toward the top right";
        case ExcessiveTurn::right: return "Too far right";
        case ExcessiveTurn::bottomRight: return "Too far toward the bottom right";
        case ExcessiveTurn::down: return "Too far down";
        case ExcessiveTurn::bottomLeft: return "Too far toward the bottom left";
    }
    // Reached only by a value outside the enumerators; the caller then gets an empty view.
    return {};
}

std::string faceModelMissing(const std::vector<std::filesystem::path>& folders) {
    std::string text =
        "Face capture needs the face recognition model ArcFace.onnx (or w600k_mbf.onnx), which isn't in ";
    // The last of several folders is joined with "or", the earlier ones with commas: a, b, c reads
    // "a, b or c", and a single folder gets no separator.
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (i > 0) text += i + 1 == folders.size() ? " or " : ", ";
        text += folders[i].string();
    }
    // An empty list would otherwise leave the sentence without a place after "isn't in".
    if (folders.empty()) text += "any models folder";
    text += ". See the README for how to add it, then try again.";
    return text;
}

std::string faceModelUnusable(std::string_view reason) {
    return "Face capture needs the face recognition model, which couldn't be loaded: " + std::string(reason) +
           " See the README for how to add it, then try again.";
}

std::string nameTaken(std::string_view name) {
    return "A face named \"" + std::string(name) + "\" is already enrolled.";
}

namespace {
std::string secondsText(long seconds) { return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds"); }
}  // namespace

std::string wrongPasswordWait(long seconds) {
    return std::string(wrongPassword) + " Each wrong try counts as a failed login and can lock your account, so " +
           "you can try again in " + secondsText(seconds) + ".";
}

std::string passwordWait(long seconds) {
    return "Wrong passwords can lock your account. Try again in " + secondsText(seconds) + ".";
}

std::string otherLook(std::string_view base) { return std::string(base) + " (other look)"; }

std::string defaultCamera(std::string_view name) { return std::string(name) + " (Default)"; }

std::string cameraDenied(std::string_view reason) {
    std::string text = "Your account can't open the camera";
    // The parentheses go in only with a reason, so an empty one leaves no "()".
    if (!reason.empty()) text += " (" + std::string(reason) + ")";
    return text + ". Add it to the \"video\" group, then log out and back in.";
}

}  // namespace tavi::OnboardingText
