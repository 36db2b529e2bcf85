#pragma once

#include "Tavi/base/Uuid.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavi {

// Why a face sample was refused when it was made.
enum class FaceSampleError {
    nonFiniteEmbedding,  // an element of the embedding is NaN or infinite
    nonFiniteQuality,    // the quality is NaN or infinite
};
std::string description(FaceSampleError error);

// A date of the face file, held to the microsecond. The file writes dates as
// double seconds since 2001, which keep a microsecond count exactly (for dates
// up to about 2069) but not a nanosecond one, so a list saved and read back
// equals the list in memory. Converts to and from the system clock's time
// point; a finer time is rounded to the nearest microsecond.
class FaceDate {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    FaceDate() = default;
    FaceDate(TimePoint time)  // NOLINT: implicit, a date is a time point
        : micros_(std::chrono::round<std::chrono::microseconds>(time.time_since_epoch())) {}
    operator TimePoint() const { return timePoint(); }  // NOLINT
    TimePoint timePoint() const { return TimePoint(std::chrono::duration_cast<TimePoint::duration>(micros_)); }

    FaceDate& operator+=(std::chrono::microseconds d) {
        micros_ += d;
        return *this;
    }
    FaceDate& operator-=(std::chrono::microseconds d) {
        micros_ -= d;
        return *this;
    }
    friend auto operator<=>(const FaceDate&, const FaceDate&) = default;

private:
    std::chrono::microseconds micros_{};
};

// One stored face embedding. Made only through make(), which refuses values
// that JSON cannot hold, so a list of samples can always be written to the
// face file.
class FaceSample {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // `capturedAt` is kept to the microsecond (see FaceDate).
    static std::expected<FaceSample, FaceSampleError> make(std::vector<float> embedding,
                                                           std::optional<std::string> pose, TimePoint capturedAt,
                                                           std::optional<float> quality);

    const std::vector<float>& embedding() const { return embedding_; }
    // One of the onboarding pose names, "learned", or absent (Face Lab capture).
    const std::optional<std::string>& pose() const { return pose_; }
    TimePoint capturedAt() const { return capturedAt_; }
    // Capture quality reported by face detection, 0 to 1.
    std::optional<float> quality() const { return quality_; }

    // Element-wise float comparison (+0 equals -0), poses under Unicode
    // canonical equivalence, the same instant, equal qualities.
    friend bool operator==(const FaceSample& a, const FaceSample& b);

private:
    FaceSample() = default;

    std::vector<float> embedding_;
    std::optional<std::string> pose_;
    FaceDate capturedAt_;
    std::optional<float> quality_;
};

// One enrolled person.
struct FaceIdentity {
    Uuid id;
    std::string name;
    std::vector<FaceSample> samples;
    std::string modelIdentifier;
    std::int64_t embeddingDimension = 0;
    FaceDate createdAt;
    bool isEnabled = true;
    std::vector<FaceSample> learnedSamples;

    // All eight fields; texts under Unicode canonical equivalence.
    friend bool operator==(const FaceIdentity& a, const FaceIdentity& b);
};

// The list could not be written as JSON.
struct FaceIdentityEncodingError {
    static constexpr std::string_view typeName = "FaceIdentityEncodingError";
    std::string path;    // where the offending value sits, for example "[0].name"
    std::string reason;  // what is wrong with it
    friend bool operator==(const FaceIdentityEncodingError&, const FaceIdentityEncodingError&) = default;
};

// The JSON document is not a list of identities; nothing of it is used.
struct FaceIdentityDecodingError {
    static constexpr std::string_view typeName = "FaceIdentityDecodingError";
    enum class Kind { notJSON, missingKey, wrongType, invalidValue };
    Kind kind = Kind::notJSON;
    std::string path;    // for example "[0].samples[2].capturedAt"
    std::string detail;  // what was expected or what is wrong
    friend bool operator==(const FaceIdentityDecodingError&, const FaceIdentityDecodingError&) = default;
};

std::string description(const FaceIdentityEncodingError& error);
std::string description(const FaceIdentityDecodingError& error);

// The face file's JSON document: a compact UTF-8 array of identity objects.
std::expected<std::string, FaceIdentityEncodingError> encodeFaceIdentities(std::span<const FaceIdentity> identities);
std::expected<std::vector<FaceIdentity>, FaceIdentityDecodingError> decodeFaceIdentities(std::string_view json);

}  // namespace tavi
