#include "Tavi/platform/vision/linux/OpenCvRectangleDetector.hpp"

#include "Tavi/base/ExceptionText.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>

namespace tavi::platform {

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

// A line as a point on it and a unit direction.
struct Line {
    cv::Point2d point;
    cv::Point2d direction;
};

// Total least squares: the line through the points' mean along their main axis.
std::optional<Line> fittedLine(const std::vector<cv::Point2d>& points) {
    if (points.size() < 2) return std::nullopt;
    cv::Point2d mean(0, 0);
    for (const auto& p : points) mean += p;
    mean *= 1.0 / static_cast<double>(points.size());
    double sxx = 0, sxy = 0, syy = 0;
    for (const auto& p : points) {
        const cv::Point2d d = p - mean;
        sxx += d.x * d.x;
        sxy += d.x * d.y;
        syy += d.y * d.y;
    }
    const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
    return Line{mean, {std::cos(angle), std::sin(angle)}};
}

// Moves each side onto the outline's own points along its middle and takes
// the corners where the fitted sides meet. A polygon fitted to a rounded
// corner cuts across it; the straight middle of the side says where the side
// is. The outline's points (unlike all edge pixels near the side) never mix
// a screen's edge with the device's outer edge a few pixels away.
Quad refinedToOutline(const std::vector<cv::Point>& outline, const Quad& quad) {
    constexpr double band = 6;  // pixels from the rough side
    std::array<Line, 4> lines;
    std::vector<cv::Point2d> points;
    std::vector<cv::Point2d> close;
    for (int side = 0; side < 4; ++side) {
        const cv::Point2d from = quad[side];
        const cv::Point2d to = quad[(side + 1) % 4];
        const double length = distance(from, to);
        if (!(length > 0)) return quad;
        const cv::Point2d along = (to - from) / length;
        lines[side] = {from, along};
        points.clear();
        for (const cv::Point& p : outline) {
            const cv::Point2d d = cv::Point2d(p) - from;
            const double t = d.x * along.x + d.y * along.y;
            const double offset = d.x * along.y - d.y * along.x;
            if (t >= 0.2 * length && t <= 0.8 * length && std::abs(offset) <= band) points.emplace_back(p);
        }
        auto line = fittedLine(points);
        if (!line || points.size() < 10) continue;
        // Once more without the points of a dent or a bump.
        close.clear();
        for (const auto& p : points) {
            const cv::Point2d d = p - line->point;
            if (std::abs(d.x * line->direction.y - d.y * line->direction.x) <= 1.5) close.push_back(p);
        }
        if (close.size() >= 10) line = fittedLine(close);
        if (line) lines[side] = *line;
    }
    Quad refined;
    for (int corner = 0; corner < 4; ++corner) {
        // Corner i joins side i - 1 and side i.
        const Line& a = lines[(corner + 3) % 4];
        const Line& b = lines[corner];
        const double det = a.direction.x * b.direction.y - a.direction.y * b.direction.x;
        if (std::abs(det) < 1e-6) return quad;
        const cv::Point2d d = b.point - a.point;
        const double s = (d.x * b.direction.y - d.y * b.direction.x) / det;
        refined[corner] = a.point + a.direction * s;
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
    try {
        return detectUnguarded(image, request);
    } catch (...) {  // OpenCV's own errors, and running out of memory
        return std::unexpected("rectangle detection failed: " + describeCurrentException());
    }
}

std::expected<std::vector<RectangleObservation>, std::string> OpenCvRectangleDetector::detectUnguarded(
    const Image& image, const RectangleDetectionRequest& request) const {
    if (image.isEmpty()) return std::unexpected(std::string("rectangle detection needs a non-empty image"));
    if (request.maximumObservations <= 0) return std::vector<RectangleObservation>{};
    // A screen's border needs no fine detail: search a copy at most
    // `workingLongSide` pixels long, then report in fractions of the image.
    cv::Mat grey = image.grey();
    const int longSide = std::max(grey.cols, grey.rows);
    if (longSide > workingLongSide) {
        const double shrink = static_cast<double>(workingLongSide) / longSide;
        cv::resize(grey, grey, cv::Size(), shrink, shrink, cv::INTER_AREA);
    }
    const double width = grey.cols;
    const double height = grey.rows;
    const double minimumSide = request.minimumSize * std::min(width, height);

    cv::GaussianBlur(grey, grey, cv::Size(3, 3), 0);
    cv::Mat edges;
    cv::Canny(grey, edges, 40, 120);

    // Outlines come from the edges, with one-pixel gaps closed, and from the
    // borders of light and dark areas at a few brightness levels: the edges
    // of a busy picture can run into a screen's border and break its outline
    // there, while the border of the lit screen still closes.
    std::vector<std::vector<cv::Point>> contours;
    cv::Mat mask;
    cv::dilate(edges, mask, cv::Mat());
    cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    std::vector<std::vector<cv::Point>> levelContours;
    for (const double threshold : {40.0, 80.0, 120.0, 160.0, 200.0}) {
        cv::threshold(grey, mask, threshold, 255, cv::THRESH_BINARY);
        cv::findContours(mask, levelContours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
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
        const Quad corners = refinedToOutline(contour, rough);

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
        const bool duplicate =
            std::any_of(kept.begin(), kept.end(), [&](const cv::Rect2d& k) { return overlapOfBoxes(k, c.box) > 0.85; });
        if (duplicate) continue;
        kept.push_back(c.box);
        observations.push_back(
            {Rect{c.box.x / width, 1.0 - (c.box.y + c.box.height) / height, c.box.width / width, c.box.height / height},
             c.confidence});
        if (static_cast<int>(observations.size()) == request.maximumObservations) break;
    }
    return observations;
}

}  // namespace tavi::platform
