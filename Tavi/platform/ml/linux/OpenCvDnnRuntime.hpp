#pragma once

#include "Tavi/platform/ml/MLModel.hpp"

namespace tavi::platform {

// Runs ONNX files with OpenCV's dnn module on the CPU. A cv::dnn::Net must
// not run two forward passes at once, so each model keeps a small pool of
// nets made from the same file bytes: a call takes an idle net or makes one,
// and puts it back afterwards. The pool grows only to the number of calls
// that really overlap.
class OpenCvDnnRuntime final : public Runtime {
public:
    std::expected<std::shared_ptr<const Model>, MLError> load(const std::filesystem::path& file) const override;
};

}  // namespace tavi::platform
