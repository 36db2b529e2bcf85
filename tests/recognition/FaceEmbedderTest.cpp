/*
 * Tests the vector helpers, the fixed error texts and the embedder that wraps a feature printer. A
 * fake printer supplies a chosen answer, so each outcome of embed can be forced; the same embedder
 * then runs on the HOG printer, whose output is checked by its properties and not against stored
 * values. The last test makes the printer's OpenCV allocations fail and expects error results
 * instead of exceptions.
 */
#include "Tavi/recognition/FaceEmbedder.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "Tavi/recognition/VisionFeaturePrintEmbedder.hpp"
#include "Tavi/platform/vision/linux/HogFeaturePrinter.hpp"
#include "Tavi/platform/vision/fake/FakeFeaturePrinter.hpp"
#include "tests/support/FailingMatAllocator.hpp"

namespace tavi {
namespace {

using platform::FakeFeaturePrinter;
using platform::FeaturePrintObservation;

TEST(FaceEmbedderMathTest, L2NormalizedScalesToUnitLengthOrLeavesAlone) {
    struct Case {
        std::vector<float> in;
        std::vector<float> out;
    };
    // The length of {3, 4} is sqrt(9 + 16) = 5, giving {0.6, 0.8}. A zero vector has no direction,
    // so it comes back as it is and is not divided by 0.
    const Case cases[] = {
        {{3, 4}, {0.6f, 0.8f}},
        {{0, 0}, {0, 0}},
        {{}, {}},
        {{-2}, {-1}},
    };
    for (const Case& c : cases) {
        const auto got = l2Normalized(c.in);
        ASSERT_EQ(got.size(), c.out.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.out[i]);
    }
}

TEST(FaceEmbedderMathTest, CosineSimilarityIsZeroWhenItCannotBeFormed) {
    struct Case {
        std::vector<float> a;
        std::vector<float> b;
        float expected;
    };
    // The result is 0 for empty input, unequal lengths or a zero vector. Otherwise magnitude
    // cancels out: {1, 0} with {2, 0} is 2 / (1 * 2) = 1, and {1, 1} with {1, 0} is about 0.707.
    const Case cases[] = {
        {{}, {}, 0},
        {{1, 0}, {1, 0, 0}, 0},
        {{1, 0}, {0, 0}, 0},
        {{0, 0}, {1, 0}, 0},
        {{1, 0}, {2, 0}, 1},
        {{1, 0}, {-1, 0}, -1},
        {{1, 1}, {1, 0}, static_cast<float>(1 / std::sqrt(2.0))},
    };
    for (const Case& c : cases) EXPECT_NEAR(cosineSimilarity(c.a, c.b), c.expected, 1e-6);
}

TEST(RecognitionErrorTest, DescriptionsAreTheFixedTexts) {
    EXPECT_EQ(description(RecognitionError::unexpectedInputSize(111, 112, 112)),
              "ArcFaceEmbedder expects a 112x112 aligned image, got 111x112. Run the face through FaceAligner first.");
    EXPECT_EQ(description(RecognitionError::modelLoadFailed("bad file")),
              "Failed to load the ArcFace ONNX model: bad file");
    EXPECT_EQ(description(RecognitionError::unexpectedOutput("no 'embedding' output found")),
              "ArcFace model produced an unexpected output: no 'embedding' output found");
    EXPECT_EQ(description(RecognitionError::modelNotFound()),
              "ArcFace.onnx/w600k_mbf.onnx not found in the models folder. Run tools/convert_arcface, then add "
              "ArcFace.onnx to the models folder.");
    EXPECT_EQ(description(RecognitionError::pixelBufferCreationFailed()),
              "Couldn't prepare the aligned face image for the ONNX runtime.");
    EXPECT_EQ(description(RecognitionError::noObservation()), "OpenCV did not produce a feature print for this image.");
    EXPECT_EQ(description(RecognitionError::unsupportedElementType()),
              "Feature print used an unexpected element type.");
    // These two pass the given message through alone, while modelLoadFailed and unexpectedOutput
    // put a prefix before it.
    EXPECT_EQ(description(RecognitionError::runtimeFailed("runtime says no")), "runtime says no");
    EXPECT_EQ(description(RecognitionError::visionFailed("vision says no")), "vision says no");
}

// The answer has three outcomes: an error, a success without an observation, and a success with
// one. The embedder reports dimension 2048 whatever print it is given.
VisionFeaturePrintEmbedder fallbackWith(
    std::expected<std::optional<FeaturePrintObservation>, platform::VisionError> answer) {
    return VisionFeaturePrintEmbedder("Vision Feature Print", "vision-feature-print-v1", 2048, false,
                                      std::make_shared<FakeFeaturePrinter>(std::move(answer)));
}

TEST(VisionFeaturePrintEmbedderTest, ReturnsThePrintUnnormalisedWhateverItsLength) {
    const platform::Image image = *platform::Image::filled(40, 50, 10, 20, 30);
    const auto floats = fallbackWith(std::optional(FeaturePrintObservation::fromFloats({3, 4, 12}))).embed(image);
    ASSERT_TRUE(floats);
    // Normalised, this print of length 13 would come back as about {0.23, 0.31, 0.92}.
    EXPECT_EQ(*floats, (std::vector<float>{3, 4, 12}));

    const auto doubles = fallbackWith(std::optional(FeaturePrintObservation::fromDoubles({0.5, -1.25}))).embed(image);
    ASSERT_TRUE(doubles);
    // Both values are exact in float, so narrowing from double loses nothing and == holds.
    EXPECT_EQ(*doubles, (std::vector<float>{0.5f, -1.25f}));

    const auto embedder = fallbackWith(std::optional(FeaturePrintObservation::fromFloats({1})));
    EXPECT_EQ(embedder.embeddingDimension(), 2048);
    EXPECT_FALSE(embedder.requiresAlignment());
    EXPECT_EQ(embedder.modelIdentifier(), "vision-feature-print-v1");
}

TEST(VisionFeaturePrintEmbedderTest, FailuresNameWhatWentWrong) {
    const platform::Image image = *platform::Image::filled(40, 50, 10, 20, 30);
    FeaturePrintObservation integers;
    integers.elementType = FeaturePrintObservation::ElementType::other;
    // A count and data are filled in so that the element type, not an empty print, is what gets
    // refused.
    integers.elementCount = 2;
    integers.data.resize(8);
    struct Case {
        const char* name;
        std::expected<std::optional<FeaturePrintObservation>, platform::VisionError> answer;
        RecognitionError expected;
    };
    const Case cases[] = {
        {"no observation", std::optional<FeaturePrintObservation>(), RecognitionError::noObservation()},
        {"other element type", std::optional(integers), RecognitionError::unsupportedElementType()},
        {"vision failure", std::unexpected(platform::VisionError{"boom"}), RecognitionError::visionFailed("boom")},
    };
    for (const Case& c : cases) {
        const auto got = fallbackWith(c.answer).embed(image);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.expected) << c.name;
    }
}

TEST(HogFeaturePrinterTest, DescribesAnyImageWithAFixedLengthUnnormalisedVector) {
    cv::Mat bgr(90, 70, CV_8UC3, cv::Scalar(0, 0, 0));
    // HOG describes gradients, which a flat image lacks; the white rectangle gives it edges to
    // record.
    cv::rectangle(bgr, cv::Rect(20, 30, 30, 20), cv::Scalar(255, 255, 255), cv::FILLED);
    const VisionFeaturePrintEmbedder embedder("Vision Feature Print", "vision-feature-print-v1", 2048, false,
                                              std::make_shared<platform::HogFeaturePrinter>());
    const auto a = embedder.embed(*platform::Image::fromMat(bgr));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size(), platform::HogFeaturePrinter::descriptorLength);
    float sum = 0;
    for (float v : *a) sum += v * v;
    // A vector scaled to unit length would have a norm within rounding of 1, so a gap over 0.05
    // rules that out.
    EXPECT_GT(std::abs(std::sqrt(sum) - 1.0f), 0.05f) << "the print is not normalised as a whole";

