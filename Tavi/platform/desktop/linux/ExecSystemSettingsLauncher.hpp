#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tavi/platform/desktop/SystemSettingsLauncher.hpp"

namespace tavi::platform {

// Starts the first settings application found on the PATH, from a fixed list
// (GNOME, KDE, Xfce, ...), by executing it with a fixed argument list: no shell
// and nothing from outside ever reaches the command. The child is reaped on a
// thread of its own.
class ExecSystemSettingsLauncher final : public SystemSettingsLauncher {
public:
    struct Candidate {
        std::string program;                  // a bare name, looked up in PATH
        std::vector<std::string> cameraArgs;  // arguments after the program name for the camera pane
    };
    // Starts argv; returns whether the process started.
    using Spawner = std::function<bool(const std::filesystem::path& program, const std::vector<std::string>& argv)>;

    static const std::vector<Candidate>& candidates();

    // `path`: the search path (default: $PATH); `spawn`: how to start (default: posix_spawn).
    explicit ExecSystemSettingsLauncher(std::optional<std::string> path = std::nullopt, Spawner spawn = {});

    bool open(SettingsPane pane) override;

    // The executable file `program` in the colon-separated `path`; only
    // absolute folders count.
    static std::optional<std::filesystem::path> findProgram(std::string_view program, std::string_view path);

private:
    std::optional<std::string> path_;
    Spawner spawn_;
};

}  // namespace tavi::platform
