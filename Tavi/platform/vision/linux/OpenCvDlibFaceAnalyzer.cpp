#include "Tavi/platform/vision/linux/OpenCvDlibFaceAnalyzer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <future>
#include <mutex>

#include <malloc.h>

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "Tavi/base/ExceptionText.hpp"
#include "Tavi/base/Logger.hpp"
#include "Tavi/platform/vision/linux/CompactShapePredictor.hpp"

namespace tavi::platform {
namespace {

// Objects that must not be used by two threads at once, lent out one per call.
template <typename T>
class Pool {
public:
    explicit Pool(std::function<std::unique_ptr<T>()> make) : make_(std::move(make)) {}

    template <typename Fn>
    auto use(Fn&& fn) {
        std::unique_ptr<T> item;
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                item = std::move(idle_.back());
                idle_.pop_back();
            }
        }
        if (!item) item = make_();
        struct Return {
            Pool* pool;
            std::unique_ptr<T>& item;
            ~Return() {
                std::lock_guard lock(pool->mutex_);
                pool->idle_.push_back(std::move(item));
            }
        } giveBack{this, item};
        return fn(*item);
    }

private:
    std::function<std::unique_ptr<T>()> make_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<T>> idle_;
};

struct PixelFace {
    Rect box;  // pixels, top-left origin
};

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

double laplacianVariance(const cv::Mat& square) {
    cv::Mat lap;
    cv::Laplacian(square, lap, CV_32F, 3);
    cv::Scalar mean;
    cv::Scalar stddev;
    cv::meanStdDev(lap, mean, stddev);
    return stddev[0] * stddev[0];
}

// The documented capture-quality score (see the header).
std::optional<float> captureQuality(const cv::Mat& grey, const Rect& box, std::optional<float> yaw,
                                    std::optional<float> pitch) {
    const auto clipped = box.intersection({0, 0, static_cast<double>(grey.cols), static_cast<double>(grey.rows)});
    if (!clipped) return std::nullopt;
    const cv::Rect roi(static_cast<int>(std::floor(clipped->x)), static_cast<int>(std::floor(clipped->y)),
                       static_cast<int>(std::floor(clipped->width)), static_cast<int>(std::floor(clipped->height)));
    if (roi.width < 8 || roi.height < 8) return std::nullopt;
    const cv::Mat face = grey(roi);

    cv::Mat fineSquare;
    cv::resize(face, fineSquare, cv::Size(96, 96), 0, 0, cv::INTER_AREA);
    cv::Mat coarseSquare;  // a whole factor of the fine one: OpenCV's fast path
    cv::resize(fineSquare, coarseSquare, cv::Size(32, 32), 0, 0, cv::INTER_AREA);
    const double fine = laplacianVariance(fineSquare);
    const double coarse = laplacianVariance(coarseSquare);
    const double sharpness = coarse > 1e-6 && fine > 0 ? clamp01(std::log(fine / coarse / 0.04) / std::log(3.0)) : 0.0;

    const cv::Rect inner(roi.x + roi.width / 5, roi.y + roi.height / 5, std::max(1, roi.width * 3 / 5),
                         std::max(1, roi.height * 3 / 5));
    const cv::Mat centre = grey(inner);
    const double mean = cv::mean(centre)[0];
    double exposure = 1.0;
    if (mean < 60) exposure = clamp01((mean - 25) / 35);
    if (mean > 190) exposure = clamp01((225 - mean) / 35);
    const double clippedShare =
        static_cast<double>(cv::countNonZero(centre <= 5) + cv::countNonZero(centre >= 250)) / centre.total();
    exposure *= clamp01(1 - 2 * clippedShare);

    const double size = clamp01((box.width - 24) / 48);
    double pose = 1.0;
    if (yaw) pose *= std::pow(std::cos(*yaw), 2);
    if (pitch) pose *= std::pow(std::cos(*pitch), 2);
    return static_cast<float>(clamp01(sharpness * exposure * size * pose));
}

