#include "Tavi/unlock/ReturnWatch.hpp"

#include <cmath>

namespace tavi {

std::string_view word(ReturnSignalSource source) {
    switch (source) {
        case ReturnSignalSource::input:
            return "input";
        case ReturnSignalSource::pointer:
            return "pointer";
    }
    return "input";
}

std::optional<ReturnSignalSource> ReturnWatchTicks::signal(double idleSeconds, Point pointer) const {
    if (firstTick) return std::nullopt;
    const double moved = std::hypot(pointer.x - previousPointer.x, pointer.y - previousPointer.y);
    if (moved >= pointerMovePoints) return ReturnSignalSource::pointer;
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
        case RetryHint::Case::hover:
            return canStart ? RetryHint::pressKey() : RetryHint::hover();
        case RetryHint::Case::pressKey:
            return canStart ? std::optional(RetryHint::pressKey()) : std::nullopt;
        case RetryHint::Case::guidance:
        case RetryHint::Case::useSystemUnlock:
        case RetryHint::Case::accessibilityMissing:
            return current;
    }
    return current;
}

}  // namespace tavi
