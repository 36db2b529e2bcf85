#pragma once

#include "Tavi/base/Logger.hpp"
#include "Tavi/base/NotificationCenter.hpp"
#include "Tavi/base/SecureBuffer.hpp"
#include "Tavi/platform/defaults/UserDefaults.hpp"
#include "Tavi/platform/directory/PasswordDirectory.hpp"

#include <memory>
#include <mutex>
#include <string_view>

namespace tavi {

// Guards the stored login password: checks a password against the local
// directory before it is stored, and counts injections whose unlock was not
// confirmed, marking the stored password stale after two in a row. All of its
// state lives in the user defaults; safe to call from any thread: the
// read-modify-write of the count is done under one lock.
class MacPasswordGuard {
public:
    enum class Verification { valid, invalid, unknown };

    static constexpr std::string_view didChange = "MacPasswordGuard.didChange";
    static constexpr std::string_view unconfirmedInjectionCountKey = "Tavi.unconfirmedInjectionCount";
    static constexpr std::string_view storedPasswordSuspectedStaleKey = "Tavi.storedPasswordSuspectedStale";
    static constexpr std::string_view storedPasswordUnverifiedKey = "Tavi.storedPasswordUnverified";
    static constexpr std::int64_t staleThreshold = 2;

    MacPasswordGuard(std::shared_ptr<platform::UserDefaults> defaults,
                     std::shared_ptr<platform::PasswordDirectory> directory, NotificationCenter& notifications);

    // Whether `password` is the current user's login password. Blocks while
    // the directory answers.
    Verification verify(const SecureBuffer& password);
    // Clears the three keys; posts didChange when the stale mark was set.
    void reset();
    // Records one injection's outcome; true only when this call set the stale mark.
    bool recordInjection(bool confirmed);

private:
    std::shared_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<platform::PasswordDirectory> directory_;
    NotificationCenter& notifications_;
    Logger log_{"unlock"};
    std::mutex mutex_;  // makes reset() and recordInjection() whole steps
};

}  // namespace tavi
