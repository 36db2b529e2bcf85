/*
 * Reports false once, if the observer is callable, and keeps no reference to it.
 */
#include "Tavi/platform/updater/linux/PackagedSoftwareUpdater.hpp"

namespace tavi::platform {

Subscription PackagedSoftwareUpdater::observeCanCheckForUpdates(std::function<void(bool)> observer) {
    if (observer) observer(false);
    return {};
}

}  // namespace tavi::platform
