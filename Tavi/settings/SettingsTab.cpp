/*
 * Keeps the fixed facts about each settings tab in one table and answers questions about a tab
 * from it. Lookups by tab use the enumerator's value as the row number, while lookups by raw value
 * scan the rows. The table therefore has to stay in the order of the enum.
 */
#include "Tavi/settings/SettingsTab.hpp"

#include "Tavi/settings/SettingsText.hpp"

namespace tavi::SettingsTabs {

namespace {
struct Info {
    SettingsTab tab;
    std::string_view raw;
    std::string_view title;
    std::string_view symbol;
    double width;
    double height;
};
// Row n describes the enumerator with value n: camera is 3 and has the fourth row. A new tab needs
// its row at the same position, and the array size raised.
constexpr std::array<Info, 7> table{{
    {SettingsTab::general, "general", settingsText::tabGeneral, "gearshape.fill", 500, 640},
    {SettingsTab::yourFace, "yourFace", settingsText::tabFace, "person.crop.square", 500, 500},
    {SettingsTab::password, "password", settingsText::tabPassword, "lock.fill", 500, 420},
    {SettingsTab::camera, "camera", settingsText::tabCamera, "video.fill", 500, 500},
    {SettingsTab::recognition, "recognition", settingsText::tabRecognition, "sparkle", 500, 420},
    {SettingsTab::about, "about", settingsText::tabAbout, "info.circle.fill", 500, 655},
    {SettingsTab::debugFaceLab, "debugFaceLab", settingsText::tabFaceLab, "flask", 500, 640},
}};
const Info& info(SettingsTab tab) { return table[static_cast<std::size_t>(tab)]; }
}  // namespace

std::string_view rawValue(SettingsTab tab) { return info(tab).raw; }

// Compares whole strings; an unknown or empty one gives none.
std::optional<SettingsTab> fromRawValue(std::string_view raw) {
    for (const Info& entry : table) {
        if (entry.raw == raw) return entry.tab;
    }
    return std::nullopt;
}

std::string_view title(SettingsTab tab) { return info(tab).title; }
std::string_view symbol(SettingsTab tab) { return info(tab).symbol; }
QSizeF contentSize(SettingsTab tab) { return QSizeF(info(tab).width, info(tab).height); }

std::vector<SettingsTab> visibleTabs(bool debugRevealed, bool hasDebugPage) {
    // Leaves out the last entry of allCases, so the Face Lab must remain last there.
    std::vector<SettingsTab> tabs(allCases.begin(), allCases.end() - 1);
    if (debugRevealed && hasDebugPage) tabs.push_back(SettingsTab::debugFaceLab);
    return tabs;
}

}  // namespace tavi::SettingsTabs
