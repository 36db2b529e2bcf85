#pragma once

namespace tavi::platform {

// Something other than logind that asks for the screen to be locked (the X
// screensaver turning on, on which xss-lock starts its locker). Read on the
// login session's bus thread only.
class LockRequestSource {
public:
    virtual ~LockRequestSource() = default;

    // A descriptor that turns readable when the source may have news; -1 when
    // it never will.
    virtual int descriptor() const = 0;

    // Takes everything that came since the last call, without blocking; true
    // when any of it asks for a lock.
    virtual bool takeLockRequest() = 0;

    // Names the source in the log.
    virtual const char* name() const = 0;
};

}  // namespace tavi::platform
