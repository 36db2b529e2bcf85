#pragma once

#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "Tavi/platform/image/Image.hpp"
#include "Tavi/platform/ml/MLModel.hpp"
#include "Tavi/platform/vision/FaceAnalyzer.hpp"

namespace tavi {

// Failures of the ArcFace embedder; the descriptions are fixed English texts.
struct ArcFaceEmbedderError {
    enum class Kind { modelLoadFailed, unexpectedInputSize, unexpectedOutput, modelNotFound, pixelBufferCreationFailed };

    Kind kind = Kind::modelNotFound;
    std::string text = {};  // modelLoadFailed, unexpectedOutput
    int gotWidth = 0;      // unexpectedInputSize
    int gotHeight = 0;
    int expected = 0;

    static ArcFaceEmbedderError modelLoadFailed(std::string reason) { return {Kind::modelLoadFailed, std::move(reason)}; }
    static ArcFaceEmbedderError unexpectedInputSize(int width, int height, int expectedSide) {
        return {Kind::unexpectedInputSize, {}, width, height, expectedSide};
    }
    static ArcFaceEmbedderError unexpectedOutput(std::string what) { return {Kind::unexpectedOutput, std::move(what)}; }
    static ArcFaceEmbedderError modelNotFound() { return {Kind::modelNotFound}; }
    static ArcFaceEmbedderError pixelBufferCreationFailed() { return {Kind::pixelBufferCreationFailed}; }

    std::string description() const;
    friend bool operator==(const ArcFaceEmbedderError&, const ArcFaceEmbedderError&) = default;
};

// Failures of the feature-print embedder.
enum class FaceEmbedderError { noObservation, unsupportedElementType };
std::string description(FaceEmbedderError error);

// What `embed` may fail with: an embedder's own error, or the machine-learning
// or vision layer's error passed on unchanged.
using EmbedderError = std::variant<ArcFaceEmbedderError, FaceEmbedderError, platform::MLError, platform::VisionError>;
std::string description(const EmbedderError& error);

// Turns a face image into an embedding. Implementations are immutable after
// creation, and `embed` may run on several threads at once.
class FaceEmbedder {
public:
    virtual ~FaceEmbedder() = default;
    virtual const std::string& name() const = 0;
    // Recorded with enrolled identities; only identities of the embedder in use count.
    virtual const std::string& modelIdentifier() const = 0;
    virtual int embeddingDimension() const = 0;
    // True when the input must be the aligned 112 x 112 face.
    virtual bool requiresAlignment() const = 0;
    virtual std::expected<std::vector<float>, EmbedderError> embed(const platform::Image& image) const = 0;
};

// Every element divided by the vector's length (sum of squares in 32-bit
// floats); an empty vector or one without length is returned unchanged.
std::vector<float> l2Normalized(const std::vector<float>& v);

// Cosine of the angle between a and b, accumulated in 32-bit floats and not
// clamped; 0 when a is empty, the lengths differ, or either has no length.
float cosineSimilarity(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace tavi
