/*
 * Runs small ONNX networks through OpenCvDnnRuntime and compares signatures, answers and error
 * messages with values known beforehand. The fixture writes one model file for the suite and loads
 * it anew for each test; the tests build inputs with planes, call predict and compare the result
 * with tinyOnnxValue, which works from the channel means. Further tests cover shape matching,
 * damaged files, a shared real model, parallel calls and failures inside OpenCV.
 */
#include "Tavi/platform/ml/linux/OpenCvDnnRuntime.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "Tavi/platform/ml/linux/OnnxSignature.hpp"
#include "tests/support/FailingMatAllocator.hpp"
#include "tests/support/TinyOnnx.hpp"

namespace tavi::platform {
namespace {

using test::makeTinyOnnx;
using test::tinyOnnxValue;

// A [1, c, h, w] tensor whose channel k holds the value base + k everywhere.
Tensor planes(int c, int h, int w, float base) {
    // Constant planes make the channel means known without arithmetic: planes(3, 8, 8, 1) holds 64
    // ones, 64 twos and 64 threes, so the means are 1, 2 and 3.
    Tensor t{{1, c, h, w}, {}};
    // Channels are appended one after another, which is the row-major order of a [1, c, h, w]
    // shape.
    for (int k = 0; k < c; ++k) t.values.insert(t.values.end(), static_cast<std::size_t>(h * w), base + k);
    return t;
}

// One tiny model for the whole suite: writing it starts a Python process.
class OpenCvDnnRuntimeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        path_ = *dir_ / "tiny.onnx";
        // The error text is kept and not asserted here; SetUp checks it, so each test reports why
        // there is no model.
        writeError_ = makeTinyOnnx(path_, "x", "N,3,8,8", {{"a", 4}, {"b", 2}});
    }
    static void TearDownTestSuite() {
        delete dir_;
        // Cleared so that no dangling pointer stays behind if the suite is set up again in the
        // same process.
        dir_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can use model_
        // without a null check.
        ASSERT_EQ(writeError_, "");
        // The runtime is a temporary and is gone after this statement; the model has to work
        // without it.
        auto model = OpenCvDnnRuntime().load(path_);
        ASSERT_TRUE(model) << model.error().message;
        model_ = *model;
    }

    static inline test::TempDir* dir_ = nullptr;
    static inline std::filesystem::path path_;
    static inline std::string writeError_;
    std::shared_ptr<const Model> model_;
};

