#include "Tavi/platform/session/linux/LockerTracker.hpp"

#include <algorithm>

namespace tavi::platform {

LockerTracker::LockerTracker(const MonotonicClock& waitClock, const SuspendClock& suspendClock,
                             const MonotonicClock& lockClock)
    : waitClock_(waitClock), suspendClock_(suspendClock), lockClock_(lockClock) {}

Duration LockerTracker::awake() const {
    return waitClock_.now().time_since_epoch() - suspendClock_.timeSuspended();
}

bool LockerTracker::open(const Pending& pending) const {
    return awake() - pending.from <= (pending.awaitingWake ? Duration(wakeWait) : Duration(lockerWait));
}

bool LockerTracker::anyPending() const {
    return std::any_of(requests_.begin(), requests_.end(), [](const auto& r) { return r.has_value(); });
}

bool LockerTracker::searching() const {
    if (!began_ || locker_) return false;
    if (searchFrom_ && awake() - *searchFrom_ <= Duration(lockerWait)) return true;
    return std::any_of(requests_.begin(), requests_.end(), [this](const auto& r) { return r && open(*r); });
}

void LockerTracker::begin() {
    if (began_) return;
    began_ = lockClock_.now();
    looked_ = false;
    heldBefore_ = false;
}

void LockerTracker::endIfUnheld() {
    if (!began_ || locker_ || anyPending() || sourcesLocked_ == true) return;
    began_.reset();
    searchFrom_.reset();
    looked_ = false;
    heldBefore_ = false;
}

void LockerTracker::clearRequests() {
    for (auto& r : requests_) r.reset();
    searchFrom_.reset();
}

void LockerTracker::request(Request kind) {
    // A lock its locker holds is not asked for again: it ends when the
    // locker lets go, whatever comes meanwhile.
    if (locker_) return;
    // A sleep's waits for the wake, whatever else asks meanwhile.
    requests_[static_cast<std::size_t>(kind)] = Pending{awake(), kind == Request::sleep};
    begin();
}

bool LockerTracker::withdraw(Request kind) {
    auto& pending = requests_[static_cast<std::size_t>(kind)];
    if (locker_ || !pending || pending->awaitingWake) return false;
    pending.reset();
    endIfUnheld();
    return true;
}

void LockerTracker::unlockRequested() {
    if (locker_) return;
    clearRequests();
    endIfUnheld();
}

void LockerTracker::woke() {
    if (locker_) return;
    // The locker may come up only now: its wait starts at the wake.
    auto& sleep = requests_[static_cast<std::size_t>(Request::sleep)];
    if (sleep && sleep->awaitingWake) sleep = Pending{awake(), false};
    if (began_) searchFrom_ = awake();
}

void LockerTracker::sourcesSay(std::optional<bool> locked) {
    const bool wasLocked = sourcesLocked_ == true;
    sourcesLocked_ = locked;
    if (locked == true && !wasLocked) {
        begin();
        if (!locker_) searchFrom_ = awake();
    } else if (wasLocked && locked != true) {
        // The lock's teller says it is over, so is the lock its locker held.
        locker_.reset();
        clearRequests();
    }
    endIfUnheld();
}

LockerTracker::Outcome LockerTracker::looked(const Look& look) {
    if (!began_) return Outcome::none;
    // Held as the lock began with no lock window in front: that client is
    // not the locker, until it lets go.
    if (!look.grabbed) {
        heldBefore_ = false;
    } else if (!looked_ && !look.lockWindow && !locker_) {
        heldBefore_ = true;
    }
    looked_ = true;
    if (locker_) {
        // Its window in front is not asked for: a cover that lags behind a
        // grown screen still holds the lock. Its letting go, or its window
        // leaving, is the end, also when another client took the keyboard
        // between two looks.
        if (look.grabbed && !look.lockerLeft) return Outcome::none;
        const Outcome outcome = look.grabbed ? Outcome::lockerLeft : Outcome::lockerLetGo;
        locker_.reset();
        clearRequests();
        endIfUnheld();
        return outcome;
    }
    if (searching() && look.grabbed && look.lockWindow && !heldBefore_) {
        locker_ = look.lockWindow;
        clearRequests();
        return Outcome::lockerFound;
    }
    // No locker came in time: a client that takes the keyboard from now on
    // is none.
    bool lapsed = false;
    for (auto& r : requests_) {
        if (r && !open(*r)) {
            r.reset();
            lapsed = true;
        }
    }
    if (searchFrom_ && awake() - *searchFrom_ > Duration(lockerWait)) searchFrom_.reset();
    endIfUnheld();
    return lapsed ? Outcome::requestLapsed : Outcome::none;
}

std::optional<LockStart> LockerTracker::currentLock() const {
    if (!began_) return std::nullopt;
    return LockStart{*began_, !looked_ || heldBefore_, locker_};
}

std::optional<Duration> LockerTracker::lookInterval() const {
    if (!began_) return std::nullopt;
    if (!looked_) return Duration::zero();
    if (locker_) return Duration(holdInterval);
    if (searching() || anyPending()) return Duration(searchInterval);
    // Until the client that held the keyboard before the lock lets go.
    if (heldBefore_) return Duration(holdInterval);
    return std::nullopt;
}

}  // namespace tavi::platform
