/*
 * Delivers named notifications to matching observers on the posting thread. Registration appends
 * an entry to a list in a shared core; post() copies the matching entries under the mutex and
 * calls them after releasing it, so an observer may itself post, register or cancel. Subscriptions
 * hold weak pointers to core and entry, and so may outlive the center. Each entry's gate decides
 * whether a call may still start.
 */
#include "Tavi/base/NotificationCenter.hpp"

#include <algorithm>

namespace tavi {

struct NotificationCenter::Entry {
    std::string name;
    std::function<bool(const Notification&)> fn;
    detail::ObserverGate gate;
};

struct NotificationCenter::Core {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries;

    void erase(const std::shared_ptr<Entry>& entry) {
        std::lock_guard lock(mutex);
        std::erase(entries, entry);
    }
    // For a subscription's cancel: see Subscription for what it waits for.
    void remove(const std::shared_ptr<Entry>& entry) {
        erase(entry);
        // Closed after erase() has released the mutex: close() waits for calls on other threads,
        // and those may need the mutex to post or register.
        entry->gate.close();
    }
};

NotificationCenter::NotificationCenter() : core_(std::make_shared<Core>()) {}

NotificationCenter::~NotificationCenter() {
    std::lock_guard lock(core_->mutex);
    for (auto& entry : core_->entries) entry->gate.deactivate();
}

std::shared_ptr<NotificationCenter::Entry> NotificationCenter::add(std::string name,
                                                                   std::function<bool(const Notification&)> fn) {
    auto entry = std::make_shared<Entry>();
    entry->name = std::move(name);
    entry->fn = std::move(fn);
    std::lock_guard lock(core_->mutex);
    core_->entries.push_back(entry);
    return entry;
}

Subscription NotificationCenter::addObserver(std::string name, Observer observer) {
    auto entry = add(std::move(name), [observer = std::move(observer)](const Notification& n) {
        observer(n);
        return true;
    });
    return Subscription([weakCore = std::weak_ptr<Core>(core_), weakEntry = std::weak_ptr<Entry>(entry)] {
        auto core = weakCore.lock();
        auto entry = weakEntry.lock();
        if (core && entry) core->remove(entry);
    });
}

void NotificationCenter::post(std::string_view name, UserInfo userInfo) const {
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard lock(core_->mutex);
        for (auto& entry : core_->entries) {
            if (entry->name == name) matching.push_back(entry);
        }
    }
    if (matching.empty()) return;
    const Notification notification{std::string(name), std::move(userInfo)};
    for (auto& entry : matching) {
        detail::ObserverGate::Call call(entry->gate);
        // An entry cancelled since the snapshot gives a false call and is skipped. A false result
        // from fn leads to erase(), not remove(): two threads posting at once could otherwise each
        // wait in close() for the other's call.
        if (call && !entry->fn(notification)) {
            entry->gate.deactivate();
            core_->erase(entry);
        }
    }
}

std::size_t NotificationCenter::observerCount(std::string_view name) const {
    std::lock_guard lock(core_->mutex);
    return static_cast<std::size_t>(
        std::count_if(core_->entries.begin(), core_->entries.end(), [&](auto& e) { return e->name == name; }));
}

}  // namespace tavi
