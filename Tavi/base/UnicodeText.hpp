#pragma once

#include <string>
#include <string_view>

namespace tavi {

// `text` without leading and trailing white space and line breaks: every
// character with Unicode's White_Space property (the ASCII ones, NEL, no-break
// space, ogham space mark, the spaces U+2000 to U+200A, line and paragraph
// separators, narrow no-break space, medium mathematical space, ideographic
// space). The bytes in between are kept as they are.
std::string trimmedWhitespace(std::string_view text);

// True when the two UTF-8 texts are canonically equivalent (for example a
// precomposed accented letter and its decomposed form).
bool canonicallyEquivalent(std::string_view a, std::string_view b);

}  // namespace tavi
