// tools/convert_arcface, the script the "model not found" message points users to.

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/wait.h>

#include "Tavi/platform/ml/linux/OpenCvDnnRuntime.hpp"
#include "Tavi/recognition/ArcFaceEmbedder.hpp"
#include "Tavi/platform/paths/fake/FakeAppPaths.hpp"
#include "tests/support/TinyOnnx.hpp"

namespace tavi {
namespace {

// Runs the script through the shell and returns its exit code, or -1 if the shell did not end
// normally.
int runConverter(const std::filesystem::path& source, const std::filesystem::path& destination) {
    const auto tool = test::testToolsDir().parent_path().parent_path() / "tools" / "convert_arcface";
    // The single quotes keep a path such as "128 values.onnx" one argument.
    const std::string command = "/usr/bin/python3 '" + tool.string() + "' '" + source.string() + "' '" +
                                destination.string() + "' > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    // std::system gives a wait status, not an exit code: on Linux exit code 1 arrives as 256,
    // which WEXITSTATUS turns back into 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ConvertArcFaceTest, RenamesAPublicExportSoTheEmbedderAcceptsIt) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "models");
    // Public exports name their tensors after graph positions.
    ASSERT_EQ(test::makeTinyOnnx(dir / "w600k_mbf.onnx", "input.1", "1,3,112,112", {{"683", 512}}), "");
    ASSERT_EQ(runConverter(dir / "w600k_mbf.onnx", dir / "models" / "ArcFace.onnx"), 0);

    const platform::OpenCvDnnRuntime runtime;
    auto embedder = ArcFaceEmbedder::create(platform::FakeAppPaths(dir.path()), runtime);
    ASSERT_TRUE(embedder) << description(embedder.error());
    // 112x112 matches the 1,3,112,112 input, and the 512 values come from the tensor first named
    // 683.
    auto embedding = (*embedder)->embed(*platform::Image::filled(112, 112, 200, 100, 50));
    ASSERT_TRUE(embedding) << description(embedding.error());
    EXPECT_EQ(embedding->size(), 512u);
}

TEST(ConvertArcFaceTest, RefusesModelsOfTheWrongShapeAndWritesNothing) {
    test::TempDir dir;
    struct Case {
        const char* name;
        const char* inputShape;
        int outputSize;
    };
    for (const Case& c : {Case{"128 values", "1,3,112,112", 128}, Case{"small input", "1,3,96,96", 512}}) {
        const auto source = dir / (std::string(c.name) + ".onnx");
        ASSERT_EQ(test::makeTinyOnnx(source, "input.1", c.inputShape, {{"683", c.outputSize}}), "");
        // An exact 1 tells a refusal from a script Python cannot open (2) or a missing interpreter
        // (127).
        EXPECT_EQ(runConverter(source, dir / "out.onnx"), 1) << c.name;
        // Both cases share out.onnx, so a file left by the first would also fail the second.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.onnx")) << c.name;
    }
    EXPECT_EQ(runConverter(dir / "absent.onnx", dir / "out.onnx"), 1);
}

}  // namespace
}  // namespace tavi
