/*
 * Fits a 3 x 3 projective map between paired points by least squares and carries points through
 * it. The plain fit normalises both point sets, sums the pairs into an 8 x 8 system, solves it by
 * elimination and then undoes the normalisation. The robust fit starts from that result and
 * repeats it with weights that shrink as a pair's error grows. Failures come back as nullopt or
 * false instead of exceptions, and no state is kept between calls.
 */
#include "Tavi/liveness/Homography.hpp"

#include <algorithm>
#include <cmath>

namespace tavi {

namespace {

// Tukey's 4.685 times the normal-consistency factor 1.4826.
constexpr double kTukeyScale = 4.685 * 1.4826;
constexpr int kReweightPasses = 2;
constexpr std::size_t kMinimumPositiveWeights = 6;

using Matrix3 = std::array<double, 9>;

Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i * 3 + j] = a[i * 3 + 0] * b[0 * 3 + j] + a[i * 3 + 1] * b[1 * 3 + j] + a[i * 3 + 2] * b[2 * 3 + j];
    return r;
}

// NaN sorts last, so a stray NaN never breaks the ordering the sort relies on.
bool lessWithNaNLast(double a, double b) { return (!std::isnan(a) && std::isnan(b)) || a < b; }

// Gaussian elimination with partial pivoting on a row-major n x n matrix,
// both arguments overwritten. The first row of the largest pivot wins ties.
bool solveSquareSystem(std::span<double> m, std::span<double> g, std::span<double> x) {
    // The size comes from g alone, so m must hold n * n values and x at least n.
    const std::size_t n = g.size();
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t pivot = k;
        double largest = std::abs(m[k * n + k]);
        for (std::size_t r = k + 1; r < n; ++r) {
            if (std::abs(m[r * n + k]) > largest) {
                largest = std::abs(m[r * n + k]);
                pivot = r;
            }
        }
        // Written as a negated comparison so that a NaN pivot is refused along with a tiny one.
        if (!(largest >= 1e-12)) return false;
        if (pivot != k) {
            std::swap_ranges(m.begin() + pivot * n, m.begin() + (pivot + 1) * n, m.begin() + k * n);
            std::swap(g[pivot], g[k]);
        }
        for (std::size_t r = k + 1; r < n; ++r) {
            // Taken before the inner loop, which overwrites m[r * n + k] in its first step.
            const double factor = m[r * n + k] / m[k * n + k];
            for (std::size_t j = k; j < n; ++j) m[r * n + j] -= factor * m[k * n + j];
            g[r] -= factor * g[k];
        }
    }
    // Back substitution from the last row up, since each row needs the x values after it. The
    // test-then-decrement form visits n - 1 down to 0 without the unsigned index going below zero.
    for (std::size_t k = n; k-- > 0;) {
        const double diagonal = m[k * n + k];
        if (!(std::abs(diagonal) > 1e-12)) return false;
        double sum = g[k];
        for (std::size_t j = k + 1; j < n; ++j) sum -= m[k * n + j] * x[j];
        x[k] = sum / diagonal;
    }
    return true;
}

}  // namespace

Point Homography::apply(Point p) const {
    const double w = h[6] * p.x + h[7] * p.y + h[8];
    // A point with w near zero would land at infinity, and a NaN w is caught too. The input is
    // returned unchanged, so the caller gets no sign that nothing was mapped.
    if (!(std::abs(w) > 1e-12)) return p;
    return {(h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w};
}

std::optional<Homography> fitHomographyRobust(std::span<const Point> source, std::span<const Point> target) {
    // The first fit weighs all pairs equally. It also checks that both spans have the same size,
    // which the target[i] reads below rely on.
    std::optional<Homography> fit = fitHomographyDLT(source, target);
    if (!fit) return std::nullopt;
    Homography h = *fit;

    const std::size_t n = source.size();
    std::vector<double> residuals(n);
    std::vector<double> weights(n);
    for (int pass = 0; pass < kReweightPasses; ++pass) {
        for (std::size_t i = 0; i < n; ++i) {
            const Point mapped = h.apply(source[i]);
            residuals[i] = std::hypot(target[i].x - mapped.x, target[i].y - mapped.y);
        }
        // The floor keeps sigma above zero when at least half the pairs fit exactly; otherwise 0 /
        // 0 would give NaN. A median of 0.01 puts the cutoff at about 0.0695.
        const double sigma = std::max(1e-4, median(residuals)) * kTukeyScale;
        std::size_t positive = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double u = residuals[i] / sigma;
            // Tukey's biweight: an error of half the cutoff gives u = 0.5 and weight 0.75 * 0.75 =
            // 0.5625, and from the cutoff on the pair drops out. A NaN error fails the comparison
            // and also gets 0.
            weights[i] = u < 1 ? (1 - u * u) * (1 - u * u) : 0;
            if (weights[i] > 0) ++positive;
        }
        // With too few pairs left, this pass falls back to equal weights rather than trust a
        // handful of points.
        if (positive < kMinimumPositiveWeights) std::fill(weights.begin(), weights.end(), 1.0);
        // A refit that fails leaves the previous map in place, so a result is still returned.
        if (auto refit = fitHomographyDLT(source, target, std::span<const double>(weights))) h = *refit;
    }
    return h;
}

