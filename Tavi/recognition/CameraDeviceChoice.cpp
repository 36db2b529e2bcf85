#include "Tavi/recognition/CameraDeviceChoice.hpp"

#include <algorithm>
#include <cmath>

namespace tavi {

using platform::CameraDeviceInfo;
using platform::CameraTransport;

namespace {

bool isBuiltInCamera(const CameraDeviceInfo& device) {
    return device.isBuiltIn && device.transport != CameraTransport::virtualDevice;
}

// Cameras that may unlock: the machine's own, and cameras plugged in by USB.
bool mayUnlock(const CameraDeviceInfo& device) {
    return isBuiltInCamera(device) || device.transport == CameraTransport::usb;
}

// An infrared or depth node lists only grey formats; a node we could not ask
// lists none and may still be the colour camera.
bool offersColour(const CameraDeviceInfo& device) {
    return device.formats.empty() || std::ranges::any_of(device.formats, [](const platform::CameraFormat& format) {
               return platform::isDecodableColourFormat(format.pixelFormat);
           });
}


const CameraDeviceInfo* withID(std::span<const CameraDeviceInfo> devices, const std::string& id) {
    auto it = std::ranges::find(devices, id, &CameraDeviceInfo::uniqueID);
    return it == devices.end() ? nullptr : &*it;
}

double aspectOf(const CameraFormatChoice::Candidate& c) {
    return c.height > 0 ? static_cast<double>(c.width) / static_cast<double>(c.height) : 0.0;
}

double areaOf(const CameraFormatChoice::Candidate& c) {
    return static_cast<double>(c.width) * static_cast<double>(c.height);
}

// A later candidate replaces the best only when strictly larger, or as large
// with a strictly higher rate.
bool beats(const CameraFormatChoice::Candidate& candidate, const CameraFormatChoice::Candidate& best) {
    const double a = areaOf(candidate);
    const double b = areaOf(best);
    return a > b || (a == b && candidate.maxFrameRate > best.maxFrameRate);
}

}  // namespace

std::vector<CameraDeviceInfo> colourCameras(std::span<const CameraDeviceInfo> devices) {
    std::vector<CameraDeviceInfo> kept;
    std::ranges::copy_if(devices, std::back_inserter(kept), offersColour);
    return kept;
}

std::vector<CameraDevice> cameraDevicesFrom(std::span<const CameraDeviceInfo> devices) {
    std::vector<CameraDevice> list;
    list.reserve(devices.size());
    for (const CameraDeviceInfo& device : devices) {
        if (offersColour(device)) list.push_back({device.uniqueID, device.name});
    }
    return list;
}

std::optional<CameraDeviceInfo> preferredCameraDevice(std::span<const CameraDeviceInfo> all,
                                                      const CameraChoiceSettings& settings, bool mainScreenBuiltIn) {
    const std::vector<CameraDeviceInfo> devices = colourCameras(all);
    std::optional<std::string> id =
        mainScreenBuiltIn ? settings.builtInDisplayCameraID : settings.externalDisplayCameraID;
    // The default choice counts only when the display's own choice is unset,
    // not when it names a camera that is not connected.
    if (!id) id = settings.defaultCameraID;
    if (id) {
        if (const CameraDeviceInfo* chosen = withID(devices, *id)) return *chosen;
    }
    auto builtIn = std::ranges::find_if(devices, isBuiltInCamera);
    if (builtIn != devices.end()) return *builtIn;
    if (!devices.empty()) return devices.front();
    return std::nullopt;
}

std::optional<CameraDeviceInfo> unlockCameraDevice(std::span<const CameraDeviceInfo> devices,
                                                   const CameraChoiceSettings& settings, bool mainScreenBuiltIn) {
    std::vector<CameraDeviceInfo> kept;
    std::ranges::copy_if(colourCameras(devices), std::back_inserter(kept), mayUnlock);
    auto builtIn = std::ranges::find_if(kept, isBuiltInCamera);
    if (builtIn != kept.end()) return *builtIn;
    if (auto preferred = preferredCameraDevice(devices, settings, mainScreenBuiltIn)) {
        if (const CameraDeviceInfo* match = withID(kept, preferred->uniqueID)) return *match;
    }
    if (!kept.empty()) return kept.front();
    return std::nullopt;
}

std::optional<std::size_t> CameraFormatChoice::pick(std::span<const Candidate> candidates) {
    if (candidates.empty()) return std::nullopt;
    // The frame rate first: 30 a second where any format reaches it, else 15;
    // a camera slower than that runs at its fastest.
    std::vector<std::size_t> tier;
    for (const double floor : {minimumFrameRate, acceptableFrameRate}) {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (candidates[i].maxFrameRate >= floor) tier.push_back(i);
        }
        if (!tier.empty()) break;
    }
    if (tier.empty()) {
        double fastest = candidates.front().maxFrameRate;
        for (const Candidate& c : candidates) fastest = std::max(fastest, c.maxFrameRate);
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (candidates[i].maxFrameRate == fastest) tier.push_back(i);
        }
    }

    // Then the size: the largest keeping the full field of view, at most 1920 pixels long.
    std::size_t reference = tier.front();
    for (std::size_t i : tier) {
        if (beats(candidates[i], candidates[reference])) reference = i;
    }
    const double referenceAspect = aspectOf(candidates[reference]);

    std::vector<std::size_t> pool;
    for (std::size_t i : tier) {
        const Candidate& c = candidates[i];
        if (std::abs(aspectOf(c) - referenceAspect) < 0.01 && std::max(c.width, c.height) <= 1920) {
            pool.push_back(i);
        }
    }
    if (pool.empty()) {
        // No format of that shape is small enough: the largest that is, of any shape.
        std::optional<std::size_t> smallEnough;
        for (std::size_t i : tier) {
            const Candidate& c = candidates[i];
            if (std::max(c.width, c.height) <= 1920 && (!smallEnough || beats(c, candidates[*smallEnough]))) {
                smallEnough = i;
            }
        }
        return smallEnough.value_or(reference);
    }

    std::size_t best = pool.front();
    for (std::size_t i : pool) {
        if (beats(candidates[i], candidates[best])) best = i;
    }
    return best;
}

std::optional<platform::CameraFormat> CameraFormatChoice::preferredFormat(const CameraDeviceInfo& device) {
    // Only formats the frame source turns into colour images.
    std::vector<Candidate> candidates;
    std::vector<const platform::CameraFormat*> formats;
    for (const auto& format : device.formats) {
        if (!platform::isDecodableColourFormat(format.pixelFormat)) continue;
        candidates.push_back({format.width, format.height, format.maxFrameRate});
        formats.push_back(&format);
    }
    auto index = pick(candidates);
    if (!index) return std::nullopt;
    return *formats[*index];
}

}  // namespace tavi
