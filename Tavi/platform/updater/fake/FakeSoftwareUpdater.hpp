#pragma once

#include "Tavi/platform/updater/SoftwareUpdater.hpp"

#include <memory>

namespace tavi::platform {

// A scripted updater: the test says whether there is a channel and whether a
// check is possible, counts starts and checks, and plays the delegate calls.
class FakeSoftwareUpdater final : public SoftwareUpdater {
public:
    void setDelegate(std::weak_ptr<SoftwareUpdaterDelegate> delegate) override { delegate_ = std::move(delegate); }
    bool hasUpdateChannel() const override { return hasChannel; }
    void start() override { ++starts; }
    void checkForUpdates() override { ++checks; }
    Subscription observeCanCheckForUpdates(std::function<void(bool)> observer) override;

    void setCanCheckForUpdates(bool value);
    std::shared_ptr<SoftwareUpdaterDelegate> delegate() const { return delegate_.lock(); }

    bool hasChannel = true;
    int starts = 0;
    int checks = 0;

private:
    bool canCheck_ = false;
    Signal<bool> canCheckChanged_;
    std::weak_ptr<SoftwareUpdaterDelegate> delegate_;
};

}  // namespace tavi::platform
