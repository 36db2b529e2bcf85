/*
 * Turns a dlib shape predictor, cascades of regression trees that place points in a box, into a
 * smaller form with 8-bit leaves, and runs it on grey images. Loading with a cache path first
 * tries the compact copy on disk; if its header, checksum or content does not fit, dlib's file is
 * parsed and the copy is rewritten. toBytes and fromBytes must agree on field order and widths.
 * Both parsers check anchor and split indices up front, because predict uses them without checks
 * of its own.
 */
#include "Tavi/platform/vision/linux/CompactShapePredictor.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dlib/image_processing/shape_predictor.h>

#include "Tavi/base/AtomicFile.hpp"
#include "Tavi/base/Logger.hpp"

namespace tavi::platform {
namespace {

const Logger& visionLog() {
    static const Logger logger("vision");
    return logger;
}

// A fast checksum (not a cryptographic one): any change of one 8-byte word
// changes it, as each step is a bijection of the running value and of the word.
std::uint64_t checksum(std::span<const std::uint8_t> bytes) {
    // Mixing in the length tells apart inputs that differ only in trailing zero bytes, which the
    // zero-padded tail would otherwise hide.
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ bytes.size();
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        h = std::rotl(h ^ word, 29) * 0xBF58476D1CE4E5B9ull;
    }
    // The last 0 to 7 bytes are padded with zeros to a full word. For 20 bytes the loop takes two
    // words and the tail holds bytes 16 to 19.
    std::uint64_t tail = 0;
    if (i < bytes.size()) std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
    h = std::rotl(h ^ tail, 29) * 0xBF58476D1CE4E5B9ull;
    // The fold carries high bits down into the low ones and is reversible, so it merges no two
    // values.
    return h ^ (h >> 31);
}

// What the compact copy was made from: dlib's file as it was then.
struct SourceIdentity {
    std::uint64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::uint64_t sampleChecksum = 0;  // of its first and last 64 KiB
    friend bool operator==(const SourceIdentity&, const SourceIdentity&) = default;
};

// Size, time and samples are read through one descriptor, so they describe the same file even if
// the path is replaced meanwhile.
std::expected<SourceIdentity, std::string> identify(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("cannot open " + file.string() + ": " + std::strerror(errno));
    // Closes the descriptor on each return below, the error ones included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(file.string() + " is not a regular file");
    SourceIdentity id;
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    constexpr std::size_t kSample = 64 * 1024;
    std::vector<std::uint8_t> sample(2 * kSample);
    // Files up to 64 KiB are sampled whole, twice; up to 128 KiB the two samples overlap. A 100
    // KiB file gives a part of 64 KiB, with the head read at 0 and the tail at 36 KiB.
    const std::size_t part = std::min<std::size_t>(kSample, id.size);
    const auto head = ::pread(fd, sample.data(), part, 0);
    const auto tail = ::pread(fd, sample.data() + part, part, static_cast<off_t>(id.size - part));
    // A short read counts as a failure just as -1 does, so a partly filled sample does not reach
    // the checksum.
    if (head != static_cast<ssize_t>(part) || tail != static_cast<ssize_t>(part)) {
        return std::unexpected("cannot read " + file.string());
    }
    sample.resize(2 * part);
    id.sampleChecksum = checksum(sample);
    return id;
}

// The compact copy on disk: this header, then the predictor's bytes.
constexpr std::array<char, 8> kCacheMagic{'T', 'A', 'V', 'I', 'C', 'S', 'P', '1'};
struct CacheHeader {
    std::array<char, 8> magic;
    SourceIdentity source;
    std::uint64_t payloadChecksum;
};
// The magic takes 8 bytes, the source identity 24 and the payload checksum 8. Padding would put
// bytes of no defined value into the file.
static_assert(sizeof(CacheHeader) == 40, "the header is written as it lies in memory: no padding");

// Reads plain values off the front of a byte span; every read is checked.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    template <typename T>
    bool take(T& value) {
        return takeArray(&value, 1);
    }
    template <typename T>
    bool takeArray(T* out, std::size_t count) {
        // Dividing what is left, rather than multiplying count, cannot overflow on a huge count.
        // With 10 bytes left and a 4-byte T, a count of 2 passes and 3 fails, leaving offset_
        // where it was.
        if (count > (bytes_.size() - offset_) / sizeof(T)) return false;
        std::memcpy(out, bytes_.data() + offset_, count * sizeof(T));
        offset_ += count * sizeof(T);
        return true;
    }
    std::size_t remaining() const { return bytes_.size() - offset_; }
    bool atEnd() const { return offset_ == bytes_.size(); }

private:
    // Not owned: the bytes must outlive the reader.
    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

template <typename T>
void put(std::vector<std::uint8_t>& out, const T* values, std::size_t count) {
    // Grown and copied rather than inserted from a pointer range: g++ 12's
    // optimiser misreads that insert and warns of an overflow that cannot happen.
    const std::size_t size = count * sizeof(T);
    // Returns before values, which may be null for an empty vector, reaches memcpy.
    if (size == 0) return;
    const std::size_t at = out.size();
    // This may move the buffer, so values must not point into out.
    out.resize(at + size);
    std::memcpy(out.data() + at, values, size);
}
template <typename T>
void put(std::vector<std::uint8_t>& out, const T& value) {
    put(out, &value, 1);
}

}  // namespace

