/*
 * Tells whether the user may use a camera by trying to open its node and sorting the system's
 * error into granted, denied or no camera.
 */
#include "Tavi/platform/camera/linux/NodeCameraAccess.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavi::platform {

CameraAccessAnswer NodeCameraAccess::check(const CameraDeviceInfo& device) {
    if (device.node.empty()) return {CameraAccessState::noCamera, {}};
    const int fd = ::open(device.node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return {CameraAccessState::granted, {}};
    }
    // Copied at once, because later library calls may overwrite errno.
    const int error = errno;
    if (error == EACCES || error == EPERM) return {CameraAccessState::denied, std::strerror(error)};
    if (error == ENOENT || error == ENODEV || error == ENXIO)
        return {CameraAccessState::noCamera, std::strerror(error)};
    // A busy camera (EBUSY) ends here: granted, with the system's text beside it.
    return {CameraAccessState::granted, std::strerror(error)};
}

}  // namespace tavi::platform
