/*
 * Fits rotation and scale in closed form on points taken relative to their centroids, then picks
 * the translation that carries one centroid onto the other.
 */
#include "Tavi/base/Geometry.hpp"

namespace tavi {

std::optional<AffineTransform> similarityTransform(const std::vector<Point>& source, const std::vector<Point>& target) {
    if (source.size() < 2 || source.size() != target.size()) return std::nullopt;
    const auto n = static_cast<double>(source.size());
    Point ps{};
    Point qs{};
    for (std::size_t i = 0; i < source.size(); ++i) {
        ps.x += source[i].x;
        ps.y += source[i].y;
        qs.x += target[i].x;
        qs.y += target[i].y;
    }
    const Point pm{ps.x / n, ps.y / n};
    const Point qm{qs.x / n, qs.y / n};
    double s = 0;
    double sa = 0;
    double sb = 0;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const double px = source[i].x - pm.x;
        const double py = source[i].y - pm.y;
        const double qx = target[i].x - qm.x;
        const double qy = target[i].y - qm.y;
        s += px * px + py * py;
        sa += px * qx + py * qy;
        sb += px * qy - py * qx;
    }
    // Zero spread means the source points coincide; written this way round, the test refuses NaN
    // too.
    if (!(s > 0)) return std::nullopt;
    // Source (0,0), (2,0) and target (0,0), (0,4) give s = 2, sa = 0, sb = 4, so a = 0 and b = 2:
    // a quarter turn at double size.
    const double a = sa / s;
    const double b = sb / s;
    const double tx = qm.x - (a * pm.x - b * pm.y);
    const double ty = qm.y - (b * pm.x + a * pm.y);
    return AffineTransform{a, b, -b, a, tx, ty};
}

}  // namespace tavi
