/*
 * Plays a single camera whose frames the test releases one by one. step() offers a frame, read()
 * on the capture thread takes it, and step() returns once the reader has come back for more. All
 * state is shared under one mutex, and changed_ wakes the waiters, which then recheck their own
 * conditions. Every stream carries an id, so calls from a closed stream are told apart from those
 * of the current one.
 */
#include "Tavi/platform/camera/fake/FakeCameraFrameSource.hpp"

namespace tavi::platform {

// Forwards to the source by reference, so the source must outlive its streams. Destroying the
// stream closes the camera.
class FakeCameraFrameSource::Stream final : public CameraStream {
public:
    Stream(FakeCameraFrameSource& source, std::uint64_t id) : source_(source), id_(id) {}
    ~Stream() override { source_.close(id_); }
    CameraRead read() override { return source_.read(id_); }
    void wake() override { source_.wake(id_); }

private:
    FakeCameraFrameSource& source_;
    std::uint64_t id_;
};

FakeCameraFrameSource::FakeCameraFrameSource(std::vector<Image> frames) : frames_(std::move(frames)) {}

FakeCameraFrameSource::~FakeCameraFrameSource() = default;

std::expected<OpenedCamera, CameraOpenError> FakeCameraFrameSource::open(const CameraDeviceInfo& device,
                                                                         const std::optional<CameraFormat>& format) {
    std::unique_lock lock(mutex_);
    if (holdOpens_) {
        openWaiting_ = true;
        changed_.notify_all();
        // The wait releases the mutex, so waitForHeldOpen() can see openWaiting_ and the test can
        // still set an error that this open then returns.
        changed_.wait(lock, [&] { return !holdOpens_; });
        openWaiting_ = false;
    }
    if (auto it = openErrors_.find(device.node); it != openErrors_.end()) {
        return std::unexpected(it->second);
    }
    if (openStream_) {
        return std::unexpected(
            CameraOpenError{CameraOpenError::Kind::unavailable, device.node, "Device or resource busy"});
    }
    // Only successful opens are recorded; refused ones have returned above.
    opens_.push_back({device, format});
    const std::uint64_t id = ++nextStreamID_;
    openStream_ = id;
    woken_ = false;
    // The counters start again for each stream, but nextFrame_ does not: a reopened camera goes on
    // in the frame list where the last stream stopped.
    offered_ = 0;
    taken_ = 0;
    readEntries_ = 0;
    takenAtEntry_ = 0;
    OpenedCamera opened;
    opened.stream = std::make_unique<Stream>(*this, id);
    opened.formatError = formatError_;
    return opened;
}

void FakeCameraFrameSource::setFrames(std::vector<Image> frames) {
    std::lock_guard lock(mutex_);
    frames_ = std::move(frames);
    nextFrame_ = 0;
}

void FakeCameraFrameSource::setOpenError(const std::filesystem::path& node, std::optional<CameraOpenError> error) {
    std::lock_guard lock(mutex_);
    if (error) {
        openErrors_.insert_or_assign(node, std::move(*error));
    } else {
        openErrors_.erase(node);
    }
}

void FakeCameraFrameSource::setFormatError(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    formatError_ = std::move(error);
}

void FakeCameraFrameSource::holdOpens(bool hold) {
    std::lock_guard lock(mutex_);
    holdOpens_ = hold;
    changed_.notify_all();
}

void FakeCameraFrameSource::waitForHeldOpen() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return openWaiting_; });
}

bool FakeCameraFrameSource::step() {
    std::unique_lock lock(mutex_);
    if (!openStream_ || frames_.empty()) return false;
    const std::uint64_t id = *openStream_;
    const std::size_t target = ++offered_;
    changed_.notify_all();
    // Handled once taken and the reader is back for the next frame.
    auto handled = [&] { return taken_ >= target && readEntries_ > takenAtEntry_; };
    // The id check ends the wait if the stream closes, since no reader would then come back.
    changed_.wait(lock, [&] { return handled() || openStream_ != id; });
    return handled();
}

CameraRead FakeCameraFrameSource::read(std::uint64_t streamID) {
    std::unique_lock lock(mutex_);
    if (openStream_ != streamID) return {std::nullopt, true, std::nullopt};
    const std::size_t entry = ++readEntries_;
    // Tells a waiting step() that the reader is back.
    changed_.notify_all();
    changed_.wait(lock, [&] { return offered_ > taken_ || woken_ || openStream_ != streamID; });
    if (openStream_ != streamID) return {std::nullopt, true, std::nullopt};
    // A frame on offer goes before a wake; woken_ then stays set for a later read().
    if (offered_ > taken_) {
        ++taken_;
        takenAtEntry_ = entry;
        // The list repeats: with three frames, index 3 gives the first again.
        const Image& frame = frames_[nextFrame_++ % frames_.size()];
        // An empty image plays a frame that is lost while the camera keeps running.
        if (frame.isEmpty()) return {std::nullopt, false, "the frame could not be decoded"};
        return {frame, false, std::nullopt};
    }
    woken_ = false;
    return {std::nullopt, false, std::nullopt};
}

void FakeCameraFrameSource::wake(std::uint64_t streamID) {
    std::lock_guard lock(mutex_);
    if (openStream_ != streamID) return;
    woken_ = true;
    changed_.notify_all();
}

void FakeCameraFrameSource::close(std::uint64_t streamID) {
    std::lock_guard lock(mutex_);
    if (openStream_ != streamID) return;
    // Cleared before the notification, so a blocked read() reports the end and a blocked step()
    // returns.
    openStream_.reset();
    ++closes_;
    changed_.notify_all();
}

bool FakeCameraFrameSource::isOpen() const {
    std::lock_guard lock(mutex_);
    return openStream_.has_value();
}

std::size_t FakeCameraFrameSource::openCount() const {
    std::lock_guard lock(mutex_);
    return opens_.size();
}

std::size_t FakeCameraFrameSource::closeCount() const {
    std::lock_guard lock(mutex_);
    return closes_;
}

std::vector<FakeCameraFrameSource::OpenRecord> FakeCameraFrameSource::opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

}  // namespace tavi::platform
