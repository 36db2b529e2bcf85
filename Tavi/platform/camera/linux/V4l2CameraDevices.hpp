#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Tavi/platform/camera/CameraDevices.hpp"

namespace tavi::platform {

// A video node opened for queries.
class V4l2Handle {
public:
    virtual ~V4l2Handle() = default;
    // One ioctl on the node: 0, or the errno it failed with.
    virtual int ioctl(unsigned long request, void* argument) = 0;
};

// What the V4L2 enumeration reads from the system: the video nodes, the
// stable names pointing at them, sysfs attributes, and ioctl answers. The
// real one asks the kernel; tests replay answers recorded from real cameras.
class V4l2System {
public:
    virtual ~V4l2System() = default;
    // The nodes /dev/video<N>.
    virtual std::vector<std::filesystem::path> videoNodes() = 0;
    // The entries of a folder of links such as /dev/v4l/by-id: each name with
    // the node it resolves to.
    virtual std::vector<std::pair<std::string, std::filesystem::path>> links(const std::filesystem::path& folder) = 0;
    // A sysfs attribute of the node, relative to /sys/class/video4linux/<node
    // name>/, without surrounding white space; none when it cannot be read.
    virtual std::optional<std::string> sysfsAttribute(const std::filesystem::path& node, std::string_view relative) = 0;
    // The node opened for queries, or the errno of the failure.
    virtual std::expected<std::unique_ptr<V4l2Handle>, int> open(const std::filesystem::path& node) = 0;
};

// The system's own nodes, links, sysfs and ioctls.
std::shared_ptr<V4l2System> linuxV4l2System();

// Cameras from V4L2: every /dev/video node that captures video. Unique id =
// the node's name in /dev/v4l/by-id (else by-path, else the bus and card);
// transport and built-in from the bus info and sysfs (a USB camera is built in
// when its port is "fixed"); formats and frame rates from VIDIOC_ENUM_FMT,
// VIDIOC_ENUM_FRAMESIZES and VIDIOC_ENUM_FRAMEINTERVALS. A node that cannot
// be opened is still listed, without formats, when sysfs names it a camera's
// first node, so that opening it later reports why it failed.
class V4l2CameraDevices final : public CameraDevices {
public:
    explicit V4l2CameraDevices(std::shared_ptr<V4l2System> system = linuxV4l2System());
    std::vector<CameraDeviceInfo> devices() override;

private:
    std::shared_ptr<V4l2System> system_;
};

}  // namespace tavi::platform
