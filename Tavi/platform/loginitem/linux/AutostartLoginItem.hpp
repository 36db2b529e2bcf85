#pragma once

#include "Tavi/platform/loginitem/LoginItem.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavi::platform {

// The login item as an XDG autostart entry,
// <config home>/autostart/com.corvane.tavi.desktop, which session managers
// start at login. Present (and not hidden) means enabled.
class AutostartLoginItem final : public LoginItem {
public:
    static constexpr const char* fileName = "com.corvane.tavi.desktop";

    // Variables the program is started with, name and value.
    using Environment = std::vector<std::pair<std::string, std::string>>;

    // `configHome` is the user's configuration folder; `executable` the
    // absolute path of the program to start, and `environment` what it needs
    // set to work as this run does (a models folder given for this run).
    AutostartLoginItem(std::filesystem::path configHome, std::filesystem::path executable,
                       Environment environment = {});

    // $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; nothing
    // when neither is known.
    static std::optional<std::filesystem::path> defaultConfigHome();
    // What the program needs at login to work as this run does: the models
    // folder given for this run ($TAVI_MODELS_DIR, made absolute), when set.
    static Environment environmentOfThisRun();

    LoginItemStatus status() override;
    std::expected<void, LoginItemError> registerItem() override;
    std::expected<void, LoginItemError> unregisterItem() override;

    const std::filesystem::path& entryPath() const { return entry_; }
    // The entry's text; its Exec line quotes the path (and each variable,
    // set through env) as the desktop-entry format asks, so no character in
    // them is taken as a field code or argument.
    static std::expected<std::string, LoginItemError> entryText(const std::filesystem::path& executable,
                                                                const Environment& environment = {});

private:
    std::filesystem::path entry_;
    std::filesystem::path executable_;
    Environment environment_;
};

}  // namespace tavi::platform
