#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tavi {

// A failed file operation: the system's error number and a message that names the path.
struct FileError {
    int errorNumber = 0;
    std::string message;
};

// Replaces `path` with `bytes` so that readers see either the old or the new
// contents, never a mix: the bytes go to a fresh temporary file in the same
// folder, created with `mode` from the start (O_CREAT|O_EXCL), synced, renamed
// over `path`, and the folder is synced. On failure the temporary file is
// removed and `path` is untouched.
std::expected<void, FileError> writeFileAtomically(const std::filesystem::path& path,
                                                   std::span<const std::uint8_t> bytes, mode_t mode = 0600);
std::expected<void, FileError> writeFileAtomically(const std::filesystem::path& path, std::string_view text,
                                                   mode_t mode = 0600);

// Reads a whole regular file. A symbolic link in its place is refused (ELOOP),
// and so is anything but a regular file (EINVAL), without blocking on it: a
// FIFO put there cannot stall the caller.
std::expected<std::vector<std::uint8_t>, FileError> readFile(const std::filesystem::path& path);

// What ensurePrivateDirectory found.
enum class PrivateDirectoryResult { created, existed, tightened };

// Makes sure `path` is a folder only its owner can enter: missing folders on
// the way are created 0700; an existing folder of ours that others could read
// is tightened to 0700. A folder owned by someone else, a path that is not a
// folder, or a broken symbolic link on the way is an error and nothing is
// changed.
std::expected<PrivateDirectoryResult, FileError> ensurePrivateDirectory(const std::filesystem::path& path);

}  // namespace tavi
