/*
 * Checks a predictor that reads dlib's landmark model and keeps a compact copy of it, so that
 * later loads can skip dlib's file. The copy tests write a tiny model to a temporary folder, load
 * it, spoil the model or the copy, and load again. They compare the reported cache outcome, the
 * logged line and the landmarks with a load that uses no copy. Another test spoils serialized
 * bytes directly to reach the index checks, and the last ones compare the result with dlib on real
 * photographs and refuse files that are no models. Fixed random seeds make exact comparison
 * possible.
 */
#include "Tavi/platform/vision/linux/CompactShapePredictor.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include <dlib/image_processing/shape_predictor.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/imgcodecs.hpp>

#include "Tavi/base/Logger.hpp"
#include "tests/support/TestSupport.hpp"

namespace tavi::platform {
namespace {

constexpr const char* kModel = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";
using Outcome = CompactShapePredictor::CacheOutcome;

// A small model in dlib's format: 5 parts, 3 cascades of 4 trees of depth 2.
// `negated` flips the sign of every leaf: another model of the same size.
void writeDlibModel(const std::filesystem::path& file, bool negated = false) {
    // The seed is fixed and both variants draw the same numbers in the same order, so a negated
    // model differs from the plain one only in the signs of its leaves.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> small(-0.05f, 0.05f);
    std::uniform_real_distribution<float> threshold(-40.0f, 40.0f);
    constexpr int parts = 5;
    constexpr unsigned features = 20;
    dlib::matrix<float, 0, 1> initial(2 * parts);
    // The ten values are x and y in turn, relative to the face box, and run 0.2, 0.32, 0.44, 0.56,
    // 0.68 twice. Part 0 is thus at (0.2, 0.32) and part 2 at (0.68, 0.2), all inside the box.
    for (long i = 0; i < initial.size(); ++i) initial(i) = 0.2f + 0.12f * static_cast<float>(i % parts);
    std::vector<std::vector<dlib::impl::regression_tree>> forests(3);
    std::vector<std::vector<unsigned long>> anchors(3);
    std::vector<std::vector<dlib::vector<float, 2>>> deltas(3);
    for (std::size_t c = 0; c < forests.size(); ++c) {
        for (unsigned f = 0; f < features; ++f) {
            // Anchors cycle through parts 0 to 4, so each stays below the part count, and the
            // first anchor of a cascade is 0.
            anchors[c].push_back(f % parts);
            deltas[c].emplace_back(small(rng), small(rng));
        }
        for (int t = 0; t < 4; ++t) {
            dlib::impl::regression_tree tree;
            // A full tree of depth 2 has 3 splits and 4 leaves. A split compares the difference of
            // two feature pixels with its threshold, so both indexes must stay below the 20
            // features.
            for (int s = 0; s < 3; ++s) tree.splits.push_back({rng() % features, rng() % features, threshold(rng)});
            for (int l = 0; l < 4; ++l) {
                dlib::matrix<float, 0, 1> leaf(2 * parts);
                for (long k = 0; k < leaf.size(); ++k) leaf(k) = negated ? -small(rng) : small(rng);
                tree.leaf_values.push_back(leaf);
            }
            forests[c].push_back(tree);
        }
    }
    std::ofstream out(file, std::ios::binary);
    // The leading 1 is dlib's format version. dlib reads the fields back in exactly this order, so
    // reordering these calls makes the model unreadable.
    dlib::serialize(1, out);
    dlib::serialize(initial, out);
    dlib::serialize(forests, out);
    dlib::serialize(anchors, out);
    dlib::serialize(deltas, out);
}

// Noise gives pixel differences of both signs and many sizes, so splits can go either way; a flat
// image would send every tree down a path fixed by its thresholds alone. The upper bound 256 is
// exclusive.
cv::Mat noiseImage() {
    cv::Mat grey(160, 160, CV_8UC1);
    cv::RNG rng(11);
    rng.fill(grey, cv::RNG::UNIFORM, 0, 256);
    return grey;
}

// The box spans x 20 to 129 and y 30 to 129, inside the 160-pixel image. Every comparison goes
// through here so that two predictors are given the same box.
std::vector<cv::Point2d> landmarks(const CompactShapePredictor& predictor, const cv::Mat& grey) {
    return predictor.predict(grey, cv::Rect(20, 30, 110, 100));
}

// Counts from the end: 1 is the last byte and the file's size is the first, so size - 2 hits the
// byte at offset 2. XOR with a nonzero value changes the byte whatever it was. The second seek is
// needed both to return to the byte just read and to switch the stream from reading to writing.
void flipByte(const std::filesystem::path& file, std::size_t fromEnd) {
    std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
    io.seekg(-static_cast<std::streamoff>(fromEnd), std::ios::end);
    const char c = static_cast<char>(io.get());
    io.seekp(-static_cast<std::streamoff>(fromEnd), std::ios::end);
    io.put(static_cast<char>(c ^ 0x5A));
}

TEST(CompactShapePredictorCacheTest, FirstLoadWritesTheCopyAndLaterLoadsUseItWithIdenticalLandmarks) {
    test::TempDir dir;
    const auto model = dir / "model.dat";
    // The "data" folder does not exist yet, so the first load has to create it before it can write
    // the copy.
    const auto cache = dir / "data" / "model.compact";
    writeDlibModel(model);
    const cv::Mat grey = noiseImage();
    auto plain = CompactShapePredictor::load(model);
    ASSERT_TRUE(plain) << plain.error();

    auto first = CompactShapePredictor::load(model, cache);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->cache, Outcome::written);
    ASSERT_TRUE(std::filesystem::is_regular_file(cache));
    // The mask keeps all permission bits, so this demands exactly read and write for the owner and
    // fails if group or others get anything.
    EXPECT_EQ(std::filesystem::status(cache).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    auto second = CompactShapePredictor::load(model, cache);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->cache, Outcome::used);
    EXPECT_EQ(second->predictor.partCount(), 5u);
    // Exact equality, with no tolerance: the copy must lose nothing against the model it was made
    // from, or landmarks would shift between the first run and later ones.
    EXPECT_EQ(landmarks(second->predictor, grey), landmarks(*plain, grey));
    EXPECT_EQ(landmarks(first->predictor, grey), landmarks(*plain, grey));
    EXPECT_EQ(second->predictor.meanShape(), plain->meanShape());
}

TEST(CompactShapePredictorCacheTest, AStaleOrDamagedCopyIsLoggedAndReplaced) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& model, const std::filesystem::path& cache)> spoil;
        const char* logged;
    };
    // Puts the old modification time back after the change, so that the time cannot give the
    // change away.
    const auto keepTime = [](const std::filesystem::path& file, const std::function<void()>& change) {
        const auto time = std::filesystem::last_write_time(file);
        change();
        std::filesystem::last_write_time(file, time);
    };
    const std::vector<Case> cases{
        {"model replaced",
         [](const auto& model, const auto&) {
             // The time is set 5 s ahead explicitly, because a rewrite right after the first write
             // could land on the same timestamp where the file system's clock is coarse.
             const auto time = std::filesystem::last_write_time(model);
             writeDlibModel(model, true);
             std::filesystem::last_write_time(model, time + std::chrono::seconds(5));
         },
         "changed since its compact copy was made"},
        {"model replaced keeping size and time",
         [&](const auto& model, const auto&) {
             // Size and time both match the old model here, so a load that compared just those two
             // would go on using the old model's copy.
             const auto size = std::filesystem::file_size(model);
             keepTime(model, [&] { writeDlibModel(model, true); });
             ASSERT_EQ(std::filesystem::file_size(model), size);
         },
         "changed since its compact copy was made"},
        {"byte flipped in the trees", [](const auto&, const auto& cache) { flipByte(cache, 100); },
         "is damaged (checksum)"},
        {"byte flipped in the header",
         [](const auto&, const auto& cache) { flipByte(cache, std::filesystem::file_size(cache) - 2); },
         "is of another format"},
        {"truncated",
         [](const auto&, const auto& cache) {
             std::filesystem::resize_file(cache, std::filesystem::file_size(cache) - 7);
         },
         "is damaged (checksum)"},
        {"emptied", [](const auto&, const auto& cache) { std::ofstream(cache, std::ios::trunc); },
         "is damaged (truncated)"},
    };
    const cv::Mat grey = noiseImage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto model = dir / "model.dat";
        const auto cache = dir / "model.compact";
        writeDlibModel(model);
        ASSERT_EQ(CompactShapePredictor::load(model, cache)->cache, Outcome::written);
        c.spoil(model, cache);
        // Loaded after the spoiling and without a copy, so it reflects the model as it is now. In
        // the two cases that replace the model, the right landmarks are the new model's.
        auto expected = CompactShapePredictor::load(model);
        ASSERT_TRUE(expected) << expected.error();

        // Capture starts after the earlier loads, so the single line expected below can come only
        // from the load that meets the spoiled copy.
        ScopedLogCapture capture;
        auto again = CompactShapePredictor::load(model, cache);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->cache, Outcome::replaced);
        EXPECT_EQ(landmarks(again->predictor, grey), landmarks(*expected, grey));
        const auto lines = capture.sink().messages("vision");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];

        // Another load proves that the replacement reached the disk and is valid: it must be used
        // as it stands, not replaced again.
        auto after = CompactShapePredictor::load(model, cache);
        ASSERT_TRUE(after) << after.error();
        EXPECT_EQ(after->cache, Outcome::used);
        EXPECT_EQ(landmarks(after->predictor, grey), landmarks(*expected, grey));
    }
}

