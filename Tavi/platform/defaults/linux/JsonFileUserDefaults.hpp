#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "Tavi/platform/defaults/UserDefaults.hpp"

namespace tavi::platform {

// The Linux user defaults: one JSON file, by default
// $XDG_CONFIG_HOME/tavi/defaults.json (~/.config/tavi/defaults.json), holding
// an object whose members are {"type": <kind>, "value": <value>}, kinds
// "bool", "int", "float", "double", "string", "stringList", "bytes" (base64);
// non-finite floating values are written as "nan", "inf", "-inf".
//
// The file is read once, when the object is made. Every write saves the whole
// map atomically (a 0600 temporary file in the same 0700 folder, synced, then
// renamed over the old one).
//
// Nothing the user had is ever lost:
// - A file that is not a valid defaults document (damaged, hand-edited wrongly)
//   is renamed aside to "defaults.json.corrupt-<Unix seconds>" (logged at error
//   level) and the defaults start empty. If it cannot be moved, the store
//   refuses to save, as below.
// - A file that exists but cannot be read (permissions, I/O error) is left
//   where it is; the defaults start empty in memory and every write reports
//   writeFailed without touching the file, so fixing the permissions brings
//   the old values back at the next start.
// - A folder that cannot be written (or a full disk, a file-size limit) leaves
//   the old file intact; each write reports writeFailed, is logged and keeps
//   the old value in memory too.
// Texts must be valid UTF-8: a write of anything else is refused (invalidValue)
// and changes nothing.
class JsonFileUserDefaults final : public UserDefaults {
public:
    explicit JsonFileUserDefaults(std::filesystem::path file);

    // $XDG_CONFIG_HOME/tavi/defaults.json, falling back to ~/.config.
    static std::filesystem::path standardFile();

    std::optional<DefaultsValue> object(std::string_view key) const override;
    std::expected<void, DefaultsError> setObject(std::string_view key, DefaultsValue value) override;
    std::expected<void, DefaultsError> removeObject(std::string_view key) override;

    const std::filesystem::path& file() const { return file_; }
    // What went wrong when the file was loaded, if anything.
    std::optional<DefaultsError> loadError() const;
    // Where an unreadable or corrupt file was moved, if it was.
    std::optional<std::filesystem::path> setAsideFile() const;

private:
    void load();
    std::expected<void, DefaultsError> save();
    // Puts `key` back as it was before a change that could not be saved.
    void restore(std::string_view key, std::optional<DefaultsValue> previous);

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::map<std::string, DefaultsValue, std::less<>> values_;
    std::optional<DefaultsError> loadError_;
    std::optional<std::filesystem::path> setAside_;
    bool refuseWrites_ = false;
};

}  // namespace tavi::platform
