#pragma once

#include <concepts>
#include <deque>
#include <functional>
#include <utility>

#include "Tavi/base/Signal.hpp"

namespace tavi {

enum class PropertyNotify {
    onChange,  // observers hear only writes of a different value
    always,    // every write notifies (counters, frames)
};

// An observable value, owned and written on the main executor. observe()
// calls the observer after each notifying write with the new value; it is
// not called for the value current at subscription.
//
// An observer may write the property. Such a write stores the value at once
// (get() reads it) but its notification waits until every observer has heard
// the value being delivered: each observer hears each value once, in the
// order they were written.
template <class T, PropertyNotify Notify = PropertyNotify::onChange>
class Property {
public:
    using Observer = std::function<void(const T&)>;

    Property() requires std::default_initializable<T> : value_() {}
    explicit Property(T initial) : value_(std::move(initial)) {}
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    const T& get() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }

    // Returns whether observers are notified (by the time the outermost
    // set() returns, for a write made from inside an observer).
    bool set(T value) {
        if constexpr (Notify == PropertyNotify::onChange) {
            static_assert(std::equality_comparable<T>, "onChange properties need operator==");
            if (value == value_) return false;
        }
        value_ = std::move(value);
        // Observers get their own copy: one that writes would otherwise
        // change what the observers after it hear.
        pending_.push_back(value_);
        if (delivering_) return true;
        delivering_ = true;
        struct Reset {
            Property& self;
            ~Reset() {
                self.delivering_ = false;
                self.pending_.clear();  // an observer threw: drop what was queued
            }
        } reset{*this};
        while (!pending_.empty()) {
            T delivered = std::move(pending_.front());
            pending_.pop_front();
            changed_.emit(delivered);
        }
        return true;
    }

    Subscription observe(Observer observer) { return changed_.connect(std::move(observer)); }
    std::size_t observerCount() const { return changed_.observerCount(); }

private:
    T value_;
    Signal<const T&> changed_;
    std::deque<T> pending_;    // written, not yet heard by every observer
    bool delivering_ = false;  // a set() up the stack is notifying
};

template <class T>
using AlwaysNotifyProperty = Property<T, PropertyNotify::always>;

}  // namespace tavi
