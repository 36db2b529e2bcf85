#pragma once

#include "Tavi/base/Executor.hpp"
#include "Tavi/base/Property.hpp"
#include "Tavi/base/Signal.hpp"
#include "Tavi/platform/updater/SoftwareUpdater.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavi {

// Answers the updater's callbacks: asks for quiet reminders, lets the updater
// show a scheduled update only while the application has no tray item to show
// it in (or is in focus), and reports versions the application shows itself.
class UpdatePresentationDelegate final : public platform::SoftwareUpdaterDelegate {
public:
    UpdatePresentationDelegate(Executor& mainExecutor, std::function<bool()> isStatusItemVisible);

    // The updater's own interface is up.
    bool isPresentingUpdateUI = false;
    // Reports a version for the application to show, or none.
    std::function<void(std::optional<std::string>)> onAvailableVersion;
    std::function<bool()> isStatusItemVisible;
    // Brings the application forward (the desktop has no activation policy).
    std::function<void()> activateApplication;

    bool supportsQuietReminders() override { return true; }
    bool shouldUpdaterShowScheduledUpdate(const platform::UpdateItem& update, bool immediateFocus) override;
    void willShowUpdate(bool updaterShowsIt, const platform::UpdateItem& update) override;
    void userAttendedToUpdate(const platform::UpdateItem& update) override;
    void didNotFindUpdate() override;
    void userMadeChoice(platform::UpdateChoice choice, const platform::UpdateItem& update) override;
    void willShowModalAlert() override { presentAsRegularApp(); }
    void willFinishUpdateSession() override { isPresentingUpdateUI = false; }

    void presentAsRegularApp();

private:
    void report(std::optional<std::string> version);
    void reportOnMain(std::optional<std::string> version);

    Executor& mainExecutor_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The program's one contact with software updates: whether a check can start
// now, and which version a scheduled check left to the application to show.
// Made unstarted; the application starts it at most once.
class UpdaterController : public std::enable_shared_from_this<UpdaterController> {
public:
    static std::shared_ptr<UpdaterController> make(std::shared_ptr<platform::SoftwareUpdater> updater,
                                                   std::function<bool()> isStatusItemVisible, Executor& mainExecutor);
    UpdaterController(const UpdaterController&) = delete;
    UpdaterController& operator=(const UpdaterController&) = delete;

    Property<bool> canCheckForUpdates{false};
    Property<std::optional<std::string>> availableVersion;

    // Whether the program was installed with an update channel.
    bool hasUpdateChannel() const { return updater_->hasUpdateChannel(); }
    void start() { updater_->start(); }
    // A check the user asked for; with a known version the updater's window
    // comes forward first.
    void checkForUpdates();

    const std::shared_ptr<UpdatePresentationDelegate>& presentationDelegate() const { return delegate_; }

private:
    UpdaterController(std::shared_ptr<platform::SoftwareUpdater> updater, std::function<bool()> isStatusItemVisible,
                      Executor& mainExecutor);

    std::shared_ptr<platform::SoftwareUpdater> updater_;
    std::shared_ptr<UpdatePresentationDelegate> delegate_;
    Executor& mainExecutor_;
    Subscription canCheckObservation_;
};

}  // namespace tavi
