#pragma once

#include <QSizeF>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace tavi {

// The tabs of the settings window; the raw value is also the pane id.
enum class SettingsTab { general, yourFace, password, camera, recognition, about, debugFaceLab };

namespace SettingsTabs {
inline constexpr std::array<SettingsTab, 7> allCases{
    SettingsTab::general,     SettingsTab::yourFace, SettingsTab::password,    SettingsTab::camera,
    SettingsTab::recognition, SettingsTab::about,    SettingsTab::debugFaceLab};
std::string_view rawValue(SettingsTab tab);
// Exactly one of the seven raw values, case-sensitive.
std::optional<SettingsTab> fromRawValue(std::string_view raw);
std::string_view title(SettingsTab tab);
std::string_view symbol(SettingsTab tab);
QSizeF contentSize(SettingsTab tab);
// The six tabs in order; the Face Lab after About once the debug section is
// revealed and the app gives a Face Lab page.
std::vector<SettingsTab> visibleTabs(bool debugRevealed = false, bool hasDebugPage = false);
}  // namespace SettingsTabs

}  // namespace tavi
