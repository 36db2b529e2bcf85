/*
 * Builds the settings texts that contain a value known only at run time. Each function copies its
 * argument into a new string, so the caller's view need not outlive the call. Numbers are written
 * as plain digits without grouping.
 */
#include "Tavi/settings/SettingsText.hpp"

namespace tavi::settingsText {

std::string newEnrolledLine(std::string_view date) {
    return "New \u2022 enrolled " + std::string(date) + ". Didn't add it? Delete it.";
}
std::string enrolledLine(std::string_view date) { return "Enrolled " + std::string(date); }
// Takes whole percent and does not clamp: 87 gives "87%", and a fraction such as 0.87 would be cut
// to 0.
std::string qualityLine(std::int64_t percent) { return "Capture quality \u2022 " + std::to_string(percent) + "%"; }
std::string deleteTooltip(std::string_view name) { return "Delete " + std::string(name); }
std::string tickStripLabel(std::int64_t count) { return "Capture quality for " + std::to_string(count) + " samples"; }
std::string deleteConfirmMessage(std::string_view name) {
    // Appended rather than added to a one-letter literal: g++ 12's release
    // build warns falsely (-Wrestrict) about that sum.
    std::string text = "\"";
    text += name;
    text += "\" will stop being recognized until you enroll them again.";
    return text;
}
std::string couldNotRemove(std::string_view error) { return "Couldn't remove: " + std::string(error); }
// The explicit std::string is needed because a string_view cannot be joined with + to a literal
// here.
std::string displayDisconnected(std::string_view name) { return std::string(name) + " (disconnected)"; }
std::string learnedSamples(std::int64_t count) {
    return std::to_string(count) + " learned samples, on top of the enrolled ones.";
}
std::string versionLine(std::string_view version) { return "Version " + std::string(version) + " \u00b7 free"; }

}  // namespace tavi::settingsText
