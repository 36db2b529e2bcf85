#pragma once

#include "Tavi/platform/camera/CameraAccess.hpp"

namespace tavi::platform {

// Opens the video node read-write, non-blocking, and closes it: EACCES and
// EPERM are a refusal, anything else (busy, gone) says nothing about rights.
class NodeCameraAccess final : public CameraAccess {
public:
    CameraAccessAnswer check(const CameraDeviceInfo& device) override;
};

}  // namespace tavi::platform
