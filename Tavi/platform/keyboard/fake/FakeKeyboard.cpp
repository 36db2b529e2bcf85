/*
 * Key and text posts both go through record(), which numbers them, fails the scripted one, tracks
 * held keys and then calls the test's hook.
 */
#include "Tavi/platform/keyboard/fake/FakeKeyboard.hpp"

namespace tavi::platform {

bool FakeKeyboard::isSecureInputEnabled() {
    ++secureInputProbes_;
    return secureInputProbe ? secureInputProbe() : secureInput;
}

std::expected<void, KeyboardError> FakeKeyboard::record(Event event) {
    // A failing post uses up its index too: with failAtPost at 2 the third post fails, unrecorded
    // and without the hook, and the next one is 3.
    const std::size_t index = posts_++;
    if (failAtPost && *failAtPost == index) {
        return std::unexpected(KeyboardError{KeyboardError::Kind::eventNotCreated, "scripted failure"});
    }
    if (event.kind == Event::Kind::key) {
        if (event.direction == KeyDirection::down) {
            pressed_.insert(event.key);
        } else {
            pressed_.erase(event.key);
        }
    }
    events_.push_back(std::move(event));
    // Called last, so the hook already finds this event in events() and pressedKeys().
    if (afterPost) afterPost(index);
    return {};
}

std::expected<void, KeyboardError> FakeKeyboard::postKey(Key key, KeyDirection direction, bool withCommand) {
    return record(Event{Event::Kind::key, key, direction, withCommand, {}});
}

std::expected<void, KeyboardError> FakeKeyboard::postText(std::span<const char16_t> units, KeyDirection direction) {
    // The key is only a filler here: record() leaves text events out of the pressed keys.
    return record(Event{Event::Kind::text, Key::command, direction, false, std::u16string(units.begin(), units.end())});
}

void FakeKeyboard::finishTyping() {
    ++finishCount_;
    pressed_.clear();
}

std::u16string FakeKeyboard::typedText() const {
    std::u16string text;
    for (const auto& event : events_) {
        // Down and up may carry the same units; counting down alone keeps them from appearing
        // twice.
        if (event.kind == Event::Kind::text && event.direction == KeyDirection::down) text += event.text;
    }
    return text;
}

}  // namespace tavi::platform
