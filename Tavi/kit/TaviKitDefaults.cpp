/*
 * Passes each write to the store and then emits its key, in that order so that an observer reading
 * the store meets the new value; the emit happens even when the store returns an error.
 */
#include "Tavi/kit/TaviKitDefaults.hpp"

namespace tavi {

std::expected<void, platform::DefaultsError> TaviKitDefaults::setBool(std::string_view key, bool value) {
    auto result = store_.setBool(key, value);
    changed_.emit(key);
    return result;
}

std::expected<void, platform::DefaultsError> TaviKitDefaults::setString(std::string_view key, std::string value) {
    auto result = store_.setString(key, std::move(value));
    changed_.emit(key);
    return result;
}

std::expected<void, platform::DefaultsError> TaviKitDefaults::remove(std::string_view key) {
    auto result = store_.removeObject(key);
    changed_.emit(key);
    return result;
}

}  // namespace tavi
