/*
 * Answers V4L2 capability, format, size and interval queries from a JSON description, so camera
 * enumeration can be tested without devices. The system object looks a node up by its path and, on
 * a successful open, hands the node's entry to a handle that keeps its own copy. The handle then
 * serves ioctl requests by filling the caller's structs in place. Enumerations end with EINVAL
 * once the index passes the recorded entries, which is how a caller's loop knows to stop. Errors
 * come back as positive errno values, not as -1 with errno set.
 */
#pragma once

#include "Tavi/base/Json.hpp"
#include "Tavi/platform/camera/linux/V4l2CameraDevices.hpp"
#include "tests/support/TestSupport.hpp"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

namespace tavi::test {

// Stands in for the kernel: answers the V4L2 enumeration from a recorded
// description of real cameras (v4l2-cameras.json beside this file).
class RecordedV4l2System final : public platform::V4l2System {
public:
    // v4l2-cameras.json: a laptop's colour camera, a C920 and a loopback device.
    // v4l2-ir-laptop.json: a laptop whose infrared node is listed before its colour one.
    static std::filesystem::path fixtureFile(std::string_view name = "v4l2-cameras.json") {
        return testToolsDir().parent_path() / "platform" / "camera" / name;
    }
    static nlohmann::json load(std::string_view name = "v4l2-cameras.json") {
        // A missing file reads as empty input, which parse rejects by throwing, so a wrong name
        // fails at once instead of giving a system without cameras.
        std::ifstream file(fixtureFile(name));
        return nlohmann::json::parse(file);
    }

    explicit RecordedV4l2System(nlohmann::json description = load()) : description_(std::move(description)) {}

    // The reference is mutable so a test can alter the recording, for example by adding an
    // openErrno to a node. Handles that are already open hold their own copy and do not see such
    // changes.
    nlohmann::json& description() { return description_; }

    std::vector<std::filesystem::path> videoNodes() override {
        std::vector<std::filesystem::path> nodes;
        // The recorded order is kept, because the order in which nodes are listed is part of what
        // a recording describes.
        for (const auto& node : description_["nodes"]) nodes.emplace_back(node["node"].get<std::string>());
        return nodes;
    }

    std::vector<std::pair<std::string, std::filesystem::path>> links(const std::filesystem::path& folder) override {
        std::vector<std::pair<std::string, std::filesystem::path>> found;
        const auto& all = description_["links"];
        // The folder's path is the lookup key exactly as spelled, without normalisation. An
        // unrecorded folder gives an empty list, not an error.
        if (!all.contains(folder.string())) return found;
        for (const auto& [name, target] : all[folder.string()].items()) {
            found.emplace_back(name, target.get<std::string>());
        }
        return found;
    }

    std::optional<std::string> sysfsAttribute(const std::filesystem::path& node, std::string_view relative) override {
        const auto* entry = find(node);
        // An unknown node, a node without a sysfs section and a missing attribute all give the
        // same nullopt.
        if (!entry || !entry->contains("sysfs")) return std::nullopt;
        const auto& sysfs = (*entry)["sysfs"];
        // The relative path is one flat key, slashes included, not a walk through nested objects.
        auto it = sysfs.find(std::string(relative));
        if (it == sysfs.end()) return std::nullopt;
        return it->get<std::string>();
    }

    std::expected<std::unique_ptr<platform::V4l2Handle>, int> open(const std::filesystem::path& node) override {
        const auto* entry = find(node);
        if (!entry) return std::unexpected(ENOENT);
        // A recorded openErrno simulates a node that exists but cannot be opened: 13 gives EACCES
        // on Linux. Zero or no entry means the open succeeds.
        if (int error = entry->value("openErrno", 0); error != 0) return std::unexpected(error);
        return std::make_unique<Handle>(*entry);
    }

private:
    class Handle final : public platform::V4l2Handle {
    public:
        explicit Handle(nlohmann::json node) : node_(std::move(node)) {}

        // The casts are unchecked, so the argument must point to the struct that belongs to the
        // request. Requests outside these four get ENOTTY, the kernel's answer for an ioctl a
        // device does not support.
        int ioctl(unsigned long request, void* argument) override {
            switch (request) {
                case VIDIOC_QUERYCAP: return queryCapability(*static_cast<v4l2_capability*>(argument));
                case VIDIOC_ENUM_FMT: return enumFormat(*static_cast<v4l2_fmtdesc*>(argument));
                case VIDIOC_ENUM_FRAMESIZES: return enumSize(*static_cast<v4l2_frmsizeenum*>(argument));
                case VIDIOC_ENUM_FRAMEINTERVALS: return enumInterval(*static_cast<v4l2_frmivalenum*>(argument));
                default: return ENOTTY;
            }
        }

    private:
        template <std::size_t N>
        static void copyText(__u8 (&field)[N], const std::string& text) {
            // Clearing first and copying at most N - 1 bytes keeps the field zero-terminated: a
            // 20-character name in the 16-byte driver field keeps its first 15 characters.
            std::memset(field, 0, N);
            std::memcpy(field, text.data(), std::min(text.size(), N - 1));
        }

