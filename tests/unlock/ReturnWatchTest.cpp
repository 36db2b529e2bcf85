#include "Tavi/unlock/ReturnWatch.hpp"

#include <gtest/gtest.h>

namespace tavi {
namespace {

TEST(ReturnWatchTicks, PointerMovesAndFreshInputAfterAPause) {
    struct Case {
        const char* name;
        double previousIdle;
        Point previousPointer;
        double idle;
        Point pointer;
        std::optional<ReturnSignalSource> expected;
    };
    const Case cases[] = {
        {"still", 5, {100, 100}, 5.25, {100, 100}, std::nullopt},
        {"moved 2 points", 5, {100, 100}, 5.25, {102, 100}, std::nullopt},
        {"moved 3 points", 5, {100, 100}, 5.25, {100, 97}, ReturnSignalSource::pointer},
        {"moved diagonally past 3", 0, {100, 100}, 0, {102.2, 102.2}, ReturnSignalSource::pointer},
        {"key after a 2 s pause", 2, {100, 100}, 0.1, {100, 100}, ReturnSignalSource::input},
        {"key right after a 1 s pause", 1.0, {0, 0}, 0.59, {0, 0}, ReturnSignalSource::input},
        {"typing without pause", 0.3, {0, 0}, 0.05, {0, 0}, std::nullopt},
        {"pause just under 1 s", 0.99, {0, 0}, 0.0, {0, 0}, std::nullopt},
        {"input not fresh enough", 3, {0, 0}, 0.6, {0, 0}, std::nullopt},
        {"both: the pointer wins", 3, {0, 0}, 0.1, {10, 0}, ReturnSignalSource::pointer},
    };
    for (const Case& c : cases) {
        ReturnWatchTicks ticks;
        ticks.remember(c.previousIdle, c.previousPointer);
        EXPECT_EQ(ticks.signal(c.idle, c.pointer), c.expected) << c.name;
    }
}

TEST(ReturnWatchTicks, TheFirstTickOnlyTakesReferenceValues) {
    ReturnWatchTicks ticks;
    EXPECT_FALSE(ticks.signal(0.0, {5000, 5000})) << "however far the pointer is from the origin";
    ticks.remember(0.0, {5000, 5000});
    EXPECT_FALSE(ticks.firstTick);
    EXPECT_FALSE(ticks.signal(0.25, {5000, 5000}));
    EXPECT_EQ(ticks.signal(0.25, {5000, 5004}), ReturnSignalSource::pointer);
    EXPECT_EQ(word(ReturnSignalSource::pointer), "pointer");
    EXPECT_EQ(word(ReturnSignalSource::input), "input");
}

TEST(ReturnWatch, WantedHintTable) {
    using H = std::optional<RetryHint>;
    const H none;
    const H guidance = RetryHint::guidance(ScanGuidance::Advice::blink);
    struct Case {
        H current;
        H whenPossible;
        H whenNot;
    };
    const Case cases[] = {
        {none, RetryHint::pressKey(), none},
        {RetryHint::hover(), RetryHint::pressKey(), RetryHint::hover()},
        {RetryHint::pressKey(), RetryHint::pressKey(), none},
        {guidance, guidance, guidance},
        {RetryHint::useSystemUnlock(), RetryHint::useSystemUnlock(), RetryHint::useSystemUnlock()},
        {RetryHint::accessibilityMissing(), RetryHint::accessibilityMissing(), RetryHint::accessibilityMissing()},
    };
    for (const Case& c : cases) {
        const int kind = c.current ? static_cast<int>(c.current->kind()) : -1;
        EXPECT_EQ(wantedReturnHint(c.current, true), c.whenPossible) << kind;
        EXPECT_EQ(wantedReturnHint(c.current, false), c.whenNot) << kind;
    }
}

}  // namespace
}  // namespace tavi
