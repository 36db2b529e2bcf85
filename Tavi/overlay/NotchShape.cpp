#include "Tavi/overlay/NotchShape.hpp"

#include <algorithm>
#include <cmath>

namespace tavi {
namespace {

using Kind = OutlineElement::Kind;

// A continuous corner in unit form: it leaves the first edge `reach` radii
// before the vertex and meets the second edge `reach` radii after it. The
// three cubics are given in a frame where the vertex is the origin, the
// incoming edge runs along -x towards it and the outgoing edge along +y away.
struct UnitCorner {
    double reach;
    std::array<QPointF, 9> points;  // c1, c2, to for each of the three segments
};

// The well-known continuous (superelliptic) corner: 1.5287 radii of reach.
constexpr UnitCorner kContinuous{
    1.52866483,
    {QPointF(-1.08849296, 0), QPointF(-0.86840694, 0.02826957), QPointF(-0.63149379, 0.07491139),
     QPointF(-0.37282383, 0.16906013), QPointF(-0.16906013, 0.37282383), QPointF(-0.07491139, 0.63149379),
     QPointF(-0.02826957, 0.86840694), QPointF(0, 1.08849296), QPointF(0, 1.52866483)}};

// A circular quarter in three cubics of 30 degrees each: the tightest corner,
// used where the straight edges are too short for the continuous one.
UnitCorner circularCorner() {
    UnitCorner c{1.0, {}};
    // Circle of radius 1 centred at (-1, 1): from (-1, 0) (angle -90) to (0, 1) (angle 0).
    const double step = M_PI / 6;
    const double handle = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < 3; ++i) {
        const double a0 = -M_PI / 2 + i * step;
        const double a1 = a0 + step;
        const QPointF p0(-1 + std::cos(a0), 1 + std::sin(a0));
        const QPointF p1(-1 + std::cos(a1), 1 + std::sin(a1));
        c.points[i * 3 + 0] = p0 + handle * QPointF(-std::sin(a0), std::cos(a0));
        c.points[i * 3 + 1] = p1 - handle * QPointF(-std::sin(a1), std::cos(a1));
        c.points[i * 3 + 2] = p1;
    }
    return c;
}

// The corner for a radius that has `room` of straight edge available on each
// side (half the shorter side): continuous when it fits, otherwise blended
// towards the circular corner, which always fits.
UnitCorner cornerFor(double radius, double room) {
    static const UnitCorner circle = circularCorner();
    if (radius <= 0) return circle;
    const double fit = room / radius;  // >= 1 after clamping
    const double f = std::clamp((fit - 1.0) / (kContinuous.reach - 1.0), 0.0, 1.0);
    UnitCorner out{circle.reach + (kContinuous.reach - circle.reach) * f, {}};
    for (std::size_t i = 0; i < out.points.size(); ++i) {
        out.points[i] = circle.points[i] + (kContinuous.points[i] - circle.points[i]) * f;
    }
    return out;
}

// Maps a unit-frame point to the corner at `vertex`, whose incoming edge
// direction is `in` and outgoing direction is `outDir` (unit vectors).
QPointF place(QPointF unit, QPointF vertex, QPointF in, QPointF outDir, double radius) {
    // Unit frame: +x along the incoming direction, +y along the outgoing one.
    return vertex + (in * unit.x() + outDir * unit.y()) * radius;
}

void addCorner(Outline& o, QPointF vertex, QPointF in, QPointF outDir, double radius, double room) {
    if (radius <= 0) {
        o.push_back({Kind::line, {vertex}});
        return;
    }
    const UnitCorner c = cornerFor(radius, room);
    o.push_back({Kind::line, {place(QPointF(-c.reach, 0), vertex, in, outDir, radius)}});
    for (int i = 0; i < 3; ++i) {
        o.push_back({Kind::cubic,
                     {place(c.points[i * 3], vertex, in, outDir, radius),
                      place(c.points[i * 3 + 1], vertex, in, outDir, radius),
                      place(c.points[i * 3 + 2], vertex, in, outDir, radius)}});
    }
}

double reachOf(double radius, double room) { return radius <= 0 ? 0 : cornerFor(radius, room).reach * radius; }

}  // namespace

QPainterPath toPainterPath(const Outline& outline) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const auto& e : outline) {
        switch (e.kind) {
            case Kind::move: path.moveTo(e.points[0]); break;
            case Kind::line: path.lineTo(e.points[0]); break;
            case Kind::quad: path.quadTo(e.points[0], e.points[1]); break;
            case Kind::cubic: path.cubicTo(e.points[0], e.points[1], e.points[2]); break;
            case Kind::close: path.closeSubpath(); break;
        }
    }
    return path;
}

