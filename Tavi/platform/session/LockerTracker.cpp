#include "Tavi/platform/session/LockerTracker.hpp"

#include <algorithm>

namespace tavi::platform {

LockerTracker::LockerTracker(const MonotonicClock& waitClock, const SuspendClock& suspendClock,
                             const MonotonicClock& lockClock)
    : waitClock_(waitClock), suspendClock_(suspendClock), lockClock_(lockClock) {}

Duration LockerTracker::awake() const { return waitClock_.now().time_since_epoch() - suspendClock_.timeSuspended(); }

bool LockerTracker::open(const Wait& wait) const {
    return awake() - wait.from <= (wait.awaitingWake ? Duration(wakeWait) : Duration(lockerWait));
}

void LockerTracker::addWait(std::optional<Request> kind) {
    if (waits_.size() >= waitsKept) waits_.erase(waits_.begin());
    waits_.push_back(Wait{kind, awake(), lockClock_.now(), kind == Request::sleep, std::nullopt});
}

bool LockerTracker::isPending(Request kind) const {
    return std::any_of(waits_.begin(), waits_.end(), [kind](const Wait& w) { return w.kind == kind; });
}

bool LockerTracker::searching() const {
    if (!began_ || locker_) return false;
    return std::any_of(waits_.begin(), waits_.end(), [this](const Wait& w) { return w.held != true && open(w); });
}

void LockerTracker::begin() {
    if (!began_) began_ = lockClock_.now();
}

void LockerTracker::endIfUnheld() {
    if (!began_ || locker_ || !waits_.empty() || sourcesLocked_ == true) return;
    began_.reset();
    heldFromBefore_ = false;
}

void LockerTracker::request(Request kind) {
    // A lock its locker holds is not asked for again: it ends when the
    // locker lets go, whatever comes meanwhile.
    if (locker_) return;
    // A sleep's waits for the wake, whatever else asks meanwhile.
    addWait(kind);
    begin();
}

bool LockerTracker::withdraw(Request kind) {
    if (locker_) return false;
    const auto before = waits_.size();
    std::erase_if(waits_, [kind](const Wait& w) { return w.kind == kind && !w.awaitingWake; });
    if (waits_.size() == before) return false;
    endIfUnheld();
    return true;
}

void LockerTracker::unlockRequested() {
    if (locker_) return;
    waits_.clear();
    endIfUnheld();
}

void LockerTracker::woke() {
    if (locker_) return;
    // The locker may come up only now: the sleep's wait starts again at the
    // wake. Its window counts from the sleep, when xss-lock started it.
    for (Wait& w : waits_) {
        if (!w.awaitingWake) continue;
        w.from = awake();
        w.awaitingWake = false;
    }
    if (began_) addWait(std::nullopt);
}

void LockerTracker::sourcesSay(std::optional<bool> locked) {
    const bool wasLocked = sourcesLocked_ == true;
    sourcesLocked_ = locked;
    if (locked == true && !wasLocked) {
        begin();
        if (!locker_) addWait(std::nullopt);
    } else if (wasLocked && locked != true) {
        // The lock's teller says it is over, so is the lock its locker held.
        locker_.reset();
        waits_.clear();
    }
    endIfUnheld();
}

std::optional<LockerTracker::Plan> LockerTracker::plan() const {
    if (!began_) return std::nullopt;
    Plan plan;
    plan.locker = locker_;
    plan.lockBegan = *began_;
    if (locker_) return plan;
    for (const Wait& w : waits_) {
        if (w.held == true || !open(w)) continue;
        if (!plan.windowsSince || w.at < *plan.windowsSince) plan.windowsSince = w.at;
    }
    return plan;
}

LockerTracker::Look LockerTracker::lookAt(Keyboard& keyboard, const Plan& plan) {
    Look look;
    look.grabbed = keyboard.isSecureInputEnabled();
    // A grab's owner cannot be named: a locker shows itself by a window that
    // came with the lock, and is followed by that window from then on.
    if (plan.locker) {
        look.lockerLeft = keyboard.hasLockerLeft(*plan.locker);
    } else if (look.grabbed && plan.windowsSince) {
        look.lockWindow = keyboard.lockWindowInFront(plan.lockBegan, *plan.windowsSince);
    }
    return look;
}

LockerTracker::Outcome LockerTracker::looked(const Look& look) {
    if (!began_) return Outcome::none;
    if (locker_) {
        // Its window in front is not asked for: a cover that lags behind a
        // grown screen still holds the lock. Its letting go, or its window
        // leaving, is the end, also when another client took the keyboard
        // between two looks.
        if (look.grabbed && !look.lockerLeft) return Outcome::none;
        const Outcome outcome = look.grabbed ? Outcome::lockerLeft : Outcome::lockerLetGo;
        locker_.reset();
        waits_.clear();
        endIfUnheld();
        return outcome;
    }
    // The first look after a beginning tells whether the keyboard was held
    // as it came: held with no new lock window in front, it is a client's
    // from before, no locker of that beginning until it lets go. A grab an
    // earlier beginning found held is still that client's, new window or not.
    bool heldNow = false;
    for (Wait& w : waits_) {
        if (!look.grabbed) {
            w.held = false;
        } else if (!w.held) {
            w.held = heldFromBefore_ || !look.lockWindow.has_value();
            heldNow = heldNow || *w.held;
        }
    }
    const bool letGo = !look.grabbed && heldFromBefore_;
    if (!look.grabbed) heldFromBefore_ = false;
    if (look.grabbed && look.lockWindow && searching()) {
        locker_ = look.lockWindow;
        waits_.clear();
        heldFromBefore_ = false;
        return Outcome::lockerFound;
    }
    // No locker came in time: a client that takes the keyboard from now on
    // is none.
    bool lapsed = false;
    std::erase_if(waits_, [&](const Wait& w) {
        if (open(w)) return false;
        lapsed = lapsed || w.kind.has_value();
        return true;
    });
    endIfUnheld();
    if (heldNow && !heldFromBefore_ && began_) {
        heldFromBefore_ = true;
        return Outcome::keyboardHeldAtBeginning;
    }
    if (letGo) return Outcome::heldKeyboardLetGo;
    return lapsed ? Outcome::requestLapsed : Outcome::none;
}

std::optional<LockStart> LockerTracker::currentLock() const {
    if (!began_) return std::nullopt;
    return LockStart{*began_, locker_};
}

std::optional<Duration> LockerTracker::lookInterval() const {
    if (!began_) return std::nullopt;
    if (locker_) return Duration(holdInterval);
    if (std::any_of(waits_.begin(), waits_.end(), [](const Wait& w) { return !w.held.has_value(); })) {
        return Duration::zero();
    }
    if (!waits_.empty()) return Duration(searchInterval);
    return std::nullopt;
}

}  // namespace tavi::platform
