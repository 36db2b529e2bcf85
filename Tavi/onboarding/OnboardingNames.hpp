#pragma once

#include <string>
#include <string_view>

namespace tavi {

// `text` without leading and trailing white space and line breaks (Unicode's).
std::string trimmedName(std::string_view text);
// Whether two names are the same ignoring case and diacritics ("Ana", "ana",
// "Aná"), without regard to any locale.
bool sameNameIgnoringCaseAndDiacritics(std::string_view a, std::string_view b);

}  // namespace tavi
