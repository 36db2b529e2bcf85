#include "Tavi/security/SettingsEnums.hpp"

#include "Tavi/security/SecurityText.hpp"

#include <cmath>

namespace tavi {

int rawValue(AutoLockInterval interval) { return static_cast<int>(interval); }

std::optional<AutoLockInterval> autoLockIntervalFromRaw(long long days) {
    for (AutoLockInterval interval : allAutoLockIntervals) {
        if (rawValue(interval) == days) return interval;
    }
    return std::nullopt;
}

std::string_view displayName(AutoLockInterval interval) {
    switch (interval) {
        case AutoLockInterval::sevenDays: return securityText::autoLockSevenDays;
        case AutoLockInterval::fourteenDays: return securityText::autoLockFourteenDays;
        case AutoLockInterval::thirtyDays: return securityText::autoLockThirtyDays;
        case AutoLockInterval::never: return securityText::autoLockNever;
    }
    return {};
}

AutoLockInterval autoLockIntervalFromIndex(double index) {
    if (!std::isfinite(index)) return AutoLockInterval::thirtyDays;
    const double rounded = std::round(index);
    if (rounded == 0) return AutoLockInterval::sevenDays;
    if (rounded == 1) return AutoLockInterval::fourteenDays;
    if (rounded == 2) return AutoLockInterval::thirtyDays;
    if (rounded == 3) return AutoLockInterval::never;
    return AutoLockInterval::thirtyDays;
}

std::string_view rawValue(UnlockAnimationStyle style) {
    switch (style) {
        case UnlockAnimationStyle::none: return "none";
        case UnlockAnimationStyle::minimal: return "minimal";
        case UnlockAnimationStyle::original: return "original";
    }
    return {};
}

std::optional<UnlockAnimationStyle> unlockAnimationStyleFromRaw(std::string_view raw) {
    for (UnlockAnimationStyle style : allUnlockAnimationStyles) {
        if (rawValue(style) == raw) return style;
    }
    return std::nullopt;
}

std::string_view displayName(UnlockAnimationStyle style) {
    switch (style) {
        case UnlockAnimationStyle::none: return securityText::animationNone;
        case UnlockAnimationStyle::minimal: return securityText::animationMinimal;
        case UnlockAnimationStyle::original: return securityText::animationOriginal;
    }
    return {};
}

std::string_view rawValue(UnlockTrigger trigger) { return trigger == UnlockTrigger::onWake ? "onWake" : "onLock"; }

std::optional<UnlockTrigger> unlockTriggerFromRaw(std::string_view raw) {
    for (UnlockTrigger trigger : allUnlockTriggers) {
        if (rawValue(trigger) == raw) return trigger;
    }
    return std::nullopt;
}

std::string_view displayName(UnlockTrigger trigger) {
    return trigger == UnlockTrigger::onWake ? securityText::triggerOnWake : securityText::triggerOnLock;
}

}  // namespace tavi