std::optional<Homography> fitHomographyDLT(std::span<const Point> source, std::span<const Point> target,
                                           std::optional<std::span<const double>> weights) {
    const std::size_t n = source.size();
    // Each pair gives two equations, so four pairs are the least that can settle the eight
    // unknowns.
    if (n < 4 || target.size() != n) return std::nullopt;
    if (weights && weights->size() != n) return std::nullopt;

    const auto ns = hartleyNormalization(source);
    const auto nt = hartleyNormalization(target);
    if (!ns || !nt) return std::nullopt;

    // The normal equations keep the system at 8 x 8 whatever the number of points.
    std::array<double, 64> m{};
    std::array<double, 8> g{};
    auto accumulate = [&](const std::array<double, 8>& row, double rhs) {
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j) m[i * 8 + j] += row[i] * row[j];
            g[i] += row[i] * rhs;
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        const double w = weights ? (*weights)[i] : 1.0;
        // Zero, negative and NaN weights drop the pair. The count check above doesn't see this; if
        // too few pairs remain, the solver finds no usable pivot.
        if (!(w > 0)) continue;
        // Both factors of each product in the normal equations carry omega, so the pair ends up
        // weighted by w.
        const double omega = std::sqrt(w);
        const double x = (source[i].x - ns->centroidX) * ns->scale;
        const double y = (source[i].y - ns->centroidY) * ns->scale;
        const double xp = (target[i].x - nt->centroidX) * nt->scale;
        const double yp = (target[i].y - nt->centroidY) * nt->scale;
        // From xp = (s0 x + s1 y + s2) / (s6 x + s7 y + 1), multiplied out so that the unknowns
        // stand on the left. The next row does the same for yp.
        accumulate({omega * x, omega * y, omega, 0, 0, 0, -omega * xp * x, -omega * xp * y}, omega * xp);
        accumulate({0, 0, 0, omega * x, omega * y, omega, -omega * yp * x, -omega * yp * y}, omega * yp);
    }

    std::array<double, 8> s{};
    if (!solveSquareSystem(m, g, s)) return std::nullopt;
    // A homography has a free overall scale; fixing the last entry at 1 leaves eight unknowns.
    const Matrix3 hn{s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], 1.0};

    const double ss = ns->scale;
    const Matrix3 ts{ss, 0, -ss * ns->centroidX, 0, ss, -ss * ns->centroidY, 0, 0, 1};
    const double st = nt->scale;
    const Matrix3 ttInverse{1 / st, 0, nt->centroidX, 0, 1 / st, nt->centroidY, 0, 0, 1};
    // Read right to left: normalise the source, apply the fitted map, return to target
    // coordinates. The last entry of the product need not be 1 any more, which is harmless because
    // apply() divides by w.
    return Homography{multiply(ttInverse, multiply(hn, ts))};
}

// Moves the centroid to the origin and scales the mean distance from it to the square root of 2,
// which keeps the products in the fit at similar sizes. The corners of a 4 x 4 square at the
// origin give centroid (2, 2) and scale 0.5.
std::optional<HartleyNormalization> hartleyNormalization(std::span<const Point> points) {
    if (points.empty()) return std::nullopt;
    const double count = static_cast<double>(points.size());
    double cx = 0, cy = 0;
    for (const Point& p : points) cx += p.x, cy += p.y;
    cx /= count;
    cy /= count;
    double d = 0;
    for (const Point& p : points) d += std::hypot(p.x - cx, p.y - cy);
    d /= count;
    // Points that all coincide have no spread to scale by; NaN coordinates are refused here too.
    if (!(d > 1e-8)) return std::nullopt;
    return HartleyNormalization{std::sqrt(2.0) / d, cx, cy};
}

// Works on copies, as the solver overwrites both of its inputs. Rows of the wrong length give
// nullopt, and an empty system gives an empty solution.
std::optional<std::vector<double>> solveLinearSystem(const std::vector<std::vector<double>>& matrix,
                                                     std::vector<double> vector) {
    const std::size_t n = vector.size();
    if (matrix.size() != n) return std::nullopt;
    std::vector<double> flat;
    flat.reserve(n * n);
    for (const auto& row : matrix) {
        if (row.size() != n) return std::nullopt;
        flat.insert(flat.end(), row.begin(), row.end());
    }
    std::vector<double> x(n, 0.0);
    if (!solveSquareSystem(flat, vector, x)) return std::nullopt;
    return x;
}

// Sorts a copy, so the caller's order stays. NaN values still count towards the size: 1, 3, NaN
// gives 3.
double median(std::span<const double> values) {
    if (values.empty()) return 0;
    std::vector<double> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end(), lessWithNaNLast);
    const std::size_t mid = sorted.size() / 2;
    if (sorted.size() % 2 == 1) return sorted[mid];
    return (sorted[mid - 1] + sorted[mid]) / 2;
}

}  // namespace tavi
