/*
 * Lets a test set the detector's answer and read back what it was asked, with one mutex guarding
 * both.
 */
#include "Tavi/platform/vision/fake/FakeRectangleDetector.hpp"

namespace tavi::platform {

void FakeRectangleDetector::respond(std::expected<std::vector<RectangleObservation>, std::string> result) {
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
}

std::vector<RectangleDetectionRequest> FakeRectangleDetector::requests() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so later calls do not alter the caller's list.
    return requests_;
}

std::expected<std::vector<RectangleObservation>, std::string> FakeRectangleDetector::detectRectangles(
    const Image&, const RectangleDetectionRequest& request) const {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    return result_;
}

}  // namespace tavi::platform
