#pragma once

#include "Tavi/base/Geometry.hpp"

namespace tavi::platform {

// The user's input activity, polled to notice someone coming back.
class InputActivity {
public:
    virtual ~InputActivity() = default;

    // Seconds since the last keyboard or pointer input of any kind; 0 when unknown.
    virtual double secondsSinceLastInput() = 0;

    // The pointer's position in global screen coordinates; the origin when unknown.
    virtual Point pointerLocation() = 0;
};

}  // namespace tavi::platform
