#pragma once

#include <string_view>

namespace tavi {

// True when the two UTF-8 texts are canonically equivalent (for example a
// precomposed accented letter and its decomposed form).
bool canonicallyEquivalent(std::string_view a, std::string_view b);

}  // namespace tavi
