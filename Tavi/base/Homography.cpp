#include "Tavi/base/Homography.hpp"

#include "Tavi/base/Statistics.hpp"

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

// Plain Euclidean distance; pixel coordinates are far from overflowing.
inline double distance(Point a, Point b) {
    const double dx = a.x - b.x, dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// NaN sorts last, so a stray NaN never breaks the ordering the sort relies on.

// Gaussian elimination with partial pivoting on a row-major n x n matrix,
// both arguments overwritten. The first row of the largest pivot wins ties.
bool solveSquareSystem(std::span<double> m, std::span<double> g, std::span<double> x) {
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
        if (!(largest >= 1e-12)) return false;
        if (pivot != k) {
            std::swap_ranges(m.begin() + pivot * n, m.begin() + (pivot + 1) * n, m.begin() + k * n);
            std::swap(g[pivot], g[k]);
        }
        for (std::size_t r = k + 1; r < n; ++r) {
            const double factor = m[r * n + k] / m[k * n + k];
            for (std::size_t j = k; j < n; ++j) m[r * n + j] -= factor * m[k * n + j];
            g[r] -= factor * g[k];
        }
    }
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
    if (!(std::abs(w) > 1e-12)) return p;
    return {(h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w};
}

namespace {

// The fit itself, on point lists already checked and normalised; the robust
// fit reuses one normalisation for its three solves.
std::optional<Homography> fitNormalizedDLT(std::span<const Point> source, std::span<const Point> target,
                                           const HartleyNormalization& ns, const HartleyNormalization& nt,
                                           std::optional<std::span<const double>> weights) {
    const std::size_t n = source.size();

    // The normal equations M = sum of row^T row, g = sum of row * rhs keep the
    // system at 8 x 8 whatever the number of points. Every pair adds
    //   sqrt(w) (x, y, 1, 0, 0, 0, -x'x, -x'y) -> sqrt(w) x'
    //   sqrt(w) (0, 0, 0, x, y, 1, -y'x, -y'y) -> sqrt(w) y'
    // Their zeros and repeated products leave these sums to gather, with
    // u = (x, y, 1) and v = (x, y):
    double uu[6] = {};    // w u u^T: xx, xy, x, yy, y, 1
    double xpuv[5] = {};  // w x' u v^T: xx, xy, yy, x, y
    double ypuv[5] = {};  // w y' u v^T: xx, xy, yy, x, y
    double rvv[3] = {};   // w (x'^2 + y'^2) v v^T: xx, xy, yy
    double xpu[3] = {};   // w x' u
    double ypu[3] = {};   // w y' u
    double rv[2] = {};    // w (x'^2 + y'^2) v
    for (std::size_t i = 0; i < n; ++i) {
        const double w = weights ? (*weights)[i] : 1.0;
        if (!(w > 0)) continue;
        const double x = (source[i].x - ns.centroidX) * ns.scale;
        const double y = (source[i].y - ns.centroidY) * ns.scale;
        const double xp = (target[i].x - nt.centroidX) * nt.scale;
        const double yp = (target[i].y - nt.centroidY) * nt.scale;
        const double terms[6] = {w * x * x, w * x * y, w * x, w * y * y, w * y, w};
        for (int k = 0; k < 6; ++k) uu[k] += terms[k];
        const double vv[5] = {terms[0], terms[1], terms[3], terms[2], terms[4]};  // xx, xy, yy, x, y
        for (int k = 0; k < 5; ++k) xpuv[k] += xp * vv[k], ypuv[k] += yp * vv[k];
        const double r2 = xp * xp + yp * yp;
        for (int k = 0; k < 3; ++k) rvv[k] += r2 * vv[k];
        xpu[0] += xp * terms[2], xpu[1] += xp * terms[4], xpu[2] += xp * w;
        ypu[0] += yp * terms[2], ypu[1] += yp * terms[4], ypu[2] += yp * w;
        rv[0] += r2 * terms[2], rv[1] += r2 * terms[4];
    }

    std::array<double, 64> m{};
    std::array<double, 8> g{};
    auto at = [&m](int r, int c) -> double& { return m[static_cast<std::size_t>(r * 8 + c)]; };
    // w u u^T in both diagonal blocks (rows and columns 0-2 and 3-5).
    const double block[3][3] = {{uu[0], uu[1], uu[2]}, {uu[1], uu[3], uu[4]}, {uu[2], uu[4], uu[5]}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) at(r, c) = at(r + 3, c + 3) = block[r][c];
    // -w x' u v^T and -w y' u v^T against columns 6-7, and their mirror.
    const double xpBlock[3][2] = {{xpuv[0], xpuv[1]}, {xpuv[1], xpuv[2]}, {xpuv[3], xpuv[4]}};
    const double ypBlock[3][2] = {{ypuv[0], ypuv[1]}, {ypuv[1], ypuv[2]}, {ypuv[3], ypuv[4]}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 2; ++c) {
            at(r, 6 + c) = at(6 + c, r) = -xpBlock[r][c];
            at(r + 3, 6 + c) = at(6 + c, r + 3) = -ypBlock[r][c];
        }
    }
    at(6, 6) = rvv[0];
    at(6, 7) = at(7, 6) = rvv[1];
    at(7, 7) = rvv[2];
    for (int k = 0; k < 3; ++k) g[static_cast<std::size_t>(k)] = xpu[k], g[static_cast<std::size_t>(k + 3)] = ypu[k];
    g[6] = -rv[0];
    g[7] = -rv[1];

    std::array<double, 8> s{};
    if (!solveSquareSystem(m, g, s)) return std::nullopt;
    const Matrix3 hn{s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], 1.0};

    const double ss = ns.scale;
    const Matrix3 ts{ss, 0, -ss * ns.centroidX, 0, ss, -ss * ns.centroidY, 0, 0, 1};
    const double st = nt.scale;
    const Matrix3 ttInverse{1 / st, 0, nt.centroidX, 0, 1 / st, nt.centroidY, 0, 0, 1};
    return Homography{multiply(ttInverse, multiply(hn, ts))};
}

}  // namespace

