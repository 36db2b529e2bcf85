#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavi::platform {

// Element types by their ONNX codes; the runtime computes in 32-bit floats.
enum class ElementType : int {
    undefined = 0,
    float32 = 1,
    uint8 = 2,
    int8 = 3,
    int32 = 6,
    int64 = 7,
    float16 = 10,
    float64 = 11,
};

// A declared input or output of a model. A dimension of -1 is left open by
// the model (a named or missing size); an empty shape means the model does
// not declare one.
struct TensorInfo {
    std::string name;
    ElementType elementType = ElementType::undefined;
    std::vector<std::int64_t> shape;

    // Whether a tensor of this shape fits the declaration.
    bool accepts(std::span<const std::int64_t> concreteShape) const;
};

// "[1,3,112,112]"; open dimensions show as "?".
std::string shapeText(std::span<const std::int64_t> shape);

// A dense tensor of 32-bit floats in row-major order.
struct Tensor {
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};

struct NamedTensor {
    std::string name;
    Tensor tensor;
};

// A failure of the machine-learning runtime, with the runtime's own message.
struct MLError {
    std::string message;
    friend bool operator==(const MLError&, const MLError&) = default;
};

// A loaded model. Immutable; `predict` may be called from several threads at once.
class Model {
public:
    virtual ~Model() = default;

    virtual const std::filesystem::path& file() const = 0;
    virtual const std::vector<TensorInfo>& inputs() const = 0;
    virtual const std::vector<TensorInfo>& outputs() const = 0;

    // The declared input or output of that name; null when there is none.
    const TensorInfo* input(std::string_view name) const;
    const TensorInfo* output(std::string_view name) const;

    // Runs the model on the named inputs and returns the named outputs in the
    // order asked for. Fails for an unknown name, an input whose shape does
    // not fit its declaration or does not match its value count, or a
    // failure of the runtime.
    virtual std::expected<std::vector<Tensor>, MLError> predict(std::span<const NamedTensor> inputs,
                                                                std::span<const std::string> outputNames) const = 0;
};

// Loads model files.
class Runtime {
public:
    virtual ~Runtime() = default;
    virtual std::expected<std::shared_ptr<const Model>, MLError> load(const std::filesystem::path& file) const = 0;
};

}  // namespace tavi::platform