TEST_F(OpenCvDnnRuntimeTest, ReadsTheDeclaredSignature) {
    EXPECT_EQ(model_->file(), path_);
    ASSERT_EQ(model_->inputs().size(), 1u) << "weights must not be listed as inputs";
    const TensorInfo* x = model_->input("x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->elementType, ElementType::float32);
    // The first dimension was declared as the symbol N. It is read as -1, meaning open, and
    // shapeText prints it as a question mark.
    EXPECT_EQ(x->shape, (std::vector<std::int64_t>{-1, 3, 8, 8}));
    EXPECT_EQ(shapeText(x->shape), "[?,3,8,8]");
    ASSERT_EQ(model_->outputs().size(), 2u);
    EXPECT_EQ(model_->outputs()[0].name, "a");
    EXPECT_EQ(model_->output("b")->shape, (std::vector<std::int64_t>{1, 2}));
    // An unknown name gives a null pointer, not an error.
    EXPECT_EQ(model_->output("c"), nullptr);
}

TEST_F(OpenCvDnnRuntimeTest, PredictsTheNamedOutputsInTheOrderAsked) {
    const NamedTensor in{"x", planes(3, 8, 8, 1.0f)};
    // Reversed from the order in the model, where a comes first, so results returned in
    // declaration order would fail.
    const std::vector<std::string> names{"b", "a"};
    auto out = model_->predict(std::span(&in, 1), names);
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_EQ(out->size(), 2u);
    EXPECT_EQ((*out)[0].shape, (std::vector<std::int64_t>{1, 2}));
    ASSERT_EQ((*out)[1].values.size(), 4u);
    const std::vector<float> means{1, 2, 3};
    for (int j = 0; j < 4; ++j) EXPECT_NEAR((*out)[1].values[j], tinyOnnxValue(means, j), 1e-5) << j;
    // Both outputs follow the same formula and differ in length: a has four values, b has two.
    for (int j = 0; j < 2; ++j) EXPECT_NEAR((*out)[0].values[j], tinyOnnxValue(means, j), 1e-5) << j;
}

TEST_F(OpenCvDnnRuntimeTest, RejectsInputsAndOutputsThatDoNotFit) {
    struct Case {
        const char* what;
        NamedTensor input;
        std::string output;
        const char* message;
    };
    Tensor shortValues = planes(3, 8, 8, 0);
    // 3 x 8 x 8 makes 192 values; with one removed, 191 no longer fill the shape.
    shortValues.values.pop_back();
    // Each case breaks one thing and leaves the rest valid. The wrong rank, for one, still carries
    // the full 192 values, so the refusal can come from the missing batch dimension alone.
    const Case cases[] = {
        {"unknown input", {"y", planes(3, 8, 8, 0)}, "a", "model has no input 'y'"},
        {"wrong size", {"x", planes(3, 9, 8, 0)}, "a", "input 'x' expects [?,3,8,8], got [1,3,9,8]"},
        {"wrong rank", {"x", {{3, 8, 8}, std::vector<float>(192)}}, "a", "input 'x' expects [?,3,8,8], got [3,8,8]"},
        {"values short of the shape", {"x", shortValues}, "a", "input 'x' of shape [1,3,8,8] holds 191 values"},
        {"unknown output", {"x", planes(3, 8, 8, 0)}, "embedding", "model has no output 'embedding'"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> names{c.output};
        auto out = model_->predict(std::span(&c.input, 1), names);
        ASSERT_FALSE(out) << c.what;
        // The texts are compared in full, so rewording a message in the runtime means changing it
        // here as well.
        EXPECT_EQ(out.error().message, c.message) << c.what;
    }
    // The model stays usable after refusals.
    const NamedTensor good{"x", planes(3, 8, 8, 0)};
    const std::vector<std::string> a{"a"};
    EXPECT_TRUE(model_->predict(std::span(&good, 1), a));
}

TEST_F(OpenCvDnnRuntimeTest, OverlappingCallsEachGetTheirOwnAnswer) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    // One counter per thread, and the vector is not resized while they run, so the threads need no
    // lock. The counts are checked after the joins, on the main thread.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // No two calls get the same input: thread 0 uses 0 to 19, thread 1 uses 100 to
                // 119, and thread 7 ends at 719.
                const float base = static_cast<float>(t * 100 + r);
                const NamedTensor in{"x", planes(3, 8, 8, base)};
                const std::vector<std::string> names{"a"};
                auto out = model_->predict(std::span(&in, 1), names);
                const std::vector<float> means{base, base + 1, base + 2};
                // The failure check comes first, so a missing result is not dereferenced. The
                // tolerance grows with the input, as float rounding does: 0.001 at base 0, about
                // 0.1 at base 100.
                if (!out || std::abs((*out)[0].values[3] - tinyOnnxValue(means, 3)) > 1e-3f * (1 + base)) ++wrong[t];
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(TensorInfoTest, AcceptsShapesThatFitTheDeclaration) {
    struct Case {
        std::vector<std::int64_t> declared;
        std::vector<std::int64_t> given;
        bool accepted;
    };
    // A declared -1 takes any size, other dimensions must be equal and the rank must match. An
    // empty declaration accepts what it is given.
    const Case cases[] = {
        {{1, 3, 112, 112}, {1, 3, 112, 112}, true},
        {{-1, 3, 112, 112}, {4, 3, 112, 112}, true},
        {{1, 3, 112, 112}, {1, 3, 111, 112}, false},
        {{1, 3, 112, 112}, {3, 112, 112}, false},
        {{}, {1, 3, 64, 64}, true},  // no declared shape
    };
    for (const Case& c : cases) {
        const TensorInfo info{"x", ElementType::float32, c.declared};
        EXPECT_EQ(info.accepts(c.given), c.accepted) << shapeText(c.declared) << " " << shapeText(c.given);
    }
}

TEST(OpenCvDnnRuntimeLoadTest, MissingOrBrokenFilesFailWithAReason) {
    test::TempDir dir;
    auto missing = OpenCvDnnRuntime().load(dir / "absent.onnx");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("cannot open"), std::string::npos);

    std::ofstream(dir / "garbage.onnx") << "this is not a model";
    auto garbage = OpenCvDnnRuntime().load(dir / "garbage.onnx");
    ASSERT_FALSE(garbage);
    // The message has to name the file, so that a user with several models can tell which one is
    // broken.
    EXPECT_NE(garbage.error().message.find("garbage.onnx"), std::string::npos);
}

TEST(OnnxSignatureTest, TruncatedFilesAreRefusedWithoutReadingPastTheEnd) {
    test::TempDir dir;
    ASSERT_EQ(makeTinyOnnx(dir / "m.onnx", "x", "1,3,4,4", {{"y", 3}}), "");
    std::ifstream in(dir / "m.onnx", std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a vector.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The complete file must pass first; otherwise the refusals below would prove nothing about
    // the cuts.
    ASSERT_TRUE(readOnnxSignature(bytes));
    // The cuts cover an empty file, places within the first bytes, the middle and a file short of
    // its last byte.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{7}, bytes.size() / 2, bytes.size() - 1}) {
        EXPECT_FALSE(readOnnxSignature(std::span(bytes).first(cut))) << cut;
    }
}

TEST(OpenCvDnnRuntimeSharedModelTest, LoadsTheTextureModelSignature) {
    TAVI_REQUIRE_SHARED_MODEL(path, "MiniFASNetV2.onnx");
    auto model = OpenCvDnnRuntime().load(path);
    ASSERT_TRUE(model) << model.error().message;
    // Checked before the pointer is used on the next line.
    ASSERT_NE((*model)->input("bgr"), nullptr);
    EXPECT_EQ((*model)->input("bgr")->shape, (std::vector<std::int64_t>{1, 3, 80, 80}));
    const NamedTensor in{"bgr", planes(3, 80, 80, 100)};
    const std::vector<std::string> names{"logits"};
    auto out = (*model)->predict(std::span(&in, 1), names);
    ASSERT_TRUE(out) << out.error().message;
    // The logits of a real network are not known beforehand, so just their number is checked.
    EXPECT_EQ((*out)[0].values.size(), 3u);
}

// Inference runs on frames in detached tasks: an exception from OpenCV, even
// running out of memory, must come back as this call's error, and the model
// must keep working afterwards.
TEST_F(OpenCvDnnRuntimeTest, LibraryFailuresBecomeErrorsForThatCall) {
    const NamedTensor in{"x", planes(3, 8, 8, 1.0f)};
    const std::vector<std::string> names{"a"};
    for (const auto failure :
         {test::FailingMatAllocator::Failure::badAlloc, test::FailingMatAllocator::Failure::openCvError}) {
        std::size_t errors = 0;
        const std::size_t injected = test::sweepAllocationFailures(
            [&] {
                // Declared outside the macro so it can be read afterwards. It starts out as an
                // empty success, so a call that threw is reported by EXPECT_NO_THROW and not
                // counted as an error.
                std::expected<std::vector<Tensor>, MLError> out;
                EXPECT_NO_THROW(out = model_->predict(std::span(&in, 1), names));
                if (!out) {
                    ++errors;
                    // Failing the forward pass, or making a fresh network to replace one that failed.
                    const std::string& message = out.error().message;
                    EXPECT_TRUE(message.starts_with("inference failed: ") || message.starts_with("cannot read "))
                        << message;
                }
            },
            failure);
        // Both counts guard against an empty pass: the sweep must have injected failures, and at
        // least one must have reached the caller as an error. Not each injected failure has to end
        // in one.
        EXPECT_GT(injected, 0u);
        EXPECT_GT(errors, 0u);
    }
    // Run without injection after both kinds of failure, to show that the same model still
    // answers.
    auto out = model_->predict(std::span(&in, 1), names);
    EXPECT_TRUE(out) << out.error().message;
}

}  // namespace
}  // namespace tavi::platform