using HeadPose = OpenCvDlibFaceAnalyzer::HeadPose;

// The points the pose is read from: the eye corners and the nose, which move
// with the skull only. The chin, the jaw line and the lips move with the
// mouth (a wide smile or an open mouth would read as the head tipping back),
// and the brows with the expression, so none of them counts.
constexpr std::array<int, 11> kPoseLandmarks{27, 28, 29, 30, 31, 33, 35, 36, 39, 42, 45};

// How far behind the nose tip each of those points lies, for a generic adult
// head in units where the outer eye corners are 450 apart (millimetres x 5):
// nose crest from the root to the tip, the nostril wings, the base of the
// nose, then the inner and outer eye corners.
constexpr std::array<double, 11> kGenericDepth{100, 70, 35, 0, 95, 70, 95, 210, 150, 150, 210};

// The face that poses are measured against. Across and down it is the
// landmark model's own average face: where that model puts these points for a
// face looking into the camera, so such a face reads level without a tilt
// fitted to particular people. In depth it is the generic head, scaled to the
// average face's eye span.
std::array<cv::Point3d, 11> poseModelFrom(const std::vector<cv::Point2d>& meanShape) {
    std::array<cv::Point3d, 11> model;
    const double eyeSpan = meanShape[45].x - meanShape[36].x;
    const double scale = eyeSpan / 450;
    for (std::size_t i = 0; i < kPoseLandmarks.size(); ++i) {
        const cv::Point2d p = meanShape[static_cast<std::size_t>(kPoseLandmarks[i])] - meanShape[30];
        model[i] = {p.x, p.y, kGenericDepth[i] * scale};
    }
    return model;
}

// Weak perspective: the camera is put 100 eye spans away on the line of
// sight through the nose tip, so the pose depends only on the shape of the
// landmarks, not on where the face sits in the image, how large it is or how
// the image was cropped, and it is measured against the line of sight (a face
// looking into the camera reads level wherever it is in the frame).
std::optional<HeadPose> headPose(const std::array<cv::Point2d, 68>& points, const std::array<cv::Point3d, 11>& model) {
    std::vector<cv::Point2d> image;
    for (int index : kPoseLandmarks) image.push_back(points[static_cast<std::size_t>(index)]);
    const double eyeSpan = std::hypot(points[45].x - points[36].x, points[45].y - points[36].y);
    const double modelEyeSpan = model[10].x - model[7].x;
    if (!(eyeSpan > 1) || !(modelEyeSpan > 0)) return std::nullopt;
    constexpr double kDistanceInEyeSpans = 100;
    const double f = kDistanceInEyeSpans * eyeSpan;
    const cv::Matx33d camera(f, 0, points[30].x, 0, f, points[30].y, 0, 0, 1);
    cv::Mat rvec = (cv::Mat_<double>(3, 1) << 0, 0, 0);
    cv::Mat tvec = (cv::Mat_<double>(3, 1) << 0, 0, kDistanceInEyeSpans * modelEyeSpan);
    const std::vector<cv::Point3d> object(model.begin(), model.end());
    try {
        if (!cv::solvePnP(object, image, camera, cv::noArray(), rvec, tvec, true, cv::SOLVEPNP_ITERATIVE)) {
            return std::nullopt;
        }
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    cv::Matx33d r;
    cv::Rodrigues(rvec, r);
    // Facing direction (towards the camera) and the face's own rightward axis, in camera space.
    const cv::Vec3d forward = r * cv::Vec3d(0, 0, -1);
    const cv::Vec3d across = r * cv::Vec3d(1, 0, 0);
    HeadPose pose;
    pose.yaw = static_cast<float>(std::atan2(forward[0], -forward[2]));
    pose.pitch = static_cast<float>(std::atan2(-forward[1], std::hypot(forward[0], forward[2])));
    pose.roll = static_cast<float>(std::atan2(across[1], across[0]));
    if (!std::isfinite(pose.yaw) || !std::isfinite(pose.pitch) || !std::isfinite(pose.roll)) return std::nullopt;
    return pose;
}

std::vector<int> range(int first, int last) {
    std::vector<int> out;
    for (int i = first; i <= last; ++i) out.push_back(i);
    return out;
}

FaceLandmarkRegion2D regionOf(const std::array<cv::Point2d, 68>& points, const std::vector<int>& indices,
                              const cv::Size& imageSize) {
    std::vector<Point> normalized;
    for (int i : indices) normalized.push_back({points[i].x / imageSize.width, 1.0 - points[i].y / imageSize.height});
    return FaceLandmarkRegion2D(std::move(normalized));
}

std::shared_ptr<const FaceLandmarks2D> landmarksOf(const std::array<cv::Point2d, 68>& p, const cv::Size& size) {
    FaceLandmarks2D::Regions regions;
    regions.faceContour = regionOf(p, range(0, 16), size);
    regions.leftEyebrow = regionOf(p, range(17, 21), size);
    regions.rightEyebrow = regionOf(p, range(22, 26), size);
    regions.noseCrest = regionOf(p, range(27, 30), size);
    regions.nose = regionOf(p, range(31, 35), size);
    regions.leftEye = regionOf(p, range(36, 41), size);
    regions.rightEye = regionOf(p, range(42, 47), size);
    regions.outerLips = regionOf(p, range(48, 59), size);
    regions.innerLips = regionOf(p, range(60, 67), size);
    regions.medianLine = regionOf(p, std::vector<int>{27, 28, 29, 30, 33, 51, 62, 66, 57, 8}, size);
    return std::make_shared<const FaceLandmarks2D>(std::move(regions));
}

}  // namespace

