#pragma once

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/Geometry.hpp"
#include "Tavi/unlock/ScanPolicy.hpp"
#include "Tavi/unlock/ScanTrigger.hpp"

#include <optional>

namespace tavi {

// Keeps the recognition models from being warmed up again and again.
struct ModelWarmth {
    bool isWarming = false;
    std::optional<MonoTime> lastFinishedAt;

    // The least time between the end of one warm-up and the next request:
    // 2 s for a wake, 60 s for launch and lock.
    static Duration spacing(WarmUpReason reason);

    // Whether a warm-up may start now; on yes it is marked running. Refused
    // while one runs and within the reason's spacing of the last one.
    bool begin(WarmUpReason reason, MonoTime now);
    // The running warm-up has ended.
    void finish(MonoTime now);

    friend bool operator==(const ModelWarmth&, const ModelWarmth&) = default;
};

// Follows a face that is slightly too small and hands it over for tracking
// once it has stayed in place for 0.3 s.
struct FarFaceAcquisition {
    static constexpr double jumpDistance = 0.3;
    static constexpr Duration holdTime = std::chrono::milliseconds(300);

    std::optional<Rect> box;  // normalised, bottom-left origin
    std::optional<MonoTime> since;

    // The box to track once the face has held still long enough, or none. A
    // jump of 0.3 or more, or no candidate, restarts the clock.
    std::optional<Rect> update(std::optional<Rect> candidate, MonoTime now);

    friend bool operator==(const FarFaceAcquisition&, const FarFaceAcquisition&) = default;
};

// The scan's deadline and whether the frame loop went on past it.
struct ScanExtension {
    static constexpr Duration grace = std::chrono::seconds(2);

    MonoTime deadline{};
    bool isExtended = false;

    friend bool operator==(const ScanExtension&, const ScanExtension&) = default;
};

// The frame loop's head: whether this pass may go on. Before the deadline
// always; past it only while a held match waits for liveness and for at most
// 2 s, marking the scan extended. False means the scan ends without a resolution.
bool continuePastDeadline(ScanExtension& extension, const ScanDecider& decider, MonoTime now);

}  // namespace tavi
