/*
 * Polls idle time and pointer position to notice someone coming back to the locked screen. The
 * loop compares each reading with the one before it, passes a signal to the host and lets the host
 * refresh its hint, then stores the reading for the next tick.
 */
#include "Tavi/unlock/ReturnWatch.hpp"

#include <cmath>

namespace tavi {

std::string_view word(ReturnSignalSource source) {
    switch (source) {
        case ReturnSignalSource::input: return "input";
        case ReturnSignalSource::pointer: return "pointer";
    }
    return "input";
}

std::optional<ReturnSignalSource> ReturnWatchTicks::signal(double idleSeconds, Point pointer) const {
    if (firstTick) return std::nullopt;
    // Straight-line distance since the last tick: 2 by 2 points is about 2.83 and too short, 3 by
    // 1 is about 3.16 and counts.
    const double moved = std::hypot(pointer.x - previousPointer.x, pointer.y - previousPointer.y);
    if (moved >= pointerMovePoints) return ReturnSignalSource::pointer;
    // Input counts only when it ends a pause: idle 4.0 s at the last tick and 0.2 s now is a
    // return, while 0.3 s and then 0.2 s is activity that was already going on.
    if (previousIdle >= pauseSeconds && idleSeconds < freshInputSeconds) return ReturnSignalSource::input;
    return std::nullopt;
}

void ReturnWatchTicks::remember(double idleSeconds, Point pointer) {
    previousIdle = idleSeconds;
    previousPointer = pointer;
    firstTick = false;
}

std::optional<RetryHint> wantedReturnHint(const std::optional<RetryHint>& current, bool canStart) {
    if (!current) return canStart ? std::optional(RetryHint::pressKey()) : std::nullopt;
    switch (current->kind()) {
        case RetryHint::Case::hover: return canStart ? RetryHint::pressKey() : RetryHint::hover();
        case RetryHint::Case::pressKey: return canStart ? std::optional(RetryHint::pressKey()) : std::nullopt;
        case RetryHint::Case::guidance:
        case RetryHint::Case::useSystemUnlock:
        case RetryHint::Case::accessibilityMissing: return current;
    }
    return current;
}

Task<void> returnWatchLoop(std::weak_ptr<ReturnWatchHost> host, std::shared_ptr<platform::InputActivity> input,
                           Duration interval, bool passwordStored) {
    if (isCancelled() || !input) co_return;
    ReturnWatchTicks ticks;
    for (;;) {
        const bool slept = co_await sleepFor(interval);
        (void)slept;  // a cancelled sleep still gives its tick
        const std::shared_ptr<ReturnWatchHost> self = host.lock();
        if (!self) co_return;
        const double idle = input->secondsSinceLastInput();
        const Point pointer = input->pointerLocation();
        if (const auto source = ticks.signal(idle, pointer)) self->handleReturnSignal(*source);
        self->updateReturnHint(passwordStored);
        if (isCancelled()) co_return;
        // Stored last, because the signal above needs the previous tick's values.
        ticks.remember(idle, pointer);
    }
}

}  // namespace tavi
