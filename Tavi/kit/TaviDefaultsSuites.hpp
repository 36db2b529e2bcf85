#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Tavi/platform/defaults/UserDefaults.hpp"

namespace tavi {

// The standard user defaults and named suites beside them. A suite that
// cannot be opened gives none, and the kit's callers then use the standard
// defaults under the same key.
class TaviDefaultsSuites {
public:
    virtual ~TaviDefaultsSuites() = default;
    virtual UserDefaults& standard() = 0;
    virtual UserDefaults* suite(std::string_view name) = 0;
    // The suite when given and openable, else the standard defaults.
    UserDefaults& choose(const std::optional<std::string>& suiteName);
};

// Suites as JSON defaults files "<folder>/<name>.json". A name must be a plain
// id (letters, digits, '.', '-', '_'; not starting with '.' or '-') and not
// the standard file's own name; anything else is refused.
class FileDefaultsSuites final : public TaviDefaultsSuites {
public:
    FileDefaultsSuites(UserDefaults& standard, std::filesystem::path folder, std::string standardName);
    UserDefaults& standard() override { return standard_; }
    UserDefaults* suite(std::string_view name) override;

private:
    UserDefaults& standard_;
    std::filesystem::path folder_;
    std::string standardName_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<UserDefaults>, std::less<>> open_;
};

}  // namespace tavi
