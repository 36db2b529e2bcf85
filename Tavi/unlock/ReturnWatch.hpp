#pragma once

#include "Tavi/base/Geometry.hpp"
#include "Tavi/unlock/NotchOverlay.hpp"

#include <optional>
#include <string_view>

namespace tavi {

// What told the return watch that someone is back at the locked screen.
enum class ReturnSignalSource { input, pointer };
// "input" or "pointer".
std::string_view word(ReturnSignalSource source);

// What one return watch carries from one poll to the next: the pointer and
// the idle time it saw last, and whether it has seen anything yet.
struct ReturnWatchTicks {
    static constexpr double pointerMovePoints = 3;    // a move this long (or longer) is a return
    static constexpr double pauseSeconds = 1.0;       // input counts only after this long without any
    static constexpr double freshInputSeconds = 0.6;  // and only when it is this recent

    bool firstTick = true;
    Point previousPointer{};
    double previousIdle = 0;

    // The return signal of a tick that read `idleSeconds` and `pointer`: none
    // on the first tick, which only takes the reference values. A moved
    // pointer wins over fresh input.
    std::optional<ReturnSignalSource> signal(double idleSeconds, Point pointer) const;
    // Keeps the tick's readings for the next one.
    void remember(double idleSeconds, Point pointer);
};

// The overlay hint a return watch wants, given the hint showing now and
// whether a return scan could start: it offers "press a key" while one could,
// turns a hover hint into it, and takes it away when none could. Any other
// hint is left as it is.
std::optional<RetryHint> wantedReturnHint(const std::optional<RetryHint>& current, bool canStart);

}  // namespace tavi
