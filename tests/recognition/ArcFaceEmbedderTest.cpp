/*
 * Checks how ArcFaceEmbedder finds its model file, refuses unusable models and turns an image into
 * a normalised embedding. The fixture writes small generated ONNX graphs into a temporary models
 * directory, and create() loads them from there through the OpenCV runtime, so a test has to write
 * its model before it calls create(). The expected values follow from the graph's simple
 * arithmetic, in which channel order and scaling show up in the sign of the output.
 */
#include "Tavi/recognition/ArcFaceEmbedder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "Tavi/platform/ml/linux/OpenCvDnnRuntime.hpp"
#include "Tavi/platform/paths/fake/FakeAppPaths.hpp"
#include "tests/support/TinyOnnx.hpp"

namespace tavi {
namespace {

using test::makeTinyOnnx;

class ArcFaceEmbedderTest : public ::testing::Test {
protected:
    std::filesystem::path modelsDir() {
        std::filesystem::create_directories(dir_ / "models");
        return dir_ / "models";
    }
    // makeTinyOnnx reports failure as text, so an empty string means the file was written. A
    // failed ASSERT leaves just this helper; the calling test runs on.
    void writeModel(const std::string& file, const std::string& input, const std::string& shape,
                    const std::vector<test::TinyOnnxOutput>& outputs) {
        ASSERT_EQ(makeTinyOnnx(modelsDir() / file, input, shape, outputs), "");
    }
    // Builds the paths afresh and looks for a model again on each call, so a file written between
    // two calls can change the result.
    std::expected<std::shared_ptr<const ArcFaceEmbedder>, RecognitionError> create() {
        return ArcFaceEmbedder::create(platform::FakeAppPaths(dir_.path()), runtime_);
    }

    test::TempDir dir_;
    platform::OpenCvDnnRuntime runtime_;
};

TEST_F(ArcFaceEmbedderTest, WithoutAModelCreationFailsWithModelNotFound) {
    auto made = create();
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), RecognitionError::modelNotFound());
}

TEST_F(ArcFaceEmbedderTest, PrefersArcFaceOverW600kAndFallsBackToIt) {
    writeModel("w600k_mbf.onnx", "input.1", "1,3,112,112", {{"embedding", 512}});
    EXPECT_EQ(ArcFaceEmbedder::modelURL(platform::FakeAppPaths(dir_.path())), modelsDir() / "w600k_mbf.onnx");
    auto w600k = create();
    ASSERT_TRUE(w600k) << description(w600k.error());
    EXPECT_EQ((*w600k)->model().file(), modelsDir() / "w600k_mbf.onnx");

    // The second file joins the first instead of replacing it, so what is checked is precedence,
    // not mere presence.
    writeModel("ArcFace.onnx", "input_image", "1,3,112,112", {{"embedding", 512}});
    auto both = create();
    ASSERT_TRUE(both) << description(both.error());
    EXPECT_EQ((*both)->model().file(), modelsDir() / "ArcFace.onnx");
    // The file loaded here is ArcFace.onnx, yet name and identifier still say w600k_mbf: they do
    // not follow the file name.
    EXPECT_EQ((*both)->name(), "ArcFace (w600k_mbf)");
    EXPECT_EQ((*both)->modelIdentifier(), "arcface-w600k_mbf-v1");
    EXPECT_EQ((*both)->embeddingDimension(), 512);
    EXPECT_TRUE((*both)->requiresAlignment());
}

TEST_F(ArcFaceEmbedderTest, ModelsThatCannotServeFailToLoad) {
    struct Case {
        const char* name;
        std::function<void()> write;
        const char* mention;
    };
    // Both cases write to the same ArcFace.onnx, the later replacing the earlier. The temporary
    // ofstream is closed at the end of its statement, so the text is on disk before create() reads
    // it.
    const Case cases[] = {
        {"wrong input size",
         [&] {
             writeModel("ArcFace.onnx", "input_image", "1,3,64,64", {{"embedding", 512}});
         },
         "[1,3,64,64], expected float [1,3,112,112]"},
        {"not a model", [&] { std::ofstream(modelsDir() / "ArcFace.onnx") << "definitely not protobuf"; },
         "ArcFace.onnx"},
    };
    for (const Case& c : cases) {
        c.write();
        auto made = create();
        ASSERT_FALSE(made) << c.name;
        EXPECT_EQ(made.error().kind, RecognitionError::Kind::modelLoadFailed) << c.name;
        EXPECT_NE(description(made.error()).find("Failed to load the ArcFace ONNX model: "), std::string::npos);
        EXPECT_NE(description(made.error()).find(c.mention), std::string::npos) << description(made.error());
    }
}

