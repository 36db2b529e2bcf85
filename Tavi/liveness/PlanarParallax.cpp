/*
 * Scores how far a face departs from a flat picture over a window of frames. Landmarks are grouped
 * by region once per frame, each scheduled pair of frames is measured against a homography fitted
 * on the plane points, and the pair measures are then filtered, combined by medians and mapped to
 * a score. The parameter sets share the pair measures, so only filtering, combining and mapping
 * are repeated for each set. Pair lengths are divided by the newer frame's interocular distance,
 * which keeps them comparable between near and distant faces.
 */
#include "Tavi/liveness/PlanarParallax.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>

#include "Tavi/base/Homography.hpp"
#include "Tavi/base/Statistics.hpp"

namespace tavi {

namespace {

// A region's enumerator value serves as an index into arrays of this size. measurePair indexes
// them without a check, so the listed regions must be numbered from 0 without gaps.
constexpr std::size_t kRegionCount = allLandmarkRegions.size();

// Points the homography is fitted on (and pair motion is measured with), and
// points tested against it. Inner lips and the contour take no part.
constexpr std::array<LandmarkRegion, 5> kPlaneRegions{LandmarkRegion::leftEye, LandmarkRegion::rightEye,
                                                      LandmarkRegion::leftEyebrow, LandmarkRegion::rightEyebrow,
                                                      LandmarkRegion::outerLips};
constexpr std::array<LandmarkRegion, 3> kProbeRegions{LandmarkRegion::nose, LandmarkRegion::noseCrest,
                                                      LandmarkRegion::medianLine};
// These regions also belong to the plane set; they are listed again because the fit error is read
// at the eyes.
constexpr std::array<LandmarkRegion, 2> kEyeRegions{LandmarkRegion::leftEye, LandmarkRegion::rightEye};

// Four point pairs already determine a homography exactly, so a surplus is needed before the fit
// residual can say anything.
constexpr std::size_t kMinimumPlanePairs = 6;
constexpr std::size_t kMinimumProbePairs = 2;
constexpr std::size_t kMinimumAcceptedPairs = 2;
// From this many pairs on, the pair count no longer lowers the confidence; 3 pairs give a factor
// of 0.5.
constexpr double kFullConfidencePairs = 6;

template <std::size_t N>
constexpr bool contains(const std::array<LandmarkRegion, N>& set, LandmarkRegion region) {
    return std::find(set.begin(), set.end(), region) != set.end();
}

// A frame's landmarks grouped by region, each region ordered by its index.
struct RegionPoints {
    std::array<std::vector<Point>, kRegionCount> byRegion;
};

// Drops points whose region value is out of range. Ordering by index lets measurePair match two
// frames by position alone, and the stable sort keeps points with equal indexes in their input
// order.
RegionPoints groupByRegion(const LivenessFrame& frame) {
    std::array<std::vector<std::pair<std::int64_t, Point>>, kRegionCount> indexed;
    for (const LandmarkPoint& lp : frame.landmarks) {
        const auto r = static_cast<std::size_t>(lp.region);
        if (r < kRegionCount) indexed[r].emplace_back(lp.indexInRegion, lp.point);
    }
    RegionPoints grouped;
    for (std::size_t r = 0; r < kRegionCount; ++r) {
        auto& points = indexed[r];
        const auto byIndex = [](const auto& a, const auto& b) { return a.first < b.first; };
        if (!std::is_sorted(points.begin(), points.end(), byIndex))  // as the builders make them, they are
            std::stable_sort(points.begin(), points.end(), byIndex);
        grouped.byRegion[r].reserve(points.size());
        for (const auto& [index, point] : points) grouped.byRegion[r].push_back(point);
    }
    return grouped;
}

double length(Point v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// Fits the homography from older to newer positions, then sets the median miss of the nose points
// against the median miss at the eyes. The order of the frames matters: both the mapping direction
// and the length unit depend on which one is newer.
std::optional<PlanarPairMeasure> measurePair(const LivenessFrame& olderFrame, const RegionPoints& older,
                                             const LivenessFrame& newerFrame, const RegionPoints& newer) {
    if (!olderFrame.hasReliableLandmarks || !newerFrame.hasReliableLandmarks) return std::nullopt;
    // The negated comparison also turns away NaN, which would pass a test for "not above 0"
    // written the other way round and then spoil each division by s.
    if (!newerFrame.interocularDistance || !(*newerFrame.interocularDistance > 0)) return std::nullopt;
    const double s = *newerFrame.interocularDistance;

    // Regions present in both frames with the same number of points, paired index by index.
    std::vector<Point> fitA, fitB, probeA, probeB, eyeA, eyeB;
    for (auto* v : {&fitA, &fitB, &probeA, &probeB, &eyeA, &eyeB}) v->reserve(48);
    for (LandmarkRegion region : allLandmarkRegions) {
        const auto& a = older.byRegion[static_cast<std::size_t>(region)];
        const auto& b = newer.byRegion[static_cast<std::size_t>(region)];
        // Regions with different point counts cannot be matched index by index, so such a region
        // is left out whole instead of being cut to the shorter length.
        if (a.empty() || a.size() != b.size()) continue;
        auto take = [&](std::vector<Point>& toA, std::vector<Point>& toB) {
            toA.insert(toA.end(), a.begin(), a.end());
            toB.insert(toB.end(), b.begin(), b.end());
        };
        // These tests are not alternatives: an eye region goes into both the plane lists and the
        // eye lists.
        if (contains(kPlaneRegions, region)) take(fitA, fitB);
        if (contains(kProbeRegions, region)) take(probeA, probeB);
        if (contains(kEyeRegions, region)) take(eyeA, eyeB);
    }
    if (fitA.size() < kMinimumPlanePairs || probeA.size() < kMinimumProbePairs) return std::nullopt;

    const std::optional<Homography> h = fitHomographyRobust(fitA, fitB);
    if (!h) return std::nullopt;
    // The older point is carried into the newer frame and compared there, so the difference is in
    // newer-frame pixels and is divided by that frame's distance.
    auto residual = [&](Point u, Point v) {
        const Point mapped = h->apply(u);
        return Point{(v.x - mapped.x) / s, (v.y - mapped.y) / s};
    };

    std::vector<double> fitResiduals;
    fitResiduals.reserve(fitA.size());
    for (std::size_t i = 0; i < eyeA.size(); ++i) fitResiduals.push_back(length(residual(eyeA[i], eyeB[i])));
    // With fewer than two matched eye points, the residuals of all plane points stand in for them.
    if (fitResiduals.size() < 2) {
        fitResiduals.clear();
        for (std::size_t i = 0; i < fitA.size(); ++i) fitResiduals.push_back(length(residual(fitA[i], fitB[i])));
    }

    std::vector<double> probeLengths;
    probeLengths.reserve(probeA.size());
    // Summed vectors cancel when they point in opposite directions, while their lengths add up.
    // Misses of (0.02, 0) and (-0.02, 0) therefore give a coherence of 0, and two misses of (0.02,
    // 0) give 1.
    Point meanVector;
    for (std::size_t i = 0; i < probeA.size(); ++i) {
        const Point v = residual(probeA[i], probeB[i]);
        probeLengths.push_back(length(v));
        meanVector.x += v.x;
        meanVector.y += v.y;
    }
    const double probeCount = static_cast<double>(probeA.size());
    meanVector.x /= probeCount;
    meanVector.y /= probeCount;
    const double meanLength = std::accumulate(probeLengths.begin(), probeLengths.end(), 0.0) / probeCount;

    // For a median fit residual of 0.001 and a probe residual of 0.01 the divisor is raised to
    // 0.002, so the excess ratio is 5 and not 10.
    PlanarPairMeasure m;
    m.medianFitResidual = median(fitResiduals);
    m.medianProbeResidual = median(probeLengths);
    // 1 when every probe point was displaced the same way, near 0 when they cancel.
    m.coherence = meanLength > 1e-8 ? length(meanVector) / meanLength : 0;
    // The floor bounds the ratio when the plane fits almost perfectly.
    m.excessRatio = m.medianProbeResidual / std::max(0.002, m.medianFitResidual);
    // Motion is the mean travel of the plane points before any homography is applied, so shifting
    // the whole face counts as much as turning it.
    double travelled = 0;
    for (std::size_t i = 0; i < fitA.size(); ++i) travelled += length({fitB[i].x - fitA[i].x, fitB[i].y - fitA[i].y});
    m.motion = travelled / (s * static_cast<double>(fitA.size()));
    return m;
}

// 0 when not above 0 (also for NaN), at most 1.
double clampUnit(double x) { return x > 0 ? std::min(x, 1.0) : 0.0; }

// An empty region has no centre; returning none avoids dividing by zero and lets callers skip the
// ratios that need it.
std::optional<Point> centroid(const std::vector<Point>& points) {
    if (points.empty()) return std::nullopt;
    Point sum;
    for (Point p : points) sum.x += p.x, sum.y += p.y;
    const double n = static_cast<double>(points.size());
    return Point{sum.x / n, sum.y / n};
}

}  // namespace

// The local static is built once, on the first call, even if several threads arrive together, and
// the reference stays valid until the program exits.
const GeometryLivenessResult& GeometryLivenessResult::empty() {
    static const GeometryLivenessResult value{};
    return value;
}

// Five frames give the neighbours 0-1, 1-2, 2-3 and 3-4, the half-window pairs 0-2, 1-3 and 2-4,
// and the span 0-4, eight pairs in all. Three frames give 0-1, 1-2 and 0-2; there half a window
// would be a single step and would only repeat the neighbours.
std::vector<FramePair> framePairSchedule(std::size_t n) {
    std::vector<FramePair> pairs;
    if (n < 2) return pairs;
    for (std::size_t k = 1; k < n; ++k) pairs.push_back({k - 1, k, 1});
    if (n >= 5) {
        const std::size_t a = n / 2;
        for (std::size_t k = 0; k + a < n; ++k) pairs.push_back({k, k + a, 2});
    }
    if (n >= 3) pairs.push_back({0, n - 1, 3});
    return pairs;
}

// Groups both frames for this one call; the window analysis calls measurePair directly with groups
// it has already formed.
std::optional<PlanarPairMeasure> analyzeFramePair(const LivenessFrame& older, const LivenessFrame& newer) {
    return measurePair(older, groupByRegion(older), newer, groupByRegion(newer));
}

// Yaws of -0.1, 0.05 and 0.2 radians span 0.3 radians, about 17.2 degrees. Only the extremes
// count, so the order of the frames and the direction of the turn make no difference.
std::optional<double> yawRangeDegrees(std::span<const LivenessFrame> frames) {
    std::vector<double> degrees;
    for (const LivenessFrame& f : frames)
        if (f.yaw) degrees.push_back(static_cast<double>(*f.yaw) * (180.0 / std::numbers::pi));
    if (degrees.size() < 3) return std::nullopt;
    const auto [lo, hi] = std::minmax_element(degrees.begin(), degrees.end());
    return *hi - *lo;
}

// Adds a ratio only when its parts could be measured, so readers must expect absent keys; a null
// frame gives an empty map. The steps run from the least demanding ratio to the most: without eyes
// and nose, or later without lips, the function returns what it has so far.
std::map<std::string, double, std::less<>> makeDiagnosticRatios(const LivenessFrame* frame) {
    std::map<std::string, double, std::less<>> ratios;
    if (!frame) return ratios;

    double faceW = 0, faceH = 0;
    // The face size is the bounding box of its landmarks. Without landmarks, or with all of them
    // on one horizontal or vertical line, a side stays 0 and the ratios divided by it are skipped.
    if (!frame->landmarks.empty()) {
        double minX = frame->landmarks.front().point.x, maxX = minX;
        double minY = frame->landmarks.front().point.y, maxY = minY;
        for (const LandmarkPoint& lp : frame->landmarks) {
            minX = std::min(minX, lp.point.x), maxX = std::max(maxX, lp.point.x);
            minY = std::min(minY, lp.point.y), maxY = std::max(maxY, lp.point.y);
        }
        faceW = maxX - minX;
        faceH = maxY - minY;
    }
    const RegionPoints regions = groupByRegion(*frame);
    auto pointsOf = [&](LandmarkRegion r) -> const std::vector<Point>& {
        return regions.byRegion[static_cast<std::size_t>(r)];
    };
    const std::optional<double> interocular = frame->interocularDistance;
    const bool positiveInterocular = interocular && *interocular > 0;

    if (positiveInterocular) ratios.emplace(diagnosticKey::interocular, *interocular);
    if (faceW > 0 && positiveInterocular) ratios.emplace(diagnosticKey::eyeOverFaceWidth, *interocular / faceW);

    const auto leftEye = centroid(pointsOf(LandmarkRegion::leftEye));
    const auto rightEye = centroid(pointsOf(LandmarkRegion::rightEye));
    const auto nose = centroid(pointsOf(LandmarkRegion::nose));
    if (!leftEye || !rightEye || !nose || !(faceH > 0)) return ratios;
    const Point eyeMid{(leftEye->x + rightEye->x) / 2, (leftEye->y + rightEye->y) / 2};
    ratios.emplace(diagnosticKey::noseEyeOverFaceHeight, length({nose->x - eyeMid.x, nose->y - eyeMid.y}) / faceH);

    const std::vector<Point>& lips = pointsOf(LandmarkRegion::outerLips);
    const auto mouth = centroid(lips);
    if (!mouth) return ratios;
    const double noseMouth = length({mouth->x - nose->x, mouth->y - nose->y});
    ratios.emplace(diagnosticKey::noseMouthOverFaceHeight, noseMouth / faceH);
    if (faceW > 0) {
        const auto [lo, hi] = std::minmax_element(lips.begin(), lips.end(), [](Point a, Point b) { return a.x < b.x; });
        ratios.emplace(diagnosticKey::mouthWidthOverFaceWidth, (hi->x - lo->x) / faceW);
    }
    if (interocular && noseMouth > 0) ratios.emplace(diagnosticKey::eyeOverNoseMouth, *interocular / noseMouth);
    return ratios;
}

// The other overload returns one result per parameter set, so the list made from a single set has
// a front element to move out.
GeometryLivenessResult analyzePlanarParallax(std::span<const LivenessFrame> frames,
                                             const PlanarParallaxParameters& parameters) {
    return std::move(analyzePlanarParallax(frames, std::span(&parameters, 1)).front());
}

std::vector<GeometryLivenessResult> analyzePlanarParallax(std::span<const LivenessFrame> frames,
                                                          std::span<const PlanarParallaxParameters> parameterSets) {
    const std::size_t n = frames.size();
    GeometryLivenessResult common;
    common.diagnosticRatios = makeDiagnosticRatios(n > 0 ? &frames.back() : nullptr);
    common.validLandmarkCount = n > 0 ? static_cast<std::int64_t>(frames.back().landmarks.size()) : 0;
    // A window this short gives each set the same result: the newest frame's ratios and landmark
    // count, with score and confidence at 0.
    if (n < 3) return std::vector<GeometryLivenessResult>(parameterSets.size(), common);

    const std::optional<double> yawRange = yawRangeDegrees(frames);
    if (yawRange) common.diagnosticRatios.insert_or_assign(std::string(diagnosticKey::yawRangeDegrees), *yawRange);

    // The pair measures do not depend on the parameters: form them once.
    // Each frame takes part in several pairs, so group its landmarks once too.
    std::vector<RegionPoints> grouped;
    grouped.reserve(n);
    for (const LivenessFrame& f : frames) grouped.push_back(groupByRegion(f));
    // A measure is stored for each scheduled pair even when it is absent, so that measures[k] and
    // schedule[k] keep describing the same pair and the weight can be looked up by k.
    const std::vector<FramePair> schedule = framePairSchedule(n);
    std::vector<std::optional<PlanarPairMeasure>> measures;
    measures.reserve(schedule.size());
    for (const FramePair& pair : schedule)
        measures.push_back(
            measurePair(frames[pair.older], grouped[pair.older], frames[pair.newer], grouped[pair.newer]));

    std::vector<GeometryLivenessResult> results;
    results.reserve(parameterSets.size());
    for (const PlanarParallaxParameters& p : parameterSets) {
        GeometryLivenessResult result = common;
        // When no yaw range could be formed, only a set that asks for no turning at all, with a
        // minimum of 0 or less, passes this gate.
        const bool yawOK = yawRange ? *yawRange >= p.minimumYawRange : p.minimumYawRange <= 0;

        // These lists grow together: entry i of each belongs to the same accepted pair, which is
        // how a value finds its weight in the weighted medians.
        std::vector<double> fit, probe, excess, coherence, motion, weights;
        for (std::size_t k = 0; k < schedule.size(); ++k) {
            const std::optional<PlanarPairMeasure>& m = measures[k];
            if (!m) {
                ++result.rejectedPairCount;
                continue;
            }
            if (m->motion < p.minimumMotion) continue;  // barely moved: neither analysed nor rejected
            fit.push_back(m->medianFitResidual);
            probe.push_back(m->medianProbeResidual);
            excess.push_back(m->excessRatio);
            coherence.push_back(m->coherence);
            motion.push_back(m->motion);
            weights.push_back(schedule[k].weight);
        }
        result.pairsAnalyzed = static_cast<std::int64_t>(fit.size());
        if (!fit.empty()) {
            // The two residual medians are only reported. The score uses the excess ratio and
            // coherence, taken as medians over the pairs' own values, so the excess ratio here
            // need not equal the quotient of the two residual medians.
            result.medianFitResidual = median(fit);
            result.medianProbeResidual = median(probe);
            result.excessRatio = weightedMedian(excess, weights);
            result.coherence = weightedMedian(coherence, weights);
            result.motionMagnitude =
                std::accumulate(motion.begin(), motion.end(), 0.0) / static_cast<double>(motion.size());
        }

        // A window that misses one of these conditions keeps score and confidence at 0, while the
        // medians already stored stay in the result.
        if (result.excessRatio && result.coherence && yawOK &&
            static_cast<std::size_t>(result.pairsAnalyzed) >= kMinimumAcceptedPairs) {
            // The lower bound of 0.01 keeps both divisions finite when a floor meets or passes its
            // upper end.
            const double d1 = 1 - p.coherenceFloor > 0.01 ? 1 - p.coherenceFloor : 0.01;
            const double d2 = p.excessCeiling - p.excessFloor > 0.01 ? p.excessCeiling - p.excessFloor : 0.01;
            // With the default parameters, coherence 0.675 and excess 1.575 both map to 0.5, so
            // the score is (0.325 + 0.35) * 0.5 = 0.3375. Three accepted pairs then give a
            // confidence of (0.25 + 0.5) * 0.5 = 0.375.
            const auto c = static_cast<float>(clampUnit((*result.coherence - p.coherenceFloor) / d1));
            const auto e = static_cast<float>(clampUnit((*result.excessRatio - p.excessFloor) / d2));
            const auto pairTerm =
                static_cast<float>(clampUnit(static_cast<double>(result.pairsAnalyzed) / kFullConfidencePairs));
            // The excess decides whether the score can rise at all; coherence
            // only scales it between 35 % and 100 %.
            result.planarResidualScore = (0.65f * c + 0.35f) * e;
            // The excess takes no part in the confidence, so a flat-looking window can have score
            // 0 and still full confidence.
            result.planarConfidence = (0.5f * c + 0.5f) * pairTerm;
        }
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace tavi
