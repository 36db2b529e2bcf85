#include "Tavi/platform/paths/ProgramFiles.hpp"

#include <algorithm>
#include <system_error>

namespace tavi::platform {
namespace {

bool isWithin(const std::filesystem::path& file, const std::filesystem::path& folder) {
    const auto [inFolder, inFile] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    return inFolder == folder.end();
}

}  // namespace

std::optional<ProgramFile> programFile(const std::filesystem::path& builtAt, const std::filesystem::path& installedAt) {
    std::error_code error;
    // The kernel's own name for the running file, every link on the way resolved.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
#if defined(TAVI_BUILD_TREE)
    // Resolved once, and the file taken under the resolved folder: a link on
    // the way cannot be turned elsewhere between the test and the use.
    const auto buildTree = std::filesystem::canonical(TAVI_BUILD_TREE, error);
    if (!error && isWithin(executable, buildTree)) {
        return ProgramFile{buildTree / builtAt.lexically_relative(TAVI_BUILD_TREE), true};
    }
#endif
    return ProgramFile{executable.parent_path().parent_path() / installedAt, false};
}

}  // namespace tavi::platform
