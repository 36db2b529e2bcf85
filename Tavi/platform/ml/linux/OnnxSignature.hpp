#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "Tavi/platform/ml/MLModel.hpp"

namespace tavi::platform {

// The graph inputs (weights excluded) and outputs an ONNX file declares,
// read straight from its protobuf encoding so that names and shapes can be
// checked before the runtime sees the file.
struct OnnxSignature {
    std::vector<TensorInfo> inputs;
    std::vector<TensorInfo> outputs;
};

// Fails with a short reason for bytes that are not a readable ONNX model.
std::expected<OnnxSignature, std::string> readOnnxSignature(std::span<const std::uint8_t> bytes);

}  // namespace tavi::platform
