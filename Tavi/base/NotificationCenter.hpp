#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Tavi/base/Signal.hpp"

namespace tavi {

using UserInfo = std::map<std::string, std::string, std::less<>>;

struct Notification {
    std::string name;
    UserInfo userInfo;
};

// Named in-process notifications ("SecureCredentialManager.sessionDidChange").
// One instance is made by the application and passed to whoever posts or
// observes; it is not a global. Registration and posting are thread-safe;
// delivery is synchronous, on the posting thread, in registration order.
class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;

    NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;
    ~NotificationCenter();

    void post(std::string_view name, UserInfo userInfo = {}) const;

    // Observes until the returned subscription is destroyed.
    Subscription addObserver(std::string name, Observer observer);

    // Observes for as long as `owner` lives; the observer gets the locked owner.
    template <class Owner>
    void addObserver(std::string name, std::weak_ptr<Owner> owner,
                     std::function<void(Owner&, const Notification&)> observer) {
        add(std::move(name), [owner = std::move(owner), observer = std::move(observer)](const Notification& n) {
            auto locked = owner.lock();
            if (!locked) return false;
            observer(*locked, n);
            return true;
        });
    }

    std::size_t observerCount(std::string_view name) const;

private:
    struct Entry;
    struct Core;
    // The function returns false once its owner is gone; it is then removed.
    std::shared_ptr<Entry> add(std::string name, std::function<bool(const Notification&)> fn);

    std::shared_ptr<Core> core_;
};

}  // namespace tavi
