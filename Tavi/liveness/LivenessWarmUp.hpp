#pragma once

#include "Tavi/liveness/TextureLivenessModel.hpp"
#include "Tavi/platform/vision/RectangleDetector.hpp"
#include "Tavi/recognition/FaceRecognitionPipeline.hpp"

#include <memory>

namespace tavi {

// The liveness measures a recognition pipeline's warm-up runs: the bezel
// check with the rectangle detector, and the texture score when the texture
// models are loaded (a null model leaves the texture step out).
FaceRecognitionPipeline::LivenessWarmUp livenessWarmUp(std::shared_ptr<const platform::RectangleDetector> rectangles,
                                                       std::shared_ptr<const TextureLivenessModel> texture);

}  // namespace tavi
