#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "Tavi/platform/paths/AppPaths.hpp"
#include "Tavi/platform/vision/FaceAnalyzer.hpp"

namespace tavi::platform {

// Faces on Linux:
// - Detection: OpenCV's FaceDetectorYN with the YuNet model when one is
//   given, otherwise dlib's HOG frontal-face detector. YuNet runs on a copy of
//   the image shrunk to `detectionLongSide` pixels on its longer side (a
//   webcam face is large, and this is what keeps a frame cheap: at 160, faces
//   a tenth of a 640-pixel frame wide are still found), but its shorter side
//   to no less than a 16:9 frame's (90 pixels at 160, and never under 64),
//   so that a frame wider or taller than that keeps its faces; HOG likewise
//   at 640 pixels. Boxes and points are mapped back. An image under 64
//   pixels on a side holds no face either detector can find: it gives no
//   faces. So that both detectors report the same kind of box, the YuNet box
//   is rebuilt from its eye and mouth points as the square the HOG detector
//   (and the landmark model trained on it) uses.
// - Landmarks: dlib's 68-point shape predictor (run by CompactShapePredictor,
//   same model and arithmetic, a fraction of the cost), mapped to the regions:
//   contour 0-16, eyebrows 17-21 (image left) / 22-26, nose crest 27-30,
//   nose 31-35, eyes 36-41 (image left) / 42-47, outer lips 48-59, inner
//   lips 60-67, median line 27-30, 33, 51, 62, 66, 57, 8 (bridge to chin);
//   no pupils. "Left" names the region on the image's left.
// - Pose: cv::solvePnP of the landmarks that move with the skull only (nose
//   crest, nose tip, nostril wings, base of the nose, inner and outer eye
//   corners; never the chin, jaw line, lips or brows, so an open mouth or a
//   smile does not tip the head) against a 3-D face laid out as the landmark
//   model's average face, with a generic head's depths, under weak perspective (a
//   camera far away on the line of sight through the nose tip). The angles
//   are taken against that line of sight and depend only on the shape of the
//   landmarks, not on the image's size or crop or where the face sits in it:
//   a face looking into the camera reads level.
// - Capture quality, in 0...1: sharpness x exposure x size x pose, where
//     sharpness = clamp(ln(r / 0.04) / ln 3), r = variance of the Laplacian of
//                 the grey face box scaled to 96 x 96 over that of the box at
//                 32 x 32 (fine detail against coarse detail, so neither the
//                 face's own contrast nor its texture counts; a blur of a few
//                 per cent of the face width removes the fine detail);
//     exposure  = 0 for a mean grey (inner 60 % of the box) at or below 25,
//                 rising to 1 at 60, 1 up to 190, falling to 0 at 225; times
//                 clamp(1 - 2 x the share of pixels at or below 5 or at or
//                 above 250);
//     size      = clamp((box width in pixels - 24) / 48);
//     pose      = cos^2(yaw) x cos^2(pitch).
//   A sharp, well-lit, frontal face of 72 pixels or more scores about 0.6 and
//   up; a face blurred or under- or over-exposed enough to hurt recognition
//   scores below 0.2.
// Thread-safe: the shape predictor is shared read-only, and each call takes
// its own detector from a pool that grows only with overlapping calls.
class OpenCvDlibFaceAnalyzer final : public FaceAnalyzer {
public:
    // Debian's libdlib-data.
    static constexpr const char* kDebianLandmarkModel = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";
    static constexpr const char* kYuNetModelName = "face_detection_yunet_2022feb.onnx";
    static constexpr const char* kLandmarkCacheName = "shape_predictor_68_face_landmarks.compact";

    struct Options {
        std::filesystem::path landmarkModel = kDebianLandmarkModel;
        // Where the landmark model's compact copy is kept (see
        // CompactShapePredictor); none: dlib's file is read every time.
        std::optional<std::filesystem::path> landmarkCache;
        std::optional<std::filesystem::path> yuNetModel;  // none: the HOG detector
        // Read the landmark model on a thread of its own, so that whoever
        // made the analyzer goes on meanwhile; the first analysis waits for
        // it. A missing file still fails create(); a damaged one is logged and
        // leaves faces without landmarks.
        bool landmarksInBackground = false;
        int detectionLongSide = 160;
        float detectionScoreThreshold = 0.6f;
    };

    // The Debian landmark model with its compact copy in the
    // application-support folder, and YuNet when the model folders hold it.
    static Options defaultOptions(const AppPaths& paths);

    // Loads the models (the landmark model takes a moment); fails when one
    // cannot be read.
    static std::expected<std::shared_ptr<const OpenCvDlibFaceAnalyzer>, VisionError> create(const Options& options);

    ~OpenCvDlibFaceAnalyzer() override;

    // Whatever OpenCV or dlib throws becomes a VisionError for this image.
    std::expected<std::vector<FaceObservation>, VisionError> analyzeFaces(const Image& image) const override;

    bool usesYuNet() const;

    struct HeadPose {
        float yaw = 0;
        float roll = 0;
        float pitch = 0;
    };
    // The pose analyzeFaces reports for these 68 landmark points (pixels, y
    // down, in the landmark model's order); none when it cannot be solved.
    std::optional<HeadPose> headPoseOf(std::span<const Point, 68> points) const;

    struct Impl;

private:
    explicit OpenCvDlibFaceAnalyzer(std::unique_ptr<Impl> impl);
    std::expected<std::vector<FaceObservation>, VisionError> analyzeFacesUnguarded(const Image& image) const;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavi::platform