Outline continuousRoundedRect(const QRectF& r, double tl, double tr, double br, double bl) {
    const double half = std::max(0.0, std::min(r.width(), r.height()) / 2);
    auto clampRadius = [&](double v) { return std::clamp(std::isfinite(v) ? v : 0.0, 0.0, half); };
    tl = clampRadius(tl);
    tr = clampRadius(tr);
    br = clampRadius(br);
    bl = clampRadius(bl);
    const QPointF right(1, 0), down(0, 1), left(-1, 0), up(0, -1);
    Outline o;
    // Start on the right edge where the top-right corner ends.
    o.push_back({Kind::move, {QPointF(r.right(), r.top() + reachOf(tr, half))}});
    addCorner(o, r.bottomRight(), down, left, br, half);
    addCorner(o, r.bottomLeft(), left, up, bl, half);
    addCorner(o, r.topLeft(), up, right, tl, half);
    addCorner(o, r.topRight(), right, down, tr, half);
    o.push_back({Kind::close, {}});
    return o;
}

namespace ContinuousCorner {

std::optional<BottomCorners> readBottomCorners(const Outline& o) {
    if (o.size() <= 8) return std::nullopt;
    const Kind expected[] = {Kind::line, Kind::cubic, Kind::cubic, Kind::cubic,
                             Kind::line, Kind::cubic, Kind::cubic, Kind::cubic};
    for (int i = 0; i < 8; ++i) {
        if (o[static_cast<std::size_t>(i + 1)].kind != expected[i]) return std::nullopt;
    }
    auto end = [&](std::size_t i) { return o[i].kind == Kind::cubic ? o[i].points[2] : o[i].points[0]; };
    auto reversed = [&](std::size_t curve, std::size_t previous) {
        return Segment{o[curve].points[1], o[curve].points[0], end(previous)};
    };
    BottomCorners c;
    c.leftStart = end(8);
    c.left = {reversed(8, 7), reversed(7, 6), reversed(6, 5)};
    c.rightStart = end(4);
    c.right = {reversed(4, 3), reversed(3, 2), reversed(2, 1)};
    return c;
}

std::optional<BottomCorners> bottomCorners(const QRectF& rect, double radius) {
    return readBottomCorners(continuousRoundedRect(rect, 0, 0, radius, radius));
}

}  // namespace ContinuousCorner

Outline NotchShape::outline(const QRectF& rect) const {
    if (style == NotchPanelStyle::pill) {
        return continuousRoundedRect(rect, topRadius, topRadius, bottomRadius, bottomRadius);
    }
    return notchOutline(rect, &ContinuousCorner::bottomCorners);
}

Outline NotchShape::notchOutline(const QRectF& r,
                                 std::optional<ContinuousCorner::BottomCorners> (*corners)(const QRectF&,
                                                                                           double)) const {
    const double w = r.width(), h = r.height();
    const double t = std::clamp(std::isfinite(topRadius) ? topRadius : 0.0, 0.0, std::max(0.0, w / 2));
    const double b = std::max(0.0, std::min({h, w / 2 - t, std::isfinite(bottomRadius) ? bottomRadius : 0.0}));
    const double minX = r.left(), minY = r.top(), maxX = r.right(), maxY = r.bottom();
    Outline o;
    o.push_back({Kind::move, {QPointF(minX, minY)}});
    o.push_back({Kind::quad, {QPointF(minX + t, minY), QPointF(minX + t, minY + t)}});
    const QRectF body(minX + t, minY, w - 2 * t, h);
    if (auto c = corners(body, b)) {
        o.push_back({Kind::line, {c->leftStart}});
        for (const auto& s : c->left) o.push_back({Kind::cubic, {s.control1, s.control2, s.to}});
        o.push_back({Kind::line, {c->rightStart}});
        for (const auto& s : c->right) o.push_back({Kind::cubic, {s.control1, s.control2, s.to}});
    } else {
        o.push_back({Kind::line, {QPointF(minX + t, maxY - b)}});
        o.push_back({Kind::quad, {QPointF(minX + t, maxY), QPointF(minX + t + b, maxY)}});
        o.push_back({Kind::line, {QPointF(maxX - t - b, maxY)}});
        o.push_back({Kind::quad, {QPointF(maxX - t, maxY), QPointF(maxX - t, maxY - b)}});
    }
    o.push_back({Kind::line, {QPointF(maxX - t, minY + t)}});
    o.push_back({Kind::quad, {QPointF(maxX - t, minY), QPointF(maxX, minY)}});
    o.push_back({Kind::close, {}});
    return o;
}

}  // namespace tavi
