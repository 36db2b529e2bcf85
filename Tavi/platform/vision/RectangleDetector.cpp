#include "Tavi/platform/vision/RectangleDetector.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tavi::vision {

namespace {

using Quad = std::array<cv::Point2d, 4>;

struct Candidate {
    cv::Rect2d box;  // top-left origin, pixels
    float confidence = 0;
};

double distance(const cv::Point2d& a, const cv::Point2d& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Interior angle at b, in degrees.
double cornerAngle(const cv::Point2d& a, const cv::Point2d& b, const cv::Point2d& c) {
    const cv::Point2d u = a - b;
    const cv::Point2d v = c - b;
    const double lengths = std::hypot(u.x, u.y) * std::hypot(v.x, v.y);
    if (!(lengths > 0)) return 0;
    const double cosine = std::clamp((u.x * v.x + u.y * v.y) / lengths, -1.0, 1.0);
    return std::acos(cosine) * 180.0 / std::numbers::pi;
}

bool inside(const cv::Mat& mat, int x, int y) { return x >= 0 && y >= 0 && x < mat.cols && y < mat.rows; }

// Moves each side onto the edge pixels along its middle and takes the
// corners where the fitted sides meet. A polygon fitted to a rounded corner
// cuts across it; the straight middle of the side says where the side is.
Quad refinedToEdges(const cv::Mat& edges, const Quad& quad) {
    constexpr int band = 6;  // pixels searched on either side of a side
    std::array<cv::Vec4f, 4> lines;
    std::vector<cv::Point2f> points;
    for (int side = 0; side < 4; ++side) {
        const cv::Point2d from = quad[side];
        const cv::Point2d to = quad[(side + 1) % 4];
        const double length = distance(from, to);
        if (!(length > 0)) return quad;
        const cv::Point2d along = (to - from) / length;
        const cv::Point2d normal(-along.y, along.x);
        points.clear();
        for (double t = 0.2 * length; t <= 0.8 * length; t += 1.0) {
            const cv::Point2d centre = from + along * t;
            for (int offset = -band; offset <= band; ++offset) {
                const cv::Point2d p = centre + normal * offset;
                const int x = static_cast<int>(std::lround(p.x));
                const int y = static_cast<int>(std::lround(p.y));
                if (inside(edges, x, y) && edges.at<std::uint8_t>(y, x) != 0) points.emplace_back(x, y);
            }
        }
        if (points.size() < 10) {
            lines[side] = cv::Vec4f(static_cast<float>(along.x), static_cast<float>(along.y),
                                    static_cast<float>(from.x), static_cast<float>(from.y));
        } else {
            cv::fitLine(points, lines[side], cv::DIST_HUBER, 0, 0.01, 0.01);
        }
    }
    Quad refined;
    for (int corner = 0; corner < 4; ++corner) {
        // Corner i joins side i - 1 and side i.
        const cv::Vec4f& a = lines[(corner + 3) % 4];
        const cv::Vec4f& b = lines[corner];
        const double det = a[0] * (-b[1]) - a[1] * (-b[0]);
        if (std::abs(det) < 1e-6) return quad;
        const double dx = b[2] - a[2];
        const double dy = b[3] - a[3];
        const double s = (dx * (-b[1]) - dy * (-b[0])) / det;
        refined[corner] = cv::Point2d(a[2] + a[0] * s, a[3] + a[1] * s);
        if (distance(refined[corner], quad[corner]) > 3 * band) return quad;
    }
    return refined;
}

// Share of points along the middle of the four sides that lie on an edge.
float edgeSupport(const cv::Mat& support, const Quad& corners) {
    int samples = 0;
    int hits = 0;
    for (int side = 0; side < 4; ++side) {
        const cv::Point2d& from = corners[side];
        const cv::Point2d& to = corners[(side + 1) % 4];
        const int steps = std::max(4, static_cast<int>(distance(from, to) / 2.0));
        for (int s = steps / 10; s <= steps - steps / 10; ++s) {
            const double t = static_cast<double>(s) / steps;
            const int x = static_cast<int>(std::lround(from.x + (to.x - from.x) * t));
            const int y = static_cast<int>(std::lround(from.y + (to.y - from.y) * t));
            if (!inside(support, x, y)) continue;
            ++samples;
            if (support.at<std::uint8_t>(y, x) != 0) ++hits;
        }
    }
    return samples > 0 ? static_cast<float>(hits) / static_cast<float>(samples) : 0.0f;
}

double overlapOfBoxes(const cv::Rect2d& a, const cv::Rect2d& b) {
    const double shared = (a & b).area();
    const double joined = a.area() + b.area() - shared;
    return joined > 0 ? shared / joined : 0;
}

}  // namespace

std::expected<std::vector<RectangleObservation>, std::string> OpenCvRectangleDetector::detectRectangles(
    const Image& image, const RectangleDetectionRequest& request) const {
    if (image.isEmpty()) return std::unexpected(std::string("rectangle detection needs a non-empty image"));
    if (request.maximumObservations <= 0) return std::vector<RectangleObservation>{};
    const double width = image.width();
    const double height = image.height();
    const double minimumSide = request.minimumSize * std::min(width, height);

    cv::Mat grey = image.grey();
    cv::GaussianBlur(grey, grey, cv::Size(5, 5), 0);
    cv::Mat edges;
    cv::Canny(grey, edges, 40, 120);

    // Outlines come from the edges, with one-pixel gaps closed, and from the
    // borders of light and dark areas at a few brightness levels: the edges
    // of a busy picture can run into a screen's border and break its outline
    // there, while the border of the lit screen still closes.
    std::vector<std::vector<cv::Point>> contours;
    cv::Mat mask;
    cv::dilate(edges, mask, cv::Mat());
    cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    std::vector<std::vector<cv::Point>> levelContours;
    for (const double threshold : {40.0, 80.0, 120.0, 160.0, 200.0}) {
        cv::threshold(grey, mask, threshold, 255, cv::THRESH_BINARY);
        cv::findContours(mask, levelContours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
        contours.insert(contours.end(), std::make_move_iterator(levelContours.begin()),
                        std::make_move_iterator(levelContours.end()));
    }
    // Sides are scored against the edges with two pixels of slack.
    cv::Mat support;
    cv::dilate(edges, support, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));

    std::vector<Candidate> candidates;
    std::vector<cv::Point> hull;
    std::vector<cv::Point> polygon;
    for (const auto& contour : contours) {
        const cv::Rect bounds = cv::boundingRect(contour);
        if (bounds.width < minimumSide || bounds.height < minimumSide) continue;
        // The hull bridges dents where the picture inside a screen runs as
        // dark (or as light) as the screen's border.
        cv::convexHull(contour, hull);
        cv::approxPolyDP(hull, polygon, 0.02 * cv::arcLength(hull, true), true);
        if (polygon.size() != 4 || !cv::isContourConvex(polygon)) continue;

        Quad rough;
        for (int i = 0; i < 4; ++i) rough[i] = cv::Point2d(polygon[i]);
        const Quad corners = refinedToEdges(edges, rough);

        bool square = true;
        for (int i = 0; i < 4 && square; ++i) {
            const double angle = cornerAngle(corners[(i + 3) % 4], corners[i], corners[(i + 1) % 4]);
            square = std::abs(angle - 90.0) <= request.quadratureTolerance;
        }
        if (!square) continue;

        const double sideA = (distance(corners[0], corners[1]) + distance(corners[2], corners[3])) / 2;
        const double sideB = (distance(corners[1], corners[2]) + distance(corners[3], corners[0])) / 2;
        const double longer = std::max(sideA, sideB);
        if (!(longer > 0)) continue;
        const double aspect = std::min(sideA, sideB) / longer;
        if (aspect < request.minimumAspectRatio || aspect > request.maximumAspectRatio) continue;

        const float confidence = edgeSupport(support, corners);
        if (confidence < request.minimumConfidence) continue;
        double x0 = width, y0 = height, x1 = 0, y1 = 0;
        for (const cv::Point2d& c : corners) {
            x0 = std::min(x0, c.x);
            y0 = std::min(y0, c.y);
            x1 = std::max(x1, c.x);
            y1 = std::max(y1, c.y);
        }
        x0 = std::max(x0, 0.0);
        y0 = std::max(y0, 0.0);
        x1 = std::min(x1, width);
        y1 = std::min(y1, height);
        if (!(x1 - x0 >= minimumSide) || !(y1 - y0 >= minimumSide)) continue;
        candidates.push_back({cv::Rect2d(x0, y0, x1 - x0, y1 - y0), confidence});
    }

    // One outline is often found several times (both sides of an edge, several
    // levels): keep the most confident of boxes that nearly coincide.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.confidence > b.confidence; });
    std::vector<RectangleObservation> observations;
    std::vector<cv::Rect2d> kept;
    for (const Candidate& c : candidates) {
        const bool duplicate = std::any_of(kept.begin(), kept.end(),
                                           [&](const cv::Rect2d& k) { return overlapOfBoxes(k, c.box) > 0.85; });
        if (duplicate) continue;
        kept.push_back(c.box);
        observations.push_back({Rect{c.box.x / width, 1.0 - (c.box.y + c.box.height) / height, c.box.width / width,
                                     c.box.height / height},
                                c.confidence});
        if (static_cast<int>(observations.size()) == request.maximumObservations) break;
    }
    return observations;
}

void ScriptedRectangleDetector::respond(std::expected<std::vector<RectangleObservation>, std::string> result) {
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
}

std::vector<RectangleDetectionRequest> ScriptedRectangleDetector::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::expected<std::vector<RectangleObservation>, std::string> ScriptedRectangleDetector::detectRectangles(
    const Image&, const RectangleDetectionRequest& request) const {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    return result_;
}

}  // namespace tavi::vision
