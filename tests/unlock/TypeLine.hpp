#pragma once

#include "Tavi/platform/keyboard/Keyboard.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavi::test {

// Types an ASCII line and Return through `keyboard`, as hands on the keys would.
inline void typeLine(platform::Keyboard& keyboard, const std::string& text) {
    const std::u16string units(text.begin(), text.end());
    ASSERT_TRUE(keyboard.postText(units, platform::KeyDirection::down));
    ASSERT_TRUE(keyboard.postText(units, platform::KeyDirection::up));
    ASSERT_TRUE(keyboard.postKey(platform::Key::returnKey, platform::KeyDirection::down, false));
    ASSERT_TRUE(keyboard.postKey(platform::Key::returnKey, platform::KeyDirection::up, false));
    keyboard.finishTyping();
}

}  // namespace tavi::test
