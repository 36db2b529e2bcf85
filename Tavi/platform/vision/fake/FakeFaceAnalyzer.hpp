#pragma once

#include "Tavi/platform/vision/FaceAnalyzer.hpp"

#include <atomic>
#include <utility>

namespace tavi::platform {

// Test double: answers every call with the faces (or the error) it was given
// and counts the calls.
class FakeFaceAnalyzer final : public FaceAnalyzer {
public:
    explicit FakeFaceAnalyzer(std::expected<std::vector<FaceObservation>, VisionError> answer)
        : answer_(std::move(answer)) {}

    std::expected<std::vector<FaceObservation>, VisionError> analyzeFaces(const Image&) const override {
        ++calls_;
        return answer_;
    }
    int calls() const { return calls_.load(); }

private:
    std::expected<std::vector<FaceObservation>, VisionError> answer_;
    mutable std::atomic<int> calls_ = 0;
};

}  // namespace tavi::platform
