#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "Tavi/base/Geometry.hpp"

namespace tavi {

// A plane-to-plane projective map, h0 ... h8 row by row.
struct Homography {
    std::array<double, 9> h{1, 0, 0, 0, 1, 0, 0, 0, 1};

    // The image of p; a point whose w is zero, tiny or not a number maps to itself.
    Point apply(Point p) const;
    friend bool operator==(const Homography&, const Homography&) = default;
};

struct HartleyNormalization {
    double scale = 1;
    double centroidX = 0;
    double centroidY = 0;
};

// Least-squares homography carrying source[i] onto target[i], refined by two
// passes of reweighting with Tukey's biweight so that a few stray points do
// not spoil it. None only when the first, unweighted fit fails.
std::optional<Homography> fitHomographyRobust(std::span<const Point> source, std::span<const Point> target);

// Direct linear transform with h8 = 1 on Hartley-normalised points, solved
// through the 8 x 8 normal equations. Pairs with a weight not above 0 are
// skipped. None for fewer than 4 pairs, mismatched lengths or a degenerate set.
std::optional<Homography> fitHomographyDLT(std::span<const Point> source, std::span<const Point> target,
                                           std::optional<std::span<const double>> weights = std::nullopt);

// Scale and centroid that move the points to mean distance sqrt(2) from the
// origin; none for an empty list or points that all coincide.
std::optional<HartleyNormalization> hartleyNormalization(std::span<const Point> points);

// Gaussian elimination with partial pivoting; none for a malformed or
// (numerically) singular system.
std::optional<std::vector<double>> solveLinearSystem(const std::vector<std::vector<double>>& matrix,
                                                     std::vector<double> vector);

}  // namespace tavi
