#pragma once

#include <string_view>

#include "Tavi/unlock/NotchOverlay.hpp"

namespace tavi {

// The overlay's user-visible texts, in one place for translation.
namespace OverlayText {
// The line of a retry hint.
std::string_view retryHint(const RetryHint& hint);
// The key prompt's accessibility label.
inline constexpr std::string_view pressKey = "Press a key";
}  // namespace OverlayText

// The symbol of a retry hint; empty for "press a key", which has none.
std::string_view retryHintSymbol(const RetryHint& hint);

}  // namespace tavi
