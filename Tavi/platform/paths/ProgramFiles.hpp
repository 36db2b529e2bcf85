#pragma once

#include <filesystem>
#include <optional>

namespace tavi::platform {

// A file or folder that comes with the program, where this program takes it from.
struct ProgramFile {
    std::filesystem::path path;
    bool inBuildTree = false;  // else under the program's own prefix
};

// The one rule for what comes with the program. A program that runs from the
// build tree it was built in takes that tree's copy, `builtAt` (the path the
// build gave it); any other, installed, program takes `<prefix>/<installedAt>`,
// the prefix being the folder above its own, and nothing else: the build tree
// of an installed program may be gone, or be a folder that someone else can
// write to. None when the program's own path is unknown.
std::optional<ProgramFile> programFile(const std::filesystem::path& builtAt, const std::filesystem::path& installedAt);

}  // namespace tavi::platform
