#pragma once

#include "Tavi/platform/vision/RectangleDetector.hpp"

#include <mutex>

namespace tavi::platform {

// Test double: answers with the observations (or the error) the test set,
// whatever the image, and remembers the requests.
class FakeRectangleDetector final : public RectangleDetector {
public:
    void respond(std::expected<std::vector<RectangleObservation>, std::string> result);
    std::vector<RectangleDetectionRequest> requests() const;

    std::expected<std::vector<RectangleObservation>, std::string> detectRectangles(
        const Image& image, const RectangleDetectionRequest& request) const override;

private:
    mutable std::mutex mutex_;
    std::expected<std::vector<RectangleObservation>, std::string> result_{std::vector<RectangleObservation>{}};
    mutable std::vector<RectangleDetectionRequest> requests_;
};

}  // namespace tavi::platform
