/*
 * Answers camera access checks from a table keyed by node path and counts them, under one mutex so
 * that a test can set answers while another thread checks.
 */
#pragma once

#include <map>
#include <mutex>

#include "Tavi/platform/camera/CameraAccess.hpp"

namespace tavi::platform {

// Test double: every node is granted unless the test says otherwise.
class FakeCameraAccess final : public CameraAccess {
public:
    void setAnswer(const std::filesystem::path& node, CameraAccessAnswer answer) {
        std::lock_guard lock(mutex_);
        answers_[node] = std::move(answer);
    }
    CameraAccessAnswer check(const CameraDeviceInfo& device) override {
        std::lock_guard lock(mutex_);
        // Counted before the lookup, so checks answered by the default count too.
        ++checks_;
        auto found = answers_.find(device.node);
        if (found != answers_.end()) return found->second;
        return {CameraAccessState::granted, {}};
    }
    int checks() const {
        std::lock_guard lock(mutex_);
        return checks_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::filesystem::path, CameraAccessAnswer> answers_;
    int checks_ = 0;
};

}  // namespace tavi::platform
