#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/Executor.hpp"
#include "Tavi/base/Property.hpp"
#include "Tavi/base/Task.hpp"
#include "Tavi/base/TaskPool.hpp"
#include "Tavi/platform/camera/CameraDevices.hpp"
#include "Tavi/platform/camera/CameraFrameSource.hpp"
#include "Tavi/recognition/CameraDeviceChoice.hpp"
#include "Tavi/recognition/CameraFrame.hpp"

namespace tavi {

enum class CameraPermission { notDetermined, granted, denied };

// The camera's access status as the refusal text names it: 0 not determined,
// 1 restricted (a policy forbids opening the node), 2 denied (the user may not
// open it), 3 authorized; anything else "unknown(n)".
std::string authorizationStatusName(int status);

// What a camera manager needs from outside. The settings and the kind of main
// screen are read at every start, so a changed choice takes effect there.
struct CameraManagerPorts {
    std::shared_ptr<platform::CameraDevices> devices;
    std::shared_ptr<platform::CameraFrameSource> frames;
    std::function<CameraChoiceSettings()> settings;  // empty: no choice made
    std::function<bool()> isMainScreenBuiltIn;       // empty: a built-in screen
};

// One camera capture: the chosen camera opened on the manager's own capture
// thread, each frame scaled there so its longer side is at most 640 pixels and
// handed to the main executor, the newest in `currentFrame`. The unlock engine,
// onboarding, the camera settings page and Face Lab each own one.
//
// Lives on the main executor: every property is written there, start() and
// stop() are called there. Holders call stop() before letting go; destroying
// the manager closes the camera and ends its thread.
class CameraManager : public std::enable_shared_from_this<CameraManager> {
public:
    static constexpr int maxLongEdge = 640;
    // A frame that fails to read or decode is skipped; this many in a row end
    // the capture until the next start.
    static constexpr int maxFailedReadsInARow = 10;

    // Touches neither the camera nor its permission. `isForUnlock` chooses the
    // unlock camera rule instead of the ordinary one.
    static std::shared_ptr<CameraManager> make(bool isForUnlock, CameraManagerPorts ports, Executor& mainExecutor);
    ~CameraManager();
    CameraManager(const CameraManager&) = delete;
    CameraManager& operator=(const CameraManager&) = delete;

    // Whether the chosen camera's node could be opened at the last start.
    Property<CameraPermission> permission{CameraPermission::notDetermined};
    // The request, not the camera's state: true after a start that was not
    // refused, false after stop().
    Property<bool> isRunning{false};
    // The newest delivered frame; none after stop(). Every write notifies.
    AlwaysNotifyProperty<std::optional<CameraFrame>> currentFrame;
    // The last error text; cleared by a start that was not refused.
    Property<std::optional<std::string>> errorMessage;
    // From the request to start capturing to the first frame on the main executor.
    Property<std::optional<Duration>> timeToFirstFrame;

    // Chooses the camera and its format, opens it on the capture thread (the
    // permission check), then asks for frames. When the task ends the camera
    // is open or errorMessage says why not; frames come later.
    Task<void> start();
    // Closes the camera on the capture thread and returns at once. A start
    // still waiting and frames still on their way to the main executor are
    // void from here on.
    void stop();

    // The cameras the user can choose from.
    std::vector<CameraDevice> availableDevices() const;
    bool isForUnlock() const { return isForUnlock_; }

    // Blocks until the capture thread has handled every request queued so far
    // (a frame being read at the moment included).
    void waitForCaptureQueue();

private:
    struct CaptureSession;
    class OpenAwaiter;

    CameraManager(bool isForUnlock, CameraManagerPorts ports, Executor& mainExecutor);

    static Task<void> runStart(std::weak_ptr<CameraManager> weakSelf, std::uint64_t generation);
    std::optional<platform::CameraDeviceInfo> chooseDevice() const;
    void beginRun(std::uint64_t generation);
    void deliver(std::uint64_t generation, CameraFrame frame);

    bool isForUnlock_;
    CameraManagerPorts ports_;
    Executor& mainExecutor_;
    // The capture thread: one worker, so requests and frames run in order.
    std::unique_ptr<ThreadTaskPool> captureThread_;
    std::shared_ptr<CaptureSession> session_;
    // Bumped by stop(): a start or a frame of an older run does nothing more.
    std::uint64_t generation_ = 0;
    std::optional<MonoTime> startRequestedAt_;
    // The camera and format of the last start that opened a camera.
    std::optional<platform::CameraDeviceInfo> currentDevice_;
    std::optional<platform::CameraFormat> currentFormat_;
};

}  // namespace tavi
