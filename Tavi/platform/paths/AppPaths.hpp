#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tavi/base/AtomicFile.hpp"

namespace tavi::platform {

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

}  // namespace tavi::platform
