/*
 * Lists the cameras of a Linux system with their names, formats, connection and a stable ID.
 * V4l2CameraDevices holds the rules and reaches the system through V4l2System and V4l2Handle,
 * whose Linux versions here wrap /dev, sysfs and ioctl. devices() collects the video nodes, maps
 * the by-id and by-path links to them, then opens each node to query it; a node that cannot be
 * opened is described from sysfs and its link name instead. Each call asks the system afresh, and
 * a node that fails a query is left out without an error.
 */
#include "Tavi/platform/camera/linux/V4l2CameraDevices.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <system_error>

namespace tavi::platform {

namespace {

const std::filesystem::path kDevFolder = "/dev";
const std::filesystem::path kByIdFolder = "/dev/v4l/by-id";
const std::filesystem::path kByPathFolder = "/dev/v4l/by-path";
const std::filesystem::path kSysfsClass = "/sys/class/video4linux";

// The N of a node named video<N>; none for any other name.
std::optional<int> videoIndex(const std::filesystem::path& node) {
    const std::string name = node.filename().string();
    constexpr std::string_view prefix = "video";
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
    int index = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    // The digits must reach the end of the name: video12 gives 12, while video1x stops at the x
    // and gives none. A number too large for int is reported as an error and gives none too.
    auto [end, error] = std::from_chars(first, last, index);
    if (error != std::errc() || end != last) return std::nullopt;
    return index;
}

// Strips NUL characters as well as white space from both ends; text of nothing else becomes empty.
std::string trimmed(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\0'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Reads a fixed-size text field of a V4L2 structure. strnlen stops at N, so a field filled to its
// last byte without a closing NUL is not read past its end.
template <std::size_t N>
std::string textOf(const __u8 (&field)[N]) {
    const auto* begin = reinterpret_cast<const char*>(field);
    return trimmed(std::string_view(begin, strnlen(begin, N)));
}

// Owns the descriptor: it is closed with the handle, so exactly one handle may be made from each
// open.
class LinuxV4l2Handle final : public V4l2Handle {
public:
    explicit LinuxV4l2Handle(int fd) : fd_(fd) {}
    ~LinuxV4l2Handle() override { ::close(fd_); }
    // Gives 0 on success and the errno value on failure, and repeats a call that a signal
    // interrupted.
    int ioctl(unsigned long request, void* argument) override {
        int result = 0;
        do {
            result = ::ioctl(fd_, request, argument);
        } while (result == -1 && errno == EINTR);
        return result == -1 ? errno : 0;
    }

private:
    int fd_;
};

class LinuxV4l2System final : public V4l2System {
public:
    std::vector<std::filesystem::path> videoNodes() override {
        std::vector<std::filesystem::path> nodes;
        std::error_code error;
        // With the error code overload a folder that cannot be opened gives an empty list instead
        // of an exception. The entries come in no particular order; devices() sorts them.
        for (const auto& entry : std::filesystem::directory_iterator(kDevFolder, error)) {
            if (videoIndex(entry.path()) && entry.is_character_file(error)) {
                nodes.push_back(entry.path());
            }
        }
        return nodes;
    }

    std::vector<std::pair<std::string, std::filesystem::path>> links(const std::filesystem::path& folder) override {
        std::vector<std::pair<std::string, std::filesystem::path>> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            // Resolves the link to the node itself, such as /dev/video0, so that devices() can
            // look names up by node path. A dangling link sets the error and is skipped.
            auto target = std::filesystem::canonical(entry.path(), error);
            if (error) continue;
            found.emplace_back(entry.path().filename().string(), target);
        }
        return found;
    }

    std::optional<std::string> sysfsAttribute(const std::filesystem::path& node, std::string_view relative) override {
        // The path is not normalised before it is opened. In device/../removable the system
        // therefore follows the device link first and takes the parent of its target, not of the
        // link.
        std::ifstream file(kSysfsClass / node.filename() / std::filesystem::path(relative));
        if (!file) return std::nullopt;
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (file.bad()) return std::nullopt;
        return trimmed(text);
    }

    std::expected<std::unique_ptr<V4l2Handle>, int> open(const std::filesystem::path& node) override {
        // Non-blocking: a query never waits for the device, and opening for
        // queries does not start the camera.
        const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return std::unexpected(errno);
        return std::make_unique<LinuxV4l2Handle>(fd);
    }
};

// The sizes a camera offering a range of sizes is asked for, besides the
// range's largest: those cameras commonly deliver, smallest first.
constexpr std::pair<std::uint32_t, std::uint32_t> kUsualSizes[] = {
    {160, 120},  {320, 240},  {424, 240},   {640, 360},   {640, 480},   {800, 600},   {848, 480},
    {960, 540},  {960, 720},  {1024, 768},  {1280, 720},  {1280, 960},  {1280, 1024}, {1600, 1200},
    {1920, 1080}, {1920, 1440}, {2560, 1440}, {3840, 2160},
};

// The highest frame rate of one size of one pixel format; 0 when none is named.
double maxFrameRate(V4l2Handle& handle, std::uint32_t pixelFormat, std::uint32_t width, std::uint32_t height) {
    double best = 0;
    // Drivers list their entries by a rising index and refuse the first index past the end, which
    // is what ends this loop and those in formatsOf.
    for (std::uint32_t index = 0;; ++index) {
        v4l2_frmivalenum interval{};
        interval.index = index;
        interval.pixel_format = pixelFormat;
        interval.width = width;
        interval.height = height;
        if (handle.ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0) break;
        // The shortest interval (the numerator over the denominator, in
        // seconds) is the highest rate.
        const v4l2_fract shortest =
            interval.type == V4L2_FRMIVAL_TYPE_DISCRETE ? interval.discrete : interval.stepwise.min;
        // Skips a zero numerator, which would divide by zero. An interval of 1/30 s gives 30
        // frames a second, and 1001/30000 s gives about 29.97.
        if (shortest.numerator > 0) {
            best = std::max(best, static_cast<double>(shortest.denominator) / shortest.numerator);
        }
        if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;  // a range has one answer
    }
    return best;
}

// Walks every pixel format and, within it, every size, with one entry for each pair. A format for
// which the driver names no sizes adds nothing.
std::vector<CameraFormat> formatsOf(V4l2Handle& handle) {
    std::vector<CameraFormat> formats;
    for (std::uint32_t formatIndex = 0;; ++formatIndex) {
        v4l2_fmtdesc description{};
        description.index = formatIndex;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (handle.ioctl(VIDIOC_ENUM_FMT, &description) != 0) break;
        const std::uint32_t pixelFormat = description.pixelformat;
        auto add = [&](std::uint32_t width, std::uint32_t height) {
            // The same upper limit of 65536 as in decodeCameraFrame; it also keeps the casts to
            // int in range.
            if (width == 0 || height == 0 || width > 1u << 16 || height > 1u << 16) return;
            formats.push_back({pixelFormat, static_cast<int>(width), static_cast<int>(height),
                               maxFrameRate(handle, pixelFormat, width, height)});
        };
        for (std::uint32_t sizeIndex = 0;; ++sizeIndex) {
            v4l2_frmsizeenum size{};
            size.index = sizeIndex;
            size.pixel_format = pixelFormat;
            if (handle.ioctl(VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                add(size.discrete.width, size.discrete.height);
                continue;
            }
            // A range of sizes: the usual camera sizes it allows, and its largest.
            const auto& range = size.stepwise;
            // Sizes count in steps from the minimum. With a minimum of 160 and a step of 16, 640
            // fits (480 is a multiple of 16) but 424 does not (264 leaves 8). A step of 0 or 1
            // allows every value and must be tested first, as a modulo by 0 is undefined.
            const auto allowed = [](std::uint32_t value, std::uint32_t min, std::uint32_t max, std::uint32_t step) {
                return value >= min && value <= max && (step <= 1 || (value - min) % step == 0);
            };
            for (const auto& [width, height] : kUsualSizes) {
                // The largest size is added after the loop, so it is skipped here to be listed
                // once.
                if (width == range.max_width && height == range.max_height) continue;
                if (allowed(width, range.min_width, range.max_width, range.step_width) &&
                    allowed(height, range.min_height, range.max_height, range.step_height)) {
                    add(width, height);
                }
            }
            add(range.max_width, range.max_height);
            // A range is a single answer, so there is no next index to ask for.
            break;
        }
    }
    return formats;
}

bool isVirtualDriver(std::string_view driver, std::string_view busInfo) {
    return driver == "v4l2 loopback" || driver == "vivid" || driver == "akvcam" ||
           busInfo.find("v4l2loopback") != std::string_view::npos;
}

CameraTransport transportOf(std::string_view driver, std::string_view busInfo) {
    // Must come before the prefixes: bus info such as platform:v4l2loopback-000 would otherwise
    // count as a platform camera, which devices() marks as built in.
    if (isVirtualDriver(driver, busInfo)) return CameraTransport::virtualDevice;
    auto startsWith = [&](std::string_view prefix) {
        // The length is compared first because std::equal reads as many characters of busInfo as
        // the prefix has. Case is ignored, so PCI: matches as well.
        return busInfo.size() >= prefix.size() &&
               std::equal(prefix.begin(), prefix.end(), busInfo.begin(),
                          [](char a, char b) { return std::tolower(a) == std::tolower(b); });
    };
    if (startsWith("usb-")) return CameraTransport::usb;
    if (startsWith("pci:") || startsWith("pcie:")) return CameraTransport::pci;
    if (startsWith("platform:")) return CameraTransport::platform;
    return CameraTransport::unknown;
}

}  // namespace

std::shared_ptr<V4l2System> linuxV4l2System() { return std::make_shared<LinuxV4l2System>(); }

V4l2CameraDevices::V4l2CameraDevices(std::shared_ptr<V4l2System> system) : system_(std::move(system)) {}

std::vector<CameraDeviceInfo> V4l2CameraDevices::devices() {
    std::vector<std::filesystem::path> nodes;
    for (auto& node : system_->videoNodes()) {
        // Drops nodes without a number whatever the V4l2System returned, since the sort below
        // dereferences videoIndex unchecked.
        if (videoIndex(node)) nodes.push_back(std::move(node));
    }
    // Sorts by number, not by text, so video2 comes before video10.
    std::ranges::sort(nodes, {}, [](const std::filesystem::path& node) { return *videoIndex(node); });

    // Stable names of each node; the first in name order wins.
    auto namesOf = [&](const std::filesystem::path& folder) {
        std::map<std::filesystem::path, std::string> names;
        auto links = system_->links(folder);
        std::ranges::sort(links);
        // emplace keeps the entry already there, so with the links sorted by name the first name
        // of a node stays.
        for (auto& [name, target] : links) names.emplace(target, name);
        return names;
    };
    const auto byId = namesOf(kByIdFolder);
    const auto byPath = namesOf(kByPathFolder);
    auto stableName = [](const std::map<std::filesystem::path, std::string>& names,
                         const std::filesystem::path& node) -> std::optional<std::string> {
        auto it = names.find(node);
        if (it == names.end()) return std::nullopt;
        return it->second;
    };

    std::vector<CameraDeviceInfo> cameras;
    for (const auto& node : nodes) {
        CameraDeviceInfo camera;
        camera.node = node;
        // A missing attribute compares unequal to the text, so an unknown port does not count as
        // fixed.
        const bool fixedPort = system_->sysfsAttribute(node, "device/../removable") == "fixed";
        auto handle = system_->open(node);
        std::string busInfo;
        if (handle) {
            v4l2_capability capability{};
            if ((*handle)->ioctl(VIDIOC_QUERYCAP, &capability) != 0) continue;
            // capabilities covers the whole device, device_caps just this node. Where the driver
            // fills in device_caps it has to be used, or a camera's metadata node would pass as a
            // capture node.
            const std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? capability.device_caps
                                                                                             : capability.capabilities;
            // Metadata and output nodes of a camera are not cameras.
            if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0) continue;
            const std::string driver = textOf(capability.driver);
            busInfo = textOf(capability.bus_info);
            camera.name = textOf(capability.card);
            camera.transport = transportOf(driver, busInfo);
            camera.formats = formatsOf(**handle);
        } else {
            // Not ours to open (the refusal is reported when it is started),
            // but still a camera when it is its device's first node.
            if (system_->sysfsAttribute(node, "index") != "0") continue;
            // Without a handle the formats stay empty and the name comes from sysfs, or is the
            // node's own, such as video0.
            camera.name = system_->sysfsAttribute(node, "name").value_or(node.filename().string());
            const auto id = stableName(byId, node);
            // There is no bus info to go by here, so the by-id link name has to show that the
            // camera is on USB.
            camera.transport = id && id->starts_with("usb-") ? CameraTransport::usb : CameraTransport::unknown;
        }
        // A USB camera is built in when its port is marked fixed, as for a laptop's own webcam.
        // PCI and platform cameras count as built in whatever the port says.
        switch (camera.transport) {
            case CameraTransport::usb: camera.isBuiltIn = fixedPort; break;
            case CameraTransport::pci:
            case CameraTransport::platform: camera.isBuiltIn = true; break;
            case CameraTransport::virtualDevice:
            case CameraTransport::unknown: camera.isBuiltIn = false; break;
        }
        // Prefers the by-id name, then the by-path name, as node numbers can change between
        // starts.
        if (auto id = stableName(byId, node)) {
            camera.uniqueID = *id;
        } else if (auto path = stableName(byPath, node)) {
            camera.uniqueID = *path;
        } else {
            // Bus info usb-0000:00:14.0-8 and the name Cam give v4l2:usb-0000:00:14.0-8:Cam. A
            // node that could not be opened has no bus info and uses its file name:
            // v4l2:video0:Cam.
            camera.uniqueID = "v4l2:" + (busInfo.empty() ? node.filename().string() : busInfo) + ":" + camera.name;
        }
        cameras.push_back(std::move(camera));
    }
    return cameras;
}

}  // namespace tavi::platform
