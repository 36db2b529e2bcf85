#include "Tavi/recognition/CameraManager.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "Tavi/base/Logger.hpp"
#include "Tavi/recognition/RecognitionText.hpp"

namespace tavi {

using platform::CameraDeviceInfo;
using platform::CameraFormat;
using platform::CameraOpenError;

namespace {

constexpr int kStatusRestricted = 1;
constexpr int kStatusDenied = 2;

// The analysis image: the longer side brought down to 640 pixels, never up.
std::optional<platform::Image> analysisImage(const platform::Image& source) {
    const int longEdge = std::max(source.width(), source.height());
    if (longEdge <= CameraManager::maxLongEdge) return source;
    const double factor = static_cast<double>(CameraManager::maxLongEdge) / longEdge;
    const int width = std::max(1, static_cast<int>(std::lround(source.width() * factor)));
    const int height = std::max(1, static_cast<int>(std::lround(source.height() * factor)));
    return source.scaled(width, height);
}

std::string refusalText(const CameraOpenError& error) {
    const int status = error.kind == CameraOpenError::Kind::notPermitted ? kStatusRestricted : kStatusDenied;
    const std::string node = error.node.string();
    return std::string(recognitionText::accessNotGrantedPrefix) + authorizationStatusName(status) +
           std::string(recognitionText::accessNotGrantedSuffix) +
           (status == kStatusRestricted ? recognitionText::restrictedAdvice(node, error.detail)
                                        : recognitionText::deniedAdvice(node, error.detail));
}

}  // namespace

std::string authorizationStatusName(int status) {
    switch (status) {
        case 0: return "notDetermined";
        case 1: return "restricted";
        case 2: return "denied";
        case 3: return "authorized";
        default: return "unknown(" + std::to_string(status) + ")";
    }
}

// What the capture thread owns: the open camera and the frame counter. Its
// fields other than the atomics and the stream slot are touched only by jobs
// on the capture thread.
struct CameraManager::CaptureSession : std::enable_shared_from_this<CaptureSession> {
    struct OpenAnswer {
        bool stale = false;  // a stop came first: nothing was opened
        // The format error, if any.
        std::expected<std::optional<std::string>, CameraOpenError> result;
    };

    std::shared_ptr<platform::CameraFrameSource> frames;
    std::shared_ptr<detail::ExecutorLink> mainLink;
    std::weak_ptr<CameraManager> owner;
    TaskPool* thread = nullptr;

    // The manager's generation, set by stop() before it queues the close.
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> shuttingDown{false};

    // The open camera, reachable from other threads only to wake a read.
    std::mutex streamMutex;
    std::shared_ptr<platform::CameraStream> stream;

    // Capture thread only.
    std::string openID;
    std::optional<CameraFormat> openFormat;
    bool streaming = false;
    std::uint64_t streamingGeneration = 0;
    bool readQueued = false;
    int failedReadsInARow = 0;
    std::uint64_t nextFrameID = 0;  // the id of the last published frame

    bool isCurrent(std::uint64_t g) const { return g == generation.load() && !shuttingDown.load(); }

    void wakeReader() {
        std::lock_guard lock(streamMutex);
        if (stream) stream->wake();
    }

    // Queues a request; a read waiting for a frame steps aside for it.
    void submit(Job job) {
        if (!thread) return;  // the manager is being torn down
        thread->submit(std::move(job));
        wakeReader();
    }

    void closeStream() {
        streaming = false;
        failedReadsInARow = 0;
        std::shared_ptr<platform::CameraStream> closing;
        {
            std::lock_guard lock(streamMutex);
            closing = std::move(stream);
        }
        closing.reset();  // closes the camera, outside the lock
        openID.clear();
        openFormat.reset();
    }

    OpenAnswer open(std::uint64_t g, const CameraDeviceInfo& device, const std::optional<CameraFormat>& format) {
        if (!isCurrent(g)) return {true, std::optional<std::string>()};
        bool alreadyOpen = false;
        {
            std::lock_guard lock(streamMutex);
            alreadyOpen = stream != nullptr;
        }
        if (alreadyOpen && openID == device.uniqueID && openFormat == format) {
            return {false, std::nullopt};
        }
        closeStream();
        auto opened = frames->open(device, format);
        if (!opened) return {false, std::unexpected(opened.error())};
        {
            std::lock_guard lock(streamMutex);
            stream = std::move(opened->stream);
        }
        openID = device.uniqueID;
        openFormat = format;
        return {false, std::move(opened->formatError)};
    }

