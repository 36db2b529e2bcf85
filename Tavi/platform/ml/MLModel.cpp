/*
 * Checks tensor shapes against a model's declarations, prints shapes for messages and finds
 * declared inputs and outputs by name.
 */
#include "Tavi/platform/ml/MLModel.hpp"

namespace tavi::platform {

// The rank must match and each fixed dimension must be equal: a declared [-1,3,112,112] accepts
// [8,3,112,112] but not [3,112,112].
bool TensorInfo::accepts(std::span<const std::int64_t> concreteShape) const {
    if (shape.empty()) return true;
    if (concreteShape.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] >= 0 && shape[i] != concreteShape[i]) return false;
    }
    return true;
}

std::string shapeText(std::span<const std::int64_t> shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ",";
        text += shape[i] >= 0 ? std::to_string(shape[i]) : "?";
    }
    return text + "]";
}

// The result points into the vector behind inputs(), so it is valid only as long as that vector
// is.
const TensorInfo* Model::input(std::string_view name) const {
    for (const TensorInfo& info : inputs()) {
        if (info.name == name) return &info;
    }
    return nullptr;
}

const TensorInfo* Model::output(std::string_view name) const {
    for (const TensorInfo& info : outputs()) {
        if (info.name == name) return &info;
    }
    return nullptr;
}

}  // namespace tavi::platform
