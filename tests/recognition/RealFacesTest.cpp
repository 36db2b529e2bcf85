// Detection, alignment and embedding on real photographs with the real models.

#include <gtest/gtest.h>

#include <filesystem>

#include "Tavi/platform/ml/linux/OpenCvDnnRuntime.hpp"
#include "Tavi/platform/vision/linux/OpenCvDlibFaceAnalyzer.hpp"
#include "Tavi/recognition/ArcFaceEmbedder.hpp"
#include "Tavi/recognition/FaceAligner.hpp"
#include "Tavi/recognition/FaceDetection.hpp"
#include "Tavi/recognition/FaceLandmarks.hpp"
#include "Tavi/platform/paths/fake/FakeAppPaths.hpp"
#include "tests/support/TestSupport.hpp"

namespace tavi {
namespace {

namespace fs = std::filesystem;

// One picture with the name of the folder it came from. That name is the identity label that the
// similarity checks compare.
struct Photo {
    std::string person;
    fs::path file;
};

// Collects the pictures person by person. A person's folder that doesn't exist makes
// directory_iterator throw.
std::vector<Photo> photos(const fs::path& faces) {
    std::vector<Photo> out;
    for (const char* person : {"John_Salley", "John_Savage"}) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(faces / person)) files.push_back(entry.path());
        // The order of directory iteration is unspecified, so sorting keeps picture indexes and
        // failure output the same from run to run.
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            if (f.extension() == ".jpg") out.push_back({person, f});
        }
    }
    return out;
}

TEST(RealFacesTest, AlignedEmbeddingsSeparateTheTwoPeople) {
    TAVI_REQUIRE_SHARED_FACES(faces);
    TAVI_REQUIRE_SHARED_MODEL(yuNet, platform::OpenCvDlibFaceAnalyzer::kYuNetModelName);
    TAVI_REQUIRE_SHARED_MODEL(arcFace, "ArcFace.onnx");

    platform::OpenCvDlibFaceAnalyzer::Options options;
    options.yuNetModel = yuNet;
    auto analyzer = platform::OpenCvDlibFaceAnalyzer::create(options);
    ASSERT_TRUE(analyzer) << analyzer.error().message;
    const platform::OpenCvDnnRuntime runtime;
    // The embedder gets a root folder, not the model file. Two parent steps turn
    // root/models/ArcFace.onnx into root.
    auto embedder = ArcFaceEmbedder::create(platform::FakeAppPaths(arcFace.parent_path().parent_path()), runtime);
    ASSERT_TRUE(embedder) << description(embedder.error());

    const auto all = photos(faces);
    // The limits at the end are tuned to this set; 21 nearest matches mean little for another
    // number of pictures.
    ASSERT_EQ(all.size(), 22u);
    std::vector<std::vector<float>> embeddings;
    double worstRms = 0;
    for (const Photo& photo : all) {
        SCOPED_TRACE(photo.file.filename().string());
        const platform::Image image = *platform::Image::load(photo.file);
        auto detected = detectFaces(**analyzer, image);
        ASSERT_TRUE(detected);
        // With exactly one face, front() must be the person the folder names.
        ASSERT_EQ(detected->size(), 1u);
        const DetectedFace& face = detected->front();

        // The five points land near the template: the least-squares fit leaves
        // only the face's own departure from the average face.
        const auto points = FaceAligner::fivePointLandmarks(*face.landmarks, face.imageSize);
        ASSERT_TRUE(points);
        const std::vector<Point> target(FaceAligner::arcFaceTemplate.begin(), FaceAligner::arcFaceTemplate.end());
        // Points pair up by index, so both lists need the same landmark order.
        const auto fit = similarityTransform(*points, target);
        ASSERT_TRUE(fit);
        // (The 68-point mouth corners sit a little wider than the template's.)
        double squares = 0;
        // Distances are in pixels of the template. One point off by 9 with four at 6 passes, as
        // sqrt((81 + 144) / 5) is 6.7; five points off by 8 each pass the single limit but fail
        // the RMS limit of 7.
        for (std::size_t i = 0; i < 5; ++i) {
            const Point p = fit->apply((*points)[i]);
            const double d = std::hypot(p.x - target[i].x, p.y - target[i].y);
            EXPECT_LT(d, 10.0) << "point " << i;
            squares += d * d;
        }
        EXPECT_LT(std::sqrt(squares / 5), 7.0);
        worstRms = std::max(worstRms, std::sqrt(squares / 5));

        auto aligned = FaceAligner::align(face, image);
        ASSERT_TRUE(aligned);
        EXPECT_EQ(aligned->tier, AlignmentTier::fivePoint);
        auto embedding = (*embedder)->embed(aligned->image);
        ASSERT_TRUE(embedding) << description(embedding.error());
        // A failed ASSERT leaves the test, so embeddings[i] belongs to all[i].
        embeddings.push_back(*embedding);
    }

    double same = 0;
    double other = 0;
    int sameCount = 0;
    int otherCount = 0;
    int nearestIsSamePerson = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Cosine similarity is at least -1, so the first candidate replaces this start value.
        float best = -2;
        std::size_t bestIndex = i;
        for (std::size_t j = 0; j < all.size(); ++j) {
            if (i == j) continue;
            const float s = cosineSimilarity(embeddings[i], embeddings[j]);
            if (s > best) {
                best = s;
                bestIndex = j;
            }
            // The nearest match needs both directions, but the means take a pair once: 22 pictures
            // give 22 * 21 / 2 = 231 pairs. Moving this skip above the nearest check would hide
            // earlier pictures from later ones.
            if (j < i) continue;
            if (all[i].person == all[j].person) {
                same += s;
                ++sameCount;
            } else {
                other += s;
                ++otherCount;
            }
        }
        if (all[bestIndex].person == all[i].person) ++nearestIsSamePerson;
    }
    same /= sameCount;
    other /= otherCount;
    std::printf(
        "worst five-point RMS %.2f px; mean cosine: same person %.3f, different people %.3f; "
        "nearest is the same person for %d of %zu\n",
        worstRms, same, other, nearestIsSamePerson, all.size());
    EXPECT_GT(same, 0.55);
    EXPECT_LT(other, 0.25);
    // The gap is a limit of its own: means of 0.56 and 0.24 pass the two checks above but differ
    // by only 0.32.
    EXPECT_GT(same - other, 0.4);
    // One picture of the 22 may have its nearest neighbour in the other person.
    EXPECT_GE(nearestIsSamePerson, 21);
}

}  // namespace
}  // namespace tavi
