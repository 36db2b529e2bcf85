/*
 * Scales embeddings to length 1 and compares two of them by the cosine of their angle.
 */
#include "Tavi/recognition/FaceEmbedder.hpp"

#include <cmath>

namespace tavi {

std::vector<float> l2Normalized(const std::vector<float>& v) {
    float s = 0;
    for (float x : v) s += x * x;
    // NaN also fails s > 0, so a vector with such a sum comes back as it is.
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
    // Dividing by both lengths means the inputs need not be normalized: {3, 4} and {6, 8} give 50
    // / (5 · 10) = 1.
    return dot / (std::sqrt(aa) * std::sqrt(bb));
}

}  // namespace tavi
