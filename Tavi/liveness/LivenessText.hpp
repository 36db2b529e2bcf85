#pragma once

#include <string_view>

#include "Tavi/liveness/LivenessCue.hpp"
#include "Tavi/liveness/LivenessMode.hpp"

// Every text of the liveness analysis that a user sees, kept in one place so
// it can be translated.
namespace tavi::livenessText {

std::string_view modeDisplayName(LivenessMode mode);
std::string_view cueTitle(LivenessCue cue);
std::string_view cueExplanation(LivenessCue cue);

}  // namespace tavi::livenessText