    void startStreaming(std::uint64_t g) {
        if (!isCurrent(g)) return;
        {
            std::lock_guard lock(streamMutex);
            if (!stream) return;
        }
        streaming = true;
        streamingGeneration = g;
        queueRead();
    }

    void queueRead() {
        if (readQueued) return;
        readQueued = true;
        thread->submit([self = shared_from_this()] { self->readOne(); });
    }

    void readOne() {
        readQueued = false;
        if (!streaming || !isCurrent(streamingGeneration)) return;
        std::shared_ptr<platform::CameraStream> reading;
        {
            std::lock_guard lock(streamMutex);
            reading = stream;
        }
        if (!reading) return;
        auto read = reading->read();
        if (read.failure && !read.ended) {
            // One bad frame is skipped; a camera whose reads keep failing has stopped.
            ++failedReadsInARow;
            if (failedReadsInARow >= CameraManager::maxFailedReadsInARow) {
                Logger("camera").error("the camera stopped delivering frames: " + *read.failure);
                read.ended = true;
            }
        } else if (read.frame) {
            failedReadsInARow = 0;
        }
        if (read.ended) {
            // The camera is gone: no frames until the next start.
            closeStream();
            return;
        }
        if (!isCurrent(streamingGeneration)) return;
        if (read.frame) publish(std::move(*read.frame));
        // After the requests that woke the read, if any.
        queueRead();
    }

