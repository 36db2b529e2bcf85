#pragma once

#include "Tavi/platform/camera/CameraFrameSource.hpp"

namespace tavi::platform {

// Captures through OpenCV's V4L2 back end (VideoCapture with CAP_V4L2). The
// node is first opened by hand so a refusal says exactly why; the format is
// then requested by pixel format and size.
class OpenCvCameraFrameSource final : public CameraFrameSource {
public:
    std::expected<OpenedCamera, CameraOpenError> open(const CameraDeviceInfo& device,
                                                      const std::optional<CameraFormat>& format) override;
};

}  // namespace tavi::platform