struct OpenCvDlibFaceAnalyzer::Impl {
    struct Landmarks {
        CompactShapePredictor predictor;
        std::array<cv::Point3d, 11> poseModel;
    };
    Options options;
    // The landmark model, once read; while it is read in the background, the
    // read itself, taken over by the first call that needs it.
    mutable std::optional<Landmarks> landmarks;
    mutable std::future<std::expected<Landmarks, std::string>> reading;
    mutable std::once_flag readingTaken;
    mutable std::optional<Pool<cv::Ptr<cv::FaceDetectorYN>>> yuNet;
    mutable std::optional<Pool<dlib::frontal_face_detector>> hog;

    std::expected<std::vector<Rect>, VisionError> detect(const Image& image) const;
    // The landmark model, waiting for the background read when there is one;
    // none when that read failed.
    const Landmarks* landmarksReady() const {
        std::call_once(readingTaken, [this] {
            if (!reading.valid()) return;
            auto read = reading.get();
            if (read) {
                landmarks.emplace(std::move(*read));
            } else {
                Logger("vision").error("face landmarks unavailable: " + read.error());
            }
        });
        return landmarks ? &*landmarks : nullptr;
    }
    static std::expected<Landmarks, std::string> readLandmarks(const Options& options);
    std::vector<Rect> detectYuNet(const Image& image) const;
    std::vector<Rect> detectHog(const Image& image) const;
};

