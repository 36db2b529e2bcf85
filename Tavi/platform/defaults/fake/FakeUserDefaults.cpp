/*
 * Keeps defaults in a map in memory behind one mutex, which each method here holds for its whole
 * run. Both write methods count the call first, then look at failWrites, and only then touch the
 * map, so a scripted failure is counted but leaves the values as they were.
 */
#include "Tavi/platform/defaults/fake/FakeUserDefaults.hpp"

namespace tavi::platform {

std::optional<DefaultsValue> FakeUserDefaults::object(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::expected<void, DefaultsError> FakeUserDefaults::setObject(std::string_view key, DefaultsValue value) {
    std::lock_guard lock(mutex_);
    ++writes_;
    if (failWrites) return std::unexpected(DefaultsError{DefaultsError::Code::writeFailed, "scripted failure"});
    values_.insert_or_assign(std::string(key), std::move(value));
    return {};
}

std::expected<void, DefaultsError> FakeUserDefaults::removeObject(std::string_view key) {
    std::lock_guard lock(mutex_);
    ++writes_;
    if (failWrites) return std::unexpected(DefaultsError{DefaultsError::Code::writeFailed, "scripted failure"});
    // Removing a key that is not stored still succeeds, and it has already been counted as a
    // write.
    if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
    return {};
}

std::vector<std::string> FakeUserDefaults::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // The map is sorted by key, which gives the ascending order.
    for (const auto& [k, v] : values_) out.push_back(k);
    return out;
}

std::size_t FakeUserDefaults::writeCount() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

}  // namespace tavi::platform
