#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <array>
#include <optional>
#include <vector>

#include "Tavi/overlay/NotchPanelLayout.hpp"

namespace tavi {

// One element of an outline: a move, a line, a quadratic or cubic curve, or a close.
struct OutlineElement {
    enum class Kind { move, line, quad, cubic, close };
    Kind kind;
    std::array<QPointF, 3> points{};  // line/move: [0]; quad: control [0], to [1]; cubic: c1 [0], c2 [1], to [2]
};
using Outline = std::vector<OutlineElement>;

QPainterPath toPainterPath(const Outline& outline);

// A rectangle whose corners are continuous (curvature grows smoothly out of
// the straight edges), each corner three cubic segments. Radii are clamped to
// [0, min(w, h) / 2]. The outline starts at the top-right corner's end on the
// right edge and runs clockwise (y down): right edge, bottom-right corner,
// bottom edge, bottom-left corner, left edge, top-left corner, top edge,
// top-right corner, close. A corner of radius 0 is a plain vertex.
Outline continuousRoundedRect(const QRectF& rect, double topLeft, double topRight, double bottomRight,
                              double bottomLeft);

// The bottom corners of a continuous rectangle, reversed to run from the left
// edge round to the bottom edge (left) and from the bottom edge round to the
// right edge (right), as the notch outline walks them.
namespace ContinuousCorner {
struct Segment {
    QPointF control1;
    QPointF control2;
    QPointF to;
};
struct BottomCorners {
    QPointF leftStart;
    std::array<Segment, 3> left;
    QPointF rightStart;
    std::array<Segment, 3> right;
};
// The corners read out of `outline` (a continuous rectangle with square top
// corners); none when its elements are not line, three cubics, line, three
// cubics from element 1 on.
std::optional<BottomCorners> readBottomCorners(const Outline& outline);
std::optional<BottomCorners> bottomCorners(const QRectF& rect, double radius);
}  // namespace ContinuousCorner

// The overlay panel's outline: at a notch the top corners curve outwards into
// the menu bar and the bottom corners are continuous; as a pill a continuous
// rectangle whose top and bottom radii may differ.
struct NotchShape {
    double topRadius = 0;
    double bottomRadius = 0;
    NotchPanelStyle style = NotchPanelStyle::notch;

    Outline outline(const QRectF& rect) const;
    QPainterPath path(const QRectF& rect) const { return toPainterPath(outline(rect)); }
    // The notch outline with a bottom-corner reader of the caller's (tests
    // give one that fails, to reach the quadratic fallback).
    Outline notchOutline(const QRectF& rect,
                         std::optional<ContinuousCorner::BottomCorners> (*corners)(const QRectF&, double)) const;
};

}  // namespace tavi