namespace {

// YuNet takes no input under 63 pixels a side, and neither detector finds a
// face in an image that small (the HOG window is 80 pixels).
constexpr int kSmallestSide = 64;

// The factor, at most 1, that brings the image's long side down to
// `longSide` but keeps its short side at least that of a 16:9 frame: a frame
// wider or taller than that (3840 x 1080, a camera on its side) keeps its
// faces as large as a 16:9 frame of the same height would, while 4:3 and
// 16:9 frames are shrunk as before.
double scaleFor(const Image& image, int longSide) {
    const int longest = std::max(image.width(), image.height());
    const int shortest = std::min(image.width(), image.height());
    const int shortSide = std::max(kSmallestSide, longSide * 9 / 16);
    const double scale = std::max(static_cast<double>(longSide) / longest, static_cast<double>(shortSide) / shortest);
    return std::min(scale, 1.0);
}

// The pixels shrunk by about `scale`, cheaply: exact halvings by area
// averaging (OpenCV's fast path), then one bilinear step of less than two.
// Returns the factors actually applied on each axis.
cv::Mat shrunk(const cv::Mat& pixels, double scale, double& scaleX, double& scaleY) {
    scaleX = 1.0;
    scaleY = 1.0;
    if (scale >= 1.0) return pixels;
    const cv::Size target(std::max(1, static_cast<int>(std::lround(pixels.cols * scale))),
                          std::max(1, static_cast<int>(std::lround(pixels.rows * scale))));
    cv::Mat current = pixels;
    while (current.cols >= 2 * target.width && current.rows >= 2 * target.height) {
        cv::Mat half;
        cv::resize(current, half, cv::Size(current.cols / 2, current.rows / 2), 0, 0, cv::INTER_AREA);
        current = half;
    }
    cv::Mat out = current;
    if (current.size() != target) cv::resize(current, out, target, 0, 0, cv::INTER_LINEAR);
    scaleX = static_cast<double>(target.width) / pixels.cols;
    scaleY = static_cast<double>(target.height) / pixels.rows;
    return out;
}

}  // namespace

std::vector<Rect> OpenCvDlibFaceAnalyzer::Impl::detectYuNet(const Image& image) const {
    double sx = 1;
    double sy = 1;
    cv::Mat bgr;
    cv::cvtColor(shrunk(image.rgba(), scaleFor(image, options.detectionLongSide), sx, sy), bgr, cv::COLOR_RGBA2BGR);
    cv::Mat found;
    yuNet->use([&](cv::Ptr<cv::FaceDetectorYN>& detector) {
        detector->setInputSize(bgr.size());
        detector->detect(bgr, found);
        return 0;
    });
    std::vector<Rect> boxes;
    for (int i = 0; i < found.rows; ++i) {
        const float* r = found.ptr<float>(i);
        // Points 0 and 1 are the eyes, 3 and 4 the mouth corners.
        const double eyeAX = r[4] / sx;
        const double eyeAY = r[5] / sy;
        const double eyeBX = r[6] / sx;
        const double eyeBY = r[7] / sy;
        const double eyeX = (eyeAX + eyeBX) / 2;
        const double eyeY = (eyeAY + eyeBY) / 2;
        const double mouthX = (r[10] + r[12]) / 2 / sx;
        const double mouthY = (r[11] + r[13]) / 2 / sy;
        const double eyeSpan = std::hypot(eyeBX - eyeAX, eyeBY - eyeAY);
        const double eyeToMouth = std::hypot(mouthX - eyeX, mouthY - eyeY);
        // Fitted on HOG boxes of frontal faces: centre a little below the
        // middle of eyes and mouth, side 1.1 x (eye span + eye-to-mouth).
        const double side = 1.1 * (eyeSpan + eyeToMouth);
        if (!(side > 1)) continue;
        const double cx = eyeX + 0.52 * (mouthX - eyeX);
        const double cy = eyeY + 0.52 * (mouthY - eyeY);
        boxes.push_back({cx - side / 2, cy - side / 2, side, side});
    }
    return boxes;
}

std::vector<Rect> OpenCvDlibFaceAnalyzer::Impl::detectHog(const Image& image) const {
    // The HOG window is 80 pixels: shrink only images larger than a webcam frame.
    double sx = 1;
    double sy = 1;
    const cv::Mat grey = shrunk(image.grey(), scaleFor(image, 640), sx, sy);
    const dlib::cv_image<unsigned char> view(grey);
    const std::vector<dlib::rectangle> found =
        hog->use([&](dlib::frontal_face_detector& detector) { return detector(view); });
    std::vector<Rect> boxes;
    for (const dlib::rectangle& r : found) {
        boxes.push_back(
            {r.left() / sx, r.top() / sy, (r.right() - r.left() + 1) / sx, (r.bottom() - r.top() + 1) / sy});
    }
    return boxes;
}

