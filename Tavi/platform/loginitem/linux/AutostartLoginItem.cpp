#include "Tavi/platform/loginitem/linux/AutostartLoginItem.hpp"

#include "Tavi/base/AtomicFile.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace tavi::platform {

AutostartLoginItem::AutostartLoginItem(std::filesystem::path configHome, std::filesystem::path executable)
    : entry_(std::move(configHome) / "autostart" / fileName), executable_(std::move(executable)) {}

std::optional<std::filesystem::path> AutostartLoginItem::defaultConfigHome() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        return std::filesystem::path(config);
    }
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        return std::filesystem::path(home) / ".config";
    }
    return std::nullopt;
}

std::expected<std::string, LoginItemError> AutostartLoginItem::entryText(const std::filesystem::path& executable) {
    const std::string path = executable.string();
    if (!executable.is_absolute()) return std::unexpected(LoginItemError{"The program's path is not absolute."});
    // Inside double quotes, `"`, `` ` ``, `$` and `\` take a backslash; `%`
    // is doubled so it is not a field code; then the value's own escaping
    // doubles every backslash. Line breaks cannot be written at all.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '\n' || c == '\r' || c == '\0') {
            return std::unexpected(LoginItemError{"The program's path holds a line break."});
        }
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
        if (c == '%') quoted += '%';
        quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    quoted += '"';
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tavi Unlock\n"
           "Exec=" +
           quoted +
           "\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

LoginItemStatus AutostartLoginItem::status() {
    std::ifstream in(entry_);
    if (!in) return LoginItemStatus::notRegistered;
    std::string line;
    while (std::getline(in, line)) {
        if (line == "Hidden=true") return LoginItemStatus::notRegistered;
    }
    return LoginItemStatus::enabled;
}

std::expected<void, LoginItemError> AutostartLoginItem::registerItem() {
    auto text = entryText(executable_);
    if (!text) return std::unexpected(text.error());
    std::error_code error;
    std::filesystem::create_directories(entry_.parent_path(), error);
    if (error) {
        return std::unexpected(
            LoginItemError{"Couldn't create " + entry_.parent_path().string() + ": " + error.message()});
    }
    auto written = writeFileAtomically(entry_, *text, 0644);
    if (!written) return std::unexpected(LoginItemError{written.error().message});
    return {};
}

std::expected<void, LoginItemError> AutostartLoginItem::unregisterItem() {
    std::error_code error;
    std::filesystem::remove(entry_, error);
    if (error) return std::unexpected(LoginItemError{"Couldn't remove " + entry_.string() + ": " + error.message()});
    return {};
}

}  // namespace tavi::platform
