#include "Tavi/platform/vision/linux/CompactShapePredictor.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include <dlib/image_processing/shape_predictor.h>

namespace tavi::platform {

std::expected<CompactShapePredictor, std::string> CompactShapePredictor::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("cannot open " + file.string());

    // dlib's shape_predictor file: version, mean shape, forests, anchors, deltas.
    dlib::matrix<float, 0, 1> initial;
    std::vector<std::vector<dlib::impl::regression_tree>> forests;
    std::vector<std::vector<unsigned long>> anchors;
    std::vector<std::vector<dlib::vector<float, 2>>> deltas;
    try {
        int version = 0;
        dlib::deserialize(version, in);
        if (version != 1) return std::unexpected(file.string() + " is not a dlib shape predictor of a known version");
        dlib::deserialize(initial, in);
        dlib::deserialize(forests, in);
        dlib::deserialize(anchors, in);
        dlib::deserialize(deltas, in);
    } catch (const std::exception& e) {
        return std::unexpected("cannot read " + file.string() + ": " + e.what());
    }

    const std::string unsupported = file.string() + " has a shape predictor layout this reader does not support";
    const auto values = static_cast<std::size_t>(initial.size());
    if (values == 0 || values % 2 != 0 || forests.empty() || anchors.size() != forests.size() ||
        deltas.size() != forests.size() || forests.front().empty()) {
        return std::unexpected(unsupported);
    }

    CompactShapePredictor p;
    p.initialShape_.assign(initial.begin(), initial.end());
    p.splitsPerTree_ = forests.front().front().splits.size();
    p.leavesPerTree_ = forests.front().front().leaf_values.size();
    if (p.leavesPerTree_ != p.splitsPerTree_ + 1) return std::unexpected(unsupported);
    const std::size_t splitBytes = p.splitsPerTree_ * sizeof(Split);
    p.leafBytes_ = sizeof(float) + values;
    p.treeBytes_ = splitBytes + p.leavesPerTree_ * p.leafBytes_;

    std::size_t treeCount = 0;
    for (const auto& forest : forests) treeCount += forest.size();
    p.trees_.resize(treeCount * p.treeBytes_);

    std::size_t tree = 0;
    for (std::size_t c = 0; c < forests.size(); ++c) {
        Cascade cascade;
        if (anchors[c].size() != deltas[c].size() || anchors[c].size() > std::numeric_limits<std::uint16_t>::max()) {
            return std::unexpected(unsupported);
        }
        for (std::size_t i = 0; i < anchors[c].size(); ++i) {
            if (anchors[c][i] >= values / 2) return std::unexpected(unsupported);
            cascade.anchor.push_back(static_cast<std::uint16_t>(anchors[c][i]));
            cascade.deltaX.push_back(deltas[c][i].x());
            cascade.deltaY.push_back(deltas[c][i].y());
        }
        cascade.firstTree = tree;
        cascade.treeCount = forests[c].size();
        for (const dlib::impl::regression_tree& t : forests[c]) {
            if (t.splits.size() != p.splitsPerTree_ || t.leaf_values.size() != p.leavesPerTree_) {
                return std::unexpected(unsupported);
            }
            std::uint8_t* block = p.trees_.data() + tree * p.treeBytes_;
            for (std::size_t s = 0; s < t.splits.size(); ++s) {
                const auto& split = t.splits[s];
                if (split.idx1 >= anchors[c].size() || split.idx2 >= anchors[c].size()) {
                    return std::unexpected(unsupported);
                }
                const Split compact{static_cast<std::uint16_t>(split.idx1), static_cast<std::uint16_t>(split.idx2),
                                    split.thresh};
                std::memcpy(block + s * sizeof(Split), &compact, sizeof(Split));
            }
            // Each leaf as 8-bit steps of 1/127 of its largest value: the
            // rounding stays far below a pixel after all the trees have added up.
            for (std::size_t l = 0; l < t.leaf_values.size(); ++l) {
                const auto& leaf = t.leaf_values[l];
                if (static_cast<std::size_t>(leaf.size()) != values) return std::unexpected(unsupported);
                float largest = 0;
                for (float v : leaf) largest = std::max(largest, std::abs(v));
                const float scale = largest > 0 ? largest / 127.0f : 1.0f;
                std::uint8_t* out = block + splitBytes + l * p.leafBytes_;
                std::memcpy(out, &scale, sizeof(float));
                auto* steps = reinterpret_cast<std::int8_t*>(out + sizeof(float));
                for (std::size_t k = 0; k < values; ++k) {
                    steps[k] = static_cast<std::int8_t>(std::lround(leaf(k) / scale));
                }
            }
            ++tree;
        }
        p.cascades_.push_back(std::move(cascade));
    }
    return p;
}

