#pragma once

#include "Tavi/kit/TaviBinding.hpp"
#include "Tavi/security/TaviSettings.hpp"

namespace tavi {

// A two-way binding to one persisted setting: writes go through the setting's
// own assignment (clamping, persisting, re-signing).
template <class T>
TaviBinding<T> bindingTo(Setting<T>& setting) {
    return TaviBinding<T>{
        [&setting] { return setting.get(); },
        [&setting](T value) { setting.set(std::move(value)); },
        [&setting](std::function<void()> changed) {
            return setting.observe([changed = std::move(changed)](const T&) { changed(); });
        },
    };
}

}  // namespace tavi
