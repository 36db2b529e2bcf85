/*
 * Builds the callbacks that run the liveness measures during warm-up. Each callback holds its own
 * shared pointer, so the detector or model lives at least as long as the callback, and it discards
 * what was measured.
 */
#include "Tavi/liveness/LivenessWarmUp.hpp"

#include "Tavi/liveness/DeviceBezelDetector.hpp"

namespace tavi {

FaceRecognitionPipeline::LivenessWarmUp livenessWarmUp(std::shared_ptr<const platform::RectangleDetector> rectangles,
                                                       std::shared_ptr<const TextureLivenessModel> texture) {
    FaceRecognitionPipeline::LivenessWarmUp warmUp;
    // A null detector likewise leaves its callback unassigned.
    if (rectangles) {
        warmUp.detectDeviceBezel = [rectangles](const platform::Image& image, const Rect& face) {
            (void)detectDeviceBezel(*rectangles, image, face);
        };
    }
    if (texture) {
        warmUp.textureLiveScore = [texture](const platform::Image& image, const Rect& face) {
            (void)texture->liveScore(image, face);
        };
    }
    return warmUp;
}

}  // namespace tavi
