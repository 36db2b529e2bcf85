/*
 * Keeps an idle time and a pointer position behind one mutex, so a test can set them on one thread
 * while the code under test polls on another.
 */
#pragma once

#include "Tavi/platform/input/InputActivity.hpp"

#include <mutex>

namespace tavi::platform {

// Idle time and pointer position set by the test.
class FakeInputActivity final : public InputActivity {
public:
    double secondsSinceLastInput() override {
        std::lock_guard lock(mutex_);
        return idle_;
    }
    Point pointerLocation() override {
        std::lock_guard lock(mutex_);
        return pointer_;
    }
    void setSecondsSinceLastInput(double seconds) {
        std::lock_guard lock(mutex_);
        idle_ = seconds;
    }
    void setPointerLocation(Point point) {
        std::lock_guard lock(mutex_);
        pointer_ = point;
    }

private:
    std::mutex mutex_;
    // No clock advances it: it stays as set until the next call.
    double idle_ = 0;
    Point pointer_;
};

}  // namespace tavi::platform