std::expected<std::vector<Rect>, VisionError> OpenCvDlibFaceAnalyzer::Impl::detect(const Image& image) const {
    if (std::min(image.width(), image.height()) < kSmallestSide) return std::vector<Rect>{};
    try {
        return yuNet ? detectYuNet(image) : detectHog(image);
    } catch (const cv::Exception& e) {
        return std::unexpected(VisionError{std::string("face detection failed: ") + e.what()});
    } catch (const std::exception& e) {
        return std::unexpected(VisionError{std::string("face detection failed: ") + e.what()});
    }
}

OpenCvDlibFaceAnalyzer::Options OpenCvDlibFaceAnalyzer::defaultOptions(const AppPaths& paths) {
    Options options;
    options.landmarkCache = paths.applicationSupportDirectory() / kLandmarkCacheName;
    if (auto yuNet = paths.findModel(kYuNetModelName)) options.yuNetModel = *yuNet;
    return options;
}

std::expected<std::shared_ptr<const OpenCvDlibFaceAnalyzer>, VisionError> OpenCvDlibFaceAnalyzer::create(
    const Options& options) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    if (impl->options.detectionLongSide < 32) impl->options.detectionLongSide = 32;
    if (options.landmarksInBackground) {
        // Only a missing file is worth failing for now; a damaged one is
        // said when the read ends.
        std::error_code error;
        if (!std::filesystem::is_regular_file(options.landmarkModel, error)) {
            return std::unexpected(VisionError{"landmark model: cannot read " + options.landmarkModel.string()});
        }
        impl->reading =
            std::async(std::launch::async, [options = impl->options] { return Impl::readLandmarks(options); });
    } else {
        auto read = Impl::readLandmarks(impl->options);
        if (!read) return std::unexpected(VisionError{read.error()});
        impl->landmarks.emplace(std::move(*read));
    }
    if (options.yuNetModel) {
        const std::string model = options.yuNetModel->string();
        const float threshold = options.detectionScoreThreshold;
        auto make = [model, threshold] {
            return std::make_unique<cv::Ptr<cv::FaceDetectorYN>>(
                cv::FaceDetectorYN::create(model, "", cv::Size(320, 240), threshold, 0.3f, 5000));
        };
        try {
            auto first = make();  // fails now rather than on the first frame
            if (!*first) return std::unexpected(VisionError{"cannot read face detector " + model});
            impl->yuNet.emplace(make);
        } catch (const cv::Exception& e) {
            return std::unexpected(VisionError{"cannot read face detector " + model + ": " + e.what()});
        }
    } else {
        impl->hog.emplace(
            [] { return std::make_unique<dlib::frontal_face_detector>(dlib::get_frontal_face_detector()); });
    }
    return std::shared_ptr<const OpenCvDlibFaceAnalyzer>(new OpenCvDlibFaceAnalyzer(std::move(impl)));
}

std::expected<OpenCvDlibFaceAnalyzer::Impl::Landmarks, std::string> OpenCvDlibFaceAnalyzer::Impl::readLandmarks(
    const Options& options) {
    std::expected<CompactShapePredictor, std::string> predictor;
    if (options.landmarkCache) {
        auto cached = CompactShapePredictor::load(options.landmarkModel, *options.landmarkCache);
        if (cached) {
            predictor = std::move(cached->predictor);
        } else {
            predictor = std::unexpected(cached.error());
        }
    } else {
        predictor = CompactShapePredictor::load(options.landmarkModel);
    }
    if (!predictor) return std::unexpected("landmark model: " + predictor.error());
    if (predictor->partCount() != 68) {
        return std::unexpected("landmark model " + options.landmarkModel.string() + " does not give 68 points");
    }
    const auto poseModel = poseModelFrom(predictor->meanShape());
    // Reading dlib's file goes through about 100 MB of short-lived
    // allocations: give that memory back rather than keep it for the life of
    // the process.
    malloc_trim(0);
    return Landmarks{std::move(*predictor), poseModel};
}

