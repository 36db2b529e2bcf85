#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "Tavi/platform/camera/CameraFrameSource.hpp"

namespace tavi::platform {

// Plays images in memory as a camera, paced by the test: each step() hands
// the next image (cycling through the list) to the open stream and waits
// until the capture thread has handled it and asks for another, so a test
// never sleeps. At most one stream is open at a time, like a real camera. An
// empty image in the list plays a frame that fails to decode.
class FakeCameraFrameSource final : public CameraFrameSource {
public:
    struct OpenRecord {
        CameraDeviceInfo device;
        std::optional<CameraFormat> format;
    };

    explicit FakeCameraFrameSource(std::vector<Image> frames = {});
    ~FakeCameraFrameSource() override;

    std::expected<OpenedCamera, CameraOpenError> open(const CameraDeviceInfo& device,
                                                      const std::optional<CameraFormat>& format) override;

    void setFrames(std::vector<Image> frames);
    // Opening the node `node` fails with `error` (none: opens again).
    void setOpenError(const std::filesystem::path& node, std::optional<CameraOpenError> error);
    // The next opens report that the format could not be selected.
    void setFormatError(std::optional<std::string> error);
    // Opens wait until released, like a slow permission answer.
    void holdOpens(bool hold);
    // Blocks until an open is waiting to be released (holdOpens).
    void waitForHeldOpen();

    // Hands one frame to the open stream and waits until it was handled.
    // False (and nothing is handed) when no stream is open or it ends first.
    bool step();

    bool isOpen() const;
    std::size_t openCount() const;   // successful opens
    std::size_t closeCount() const;  // streams closed
    std::vector<OpenRecord> opens() const;

private:
    class Stream;
    friend class Stream;

    CameraRead read(std::uint64_t streamID);
    void wake(std::uint64_t streamID);
    void close(std::uint64_t streamID);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Image> frames_;
    std::map<std::filesystem::path, CameraOpenError> openErrors_;
    std::optional<std::string> formatError_;
    bool holdOpens_ = false;
    bool openWaiting_ = false;
    std::vector<OpenRecord> opens_;
    std::size_t closes_ = 0;

    // The open stream, if any.
    std::uint64_t nextStreamID_ = 0;
    std::optional<std::uint64_t> openStream_;
    bool woken_ = false;
    std::size_t nextFrame_ = 0;
    std::size_t offered_ = 0;       // frames handed to the stream
    std::size_t taken_ = 0;         // frames read from it
    std::size_t readEntries_ = 0;   // read() calls on the stream
    std::size_t takenAtEntry_ = 0;  // the read() call that took the last frame
};

}  // namespace tavi::platform