TEST(CompactShapePredictorCacheTest, AnUnwritableCopyOrAMissingModel) {
    test::TempDir dir;
    const auto model = dir / "model.dat";
    writeDlibModel(model);
    // A regular file stands where the copy's folder should be. Unlike a folder without write
    // permission, this stops root too. The model must still load, with one logged line about the
    // copy.
    std::ofstream(dir / "file") << "not a folder";
    ScopedLogCapture capture;
    auto loaded = CompactShapePredictor::load(model, dir / "file" / "model.compact");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->cache, Outcome::notWritten);
    EXPECT_EQ(capture.sink().messages("vision").size(), 1u);

    // With no model there is nothing to copy: the error has to name the model's path, and no copy
    // may be left behind.
    auto missing = CompactShapePredictor::load(dir / "absent.dat", dir / "absent.compact");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("absent.dat"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "absent.compact"));
}

// A copy whose checksum was made to match is still checked index by index.
TEST(CompactShapePredictorCacheTest, BytesThatWouldReadOutOfBoundsAreRefused) {
    test::TempDir dir;
    writeDlibModel(dir / "model.dat");
    auto predictor = CompactShapePredictor::load(dir / "model.dat");
    ASSERT_TRUE(predictor);
    const std::vector<std::uint8_t> good = predictor->toBytes();
    // The untouched bytes must be accepted first; otherwise the refusals below could have a cause
    // other than the spoiled byte.
    ASSERT_TRUE(CompactShapePredictor::fromBytes(good));
    // Offsets: 20-byte header, 10 floats of mean shape, then the first
    // cascade's two counts and its 20 anchors; the trees close the bytes.
    constexpr std::size_t firstAnchor = 20 + 40 + 8;
    // One tree takes 3 splits of 8 bytes and 4 leaves of 14 (4 bytes and one for each of the 10
    // values), 24 + 56 = 80 bytes. The last tree therefore starts 80 bytes before the end.
    const std::size_t treeBytes = 3 * 8 + 4 * (4 + 10);
    const std::size_t firstSplitOfLastTree = good.size() - treeBytes;
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
        const char* error;
    };
    // The values sit just past the limits: 5 follows the last part, 4, and 20 follows the last
    // feature, 19. The first anchor is at byte 20 + 40 + 8 = 68, so 4 bytes before it is the
    // cascade's tree count, where 200 exceeds the 12 trees of the whole model.
    const std::vector<Case> cases{
        {"odd value count", [](auto& b) { b[0] = 9; }, "counts out of range"},
        {"anchor past the parts", [&](auto& b) { b[firstAnchor] = 5; }, "anchor out of range"},
        {"split past the features", [&](auto& b) { b[firstSplitOfLastTree] = 20; }, "split out of range"},
        {"cascade with more trees than there are", [&](auto& b) { b[firstAnchor - 4] = 200; },
         "cascade counts out of range"},
        {"a byte short", [](auto& b) { b.pop_back(); }, "truncated trees"},
        {"a byte over", [](auto& b) { b.push_back(0); }, "trailing bytes"},
        {"nothing", [](auto& b) { b.clear(); }, "truncated header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = good;
        c.spoil(bytes);
        auto read = CompactShapePredictor::fromBytes(bytes);
        ASSERT_FALSE(read);
        // The message is checked as well, so that a case cannot pass because some other check
        // refused the bytes first.
        EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    }
}

