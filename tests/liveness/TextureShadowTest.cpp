/*
 * Feeds scores one at a time into a TextureShadow and checks its count of passing scores, the time
 * of the third pass and the statistics over the recorded list.
 */
#include "Tavi/liveness/TextureShadow.hpp"

#include <gtest/gtest.h>

namespace tavi {
namespace {

MonoTime at(int seconds) { return MonoTime{std::chrono::seconds(seconds)}; }

TEST(TextureShadow, ConfirmsAtTheThirdPassingScoreAndKeepsThatInstant) {
    TextureShadow shadow;
    EXPECT_EQ(shadow, TextureShadow{});
    EXPECT_EQ(shadow.passing, 0);
    EXPECT_FALSE(shadow.wouldConfirmAt);

    // The bar is inclusive: 0.8 passes, while 0.7999 further down does not. The 0.5 is recorded
    // without resetting the count, so the passes fall at seconds 1, 3 and 4.
    const float scores[] = {0.9f, 0.5f, 0.85f, 0.8f};
    for (int i = 0; i < 4; ++i) {
        shadow.record(scores[i], at(i + 1));
        if (i < 3) {
            EXPECT_FALSE(shadow.wouldConfirmAt) << "after score " << i;
        }
    }
    EXPECT_EQ(shadow.passing, 3);
    EXPECT_EQ(shadow.wouldConfirmAt, at(4));

    shadow.record(0.95f, at(5));
    EXPECT_EQ(shadow.passing, 4);
    EXPECT_EQ(shadow.wouldConfirmAt, at(4));
    EXPECT_EQ(shadow.scores, (std::vector<float>{0.9f, 0.5f, 0.85f, 0.8f, 0.95f}));

    TextureShadow justBelow;
    for (int i = 0; i < 5; ++i) justBelow.record(0.7999f, at(i));
    EXPECT_EQ(justBelow.passing, 0);
    EXPECT_FALSE(justBelow.wouldConfirmAt);
}

TEST(TextureShadow, MedianMinimumAndMaximum) {
    struct Case {
        std::vector<float> scores;
        std::optional<float> median, minimum, maximum;
    };
    // An even number of scores takes the mean of the middle two: 0.2, 0.4, 0.6, 0.9 gives (0.4 +
    // 0.6) / 2 = 0.5. With no scores there are no statistics.
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt, std::nullopt},
        {{0.3f}, 0.3f, 0.3f, 0.3f},
        {{0.2f, 0.9f, 0.4f, 0.6f}, 0.5f, 0.2f, 0.9f},
        {{0.7f, 0.1f, 0.5f}, 0.5f, 0.1f, 0.7f},
    };
    for (const Case& c : cases) {
        TextureShadow shadow;
        for (float s : c.scores) shadow.record(s, at(0));
        ASSERT_EQ(shadow.median().has_value(), c.median.has_value());
        if (c.median) {
            EXPECT_FLOAT_EQ(*shadow.median(), *c.median);
        }
        EXPECT_EQ(shadow.minimum(), c.minimum);
        EXPECT_EQ(shadow.maximum(), c.maximum);
        EXPECT_EQ(shadow.scores, c.scores) << "the median must not reorder the recorded scores";
    }
}

}  // namespace
}  // namespace tavi