OpenCvDlibFaceAnalyzer::OpenCvDlibFaceAnalyzer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OpenCvDlibFaceAnalyzer::~OpenCvDlibFaceAnalyzer() = default;

bool OpenCvDlibFaceAnalyzer::usesYuNet() const { return impl_->yuNet.has_value(); }

std::optional<OpenCvDlibFaceAnalyzer::HeadPose> OpenCvDlibFaceAnalyzer::headPoseOf(
    std::span<const Point, 68> points) const {
    std::array<cv::Point2d, 68> p;
    for (std::size_t i = 0; i < 68; ++i) p[i] = {points[i].x, points[i].y};
    const Impl::Landmarks* landmarks = impl_->landmarksReady();
    if (!landmarks) return std::nullopt;
    return headPose(p, landmarks->poseModel);
}

// Frames are analysed in detached tasks while the screen is locked: an
// exception from the libraries must end this frame's analysis, not the program.
std::expected<std::vector<FaceObservation>, VisionError> OpenCvDlibFaceAnalyzer::analyzeFaces(
    const Image& image) const {
    try {
        return analyzeFacesUnguarded(image);
    } catch (...) {
        return std::unexpected(VisionError{"face analysis failed: " + describeCurrentException()});
    }
}

std::expected<std::vector<FaceObservation>, VisionError> OpenCvDlibFaceAnalyzer::analyzeFacesUnguarded(
    const Image& image) const {
    if (image.isEmpty()) return std::unexpected(VisionError{"face detection failed: empty image"});
    // Every analysis, the warm-up's too, waits for the landmark model, so
    // that being warm means being able to analyse a face in full.
    const Impl::Landmarks* model = impl_->landmarksReady();
    auto boxes = impl_->detect(image);
    if (!boxes) return std::unexpected(boxes.error());
    std::vector<FaceObservation> faces;
    if (boxes->empty()) return faces;

    const cv::Size size(image.width(), image.height());
    const double w = size.width;
    const double h = size.height;
    for (const Rect& box : *boxes) {
        FaceObservation face;
        face.boundingBox = {box.x / w, 1.0 - (box.y + box.height) / h, box.width / w, box.height / h};

        // Grey pixels around the face only: the landmark model reaches a
        // little beyond the box, and the quality reads the box itself.
        const auto around = box.insetBy(-0.25 * box.width, -0.25 * box.height).intersection({0, 0, w, h});
        if (around && around->width >= 8 && around->height >= 8) {
            const cv::Rect roi(static_cast<int>(std::floor(around->x)), static_cast<int>(std::floor(around->y)),
                               static_cast<int>(std::floor(around->width)),
                               static_cast<int>(std::floor(around->height)));
            cv::Mat grey;
            cv::cvtColor(image.rgba()(roi), grey, cv::COLOR_RGBA2GRAY);
            const cv::Rect rect(static_cast<int>(std::lround(box.x - roi.x)),
                                static_cast<int>(std::lround(box.y - roi.y)), static_cast<int>(std::lround(box.width)),
                                static_cast<int>(std::lround(box.height)));
            if (model && rect.width > 1 && rect.height > 1) {
                const std::vector<cv::Point2d> parts = model->predictor.predict(grey, rect);
                std::array<cv::Point2d, 68> points;
                for (std::size_t i = 0; i < 68; ++i) {
                    // Pixel-index coordinates; +0.5 puts them on pixel centres.
                    points[i] = {parts[i].x + roi.x + 0.5, parts[i].y + roi.y + 0.5};
                }
                face.landmarks = landmarksOf(points, size);
                if (auto pose = headPose(points, model->poseModel)) {
                    face.yaw = pose->yaw;
                    face.roll = pose->roll;
                    face.pitch = pose->pitch;
                }
            }
            const Rect boxInRoi{box.x - roi.x, box.y - roi.y, box.width, box.height};
            face.captureQuality = captureQuality(grey, boxInRoi, face.yaw, face.pitch);
        }
        faces.push_back(std::move(face));
    }
    return faces;
}

}  // namespace tavi::platform
