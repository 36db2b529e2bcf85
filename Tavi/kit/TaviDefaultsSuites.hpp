#pragma once

#include <filesystem>
#include <functional>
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
    virtual platform::UserDefaults& standard() = 0;
    virtual platform::UserDefaults* suite(std::string_view name) = 0;
    // The suite when given and openable, else the standard defaults.
    platform::UserDefaults& choose(const std::optional<std::string>& suiteName);
};

// Suites as defaults files "<folder>/<name>.json", each opened with `open`
// (the app passes the JSON file adapter). A name must be a plain id (letters,
// digits, '.', '-', '_'; not starting with '.' or '-') and not the standard
// file's own name; anything else is refused.
class FileDefaultsSuites final : public TaviDefaultsSuites {
public:
    using Opener = std::function<std::unique_ptr<platform::UserDefaults>(const std::filesystem::path& file)>;

    FileDefaultsSuites(platform::UserDefaults& standard, std::filesystem::path folder, std::string standardName,
                       Opener open);
    platform::UserDefaults& standard() override { return standard_; }
    platform::UserDefaults* suite(std::string_view name) override;

private:
    platform::UserDefaults& standard_;
    std::filesystem::path folder_;
    std::string standardName_;
    Opener opener_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<platform::UserDefaults>, std::less<>> open_;
};

}  // namespace tavi
