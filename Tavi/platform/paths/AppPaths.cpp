/*
 * Builds the steps common to all layouts on the folders that a subclass supplies through the
 * virtual methods: making the support folder private, and looking a model up in the search
 * folders.
 */
#include "Tavi/platform/paths/AppPaths.hpp"

#include "Tavi/base/Logger.hpp"

namespace tavi::platform {
namespace fs = std::filesystem;

std::expected<fs::path, FileError> AppPaths::ensureApplicationSupportDirectory() const {
    const fs::path dir = applicationSupportDirectory();
    auto result = ensurePrivateDirectory(dir);
    if (!result) {
        Logger("storage").error("application support folder unavailable: " + result.error().message);
        return std::unexpected(result.error());
    }
    if (*result == PrivateDirectoryResult::tightened)
        Logger("storage").notice("application support folder was open to other users; restricted to its owner: " +
                                 dir.string());
    return dir;
}

std::optional<fs::path> AppPaths::findModel(std::string_view fileName) const {
    // A bare file name only: a name with a folder in it would search elsewhere.
    const fs::path name(fileName);
    // Refuses "sub/a.bin" and "/a.bin" alike, as both have a parent path.
    if (fileName.empty() || name.has_parent_path() || name == "." || name == "..") return std::nullopt;
    for (const auto& dir : modelSearchDirectories()) {
        std::error_code ec;
        const fs::path candidate = dir / name;
        // With the error code, a missing or unreadable folder does not throw; the search moves on
        // to the next one.
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

}  // namespace tavi::platform
