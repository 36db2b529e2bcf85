/*
 * Hands back the answer fixed at construction, success or error, without looking at the image.
 */
#pragma once

#include "Tavi/platform/vision/FeaturePrinter.hpp"

#include <atomic>
#include <utility>

namespace tavi::platform {

// Test double: answers every call alike and counts the calls.
class FakeFeaturePrinter final : public FeaturePrinter {
public:
    explicit FakeFeaturePrinter(std::expected<std::optional<FeaturePrintObservation>, VisionError> answer)
        : answer_(std::move(answer)) {}
    std::expected<std::optional<FeaturePrintObservation>, VisionError> featurePrint(const Image&) const override {
        ++calls_;
        return answer_;
    }
    int calls() const { return calls_.load(); }

private:
    std::expected<std::optional<FeaturePrintObservation>, VisionError> answer_;
    // Mutable because featurePrint is const, and atomic so that calls from several threads are
    // counted without a lock.
    mutable std::atomic<int> calls_ = 0;
};

}  // namespace tavi::platform
