#pragma once

#include <vector>

namespace tavi::platform {

// What a lock request source said, in the order it said it.
enum class LockRequestNews {
    requested,  // lock now (the X screensaver turned on or cycled)
    withdrawn,  // the reason for the request is gone (the screensaver turned off: the user is back)
};

// Something other than logind that asks for the screen to be locked (the X
// screensaver turning on, on which xss-lock starts its locker). Read on the
// login session's bus thread only.
class LockRequestSource {
public:
    virtual ~LockRequestSource() = default;

    // A descriptor that turns readable when the source may have news; -1 when
    // it never will (it has none, or it stopped).
    virtual int descriptor() const = 0;

    // Takes everything that came since the last call, without blocking.
    virtual std::vector<LockRequestNews> takeNews() = 0;

    // Names the source in the log.
    virtual const char* name() const = 0;
};

}  // namespace tavi::platform
