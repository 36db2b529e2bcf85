#include "Tavi/platform/vision/linux/CompactShapePredictor.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <dlib/image_processing/shape_predictor.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/imgcodecs.hpp>

#include "tests/support/TestSupport.hpp"

namespace tavi::platform {
namespace {

constexpr const char* kModel = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";

TEST(CompactShapePredictorTest, PlacesThePartsWhereDlibDoes) {
    TAVI_REQUIRE_SHARED_FACES(faces);
    if (!std::filesystem::exists(kModel)) GTEST_SKIP() << kModel << " missing (Debian package libdlib-data)";
    dlib::shape_predictor reference;
    dlib::deserialize(kModel) >> reference;
    auto compact = CompactShapePredictor::load(kModel);
    ASSERT_TRUE(compact) << compact.error();
    ASSERT_EQ(compact->partCount(), 68u);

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
            const auto got = compact->predict(grey, cv::Rect(10, 10, 125, 125));
            ASSERT_EQ(got.size(), 68u);
            for (std::size_t i = 0; i < 68; ++i) {
                // dlib rounds its parts to whole pixels.
                const double d = std::hypot(got[i].x - expected.part(i).x(), got[i].y - expected.part(i).y());
                sum += d;
                worst = std::max(worst, d);
                ++count;
            }
        }
    }
    // Moving dlib's own box by one pixel moves its parts by about 1 px on
    // average (and up to several pixels): differences below that are noise.
    EXPECT_LT(sum / count, 0.75);
    EXPECT_LT(worst, 4.0);
}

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
