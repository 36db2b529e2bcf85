#pragma once

#include <QUrl>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavi {

// What the kit asks of the desktop outside its own windows.
namespace TaviDesktopActions {
// Opens an https address with the desktop's handler (QDesktopServices);
// anything else (file:, http:, a custom scheme) is refused. Returns whether it
// was handed on.
bool openUrl(const QUrl& url);
bool isOpenableUrl(const QUrl& url);

// A plain desktop-file id: letters, digits, '.', '-' and '_' only, not starting
// with '.' or '-' (no path, no option, nothing a shell could read).
bool isPlainDesktopId(std::string_view id);
// The installed desktop file "<id>.desktop" in $XDG_DATA_HOME/applications,
// then each of $XDG_DATA_DIRS/applications; none for an id that is not plain.
std::optional<std::filesystem::path> locateDesktopFile(std::string_view id);
// Starts the application of a desktop file through "gio launch", with no
// shell in between. Returns whether the launcher started.
bool launchDesktopFile(const std::filesystem::path& desktopFile);
}  // namespace TaviDesktopActions

}  // namespace tavi