TEST(CompactShapePredictorTest, PlacesThePartsWhereDlibDoes) {
    TAVI_REQUIRE_SHARED_FACES(faces);
    if (!std::filesystem::exists(kModel)) GTEST_SKIP() << kModel << " missing (Debian package libdlib-data)";
    dlib::shape_predictor reference;
    dlib::deserialize(kModel) >> reference;
    // Through the compact copy: the first load reads dlib's file and writes
    // the copy, the second reads the copy.
    test::TempDir dir;
    auto fromModel = CompactShapePredictor::load(kModel, dir / "landmarks.compact");
    ASSERT_TRUE(fromModel) << fromModel.error();
    EXPECT_EQ(fromModel->cache, Outcome::written);
    auto fromCopy = CompactShapePredictor::load(kModel, dir / "landmarks.compact");
    ASSERT_TRUE(fromCopy) << fromCopy.error();
    EXPECT_EQ(fromCopy->cache, Outcome::used);
    const CompactShapePredictor* compact = &fromCopy->predictor;
    ASSERT_EQ(compact->partCount(), 68u);

    // If the folders held no photographs, the mean would be 0.0 / 0, which is not a number and
    // fails the comparison below, so the test cannot pass without having compared anything.
    double sum = 0;
    double worst = 0;
    int count = 0;
    for (const char* person : {"John_Salley", "John_Savage"}) {
        for (const auto& entry : std::filesystem::directory_iterator(faces / person)) {
            const cv::Mat grey = cv::imread(entry.path().string(), cv::IMREAD_GRAYSCALE);
            ASSERT_FALSE(grey.empty());
            // The photographs' face box.
            const dlib::full_object_detection expected =
                reference(dlib::cv_image<unsigned char>(grey), dlib::rectangle(10, 10, 134, 134));
            // The same box as dlib's: its rectangle includes both edges, so 10 to 134 is 134 - 10
            // + 1 = 125 pixels wide, while OpenCV takes the width itself.
            const auto got = compact->predict(grey, cv::Rect(10, 10, 125, 125));
            ASSERT_EQ(got.size(), 68u);
            EXPECT_EQ(got, fromModel->predictor.predict(grey, cv::Rect(10, 10, 125, 125)));
            for (std::size_t i = 0; i < 68; ++i) {
                // dlib rounds its parts to whole pixels.
                const double d = std::hypot(got[i].x - expected.part(i).x(), got[i].y - expected.part(i).y());
                // Rounding alone can account for up to half a pixel on each axis, about 0.71 px in
                // distance, so even a perfect match does not sum to zero.
                sum += d;
                worst = std::max(worst, d);
                ++count;
            }
        }
    }
    // Moving dlib's own box by one pixel moves its parts by about 1 px on
    // average (and up to several pixels): differences below that are noise.
    EXPECT_LT(sum / count, 0.75);
    // The mean catches a general drift, while this bound catches a single part that went astray
    // and would vanish in the mean.
    EXPECT_LT(worst, 4.0);
}

// A file that exists but holds no model and a file that is absent must both come back as errors,
// not as exceptions; for the first, the message must name the file.
TEST(CompactShapePredictorTest, RefusesFilesThatAreNotShapePredictors) {
    test::TempDir dir;
    std::ofstream(dir / "junk.dat") << "junk";
    auto junk = CompactShapePredictor::load(dir / "junk.dat");
    ASSERT_FALSE(junk);
    EXPECT_NE(junk.error().find("junk.dat"), std::string::npos);
    EXPECT_FALSE(CompactShapePredictor::load(dir / "absent.dat"));
}

}  // namespace
}  // namespace tavi::platform