std::optional<Homography> fitHomographyDLT(std::span<const Point> source, std::span<const Point> target,
                                           std::optional<std::span<const double>> weights) {
    const std::size_t n = source.size();
    if (n < 4 || target.size() != n) return std::nullopt;
    if (weights && weights->size() != n) return std::nullopt;
    const auto ns = hartleyNormalization(source);
    const auto nt = hartleyNormalization(target);
    if (!ns || !nt) return std::nullopt;
    return fitNormalizedDLT(source, target, *ns, *nt, weights);
}

std::optional<Homography> fitHomographyRobust(std::span<const Point> source, std::span<const Point> target) {
    const std::size_t n = source.size();
    if (n < 4 || target.size() != n) return std::nullopt;
    const auto ns = hartleyNormalization(source);
    const auto nt = hartleyNormalization(target);
    if (!ns || !nt) return std::nullopt;
    std::optional<Homography> fit = fitNormalizedDLT(source, target, *ns, *nt, std::nullopt);
    if (!fit) return std::nullopt;
    Homography h = *fit;

    std::vector<double> residuals(n);
    std::vector<double> weights(n);
    for (int pass = 0; pass < kReweightPasses; ++pass) {
        for (std::size_t i = 0; i < n; ++i) {
            const Point mapped = h.apply(source[i]);
            residuals[i] = distance(target[i], mapped);
        }
        const double sigma = std::max(1e-4, median(residuals)) * kTukeyScale;
        std::size_t positive = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double u = residuals[i] / sigma;
            weights[i] = u < 1 ? (1 - u * u) * (1 - u * u) : 0;
            if (weights[i] > 0) ++positive;
        }
        if (positive < kMinimumPositiveWeights) std::fill(weights.begin(), weights.end(), 1.0);
        if (auto refit = fitNormalizedDLT(source, target, *ns, *nt, std::span<const double>(weights))) h = *refit;
    }
    return h;
}

std::optional<HartleyNormalization> hartleyNormalization(std::span<const Point> points) {
    if (points.empty()) return std::nullopt;
    const double count = static_cast<double>(points.size());
    double cx = 0, cy = 0;
    for (const Point& p : points) cx += p.x, cy += p.y;
    cx /= count;
    cy /= count;
    double d = 0;
    for (const Point& p : points) d += distance(p, {cx, cy});
    d /= count;
    if (!(d > 1e-8)) return std::nullopt;
    return HartleyNormalization{std::sqrt(2.0) / d, cx, cy};
}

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

}  // namespace tavi
