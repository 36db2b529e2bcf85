/*
 * Packs floats or doubles into an observation's raw byte buffer, setting the element type and
 * count a reader needs to split the bytes again.
 */
#include "Tavi/platform/vision/FeaturePrinter.hpp"

#include <cstring>

namespace tavi::platform {

FeaturePrintObservation FeaturePrintObservation::fromFloats(const std::vector<float>& values) {
    FeaturePrintObservation o;
    o.elementType = ElementType::float32;
    o.elementCount = values.size();
    o.data.resize(values.size() * sizeof(float));
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!values.empty()) std::memcpy(o.data.data(), values.data(), o.data.size());
    return o;
}

FeaturePrintObservation FeaturePrintObservation::fromDoubles(const std::vector<double>& values) {
    FeaturePrintObservation o;
    o.elementType = ElementType::float64;
    o.elementCount = values.size();
    o.data.resize(values.size() * sizeof(double));
    if (!values.empty()) std::memcpy(o.data.data(), values.data(), o.data.size());
    return o;
}

}  // namespace tavi::platform
