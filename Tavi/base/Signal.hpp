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

namespace detail {

// Lets an observer's calls start only while it is open, and lets closing wait
// for the calls already running on other threads (not for those on the
// closing thread: an observer may end its own observation).
class ObserverGate {
public:
    // One call: entered when the gate is open, left when destroyed.
    class Call {
    public:
        explicit Call(ObserverGate& gate) : gate_(gate), entered_(gate.enter()) {}
        ~Call() {
            if (entered_) gate_.leave();
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        explicit operator bool() const { return entered_; }

    private:
        ObserverGate& gate_;
        bool entered_;
    };

    // No call starts after this returns.
    void deactivate() {
        std::lock_guard lock(mutex_);
        active_ = false;
    }
    // Deactivates, then waits until no call is running on another thread.
    void close() {
        const auto self = std::this_thread::get_id();
        std::unique_lock lock(mutex_);
        active_ = false;
        left_.wait(lock,
                   [&] { return std::all_of(callers_.begin(), callers_.end(), [&](auto id) { return id == self; }); });
    }
    bool isActive() const {
        std::lock_guard lock(mutex_);
        return active_;
    }

private:
    bool enter() {
        std::lock_guard lock(mutex_);
        if (!active_) return false;
        callers_.push_back(std::this_thread::get_id());
        return true;
    }
    void leave() {
        {
            std::lock_guard lock(mutex_);
            callers_.erase(std::find(callers_.begin(), callers_.end(), std::this_thread::get_id()));
        }
        left_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable left_;
    bool active_ = true;
    std::vector<std::thread::id> callers_;  // one entry per call in flight
};

}  // namespace detail

// Ends an observation when destroyed (or when cancel() is called). Move-only.
// Safe to destroy during a notification, from inside the observer itself,
// and after the observed object is gone.
//
// Once cancel() (or the destructor) has returned, the observer is never
// called again and no call of it is still running on another thread: cancel()
// waits for calls in flight there, so what the observer uses may be destroyed
// right after. Calls on the cancelling thread itself (cancelling from inside
// the observer) are not waited for. Hence never cancel while holding a lock
// the observer takes. Signal and NotificationCenter subscriptions keep this.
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
        for (auto& slot : core_->slots) slot->gate.deactivate();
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
            slot->gate.close();
        });
    }

    void emit(Args... args) const {
        std::vector<std::shared_ptr<Slot>> snapshot;
        {
            std::lock_guard lock(core_->mutex);
            snapshot = core_->slots;
        }
        for (auto& slot : snapshot) {
            detail::ObserverGate::Call call(slot->gate);
            if (call) slot->observer(args...);
        }
    }

    std::size_t observerCount() const {
        std::lock_guard lock(core_->mutex);
        return core_->slots.size();
    }

private:
    struct Slot {
        explicit Slot(Observer o) : observer(std::move(o)) {}
        Observer observer;
        detail::ObserverGate gate;
    };
    struct Core {
        std::mutex mutex;
        std::vector<std::shared_ptr<Slot>> slots;
    };
    std::shared_ptr<Core> core_;
};

}  // namespace tavi
