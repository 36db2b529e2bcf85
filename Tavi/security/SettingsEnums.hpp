#pragma once

#include <array>
#include <optional>
#include <set>
#include <string_view>

namespace tavi {

// How long the credential session may stay unlocked; the raw value is days.
enum class AutoLockInterval { sevenDays = 7, fourteenDays = 14, thirtyDays = 30, never = 0 };
inline constexpr std::array<AutoLockInterval, 4> allAutoLockIntervals{
    AutoLockInterval::sevenDays, AutoLockInterval::fourteenDays, AutoLockInterval::thirtyDays, AutoLockInterval::never};
int rawValue(AutoLockInterval interval);
std::optional<AutoLockInterval> autoLockIntervalFromRaw(long long days);
std::string_view displayName(AutoLockInterval interval);
// The picker position (0 to 3, rounded half away from zero); any other position gives thirtyDays.
AutoLockInterval autoLockIntervalFromIndex(double index);

enum class UnlockAnimationStyle { none, minimal, original };
inline constexpr std::array<UnlockAnimationStyle, 3> allUnlockAnimationStyles{
    UnlockAnimationStyle::none, UnlockAnimationStyle::minimal, UnlockAnimationStyle::original};
std::string_view rawValue(UnlockAnimationStyle style);
std::optional<UnlockAnimationStyle> unlockAnimationStyleFromRaw(std::string_view raw);
std::string_view displayName(UnlockAnimationStyle style);

enum class UnlockTrigger { onWake, onLock };
inline constexpr std::array<UnlockTrigger, 2> allUnlockTriggers{UnlockTrigger::onWake, UnlockTrigger::onLock};
std::string_view rawValue(UnlockTrigger trigger);
std::optional<UnlockTrigger> unlockTriggerFromRaw(std::string_view raw);
std::string_view displayName(UnlockTrigger trigger);

using UnlockTriggers = std::set<UnlockTrigger>;

}  // namespace tavi