    // A small image is enlarged; the same picture gives the same print.
    const auto small = embedder.embed(*platform::Image::fromMat(bgr)->scaled(20, 30));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), a->size());
    EXPECT_EQ(*embedder.embed(*platform::Image::fromMat(bgr)), *a);
    // A default-constructed image gives an error, not a print.
    EXPECT_FALSE(embedder.embed(platform::Image()));
}

// Whatever OpenCV throws, at any of its allocations, comes back as an error.
TEST(HogFeaturePrinterTest, LibraryFailuresBecomeErrorsForThatImage) {
    const platform::HogFeaturePrinter printer;
    const platform::Image image = *platform::Image::filled(90, 70, 40, 120, 200);
    // Running out of memory and OpenCV's own error are separate exception types, so each gets its
    // own sweep.
    for (const auto failure :
         {test::FailingMatAllocator::Failure::badAlloc, test::FailingMatAllocator::Failure::openCvError}) {
        std::size_t errors = 0;
        const std::size_t injected = test::sweepAllocationFailures(
            [&] {
                // Declared outside the macro so it can be inspected afterwards. It starts as a
                // success, so a throw shows up in EXPECT_NO_THROW and is not counted as an error.
                std::expected<std::optional<FeaturePrintObservation>, platform::VisionError> print;
                EXPECT_NO_THROW(print = printer.featurePrint(image));
                if (!print) {
                    ++errors;
                    EXPECT_TRUE(print.error().message.starts_with("feature print failed: ")) << print.error().message;
                }
            },
            failure);
        // Without these counts the test would pass even if no allocation had failed or no error
        // had come back.
        EXPECT_GT(injected, 0u);
        EXPECT_GT(errors, 0u);
    }
    // The same printer must work again once allocations succeed, so a failure may leave nothing
    // broken in it.
    EXPECT_TRUE(printer.featurePrint(image));
}

}  // namespace
}  // namespace tavi
