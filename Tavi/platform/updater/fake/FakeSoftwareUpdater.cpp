/*
 * Replays the stored can-check state to each new observer, then signals every later set, even of
 * an unchanged value.
 */
#include "Tavi/platform/updater/fake/FakeSoftwareUpdater.hpp"

namespace tavi::platform {

Subscription FakeSoftwareUpdater::observeCanCheckForUpdates(std::function<void(bool)> observer) {
    observer(canCheck_);
    return canCheckChanged_.connect(std::move(observer));
}

void FakeSoftwareUpdater::setCanCheckForUpdates(bool value) {
    canCheck_ = value;
    canCheckChanged_.emit(value);
}

}  // namespace tavi::platform
