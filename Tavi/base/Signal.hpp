#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tavi {

// Ends an observation when destroyed (or when cancel() is called). Move-only.
// Safe to destroy during a notification, from inside the observer itself,
// and after the observed object is gone.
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
template <class... Args>
class Signal {
public:
    using Observer = std::function<void(Args...)>;

    Signal() : core_(std::make_shared<Core>()) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    ~Signal() {
        std::lock_guard lock(core_->mutex);
        for (auto& slot : core_->slots) slot->active.store(false);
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
            if (!core || !slot) return;
            slot->active.store(false);
            std::lock_guard lock(core->mutex);
            std::erase(core->slots, slot);
        });
    }

    void emit(Args... args) const {
        std::vector<std::shared_ptr<Slot>> snapshot;
        {
            std::lock_guard lock(core_->mutex);
            snapshot = core_->slots;
        }
        for (auto& slot : snapshot) {
            if (slot->active.load()) slot->observer(args...);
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
        std::atomic<bool> active{true};
    };
    struct Core {
        std::mutex mutex;
        std::vector<std::shared_ptr<Slot>> slots;
    };
    std::shared_ptr<Core> core_;
};

}  // namespace tavi