// Reads dlib's own structures, checks that all trees share one shape and packs them into a single
// array, so that tree t starts at byte t * treeBytes_. A file that cannot be parsed or does not
// fit this layout comes back as an error.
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
    // Coordinates come as x, y pairs, so an odd count cannot be right. The first forest must hold
    // a tree because the common tree size is taken from it just below.
    if (values == 0 || values % 2 != 0 || forests.empty() || anchors.size() != forests.size() ||
        deltas.size() != forests.size() || forests.front().empty()) {
        return std::unexpected(unsupported);
    }

    CompactShapePredictor p;
    p.initialShape_.assign(initial.begin(), initial.end());
    p.splitsPerTree_ = forests.front().front().splits.size();
    p.leavesPerTree_ = forests.front().front().leaf_values.size();
    // A binary tree whose splits all have two children has one more leaf than splits: 15 splits
    // give 16 leaves. predict relies on this when it turns a node number into a leaf number.
    if (p.leavesPerTree_ != p.splitsPerTree_ + 1) return std::unexpected(unsupported);
    const std::size_t splitBytes = p.splitsPerTree_ * sizeof(Split);
    // A leaf is a 4-byte scale followed by one signed byte per coordinate. With 136 values it
    // takes 140 bytes, where floats would take 544.
    p.leafBytes_ = sizeof(float) + values;
    p.treeBytes_ = splitBytes + p.leavesPerTree_ * p.leafBytes_;

    std::size_t treeCount = 0;
    for (const auto& forest : forests) treeCount += forest.size();
    p.trees_.resize(treeCount * p.treeBytes_);

    std::size_t tree = 0;
    for (std::size_t c = 0; c < forests.size(); ++c) {
        Cascade cascade;
        // A feature is sampled at an anchor point plus an offset, so the two lists must pair up
        // one to one.
        if (anchors[c].size() != deltas[c].size() || anchors[c].size() > std::numeric_limits<std::uint16_t>::max()) {
            return std::unexpected(unsupported);
        }
        for (std::size_t i = 0; i < anchors[c].size(); ++i) {
            // An anchor is a point index, and predict reads current[2 * anchor + 1]. With 136
            // values only 0 to 67 are allowed.
            if (anchors[c][i] >= values / 2) return std::unexpected(unsupported);
            cascade.anchor.push_back(static_cast<std::uint16_t>(anchors[c][i]));
            cascade.deltaX.push_back(deltas[c][i].x());
            cascade.deltaY.push_back(deltas[c][i].y());
        }
        // The trees of all cascades lie in one array, and tree runs on from one cascade to the
        // next; each cascade is a range in it.
        cascade.firstTree = tree;
        cascade.treeCount = forests[c].size();
        for (const dlib::impl::regression_tree& t : forests[c]) {
            if (t.splits.size() != p.splitsPerTree_ || t.leaf_values.size() != p.leavesPerTree_) {
                return std::unexpected(unsupported);
            }
            std::uint8_t* block = p.trees_.data() + tree * p.treeBytes_;
            for (std::size_t s = 0; s < t.splits.size(); ++s) {
                const auto& split = t.splits[s];
                // Checked before narrowing: the anchor list holds at most 65535 entries, so an
                // index that passes also fits in 16 bits.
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
                // An all-zero leaf would mean dividing by zero, so it gets a scale of 1 and steps
                // of 0. Otherwise the largest value maps to 127 or -127: if it is 0.254, the scale
                // is 0.002 and a value of -0.1 is stored as -50.
                const float scale = largest > 0 ? largest / 127.0f : 1.0f;
                std::uint8_t* out = block + splitBytes + l * p.leafBytes_;
                // Copied rather than written through a float pointer, as a leaf may be misaligned:
                // with 10 values it takes 14 bytes, and the next one starts off a 4-byte boundary.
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

std::vector<std::uint8_t> CompactShapePredictor::toBytes() const {
    std::vector<std::uint8_t> out;
    // The extra 64 KiB is a hint for the counts, mean shape and cascades, not a limit; put grows
    // the buffer if they need more.
    out.reserve(trees_.size() + 64 * 1024);
    // The casts fix each field's width on disk. fromBytes reads the same sequence: three 32-bit
    // counts, then a 64-bit tree count.
    put(out, static_cast<std::uint32_t>(initialShape_.size()));
    put(out, static_cast<std::uint32_t>(splitsPerTree_));
    put(out, static_cast<std::uint32_t>(cascades_.size()));
    // The number of trees is not stored but derived from the array's size; the test avoids
    // dividing by zero.
    put(out, static_cast<std::uint64_t>(treeBytes_ ? trees_.size() / treeBytes_ : 0));
    put(out, initialShape_.data(), initialShape_.size());
    for (const Cascade& cascade : cascades_) {
        // Counts go before the arrays so that the reader knows their lengths. firstTree is not
        // written, since fromBytes rebuilds it by adding up the tree counts.
        put(out, static_cast<std::uint32_t>(cascade.anchor.size()));
        put(out, static_cast<std::uint32_t>(cascade.treeCount));
        put(out, cascade.anchor.data(), cascade.anchor.size());
        put(out, cascade.deltaX.data(), cascade.deltaX.size());
        put(out, cascade.deltaY.data(), cascade.deltaY.size());
    }
    put(out, trees_.data(), trees_.size());
    return out;
}

std::expected<CompactShapePredictor, std::string> CompactShapePredictor::fromBytes(
    std::span<const std::uint8_t> bytes) {
    const auto bad = [](const char* what) { return std::unexpected(std::string("compact shape predictor: ") + what); };
    Reader in(bytes);
    std::uint32_t values = 0;
    std::uint32_t splits = 0;
    std::uint32_t cascadeCount = 0;
    std::uint64_t treeCount = 0;
    if (!in.take(values) || !in.take(splits) || !in.take(cascadeCount) || !in.take(treeCount)) {
        return bad("truncated header");
    }
    // Limits far above any real model, so that no count can make the sizes overflow.
    if (values == 0 || values % 2 != 0 || values > 2 * 4096 || splits == 0 || splits > 4096 || cascadeCount == 0 ||
        cascadeCount > 1024 || treeCount == 0 || treeCount > 1'000'000) {
        return bad("counts out of range");
    }
    CompactShapePredictor p;
    p.initialShape_.resize(values);
    if (!in.takeArray(p.initialShape_.data(), values)) return bad("truncated mean shape");
    p.splitsPerTree_ = splits;
    p.leavesPerTree_ = splits + std::size_t{1};
    p.leafBytes_ = sizeof(float) + values;
    // At the limits above a leaf takes 8196 bytes and 4097 leaves about 34 MB, so even a million
    // trees stay far below what 64 bits can hold.
    p.treeBytes_ = splits * sizeof(Split) + p.leavesPerTree_ * p.leafBytes_;

    std::size_t firstTree = 0;
    for (std::uint32_t c = 0; c < cascadeCount; ++c) {
        std::uint32_t count = 0;
        std::uint32_t trees = 0;
        if (!in.take(count) || !in.take(trees)) return bad("truncated cascade");
        // firstTree does not exceed treeCount here, so the subtraction cannot wrap. With 500 trees
        // declared and 450 already assigned, a cascade of 50 passes and one of 51 fails.
        if (count == 0 || count > std::numeric_limits<std::uint16_t>::max() || trees > treeCount - firstTree) {
            return bad("cascade counts out of range");
        }
        Cascade cascade;
        cascade.anchor.resize(count);
        cascade.deltaX.resize(count);
        cascade.deltaY.resize(count);
        if (!in.takeArray(cascade.anchor.data(), count) || !in.takeArray(cascade.deltaX.data(), count) ||
            !in.takeArray(cascade.deltaY.data(), count)) {
            return bad("truncated cascade");
        }
        for (std::uint16_t anchor : cascade.anchor) {
            if (anchor >= values / 2) return bad("anchor out of range");
        }
        cascade.firstTree = firstTree;
        cascade.treeCount = trees;
        firstTree += trees;
        p.cascades_.push_back(std::move(cascade));
    }
    // The check in the loop stops the sum from going over; this one catches cascades that add up
    // to too few trees.
    if (firstTree != treeCount) return bad("tree count mismatch");
    // Tested before the resize, so a large count in a short input fails here instead of allocating
    // memory for it.
    if (in.remaining() < treeCount * p.treeBytes_) return bad("truncated trees");
    p.trees_.resize(treeCount * p.treeBytes_);
    if (!in.takeArray(p.trees_.data(), p.trees_.size())) return bad("truncated trees");
    if (!in.atEnd()) return bad("trailing bytes");
    // Every split must name features of its own cascade.
    for (const Cascade& cascade : p.cascades_) {
        for (std::size_t t = cascade.firstTree; t < cascade.firstTree + cascade.treeCount; ++t) {
            const std::uint8_t* block = p.trees_.data() + t * p.treeBytes_;
            for (std::size_t s = 0; s < p.splitsPerTree_; ++s) {
                Split split;
                std::memcpy(&split, block + s * sizeof(Split), sizeof(Split));
                // predict uses both indices on its features array, which has one entry per anchor.
                if (split.idx1 >= cascade.anchor.size() || split.idx2 >= cascade.anchor.size()) {
                    return bad("split out of range");
                }
            }
        }
    }
    return p;
}

std::expected<CompactShapePredictor::CachedLoad, std::string> CompactShapePredictor::load(
    const std::filesystem::path& file, const std::filesystem::path& cache) {
    // Runs before the copy is looked at, so a model file that is missing or unreadable is an error
    // even when a good copy exists. Trouble with the copy itself does not fail the load.
    auto source = identify(file);
    if (!source) return std::unexpected(source.error());

    CacheOutcome outcome = CacheOutcome::written;
    auto stored = readFile(cache);
    if (stored) {
        CacheHeader header{};
        const std::span<const std::uint8_t> bytes(*stored);
        // Copying a header out of a shorter buffer would read past its end.
        if (bytes.size() < sizeof header) {
            visionLog().notice("landmark model copy " + cache.string() + " is damaged (truncated): reading " +
                               file.string() + " instead");
        } else {
            std::memcpy(&header, bytes.data(), sizeof header);
            const auto payload = bytes.subspan(sizeof header);
            // Each test relies on those before it: the magic gives the other fields their meaning,
            // and a changed source is reported as outdated, not damaged. fromBytes still checks
            // everything after a good checksum, which shows only that the bytes are the ones
            // written, not that their indices are in range.
            if (header.magic != kCacheMagic) {
                visionLog().notice("landmark model copy " + cache.string() + " is of another format: reading " +
                                   file.string() + " instead");
            } else if (header.source != *source) {
                visionLog().info("landmark model " + file.string() +
                                 " changed since its compact copy was made: " + "reading it again");
            } else if (header.payloadChecksum != checksum(payload)) {
                visionLog().notice("landmark model copy " + cache.string() + " is damaged (checksum): reading " +
                                   file.string() + " instead");
            } else if (auto predictor = fromBytes(payload); !predictor) {
                visionLog().notice("landmark model copy " + cache.string() + " is damaged (" + predictor.error() +
                                   "): reading " + file.string() + " instead");
            } else {
                return CachedLoad{std::move(*predictor), CacheOutcome::used};
            }
        }
        // Each rejected copy ends up here, as a good one has already returned. A copy that is
        // simply absent skips both branches without a log line and leaves the outcome at written.
        outcome = CacheOutcome::replaced;
    } else if (stored.error().errorNumber != ENOENT && stored.error().errorNumber != ENOTDIR) {
        visionLog().notice("landmark model copy " + cache.string() + " cannot be read (" + stored.error().message +
                           "): reading " + file.string() + " instead");
        outcome = CacheOutcome::replaced;
    }

    auto predictor = load(file);
    if (!predictor) return std::unexpected(predictor.error());

    const std::vector<std::uint8_t> payload = predictor->toBytes();
    // The identity was taken before the model was read. If the file changes in between, the copy
    // carries the earlier identity and is taken as outdated at the next load.
    const CacheHeader header{kCacheMagic, *source, checksum(payload)};
    std::vector<std::uint8_t> bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    std::expected<void, FileError> written;
    if (auto folder = ensurePrivateDirectory(cache.parent_path()); !folder) {
        written = std::unexpected(folder.error());
    } else {
        written = writeFileAtomically(cache, bytes, 0600);
    }
    // The predictor in memory is complete either way, so a failed write only means that the next
    // load has to parse dlib's file again.
    if (!written) {
        visionLog().notice("landmark model copy cannot be written: " + written.error().message);
        outcome = CacheOutcome::notWritten;
    }
    return CachedLoad{std::move(*predictor), outcome};
}

std::vector<cv::Point2d> CompactShapePredictor::meanShape() const {
    std::vector<cv::Point2d> out;
    out.reserve(partCount());
    // These points are in units of the box, not pixels: (0.5, 0.5) is its middle.
    for (std::size_t i = 0; i < partCount(); ++i) out.push_back({initialShape_[2 * i], initialShape_[2 * i + 1]});
    return out;
}

// Starts from the mean shape and lets each cascade correct it: sample grey values near the current
// points, pick one leaf per tree by comparing them, add the leaves to the shape. The shape stays
// in box units until the end. grey must be 8-bit with one channel, as pixels are read as single
// bytes; the box may reach beyond the image.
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
    // A box at x = 20 that is 101 wide has a span of 100, so 0 maps to column 20 and 1 to column
    // 120, its last.
    const double spanX = box.width - 1;
    const double spanY = box.height - 1;
    const std::size_t splitBytes = splitsPerTree_ * sizeof(Split);

    for (const Cascade& cascade : cascades_) {
        // Least-squares similarity from the mean shape to the current one
        // (rotation and scale only are used).
        float mx0 = 0, my0 = 0, mx1 = 0, my1 = 0;
        // Both shapes are centred on their mean point so that a plain shift does not affect the
        // fit; position comes in later, through the anchor points.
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
        // a and b are the scale times the cosine and sine of the rotation. In the first cascade
        // both shapes are equal, which gives a = 1 and b = 0. A quarter turn gives a = 0 and b =
        // 1, and the offset (1, 0) becomes (0, 1). If all mean points coincide, s is 0 and the
        // offsets are used unchanged.
        const float a = s > 0 ? sa / s : 1.0f;
        const float b = s > 0 ? sb / s : 0.0f;

        const std::size_t count = cascade.anchor.size();
        features.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            // The offsets belong to the mean shape's pose; turning and scaling them with the
            // current shape keeps each sample at the matching spot on a tilted face.
            const float vx = a * cascade.deltaX[i] - b * cascade.deltaY[i] + current[2 * cascade.anchor[i]];
            const float vy = b * cascade.deltaX[i] + a * cascade.deltaY[i] + current[2 * cascade.anchor[i] + 1];
            // Rounds to the nearest pixel: -0.4 becomes 0 and -0.6 becomes -1. The result stays a
            // double until the bounds test has passed, as converting an out-of-range double to int
            // is undefined.
            const double x = std::floor(left + vx * spanX + 0.5);
            const double y = std::floor(top + vy * spanY + 0.5);
            if (x >= 0 && y >= 0 && x < grey.cols && y < grey.rows) {
                features[i] = grey.at<std::uint8_t>(static_cast<int>(y), static_cast<int>(x));
            } else {
                // Has to be written, not skipped: the array is reused, and would otherwise keep a
                // value from the previous cascade.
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
                // This left is the branch taken and hides the box edge of the same name inside the
                // loop.
                const bool left = features[split.idx1] - features[split.idx2] > split.thresh;
                // Nodes are numbered level by level: node n leads to 2n + 1 when the difference
                // exceeds the threshold and to 2n + 2 otherwise. With 15 splits, the walk 0, 1, 4,
                // 9, 20 stops at the first number past the splits and picks leaf 20 - 15 = 5.
                node = 2 * node + 2 - static_cast<std::size_t>(left);
            }
            leaves[j] = block + splitBytes + (node - splitsPerTree_) * leafBytes_;
        }
        for (std::size_t j = 0; j < cascade.treeCount; ++j) {
            // Fetches the leaf eight trees ahead in 64-byte strides, so a 140-byte leaf takes
            // three requests. These are hints and do not change the result; the test keeps the
            // index inside leaves.
            if (j + 8 < cascade.treeCount) {
                for (std::size_t offset = 0; offset < leafBytes_; offset += 64)
                    __builtin_prefetch(leaves[j + 8] + offset);
            }
            float scale;
            std::memcpy(&scale, leaves[j], sizeof(float));
            const auto* steps = reinterpret_cast<const std::int8_t*>(leaves[j] + sizeof(float));
            // Undoes the rounding to steps made in load: a step of -50 at a scale of 0.002 adds
            // -0.1. The shape moves only after all walks of this cascade are done, and the next
            // cascade samples the image anew around the moved points.
            for (std::size_t k = 0; k < values; ++k) current[k] += static_cast<float>(steps[k]) * scale;
        }
    }

    std::vector<cv::Point2d> out(parts);
    for (std::size_t i = 0; i < parts; ++i) {
        // Back to image pixels. The points are neither rounded nor clipped, so they can fall
        // between pixels or outside the box and the image.
        out[i] = {left + current[2 * i] * spanX, top + current[2 * i + 1] * spanY};
    }
    return out;
}

}  // namespace tavi::platform
