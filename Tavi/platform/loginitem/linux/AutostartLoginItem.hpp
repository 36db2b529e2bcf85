#pragma once

#include "Tavi/platform/loginitem/LoginItem.hpp"

#include <filesystem>
#include <optional>

namespace tavi::platform {

// The login item as an XDG autostart entry,
// <config home>/autostart/com.corvane.tavi.desktop, which session managers
// start at login. Present (and not hidden) means enabled.
class AutostartLoginItem final : public LoginItem {
public:
    static constexpr const char* fileName = "com.corvane.tavi.desktop";

    // `configHome` is the user's configuration folder; `executable` the
    // absolute path of the program to start.
    AutostartLoginItem(std::filesystem::path configHome, std::filesystem::path executable);

    // $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; nothing
    // when neither is known.
    static std::optional<std::filesystem::path> defaultConfigHome();

    LoginItemStatus status() override;
    std::expected<void, LoginItemError> registerItem() override;
    std::expected<void, LoginItemError> unregisterItem() override;

    const std::filesystem::path& entryPath() const { return entry_; }
    // The entry's text; its Exec line quotes the path as the desktop-entry
    // format asks, so no character in it is taken as a field code or argument.
    static std::expected<std::string, LoginItemError> entryText(const std::filesystem::path& executable);

private:
    std::filesystem::path entry_;
    std::filesystem::path executable_;
};

}  // namespace tavi::platform
