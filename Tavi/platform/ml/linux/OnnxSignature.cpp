/*
 * Decodes just enough of the protobuf wire format to list the inputs and outputs an ONNX graph
 * declares. The model is walked for its graph, then the graph for weight names and value
 * descriptions, with a nested Reader opened on each payload that matters. Payloads are views into
 * the caller's bytes; names and shapes are copied out, so the result does not depend on those
 * bytes. A Reader's next() returns none both at the end and on malformed data, so each loop over
 * it must be followed by a check of failed().
 */
#include "Tavi/platform/ml/linux/OnnxSignature.hpp"

#include <optional>
#include <set>
#include <string_view>

namespace tavi::platform {
namespace {

// Field numbers of onnx.proto that matter here.
constexpr std::uint32_t kModelGraph = 7;
constexpr std::uint32_t kGraphInitializer = 5;
constexpr std::uint32_t kGraphInput = 11;
constexpr std::uint32_t kGraphOutput = 12;
constexpr std::uint32_t kTensorName = 8;
constexpr std::uint32_t kValueInfoName = 1;
constexpr std::uint32_t kValueInfoType = 2;
constexpr std::uint32_t kTypeTensor = 1;
constexpr std::uint32_t kTensorTypeElem = 1;
constexpr std::uint32_t kTensorTypeShape = 2;
constexpr std::uint32_t kShapeDim = 1;
constexpr std::uint32_t kDimValue = 1;

enum WireType : std::uint32_t { varint = 0, fixed64 = 1, lengthDelimited = 2, fixed32 = 5 };

// One decoded field. The type tells which payload is filled; for the two fixed-width types neither
// is, as their bytes are skipped.
struct Field {
    std::uint32_t number = 0;
    WireType type = varint;
    std::uint64_t value = 0;              // varint payload
    std::span<const std::uint8_t> bytes;  // length-delimited payload
};

// Walks the fields of one protobuf message. Any malformed input ends the walk
// with `failed` set.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

    bool failed() const { return failed_; }

    // Reads the key, then the payload that its low three bits call for. Key 0x3A, for example, is
    // 58: 58 >> 3 gives field 7 and 58 & 7 gives 2, so it is a length-delimited field 7, the form
    // in which a model holds its graph.
    std::optional<Field> next() {
        if (failed_ || pos_ >= data_.size()) return std::nullopt;
        const auto key = varintValue();
        if (!key) return fail();
        Field field;
        field.number = static_cast<std::uint32_t>(*key >> 3);
        switch (*key & 7) {
            case varint: {
                const auto v = varintValue();
                if (!v) return fail();
                field.type = varint;
                field.value = *v;
                break;
            }
            case fixed64:
                // pos_ never passes the end of the data, so this subtraction cannot wrap around.
                if (data_.size() - pos_ < 8) return fail();
                field.type = fixed64;
                pos_ += 8;
                break;
            case lengthDelimited: {
                const auto length = varintValue();
                // The length is compared with what remains instead of being added to pos_, because
                // a huge length could overflow the sum and slip past the check.
                if (!length || *length > data_.size() - pos_) return fail();
                field.type = lengthDelimited;
                field.bytes = data_.subspan(pos_, static_cast<std::size_t>(*length));
                pos_ += static_cast<std::size_t>(*length);
                break;
            }
            case fixed32:
                if (data_.size() - pos_ < 4) return fail();
                field.type = fixed32;
                pos_ += 4;
                break;
            default: return fail();  // groups are not used by ONNX
        }
        // Protobuf field numbers start at 1, so a 0 means the data is malformed.
        if (field.number == 0) return fail();
        return field;
    }

private:
    std::optional<Field> fail() {
        failed_ = true;
        return std::nullopt;
    }

