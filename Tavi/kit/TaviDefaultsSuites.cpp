#include "Tavi/kit/TaviDefaultsSuites.hpp"

#include <algorithm>

#include "Tavi/kit/TaviDesktopActions.hpp"
#include "Tavi/platform/defaults/JsonFileUserDefaults.hpp"

namespace tavi {

UserDefaults& TaviDefaultsSuites::choose(const std::optional<std::string>& suiteName) {
    if (suiteName) {
        if (UserDefaults* s = suite(*suiteName)) return *s;
    }
    return standard();
}

FileDefaultsSuites::FileDefaultsSuites(UserDefaults& standard, std::filesystem::path folder, std::string standardName)
    : standard_(standard), folder_(std::move(folder)), standardName_(std::move(standardName)) {}

UserDefaults* FileDefaultsSuites::suite(std::string_view name) {
    if (!TaviDesktopActions::isPlainDesktopId(name) || name == standardName_) return nullptr;
    std::lock_guard lock(mutex_);
    auto it = open_.find(name);
    if (it == open_.end()) {
        auto file = std::make_unique<JsonFileUserDefaults>(folder_ / (std::string(name) + ".json"));
        it = open_.emplace(std::string(name), std::move(file)).first;
    }
    return it->second.get();
}

}  // namespace tavi
