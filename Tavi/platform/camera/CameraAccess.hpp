#pragma once

#include <string>

#include "Tavi/platform/camera/CameraDevices.hpp"

namespace tavi::platform {

// Whether this user may use a camera at all, asked without capturing: the
// camera's node is opened and closed again at once, which turns no light on.
enum class CameraAccessState {
    granted,   // the node opens (or fails only for a reason other than access)
    denied,    // opening is refused for lack of rights
    noCamera,  // nothing to ask about
};

struct CameraAccessAnswer {
    CameraAccessState state = CameraAccessState::noCamera;
    std::string detail;  // the system's own reason when refused ("Permission denied")
};

class CameraAccess {
public:
    virtual ~CameraAccess() = default;
    // Opens `device.node` for a moment. Quick; any thread.
    virtual CameraAccessAnswer check(const CameraDeviceInfo& device) = 0;
};

}  // namespace tavi::platform
