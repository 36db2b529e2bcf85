#pragma once

#include <string_view>

namespace tavi {

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF). Stored text is checked with this before it is written, so a
// file never holds what a reader would refuse.
bool isValidUtf8(std::string_view text);

}  // namespace tavi
