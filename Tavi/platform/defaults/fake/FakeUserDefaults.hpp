#pragma once

#include <map>
#include <mutex>

#include "Tavi/platform/defaults/UserDefaults.hpp"

namespace tavi::platform {

// Test double: values in memory only; every write succeeds.
class FakeUserDefaults final : public UserDefaults {
public:
    FakeUserDefaults() = default;

    std::optional<DefaultsValue> object(std::string_view key) const override;
    std::expected<void, DefaultsError> setObject(std::string_view key, DefaultsValue value) override;
    std::expected<void, DefaultsError> removeObject(std::string_view key) override;

    // All keys currently stored, in ascending order.
    std::vector<std::string> keys() const;
    // Number of setObject/removeObject calls so far (tests check that nothing was written).
    std::size_t writeCount() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, DefaultsValue, std::less<>> values_;
    std::size_t writes_ = 0;
};

}  // namespace tavi::platform
