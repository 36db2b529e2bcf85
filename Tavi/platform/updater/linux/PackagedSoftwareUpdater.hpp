#pragma once

#include "Tavi/platform/updater/SoftwareUpdater.hpp"

namespace tavi::platform {

// The program comes from the package that installed it and is updated with
// the system's other packages, so there is no channel of its own: never
// started, never able to check, never offers an update.
class PackagedSoftwareUpdater final : public SoftwareUpdater {
public:
    void setDelegate(std::weak_ptr<SoftwareUpdaterDelegate>) override {}
    bool hasUpdateChannel() const override { return false; }
    void start() override {}
    void checkForUpdates() override {}
    Subscription observeCanCheckForUpdates(std::function<void(bool)> observer) override;
};

}  // namespace tavi::platform
