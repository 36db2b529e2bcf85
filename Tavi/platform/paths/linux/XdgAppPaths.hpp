#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Tavi/platform/paths/AppPaths.hpp"

namespace tavi::platform {

// The Linux layout (XDG base directories):
//   application support  $XDG_DATA_HOME/Tavi, else ~/.local/share/Tavi
//   configuration        $XDG_CONFIG_HOME/tavi, else ~/.config/tavi
//   models               $TAVI_MODELS_DIR, $XDG_DATA_HOME/Tavi/Models (same
//                        fallback), <install prefix>/share/tavi/Models
// An XDG variable that is empty or not an absolute path is ignored, as the
// XDG specification says; an empty TAVI_MODELS_DIR is ignored.
class XdgAppPaths final : public AppPaths {
public:
    struct Environment {
        std::string home;           // HOME, else the password database's home folder
        std::string xdgDataHome;    // XDG_DATA_HOME
        std::string xdgConfigHome;  // XDG_CONFIG_HOME
        std::string modelsDir;      // TAVI_MODELS_DIR
        std::filesystem::path installPrefix;
    };

    explicit XdgAppPaths(Environment environment);
    // From this process's environment; the install prefix is the folder above
    // the one that holds the running executable.
    static XdgAppPaths fromProcess();

    std::filesystem::path applicationSupportDirectory() const override;
    std::filesystem::path configDirectory() const override;
    std::vector<std::filesystem::path> modelSearchDirectories() const override;

private:
    std::filesystem::path dataHome() const;
    Environment env_;
};

}  // namespace tavi::platform