    void publish(platform::Image source) {
        auto image = analysisImage(source);
        if (!image || image->isEmpty()) return;  // dropped before it took an id
        CameraFrame frame;
        frame.id = ++nextFrameID;
        frame.sourceSize = source.size();
        frame.image = std::move(*image);
        frame.source = std::move(source);
        // One delivery per frame, holding the manager weakly.
        mainLink->post([owner = owner, g = streamingGeneration, frame = std::move(frame)]() mutable {
            if (auto manager = owner.lock()) manager->deliver(g, std::move(frame));
        });
    }
};

// Awaits the capture thread's answer to an open request; resumes on the
// task's executor.
class CameraManager::OpenAwaiter {
public:
    OpenAwaiter(std::shared_ptr<CaptureSession> session, std::uint64_t generation, CameraDeviceInfo device,
                std::optional<CameraFormat> format)
        : session_(std::move(session)),
          generation_(generation),
          device_(std::move(device)),
          format_(std::move(format)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        auto wakeUp = std::make_shared<detail::Suspension>(detail::requireTaskState("CameraManager::start"), handle);
        answer_ = std::make_shared<CaptureSession::OpenAnswer>();
        session_->submit([session = session_, g = generation_, device = std::move(device_), format = std::move(format_),
                          answer = answer_, wakeUp = std::move(wakeUp)] {
            *answer = session->open(g, device, format);
            detail::Suspension::wake(wakeUp);
        });
    }
    CaptureSession::OpenAnswer await_resume() { return std::move(*answer_); }

private:
    std::shared_ptr<CaptureSession> session_;
    std::uint64_t generation_;
    CameraDeviceInfo device_;
    std::optional<CameraFormat> format_;
    std::shared_ptr<CaptureSession::OpenAnswer> answer_;
};

std::shared_ptr<CameraManager> CameraManager::make(bool isForUnlock, CameraManagerPorts ports, Executor& mainExecutor) {
    std::shared_ptr<CameraManager> manager(new CameraManager(isForUnlock, std::move(ports), mainExecutor));
    manager->session_->owner = manager;
    return manager;
}

CameraManager::CameraManager(bool isForUnlock, CameraManagerPorts ports, Executor& mainExecutor)
    : isForUnlock_(isForUnlock),
      ports_(std::move(ports)),
      mainExecutor_(mainExecutor),
      captureThread_(std::make_unique<ThreadTaskPool>(1)),
      session_(std::make_shared<CaptureSession>()) {
    session_->frames = ports_.frames;
    session_->mainLink = mainExecutor_.link();
    session_->thread = captureThread_.get();
}

CameraManager::~CameraManager() {
    session_->shuttingDown.store(true);
    session_->wakeReader();
    // Finishes the job in progress, drops the rest and joins the thread; a
    // start still waiting for its answer is destroyed with it.
    captureThread_.reset();
    session_->thread = nullptr;
    session_->closeStream();
}

std::vector<CameraDevice> CameraManager::availableDevices() const {
    if (!ports_.devices) return {};
    return cameraDevicesFrom(ports_.devices->devices());
}

std::optional<CameraDeviceInfo> CameraManager::chooseDevice() const {
    if (!ports_.devices) return std::nullopt;
    const auto devices = ports_.devices->devices();
    const CameraChoiceSettings settings = ports_.settings ? ports_.settings() : CameraChoiceSettings{};
    const bool builtInScreen = ports_.isMainScreenBuiltIn ? ports_.isMainScreenBuiltIn() : true;
    return isForUnlock_ ? unlockCameraDevice(devices, settings, builtInScreen)
                        : preferredCameraDevice(devices, settings, builtInScreen);
}

// The run is the one current when start() is called, not when the task first
// runs: a stop() right after start() wins.
Task<void> CameraManager::start() { return runStart(weak_from_this(), generation_); }

Task<void> CameraManager::runStart(std::weak_ptr<CameraManager> weakSelf, std::uint64_t generation) {
    auto self = weakSelf.lock();
    if (!self || self->generation_ != generation) co_return;

    auto device = self->chooseDevice();
    if (!device) {
        // Nothing to open and nothing to ask: the start goes on without frames.
        self->errorMessage.set(std::string(recognitionText::noCameraDevice));
        self->beginRun(generation);
        co_return;
    }
    // The camera that is open keeps its format; another one, or one that has
    // none yet (its formats could not be read before), gets its own choice.
    std::optional<CameraFormat> format;
    if (self->currentDevice_ && self->currentDevice_->uniqueID == device->uniqueID && self->currentFormat_) {
        format = self->currentFormat_;
    } else {
        format = CameraFormatChoice::preferredFormat(*device);
    }

    // Opening the node is the permission check; it blocks, so it runs on the
    // capture thread. The manager is not held while waiting.
    OpenAwaiter opening(self->session_, generation, *device, format);
    self.reset();
    auto answer = co_await std::move(opening);
    self = weakSelf.lock();
    if (!self || answer.stale || self->generation_ != generation) co_return;  // stopped meanwhile

    if (!answer.result) {
        const CameraOpenError& error = answer.result.error();
        if (error.kind != CameraOpenError::Kind::unavailable) {
            self->permission.set(CameraPermission::denied);
            self->errorMessage.set(refusalText(error));
            co_return;
        }
    }
    self->permission.set(CameraPermission::granted);
    self->errorMessage.set(std::nullopt);
    if (!answer.result) {
        // There is a camera, but it would not start: say which and why.
        const CameraOpenError& error = answer.result.error();
        self->currentDevice_.reset();
        self->currentFormat_.reset();
        self->errorMessage.set(recognitionText::cameraUnavailable(error.node.string(), error.detail));
    } else {
        self->currentDevice_ = device;
        self->currentFormat_ = format;
    }
    if (answer.result && *answer.result) {
        self->errorMessage.set(std::string(recognitionText::formatSelectionFailed) + **answer.result);
    }
    self->beginRun(generation);
}

void CameraManager::beginRun(std::uint64_t generation) {
    if (!isRunning.get()) {
        startRequestedAt_ = mainExecutor_.now();
        timeToFirstFrame.set(std::nullopt);
    }
    session_->submit([session = session_, generation] { session->startStreaming(generation); });
    isRunning.set(true);
}

void CameraManager::stop() {
    ++generation_;
    session_->generation.store(generation_);
    session_->submit([session = session_] { session->closeStream(); });
    isRunning.set(false);
    currentFrame.set(std::nullopt);
}

void CameraManager::deliver(std::uint64_t generation, CameraFrame frame) {
    if (generation != generation_) return;  // a frame of a run that was stopped
    currentFrame.set(std::move(frame));
    if (startRequestedAt_ && !timeToFirstFrame.get()) {
        timeToFirstFrame.set(mainExecutor_.now() - *startRequestedAt_);
    }
}

void CameraManager::waitForCaptureQueue() {
    std::mutex mutex;
    std::condition_variable done;
    bool ran = false;
    session_->submit([&] {
        std::lock_guard lock(mutex);
        ran = true;
        done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return ran; });
}

}  // namespace tavi
