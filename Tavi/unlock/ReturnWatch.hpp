#pragma once

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/Task.hpp"
#include "Tavi/base/Geometry.hpp"
#include "Tavi/platform/input/InputActivity.hpp"
#include "Tavi/unlock/NotchOverlay.hpp"

#include <memory>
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

// What a return watch reports to: the coordinator that owns it, which
// decides whether a signal starts a scan and which hint the overlay shows.
class ReturnWatchHost {
public:
    virtual ~ReturnWatchHost() = default;
    virtual void handleReturnSignal(ReturnSignalSource source) = 0;
    virtual void updateReturnHint(bool passwordStored) = 0;
};

// The body of a return watch task, on the main executor: every `interval` it
// reads the idle time and the pointer, reports a return signal when there is
// one and refreshes the hint. The first tick only takes reference values. A
// cancelled sleep does not skip the tick; the task ends after it. It also
// ends once the host is gone. `passwordStored` is fixed for the watch.
Task<void> returnWatchLoop(std::weak_ptr<ReturnWatchHost> host, std::shared_ptr<platform::InputActivity> input,
                           Duration interval, bool passwordStored);

}  // namespace tavi
