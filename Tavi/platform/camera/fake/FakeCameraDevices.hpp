#pragma once

#include <mutex>
#include <vector>

#include "Tavi/platform/camera/CameraDevices.hpp"

namespace tavi::platform {

// Cameras described by the test; the list can change between calls, as when
// a camera is plugged in.
class FakeCameraDevices final : public CameraDevices {
public:
    explicit FakeCameraDevices(std::vector<CameraDeviceInfo> devices = {}) : devices_(std::move(devices)) {}

    std::vector<CameraDeviceInfo> devices() override {
        std::lock_guard lock(mutex_);
        return devices_;
    }
    void setDevices(std::vector<CameraDeviceInfo> devices) {
        std::lock_guard lock(mutex_);
        devices_ = std::move(devices);
    }

private:
    std::mutex mutex_;
    std::vector<CameraDeviceInfo> devices_;
};

}  // namespace tavi::platform
