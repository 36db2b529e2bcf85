/*
 * Times a press with one executor timer and works out the fill from the clock on demand. press()
 * and end() both start a new linear run at the fill's present height, kept in from_, to_, since_
 * and span_, and progressAt() reads that run. Letting go or straying too far leads to end(), which
 * cancels the pending action.
 */
#include "Tavi/settings/HoldToConfirm.hpp"

#include <algorithm>

namespace tavi {

HoldToConfirm::HoldToConfirm(Executor& executor, Duration holdDuration, std::function<void()> action)
    : executor_(executor), hold_(holdDuration), action_(std::move(action)) {}

HoldToConfirm::~HoldToConfirm() { timer_.cancel(); }

double HoldToConfirm::progressAt(MonoTime now) const {
    // Before the first press span_ is zero, so this returns to_ and avoids a division by zero.
    if (span_ <= Duration::zero()) return to_;
    const double t = std::clamp(
        std::chrono::duration<double>(now - since_).count() / std::chrono::duration<double>(span_).count(), 0.0, 1.0);
    return from_ + (to_ - from_) * t;
}

HoldToConfirm::State HoldToConfirm::state() const {
    // No timer marks the end of a drain: state_ stays draining and is reported as idle once the
    // span has passed.
    if (state_ == State::draining && executor_.now() >= since_ + span_) return State::idle;
    return state_;
}

double HoldToConfirm::fillProgress() const { return progressAt(executor_.now()); }

void HoldToConfirm::press() {
    if (state_ == State::holding || state_ == State::confirmed) return;
    const MonoTime now = executor_.now();
    // Pressed 90 ms into a drain from 1, the fill restarts at 0.5 and still takes the whole hold_.
    from_ = progressAt(now);  // a new press during a drain grows from where the fill stands
    to_ = 1;
    since_ = now;
    span_ = hold_;
    state_ = State::holding;
    timer_.cancel();
    timer_ = executor_.postAfter(hold_, [this] {
        state_ = State::confirmed;
        if (action_) action_();
    });
}

void HoldToConfirm::moved(double distance) {
    if (state_ == State::holding && distance > maximumMovement) end();
}

void HoldToConfirm::release() {
    if (state_ == State::holding || state_ == State::confirmed) end();
}

void HoldToConfirm::end() {
    timer_.cancel();
    const MonoTime now = executor_.now();
    from_ = progressAt(now);
    to_ = 0;
    since_ = now;
    span_ = drainDuration;
    state_ = State::draining;
}

}  // namespace tavi
