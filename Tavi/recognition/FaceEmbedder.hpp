#pragma once

#include <expected>
#include <string>
#include <vector>

#include "Tavi/platform/image/Image.hpp"
#include "Tavi/recognition/RecognitionError.hpp"

namespace tavi {

// Turns a face image into an embedding. Implementations are immutable after
// creation, and `embed` may run on several threads at once. `embed` fails with
// the embedder's own error or the machine-learning or vision layer's, passed on.
class FaceEmbedder {
public:
    virtual ~FaceEmbedder() = default;
    virtual const std::string& name() const = 0;
    // Recorded with enrolled identities; only identities of the embedder in use count.
    virtual const std::string& modelIdentifier() const = 0;
    virtual int embeddingDimension() const = 0;
    // True when the input must be the aligned 112 x 112 face.
    virtual bool requiresAlignment() const = 0;
    virtual std::expected<std::vector<float>, RecognitionError> embed(const platform::Image& image) const = 0;
};

// Every element divided by the vector's length (sum of squares in 32-bit
// floats); an empty vector or one without length is returned unchanged.
std::vector<float> l2Normalized(const std::vector<float>& v);

// Cosine of the angle between a and b, accumulated in 32-bit floats and not
// clamped; 0 when a is empty, the lengths differ, or either has no length.
float cosineSimilarity(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace tavi
