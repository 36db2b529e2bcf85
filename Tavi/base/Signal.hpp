#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tavi {

// Ends an observation when destroyed (or when cancel() is called). Move-only.
// Safe to destroy during a notification, from inside the observer itself,
// and after the observed object is gone.
//
// Once cancel() (or the destructor) has returned, the observer is never
// called again and no call of it is still running on another thread: cancel()
// waits for calls in flight there, so what the observer uses may be destroyed
// right after. Calls on the cancelling thread itself (cancelling from inside
// the observer) are not waited for. Hence never cancel while holding a lock
// the observer takes.
class [[nodiscard]] Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::move_only_function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    ~Subscription() { cancel(); }

    void cancel() {
        if (auto fn = std::exchange(cancel_, nullptr)) fn();
    }
    bool isActive() const { return static_cast<bool>(cancel_); }

private:
    std::move_only_function<void()> cancel_;
};

// A list of observers called synchronously, in the order they connected, on
// the thread that emits. Connecting, disconnecting and emitting are
// thread-safe. An observer removed during an emission is not called after its
// removal; one added during an emission is first called by the next emission.
// See Subscription for what cancelling waits for.
template <class... Args>
class Signal {
public:
    using Observer = std::function<void(Args...)>;

    Signal() : core_(std::make_shared<Core>()) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    ~Signal() {
        std::lock_guard lock(core_->mutex);
        for (auto& slot : core_->slots) slot->deactivate();
    }

    Subscription connect(Observer observer) {
        auto slot = std::make_shared<Slot>(std::move(observer));
        {
            std::lock_guard lock(core_->mutex);
            core_->slots.push_back(slot);
        }
        return Subscription([weakCore = std::weak_ptr<Core>(core_), weakSlot = std::weak_ptr<Slot>(slot)] {
            auto core = weakCore.lock();
            auto slot = weakSlot.lock();
            if (!slot) return;
            if (core) {
                std::lock_guard lock(core->mutex);
                std::erase(core->slots, slot);
            }
            slot->deactivate();
            slot->waitForOtherThreads();
        });
    }

    void emit(Args... args) const {
        std::vector<std::shared_ptr<Slot>> snapshot;
        {
            std::lock_guard lock(core_->mutex);
            snapshot = core_->slots;
        }
        for (auto& slot : snapshot) {
            if (!slot->enter()) continue;
            struct Leave {
                Slot& slot;
                ~Leave() { slot.leave(); }
            } leave{*slot};
            slot->observer(args...);
        }
    }

    std::size_t observerCount() const {
        std::lock_guard lock(core_->mutex);
        return core_->slots.size();
    }

private:
    // One observer, with the threads running it now: a call starts only
    // while the slot is active, under the same lock that deactivates it.
    struct Slot {
        explicit Slot(Observer o) : observer(std::move(o)) {}

        bool enter() {
            std::lock_guard lock(mutex);
            if (!active) return false;
            callers.push_back(std::this_thread::get_id());
            return true;
        }
        void leave() {
            {
                std::lock_guard lock(mutex);
                callers.erase(std::find(callers.begin(), callers.end(), std::this_thread::get_id()));
            }
            left.notify_all();
        }
        void deactivate() {
            std::lock_guard lock(mutex);
            active = false;
        }
        void waitForOtherThreads() {
            const auto self = std::this_thread::get_id();
            std::unique_lock lock(mutex);
            left.wait(lock, [&] {
                return std::all_of(callers.begin(), callers.end(), [&](auto id) { return id == self; });
            });
        }

        Observer observer;
        std::mutex mutex;
        std::condition_variable left;
        bool active = true;
        std::vector<std::thread::id> callers;  // one entry per call in flight
    };
    struct Core {
        std::mutex mutex;
        std::vector<std::shared_ptr<Slot>> slots;
    };
    std::shared_ptr<Core> core_;
};

}  // namespace tavi