    // Decodes a base-128 varint: seven bits per byte, lowest group first, with the top bit set
    // while more bytes follow. The bytes AC 02 give 44 + (2 << 7) = 300. Running out of data, or a
    // tenth byte that still has its top bit set, gives none.
    std::optional<std::uint64_t> varintValue() {
        std::uint64_t result = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (pos_ >= data_.size()) return std::nullopt;
            const std::uint8_t byte = data_[pos_++];
            result |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) return result;
        }
        return std::nullopt;
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

std::string text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Appends one entry per dimension, so the rank is right even where a size is open. A dimension
// without a numeric value, such as a named one, stays -1.
bool readShape(std::span<const std::uint8_t> data, std::vector<std::int64_t>& shape) {
    Reader reader(data);
    while (auto field = reader.next()) {
        if (field->number != kShapeDim || field->type != lengthDelimited) continue;
        std::int64_t dim = -1;
        Reader dimReader(field->bytes);
        while (auto d = dimReader.next()) {
            if (d->number == kDimValue && d->type == varint) {
                const auto v = static_cast<std::int64_t>(d->value);
                dim = v > 0 ? v : -1;  // 0 and negatives mean "not fixed" in practice
            }
        }
        if (dimReader.failed()) return false;
        shape.push_back(dim);
    }
    return !reader.failed();
}

// Fills the name, and descends through type and tensor to reach the element type and shape. Other
// fields are skipped. A type that is not a tensor leaves the element type undefined and the shape
// empty, which accepts() takes as fitting anything.
bool readValueInfo(std::span<const std::uint8_t> data, TensorInfo& info) {
    Reader reader(data);
    while (auto field = reader.next()) {
        if (field->type != lengthDelimited) continue;
        if (field->number == kValueInfoName) {
            info.name = text(field->bytes);
        } else if (field->number == kValueInfoType) {
            Reader typeReader(field->bytes);
            while (auto t = typeReader.next()) {
                if (t->number != kTypeTensor || t->type != lengthDelimited) continue;
                Reader tensorReader(t->bytes);
                while (auto tt = tensorReader.next()) {
                    if (tt->number == kTensorTypeElem && tt->type == varint) {
                        info.elementType = static_cast<ElementType>(static_cast<int>(tt->value));
                    } else if (tt->number == kTensorTypeShape && tt->type == lengthDelimited) {
                        if (!readShape(tt->bytes, info.shape)) return false;
                    }
                }
                if (tensorReader.failed()) return false;
            }
            if (typeReader.failed()) return false;
        }
    }
    return !reader.failed();
}

}  // namespace

std::expected<OnnxSignature, std::string> readOnnxSignature(std::span<const std::uint8_t> bytes) {
    std::optional<std::span<const std::uint8_t>> graph;
    Reader model(bytes);
    while (auto field = model.next()) {
        // A repeated graph field replaces the one before it, so the last one counts.
        if (field->number == kModelGraph && field->type == lengthDelimited) graph = field->bytes;
    }
    if (model.failed()) return std::unexpected(std::string("not an ONNX model (malformed protobuf)"));
    if (!graph) return std::unexpected(std::string("not an ONNX model (no graph)"));

    // Weights and inputs are both collected before they are compared, because the graph's fields
    // need not come in a fixed order and a weight may follow the input of the same name.
    std::set<std::string, std::less<>> weights;
    std::vector<TensorInfo> inputs;
    OnnxSignature signature;
    Reader reader(*graph);
    while (auto field = reader.next()) {
        if (field->type != lengthDelimited) continue;
        if (field->number == kGraphInitializer) {
            Reader tensor(field->bytes);
            while (auto t = tensor.next()) {
                if (t->number == kTensorName && t->type == lengthDelimited) weights.insert(text(t->bytes));
            }
            if (tensor.failed()) return std::unexpected(std::string("not an ONNX model (malformed weights)"));
        } else if (field->number == kGraphInput || field->number == kGraphOutput) {
            TensorInfo info;
            if (!readValueInfo(field->bytes, info)) {
                return std::unexpected(std::string("not an ONNX model (malformed graph signature)"));
            }
            (field->number == kGraphInput ? inputs : signature.outputs).push_back(std::move(info));
        }
    }
    if (reader.failed()) return std::unexpected(std::string("not an ONNX model (malformed graph)"));
    // Older files list their weights among the inputs as well.
    for (TensorInfo& info : inputs) {
        // Inputs "data" and "w1" with a weight "w1" leave just "data". The order of the remaining
        // inputs is kept.
        if (!weights.contains(info.name)) signature.inputs.push_back(std::move(info));
    }
    if (signature.inputs.empty() || signature.outputs.empty()) {
        return std::unexpected(std::string("not an ONNX model (graph without inputs or outputs)"));
    }
    return signature;
}

}  // namespace tavi::platform