        // Needs at least four characters. The first one lands in the lowest byte, so "YUYV"
        // becomes 0x56595559.
        static std::uint32_t code(const std::string& fourcc) {
            return v4l2_fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]);
        }

        // Returns a pointer into node_, valid as long as the handle lives. If a fourcc is recorded
        // twice, the first entry wins.
        const nlohmann::json* format(std::uint32_t pixelFormat) const {
            for (const auto& f : node_["formats"]) {
                if (code(f["fourcc"].get<std::string>()) == pixelFormat) return &f;
            }
            return nullptr;
        }

        int queryCapability(v4l2_capability& capability) const {
            const auto& c = node_["capability"];
            capability = {};
            copyText(capability.driver, c["driver"].get<std::string>());
            copyText(capability.card, c["card"].get<std::string>());
            copyText(capability.bus_info, c["bus_info"].get<std::string>());
            capability.capabilities = c["capabilities"].get<std::uint32_t>();
            capability.device_caps = c["device_caps"].get<std::uint32_t>();
            return 0;
        }

        int enumFormat(v4l2_fmtdesc& description) const {
            const auto& formats = node_["formats"];
            // Only the single-planar capture type has formats here. With three recorded formats,
            // indexes 0 to 2 succeed and 3 returns EINVAL.
            if (description.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || description.index >= formats.size()) {
                return EINVAL;
            }
            const auto fourcc = formats[description.index]["fourcc"].get<std::string>();
            description.pixelformat = code(fourcc);
            copyText(description.description, fourcc);
            return 0;
        }

        int enumSize(v4l2_frmsizeenum& size) const {
            const auto* f = format(size.pixel_format);
            if (!f) return EINVAL;
            if (f->contains("stepwise")) {
                // A stepwise range is a single answer covering all its sizes, so only index 0
                // exists.
                if (size.index != 0) return EINVAL;
                const auto& s = (*f)["stepwise"];
                size.type = V4L2_FRMSIZE_TYPE_STEPWISE;
                // The braces fill the struct by position: minimum, maximum and step of the width,
                // then the same for the height.
                size.stepwise = {s["min_width"],  s["max_width"],  s["step_width"],
                                 s["min_height"], s["max_height"], s["step_height"]};
                return 0;
            }
            const auto& sizes = (*f)["sizes"];
            if (size.index >= sizes.size()) return EINVAL;
            size.type = V4L2_FRMSIZE_TYPE_DISCRETE;
            size.discrete.width = sizes[size.index]["width"];
            size.discrete.height = sizes[size.index]["height"];
            return 0;
        }

        int enumInterval(v4l2_frmivalenum& interval) const {
            const auto* f = format(interval.pixel_format);
            if (f && f->contains("stepwise") && f->contains("stepwiseIntervals")) {
                // Every size of the range runs at the same rates.
                if (interval.index != 0) return EINVAL;
                const auto& range = (*f)["stepwiseIntervals"];
                interval.type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
                // Each recorded pair is a numerator and denominator in seconds, so [1, 30] is 1/30
                // s, or 30 frames per second. The minimum interval is therefore the highest rate.
                interval.stepwise.min = {range["min"][0], range["min"][1]};
                interval.stepwise.max = {range["max"][0], range["max"][1]};
                interval.stepwise.step = {1, 1};
                return 0;
            }
            // A stepwise format recorded without stepwiseIntervals falls through to here and,
            // unless it also lists sizes, reports no intervals.
            if (!f || !f->contains("sizes")) return EINVAL;
            for (const auto& size : (*f)["sizes"]) {
                // Discrete sizes must match exactly in both dimensions; a size that is not
                // recorded ends in the EINVAL after the loop.
                if (size["width"] != interval.width || size["height"] != interval.height) continue;
                if (size.contains("continuousIntervals")) {
                    if (interval.index != 0) return EINVAL;
                    const auto& range = size["continuousIntervals"];
                    interval.type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
                    interval.stepwise.min = {range["min"][0], range["min"][1]};
                    interval.stepwise.max = {range["max"][0], range["max"][1]};
                    interval.stepwise.step = {1, 1};
                    return 0;
                }
                const auto& intervals = size["intervals"];
                if (interval.index >= intervals.size()) return EINVAL;
                interval.type = V4L2_FRMIVAL_TYPE_DISCRETE;
                interval.discrete = {intervals[interval.index][0], intervals[interval.index][1]};
                return 0;
            }
            return EINVAL;
        }

        nlohmann::json node_;
    };

    // The pointer refers into description_, so it must not be kept across a change made through
    // description(). Paths are compared as plain strings.
    const nlohmann::json* find(const std::filesystem::path& node) const {
        for (const auto& entry : description_["nodes"]) {
            if (entry["node"].get<std::string>() == node.string()) return &entry;
        }
        return nullptr;
    }

    nlohmann::json description_;
};

}  // namespace tavi::test
