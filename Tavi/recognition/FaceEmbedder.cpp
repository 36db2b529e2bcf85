#include "Tavi/recognition/FaceEmbedder.hpp"

#include <cmath>

namespace tavi {

std::string ArcFaceEmbedderError::description() const {
    switch (kind) {
    case Kind::modelLoadFailed: return "Failed to load the ArcFace ONNX model: " + text;
    case Kind::unexpectedInputSize:
        return "ArcFaceEmbedder expects a " + std::to_string(expected) + "x" + std::to_string(expected) +
               " aligned image, got " + std::to_string(gotWidth) + "x" + std::to_string(gotHeight) +
               ". Run the face through FaceAligner first.";
    case Kind::unexpectedOutput: return "ArcFace model produced an unexpected output: " + text;
    case Kind::modelNotFound:
        return "ArcFace.onnx/w600k_mbf.onnx not found in the models folder. Run tools/convert_arcface, then add "
               "ArcFace.onnx to the models folder.";
    case Kind::pixelBufferCreationFailed: return "Couldn't prepare the aligned face image for the ONNX runtime.";
    }
    return {};
}

std::string description(FaceEmbedderError error) {
    switch (error) {
    case FaceEmbedderError::noObservation: return "OpenCV did not produce a feature print for this image.";
    case FaceEmbedderError::unsupportedElementType: return "Feature print used an unexpected element type.";
    }
    return {};
}

std::string description(const EmbedderError& error) {
    struct Describe {
        std::string operator()(const ArcFaceEmbedderError& e) const { return e.description(); }
        std::string operator()(FaceEmbedderError e) const { return tavi::description(e); }
        std::string operator()(const platform::MLError& e) const { return e.message; }
        std::string operator()(const platform::VisionError& e) const { return e.message; }
    };
    return std::visit(Describe{}, error);
}

std::vector<float> l2Normalized(const std::vector<float>& v) {
    float s = 0;
    for (float x : v) s += x * x;
    if (v.empty() || !(s > 0)) return v;
    const float length = std::sqrt(s);
    std::vector<float> out;
    out.reserve(v.size());
    for (float x : v) out.push_back(x / length);
    return out;
}

float cosineSimilarity(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.empty() || a.size() != b.size()) return 0;
    float dot = 0;
    float aa = 0;
    float bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    if (!(aa > 0) || !(bb > 0)) return 0;
    return dot / (std::sqrt(aa) * std::sqrt(bb));
}

}  // namespace tavi
