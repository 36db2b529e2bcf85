#pragma once

#include <cstdint>
#include <string_view>

namespace tavi {

// What started a scan. The word goes into the scan's log lines and journal line.
enum class ScanTrigger : std::uint8_t { wake = 0, lock = 1, hover = 2, retry = 3, returned = 4 };
// "wake", "lock", "hover", "retry", "return".
std::string_view word(ScanTrigger trigger);

// How a scan ended; the case name goes into the summary line and the journal.
enum class ScanOutcome : std::uint8_t {
    matched,
    consistentlyWrongFace,
    spoofSuspected,
    noResolution,
    passwordFieldNotReady,
    injectionFailed,
    injectionAborted,
};
std::string_view word(ScanOutcome outcome);

// Why the recognition models are warmed up.
enum class WarmUpReason : std::uint8_t { launch = 0, lock = 1, wake = 2 };
// "launch", "lock", "wake".
std::string_view word(WarmUpReason reason);

}  // namespace tavi
