#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tavi/base/AtomicFile.hpp"

namespace tavi {

// Where the program keeps its files and finds its models.
class AppPaths {
public:
    virtual ~AppPaths() = default;

    // The application-support folder "Tavi" (not created by this call).
    virtual std::filesystem::path applicationSupportDirectory() const = 0;
    // The configuration folder "tavi" that holds the user defaults.
    virtual std::filesystem::path configDirectory() const = 0;
    // Folders searched for model files, in order of preference.
    virtual std::vector<std::filesystem::path> modelSearchDirectories() const = 0;

    // The application-support folder, created 0700 when missing; an existing
    // folder that others could enter is tightened to 0700 (and logged).
    std::expected<std::filesystem::path, FileError> ensureApplicationSupportDirectory() const;
    // The first regular file named `fileName` in the model search folders.
    std::optional<std::filesystem::path> findModel(std::string_view fileName) const;
};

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

// Test double: everything below one root folder (root/data/Tavi,
// root/config/tavi, root/models then root/data/Tavi/Models).
class FixedAppPaths final : public AppPaths {
public:
    explicit FixedAppPaths(std::filesystem::path root) : root_(std::move(root)) {}

    std::filesystem::path applicationSupportDirectory() const override;
    std::filesystem::path configDirectory() const override;
    std::vector<std::filesystem::path> modelSearchDirectories() const override;

private:
    std::filesystem::path root_;
};

}  // namespace tavi
