#pragma once

#include "Tavi/base/Signal.hpp"

#include <functional>
#include <memory>
#include <string>

namespace tavi::platform {

// An update an update channel has found.
struct UpdateItem {
    std::string displayVersion;
};

// What the user chose in the updater's own window. The values are the
// channel's own; 2 means the window was dismissed and the update stays known.
enum class UpdateChoice { skip = 0, install = 1, dismiss = 2 };

// The updater's questions and reports to the application, on the main thread.
class SoftwareUpdaterDelegate {
public:
    virtual ~SoftwareUpdaterDelegate() = default;

    // Whether the application wants quiet reminders of scheduled updates.
    virtual bool supportsQuietReminders() = 0;
    // Whether the updater itself is to show a scheduled update.
    virtual bool shouldUpdaterShowScheduledUpdate(const UpdateItem& update, bool immediateFocus) = 0;
    virtual void willShowUpdate(bool updaterShowsIt, const UpdateItem& update) = 0;
    virtual void userAttendedToUpdate(const UpdateItem& update) = 0;
    virtual void didNotFindUpdate() = 0;
    virtual void userMadeChoice(UpdateChoice choice, const UpdateItem& update) = 0;
    virtual void willShowModalAlert() = 0;
    virtual void willFinishUpdateSession() = 0;
};

// Software updates of the running program: created unstarted, started at most
// once by the application, checked on request.
class SoftwareUpdater {
public:
    virtual ~SoftwareUpdater() = default;

    // The one delegate for updater and interface callbacks; held weakly.
    virtual void setDelegate(std::weak_ptr<SoftwareUpdaterDelegate> delegate) = 0;
    // Whether the program was installed with an update channel to follow.
    virtual bool hasUpdateChannel() const = 0;
    virtual void start() = 0;
    // A check the user asked for.
    virtual void checkForUpdates() = 0;
    // Calls `observer` with the current can-check state at once and with
    // every later one, on any thread, until the subscription ends.
    virtual Subscription observeCanCheckForUpdates(std::function<void(bool)> observer) = 0;
};

}  // namespace tavi::platform
