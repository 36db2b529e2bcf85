/*
 * Checks that livenessWarmUp returns a texture step only when given a model, and that both steps
 * can be run on plain grey images.
 */
#include "Tavi/liveness/LivenessWarmUp.hpp"
#include "Tavi/platform/vision/fake/FakeRectangleDetector.hpp"

#include <gtest/gtest.h>

namespace tavi {
namespace {

TEST(LivenessWarmUp, RunsTheBezelCheckAndTheTextureScoreOnlyWhenLoaded) {
    auto rectangles = std::make_shared<platform::FakeRectangleDetector>();
    const auto withoutTexture = livenessWarmUp(rectangles, nullptr);
    ASSERT_TRUE(withoutTexture.detectDeviceBezel);
    EXPECT_FALSE(withoutTexture.textureLiveScore);
    withoutTexture.detectDeviceBezel(*platform::Image::filled(112, 112, 128, 128, 128), {0, 0, 56, 56});
    // The fake detector records what it was asked, which shows the bezel step really reached it.
    const auto requests = rectangles->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].maximumObservations, 3);

    // An empty classifier list still counts as a loaded model.
    const auto texture = std::make_shared<const TextureLivenessModel>(std::vector<TextureLivenessModel::Classifier>{});
    const auto both = livenessWarmUp(rectangles, texture);
    ASSERT_TRUE(both.textureLiveScore);
    both.textureLiveScore(*platform::Image::filled(400, 400, 128, 128, 128), {160, 160, 80, 80});
}

}  // namespace
}  // namespace tavi
