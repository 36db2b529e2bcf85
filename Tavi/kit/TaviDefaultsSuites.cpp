/*
 * Opens a named defaults file at the first request and keeps it, so later requests for that name
 * share one object; choose falls back to the standard defaults when there is no suite.
 */
#include "Tavi/kit/TaviDefaultsSuites.hpp"

#include <algorithm>

#include "Tavi/kit/TaviDesktopActions.hpp"

namespace tavi {

platform::UserDefaults& TaviDefaultsSuites::choose(const std::optional<std::string>& suiteName) {
    if (suiteName) {
        if (platform::UserDefaults* s = suite(*suiteName)) return *s;
    }
    return standard();
}

FileDefaultsSuites::FileDefaultsSuites(platform::UserDefaults& standard, std::filesystem::path folder,
                                       std::string standardName, Opener open)
    : standard_(standard),
      folder_(std::move(folder)),
      standardName_(std::move(standardName)),
      opener_(std::move(open)) {}

platform::UserDefaults* FileDefaultsSuites::suite(std::string_view name) {
    if (!TaviDesktopActions::isPlainDesktopId(name) || name == standardName_) return nullptr;
    // Held while opening too, so two threads asking for one name can't open its file twice.
    std::lock_guard lock(mutex_);
    auto it = open_.find(name);
    if (it == open_.end()) {
        auto file = opener_(folder_ / (std::string(name) + ".json"));
        // A failure isn't recorded, so the next request tries again.
        if (!file) return nullptr;
        it = open_.emplace(std::string(name), std::move(file)).first;
    }
    return it->second.get();
}

}  // namespace tavi
