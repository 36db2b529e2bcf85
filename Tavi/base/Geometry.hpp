#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace tavi {

// Plane geometry in image pixels. Unless a name says otherwise, coordinates
// have their origin at the image's top-left corner, x to the right and y
// downwards; a pixel (i, j) covers the square [i, i + 1) x [j, j + 1).

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return std::min(x, x + width); }
    double maxX() const { return std::max(x, x + width); }
    double minY() const { return std::min(y, y + height); }
    double maxY() const { return std::max(y, y + height); }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    Point centre() const { return {midX(), midY()}; }
    double area() const { return std::abs(width * height); }

    // A rectangle without area (zero or negative extent, or not a number).
    bool isEmpty() const { return !(std::abs(width) > 0) || !(std::abs(height) > 0); }

    // The same rectangle with a non-negative width and height.
    Rect standardized() const { return {minX(), minY(), maxX() - minX(), maxY() - minY()}; }

    // The part both rectangles cover; none when they do not meet at all.
    // Rectangles that only touch give a rectangle of zero width or height.
    std::optional<Rect> intersection(const Rect& other) const {
        const double x0 = std::max(minX(), other.minX());
        const double y0 = std::max(minY(), other.minY());
        const double x1 = std::min(maxX(), other.maxX());
        const double y1 = std::min(maxY(), other.maxY());
        if (!(x1 >= x0) || !(y1 >= y0)) return std::nullopt;
        return Rect{x0, y0, x1 - x0, y1 - y0};
    }

    // Shrunk by dx on the left and on the right and by dy at the top and at the
    // bottom; negative amounts grow it. The centre stays.
    Rect insetBy(double dx, double dy) const {
        const Rect s = standardized();
        return {s.x + dx, s.y + dy, s.width - 2 * dx, s.height - 2 * dy};
    }

    friend bool operator==(const Rect&, const Rect&) = default;
};

// The affine map (x, y) -> (a·x + c·y + tx, b·x + d·y + ty).
struct AffineTransform {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
    double tx = 0;
    double ty = 0;

    static AffineTransform identity() { return {}; }
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

// The least-squares similarity (uniform scale, rotation, translation; never
// a reflection) carrying source onto target. None for fewer than 2 points,
// lists of different lengths, or source points that all coincide.
std::optional<AffineTransform> similarityTransform(const std::vector<Point>& source, const std::vector<Point>& target);

}  // namespace tavi
