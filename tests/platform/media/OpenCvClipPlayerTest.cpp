/*
 * Encodes a short clip with known colours and plays it back through OpenCvClipPlayer, so the
 * order, size and channel layout of the frames can be checked without a stored sample. Each test
 * works in its own temporary folder: writeClip puts the clip there, open gives either a reader or
 * a ClipError, and nextFrame is called until it yields nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <opencv2/videoio.hpp>

#include "Tavi/platform/media/linux/OpenCvClipPlayer.hpp"

namespace tavi::platform {
namespace {

class OpenCvClipPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the folder, so that tests of this fixture run in parallel
        // processes do not remove each other's clips.
        dir = std::filesystem::temp_directory_path() /
              ("tavi-clips-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Six 32 x 24 frames at 25 fps, frame i red = 40 i.
    std::filesystem::path writeClip() {
        const auto file = dir / "clip.mp4";
        cv::VideoWriter writer(file.string(), cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 25, cv::Size(32, 24));
        EXPECT_TRUE(writer.isOpened());
        // OpenCV takes rows before columns and colours as blue, green, red, so the third value is
        // red. It runs from 0 to 200 and stays within 8 bits.
        for (int i = 0; i < 6; ++i) writer.write(cv::Mat(24, 32, CV_8UC3, cv::Scalar(0, 0, 40 * i)));
        // Finishes the file before its path is handed out; an mp4 without its closing index cannot
        // be played.
        writer.release();
        return file;
    }

    std::filesystem::path dir;
    OpenCvClipPlayer player;
};

TEST_F(OpenCvClipPlayerTest, ReadsEveryFrameInOrderAsRgbaThenEnds) {
    auto reader = player.open(writeClip());
    ASSERT_TRUE(reader) << description(reader.error());
    EXPECT_DOUBLE_EQ((*reader)->framesPerSecond(), 25);
    int count = 0;
    while (auto frame = (*reader)->nextFrame()) {
        EXPECT_EQ(frame->width(), 32);
        EXPECT_EQ(frame->height(), 24);
        // Row 12, column 16 is the middle of the frame. The tolerance of 12 is less than half the
        // step of 40 between frames, so a skipped, repeated or swapped frame still fails.
        const cv::Vec4b pixel = frame->rgba().at<cv::Vec4b>(12, 16);
        EXPECT_NEAR(pixel[0], 40 * count, 12) << count;  // red, within the codec's loss
        EXPECT_EQ(pixel[3], 255);
        ++count;
    }
    EXPECT_EQ(count, 6);
    EXPECT_FALSE((*reader)->nextFrame());  // stays at the end
}

TEST_F(OpenCvClipPlayerTest, ANameThatLooksLikeAProtocolIsStillAPlainFile) {
    const auto odd = dir / "concat:clip.mp4";
    // FFmpeg knows "concat:" as a protocol prefix. The clip is written under a plain name and then
    // renamed, so the odd name is met by the player and not by the writer.
    std::filesystem::rename(writeClip(), odd);
    auto reader = player.open(odd);
    ASSERT_TRUE(reader) << description(reader.error());
    int count = 0;
    while ((*reader)->nextFrame()) ++count;
    EXPECT_EQ(count, 6);
}

TEST_F(OpenCvClipPlayerTest, MissingAndUnreadableFilesAreErrors) {
    auto missing = player.open(dir / "absent.mp4");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ClipError::Kind::missing);

    std::ofstream(dir / "junk.mp4") << "not a clip";
    auto junk = player.open(dir / "junk.mp4");
    // Both outcomes are accepted because the result depends on the FFmpeg build; what must hold is
    // that no frame comes out of the junk.
    if (junk) {
        EXPECT_FALSE((*junk)->nextFrame());  // some FFmpeg builds open anything and then read nothing
    } else {
        EXPECT_EQ(junk.error().kind, ClipError::Kind::unreadable);
        EXPECT_NE(description(junk.error()).find("cannot be read"), std::string::npos);
    }
    EXPECT_FALSE(player.open(dir));  // a folder is not a clip
}

}  // namespace
}  // namespace tavi::platform
