#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tavi {

// A view of text as bytes, for labels, payloads and stored items; valid while
// the text lives.
inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tavi