std::vector<cv::Point2d> CompactShapePredictor::meanShape() const {
    std::vector<cv::Point2d> out;
    out.reserve(partCount());
    for (std::size_t i = 0; i < partCount(); ++i) out.push_back({initialShape_[2 * i], initialShape_[2 * i + 1]});
    return out;
}

std::vector<cv::Point2d> CompactShapePredictor::predict(const cv::Mat& grey, const cv::Rect& box) const {
    const std::size_t values = initialShape_.size();
    const std::size_t parts = values / 2;
    std::vector<float> current = initialShape_;
    std::vector<float> features;
    std::vector<const std::uint8_t*> leaves;

    // dlib's rectangle is inclusive: (0, 0) maps to the top-left pixel and
    // (1, 1) to the bottom-right one.
    const double left = box.x;
    const double top = box.y;
    const double spanX = box.width - 1;
    const double spanY = box.height - 1;
    const std::size_t splitBytes = splitsPerTree_ * sizeof(Split);

    for (const Cascade& cascade : cascades_) {
        // Least-squares similarity from the mean shape to the current one
        // (rotation and scale only are used).
        float mx0 = 0, my0 = 0, mx1 = 0, my1 = 0;
        for (std::size_t i = 0; i < parts; ++i) {
            mx0 += initialShape_[2 * i];
            my0 += initialShape_[2 * i + 1];
            mx1 += current[2 * i];
            my1 += current[2 * i + 1];
        }
        const auto n = static_cast<float>(parts);
        mx0 /= n;
        my0 /= n;
        mx1 /= n;
        my1 /= n;
        float s = 0, sa = 0, sb = 0;
        for (std::size_t i = 0; i < parts; ++i) {
            const float px = initialShape_[2 * i] - mx0;
            const float py = initialShape_[2 * i + 1] - my0;
            const float qx = current[2 * i] - mx1;
            const float qy = current[2 * i + 1] - my1;
            s += px * px + py * py;
            sa += px * qx + py * qy;
            sb += px * qy - py * qx;
        }
        const float a = s > 0 ? sa / s : 1.0f;
        const float b = s > 0 ? sb / s : 0.0f;

        const std::size_t count = cascade.anchor.size();
        features.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const float vx = a * cascade.deltaX[i] - b * cascade.deltaY[i] + current[2 * cascade.anchor[i]];
            const float vy = b * cascade.deltaX[i] + a * cascade.deltaY[i] + current[2 * cascade.anchor[i] + 1];
            const double x = std::floor(left + vx * spanX + 0.5);
            const double y = std::floor(top + vy * spanY + 0.5);
            if (x >= 0 && y >= 0 && x < grey.cols && y < grey.rows) {
                features[i] = grey.at<std::uint8_t>(static_cast<int>(y), static_cast<int>(x));
            } else {
                features[i] = 0;
            }
        }

        // First walk every tree of the level (the walks do not depend on each
        // other, so the processor overlaps their memory reads; the walk is
        // branch-free), then add up the chosen leaves with the next ones
        // fetched ahead.
        leaves.resize(cascade.treeCount);
        for (std::size_t j = 0; j < cascade.treeCount; ++j) {
            const std::uint8_t* block = trees_.data() + (cascade.firstTree + j) * treeBytes_;
            std::size_t node = 0;
            while (node < splitsPerTree_) {
                Split split;
                std::memcpy(&split, block + node * sizeof(Split), sizeof(Split));
                const bool left = features[split.idx1] - features[split.idx2] > split.thresh;
                node = 2 * node + 2 - static_cast<std::size_t>(left);
            }
            leaves[j] = block + splitBytes + (node - splitsPerTree_) * leafBytes_;
        }
        for (std::size_t j = 0; j < cascade.treeCount; ++j) {
            if (j + 8 < cascade.treeCount) {
                for (std::size_t offset = 0; offset < leafBytes_; offset += 64)
                    __builtin_prefetch(leaves[j + 8] + offset);
            }
            float scale;
            std::memcpy(&scale, leaves[j], sizeof(float));
            const auto* steps = reinterpret_cast<const std::int8_t*>(leaves[j] + sizeof(float));
            for (std::size_t k = 0; k < values; ++k) current[k] += static_cast<float>(steps[k]) * scale;
        }
    }

    std::vector<cv::Point2d> out(parts);
    for (std::size_t i = 0; i < parts; ++i) {
        out[i] = {left + current[2 * i] * spanX, top + current[2 * i + 1] * spanY};
    }
    return out;
}

}  // namespace tavi::platform
