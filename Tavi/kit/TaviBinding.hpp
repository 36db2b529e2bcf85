#pragma once

#include <functional>
#include <utility>

#include "Tavi/base/Property.hpp"
#include "Tavi/base/Signal.hpp"

namespace tavi {

// A two-way binding to a value the host owns: reading gives the host's current
// value, writing changes it. `observe`, when given, tells the bound view to
// redraw after the host changes the value from outside.
template <class T>
struct TaviBinding {
    std::function<T()> get;
    std::function<void(T)> set;
    std::function<Subscription(std::function<void()>)> observe;

    // Bound to a Property on the main executor.
    static TaviBinding to(Property<T>& property) {
        return TaviBinding{
            [&property] { return property.get(); },
            [&property](T value) { property.set(std::move(value)); },
            [&property](std::function<void()> changed) {
                return property.observe([changed = std::move(changed)](const T&) { changed(); });
            },
        };
    }
};

}  // namespace tavi
