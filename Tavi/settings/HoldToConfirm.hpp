#pragma once

#include <functional>
#include <optional>

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/Executor.hpp"

namespace tavi {

// The hold of a destructive button: the action runs once the press has lasted
// the hold duration without moving more than 10 points; the fill grows
// linearly to full over the hold and drains in 0.18 s when the press ends.
class HoldToConfirm {
public:
    enum class State { idle, holding, confirmed, draining };
    static constexpr double maximumMovement = 10;
    static constexpr Duration drainDuration = std::chrono::milliseconds(180);

    HoldToConfirm(Executor& executor, Duration holdDuration, std::function<void()> action);
    ~HoldToConfirm();
    HoldToConfirm(const HoldToConfirm&) = delete;
    HoldToConfirm& operator=(const HoldToConfirm&) = delete;

    void press();
    // The pointer moved this far from where the press began.
    void moved(double distance);
    void release();

    State state() const;
    // 0 to 1 at the executor's current time.
    double fillProgress() const;
    bool isAnimating() const { return state() == State::holding || state() == State::draining; }

private:
    void end();
    double progressAt(MonoTime now) const;

    Executor& executor_;
    Duration hold_;
    std::function<void()> action_;
    State state_ = State::idle;
    // The fill runs from `from` at `since` towards `to` over `span`.
    double from_ = 0;
    double to_ = 0;
    MonoTime since_{};
    Duration span_{};
    TimerHandle timer_;
};

}  // namespace tavi
