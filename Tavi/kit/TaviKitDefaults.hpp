#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Tavi/base/Signal.hpp"
#include "Tavi/platform/defaults/UserDefaults.hpp"

namespace tavi {

// The user defaults as the kit's views see them: every view bound to a key
// reads the store directly (no copy) and is told when a kit view writes a key,
// so a change made in one window reaches every other view of that key. The app
// makes one over its user defaults and hands it to the windows.
class TaviKitDefaults {
public:
    explicit TaviKitDefaults(platform::UserDefaults& store) : store_(store) {}
    TaviKitDefaults(const TaviKitDefaults&) = delete;
    TaviKitDefaults& operator=(const TaviKitDefaults&) = delete;

    platform::UserDefaults& store() const { return store_; }

    // Writes and tells the observers. A failure to persist still changes the
    // value in memory (the store's rule) and is returned.
    std::expected<void, platform::DefaultsError> setBool(std::string_view key, bool value);
    std::expected<void, platform::DefaultsError> setString(std::string_view key, std::string value);
    std::expected<void, platform::DefaultsError> remove(std::string_view key);

    // Called with the key after every write made through this object.
    Subscription observe(std::function<void(std::string_view key)> observer) {
        return changed_.connect(std::move(observer));
    }

private:
    platform::UserDefaults& store_;
    Signal<std::string_view> changed_;
};

}  // namespace tavi
