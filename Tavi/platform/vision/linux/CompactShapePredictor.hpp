#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace tavi::platform {

// dlib's shape predictor (a cascade of regression forests, as in the 68-point
// landmark model of libdlib-data), read from dlib's file format and run with
// the same arithmetic, but kept compact: each tree's splits and leaves lie
// together, each leaf as 8-bit steps with its own scale. A call touches
// about 1 MB instead of about 7 MB scattered over many small allocations,
// which is what the per-frame cost of the landmarks comes down to once the
// embedding network has pushed the model out of the caches (and the model
// takes 17 MB of memory instead of about 70). Immutable after loading; safe
// to call from several threads at once.
class CompactShapePredictor {
public:
    static std::expected<CompactShapePredictor, std::string> load(const std::filesystem::path& file);

    // What became of the compact copy in a cached load.
    enum class CacheOutcome {
        used,        // read from the copy
        written,     // read from dlib's file, copy written (there was none)
        replaced,    // the copy was of another version of the file, or damaged: read from dlib's file, copy rewritten
        notWritten,  // read from dlib's file, the copy could not be written
    };
    struct CachedLoad;
    // Reading dlib's file takes about a second (stream reads and many small
    // allocations); the compact form reads in milliseconds. So `file` is read
    // through a copy in the compact form at `cache`, made on the first load
    // and used while it matches `file` (size, modification time and a hash of
    // its first and last 64 KiB) and its own checksum; any other copy is
    // logged and replaced. Fails only when `file` itself cannot be read.
    static std::expected<CachedLoad, std::string> load(const std::filesystem::path& file,
                                                       const std::filesystem::path& cache);

    // The compact form as bytes, and back. Every count and index is checked
    // against the sizes read, so damaged bytes give an error, never a
    // predictor that reads out of bounds.
    std::vector<std::uint8_t> toBytes() const;
    static std::expected<CompactShapePredictor, std::string> fromBytes(std::span<const std::uint8_t> bytes);

    std::size_t partCount() const { return initialShape_.size() / 2; }

    // The average face the prediction starts from: one point per part,
    // normalised to the face box (0...1, y downwards).
    std::vector<cv::Point2d> meanShape() const;

    // The parts of the face in `box` (pixel indices, as dlib's rectangle:
    // left, top, right, bottom inclusive) of an 8-bit grey image, as points
    // in pixel-index coordinates (pixel centres at whole numbers), not rounded.
    std::vector<cv::Point2d> predict(const cv::Mat& grey, const cv::Rect& box) const;

private:
    struct Split {
        std::uint16_t idx1;
        std::uint16_t idx2;
        float thresh;
    };
    struct Cascade {
        std::vector<std::uint16_t> anchor;  // part the feature pixel hangs on
        std::vector<float> deltaX;          // offset in the normalised mean face
        std::vector<float> deltaY;
        std::size_t firstTree = 0;
        std::size_t treeCount = 0;
    };

    std::vector<float> initialShape_;  // x0, y0, x1, y1, ... normalised to the box
    std::vector<Cascade> cascades_;
    std::size_t splitsPerTree_ = 0;
    std::size_t leavesPerTree_ = 0;
    // Per tree, in one block: splitsPerTree_ splits, then leavesPerTree_
    // leaves, each a float scale followed by initialShape_.size() int8 steps.
    std::vector<std::uint8_t> trees_;
    std::size_t leafBytes_ = 0;
    std::size_t treeBytes_ = 0;
};

struct CompactShapePredictor::CachedLoad {
    CompactShapePredictor predictor;
    CacheOutcome cache = CacheOutcome::used;
};

}  // namespace tavi::platform
