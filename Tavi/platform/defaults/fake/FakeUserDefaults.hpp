#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "Tavi/platform/defaults/UserDefaults.hpp"

namespace tavi::platform {

// Test double: values in memory only; every write succeeds unless the test
// makes them fail, as a full disk does (nothing changes then).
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

    // While true, every write fails with writeFailed and changes nothing.
    std::atomic<bool> failWrites = false;

private:
    mutable std::mutex mutex_;
    std::map<std::string, DefaultsValue, std::less<>> values_;
    std::size_t writes_ = 0;
};

}  // namespace tavi::platform