TEST_F(ArcFaceEmbedderTest, EmbedsRgbScaledToPlusMinusOneAndNormalises) {
    writeModel("ArcFace.onnx", "input_image", "1,3,112,112", {{"embedding", 512}});
    auto embedder = create();
    ASSERT_TRUE(embedder) << description(embedder.error());
    // Red 255 -> 1, green 0 -> -1, blue 51 -> -0.6: the tiny graph gives
    // (j + 1) x 0.01 x (1 x 1 + 2 x -1 + 3 x -0.6) at position j, so every value
    // is negative. Blue-first planes would make them all positive.
    auto embedding = (*embedder)->embed(*platform::Image::filled(112, 112, 255, 0, 51));
    ASSERT_TRUE(embedding) << description(embedding.error());
    ASSERT_EQ(embedding->size(), 512u);
    // Normalising cancels the common factor 0.01 x -2.8, which leaves -(j + 1) / norm. The squares
    // of 1 to 512 sum to 44870400, so norm is about 6698.5 and position 511 should hold about
    // -0.076.
    double norm = 0;
    for (int j = 0; j < 512; ++j) norm += (j + 1.0) * (j + 1.0);
    norm = std::sqrt(norm);
    for (int j : {0, 100, 511}) EXPECT_NEAR((*embedding)[j], -(j + 1) / norm, 1e-4) << j;

    // Transparent pixels count as black: (0 - 127.5) / 127.5 = -1 on every
    // plane gives -(1 + 2 + 3) x 0.01 x (j + 1), still pointing the same way.
    auto clear = (*embedder)->embed(*platform::Image::filled(112, 112, 255, 255, 255, 0));
    ASSERT_TRUE(clear);
    // If the white colour counted despite alpha 0, every plane would be +1 and this value +8 /
    // norm, so the sign tells the two apart.
    EXPECT_NEAR((*clear)[7], -8 / norm, 1e-4);
}

TEST_F(ArcFaceEmbedderTest, EmbedRefusesWrongSizesAndUnexpectedOutputs) {
    writeModel("ArcFace.onnx", "input_image", "1,3,112,112", {{"embedding", 512}});
    auto embedder = create();
    ASSERT_TRUE(embedder);
    // One pixel short in width is enough: embed() refuses the image instead of resizing it.
    auto narrow = (*embedder)->embed(*platform::Image::filled(111, 112, 1, 2, 3));
    ASSERT_FALSE(narrow);
    EXPECT_EQ(narrow.error(), RecognitionError::unexpectedInputSize(111, 112, 112));

    struct Case {
        const char* name;
        std::vector<test::TinyOnnxOutput> outputs;
        std::string text;
    };
    const Case cases[] = {
        {"128 values", {{"embedding", 128}}, "expected 512 floats, got 128"},
        {"no embedding output", {{"features", 512}}, "no 'embedding' output found"},
    };
    for (const Case& c : cases) {
        test::TempDir other;
        std::filesystem::create_directories(other / "models");
        ASSERT_EQ(makeTinyOnnx(other / "models" / "ArcFace.onnx", "input_image", "1,3,112,112", c.outputs), "");
        auto made = ArcFaceEmbedder::create(platform::FakeAppPaths(other.path()), runtime_);
        // Creation succeeds here, unlike with a wrong input size, because the output is checked
        // when embed() runs.
        ASSERT_TRUE(made) << c.name;
        auto got = (*made)->embed(*platform::Image::filled(112, 112, 9, 9, 9));
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), RecognitionError::unexpectedOutput(c.text)) << c.name;
        // A failed call leaves the embedder usable (and failing the same way).
        EXPECT_FALSE((*made)->embed(*platform::Image::filled(112, 112, 9, 9, 9)));
    }
}

TEST_F(ArcFaceEmbedderTest, OverlappingEmbedsGiveEachCallerItsOwnResult) {
    writeModel("ArcFace.onnx", "input_image", "1,3,112,112", {{"embedding", 512}});
    auto embedder = create();
    ASSERT_TRUE(embedder);
    // Opposite colours give opposite embeddings with this graph.
    const platform::Image bright = *platform::Image::filled(112, 112, 255, 255, 255);
    const platform::Image dark = *platform::Image::filled(112, 112, 0, 0, 0);
    // One slot per thread: separate elements can be written at the same time without a lock, and
    // they are read only after the joins.
    std::vector<int> wrong(6, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // Neighbouring threads ask for opposite colours in the same round. White gives a
                // positive first value and black a negative one, so a result handed to the wrong
                // caller has the wrong sign and is counted.
                const bool light = (t + i) % 2 == 0;
                auto e = (*embedder)->embed(light ? bright : dark);
                if (!e || ((*e)[0] > 0) != light) ++wrong[t];
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace tavi
