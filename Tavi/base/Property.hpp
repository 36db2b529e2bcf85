#pragma once

#include <concepts>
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

    // Returns whether observers were notified.
    bool set(T value) {
        if constexpr (Notify == PropertyNotify::onChange) {
            static_assert(std::equality_comparable<T>, "onChange properties need operator==");
            if (value == value_) return false;
        }
        value_ = std::move(value);
        changed_.emit(value_);
        return true;
    }

    Subscription observe(Observer observer) { return changed_.connect(std::move(observer)); }
    std::size_t observerCount() const { return changed_.observerCount(); }

private:
    T value_;
    Signal<const T&> changed_;
};

template <class T>
using AlwaysNotifyProperty = Property<T, PropertyNotify::always>;

}  // namespace tavi
