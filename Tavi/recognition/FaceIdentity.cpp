/*
 * Writes enrolled identities to compact JSON text and reads them back, refusing the whole list at
 * the first bad value. Decoding goes from document to identity to sample to single value, and each
 * level hands down the path of what it is reading, so an error can name the exact spot. Encoding
 * mirrors those levels with the same keys, so a key changed on one side must change on the other.
 * Decoded samples pass through FaceSample::make, which keeps NaN and infinity out of them. The
 * equality operators treat canonically equivalent texts as equal.
 */
#include "Tavi/recognition/FaceIdentity.hpp"

#include "Tavi/base/Utf8.hpp"

#include "Tavi/base/Json.hpp"
#include "Tavi/base/ReferenceDate.hpp"
#include "Tavi/base/UnicodeText.hpp"

#include <cmath>
#include <limits>

namespace tavi {

using Json = nlohmann::json;
using std::chrono::system_clock;

namespace {

// Paths grow from left to right: indexPath("", 0) gives "[0]", keyPath adds ".samples", and a
// further indexPath with 2 gives "[0].samples[2]".
std::string indexPath(const std::string& base, std::size_t index) { return base + "[" + std::to_string(index) + "]"; }

std::string keyPath(const std::string& base, std::string_view key) { return base + "." + std::string(key); }

// ---- decoding ----

using DecodeError = FaceIdentityDecodingError;

// Returning std::unexpected rather than a full std::expected lets every decoder use it, since it
// converts to an expected of any value type with this error.
std::unexpected<DecodeError> fail(DecodeError::Kind kind, std::string path, std::string detail) {
    return std::unexpected(DecodeError{kind, std::move(path), std::move(detail)});
}

// nullptr when the key is missing or null.
const Json* optionalMember(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Null counts as missing here too, so a null "name" is reported as missingKey and not as
// wrongType. The pointer refers into object and is valid only while the parsed document lives.
std::expected<const Json*, DecodeError> requiredMember(const Json& object, std::string_view key,
                                                       const std::string& path) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return fail(DecodeError::Kind::missingKey, keyPath(path, key), "required key is missing");
    }
    return &*it;
}

std::expected<std::string, DecodeError> readString(const Json& value, const std::string& path) {
    if (!value.is_string()) return fail(DecodeError::Kind::wrongType, path, "expected a string");
    return value.get<std::string>();
}

std::expected<double, DecodeError> readDouble(const Json& value, const std::string& path) {
    // Integers pass too, as is_number covers every JSON number type, so an embedding element
    // written as 1 is read as 1.0.
    if (!value.is_number()) return fail(DecodeError::Kind::wrongType, path, "expected a number");
    return value.get<double>();
}

std::expected<float, DecodeError> readFloat(const Json& value, const std::string& path) {
    auto number = readDouble(value, path);
    if (!number) return std::unexpected(number.error());
    // Narrowing can turn a finite double into infinity: 1e39 lies above the largest 32-bit float,
    // about 3.4e38. FaceSample::make would refuse that too, but its error would carry only the
    // path of the sample; here the path names the element.
    const auto single = static_cast<float>(*number);
    if (!std::isfinite(single)) {
        return fail(DecodeError::Kind::invalidValue, path, "the number does not fit in a 32-bit float");
    }
    return single;
}

std::expected<std::int64_t, DecodeError> readInteger(const Json& value, const std::string& path) {
    // is_number_integer is also true for unsigned values, which need the upper bound check below;
    // this branch is left with the signed ones, which fit as they are.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        // 2^63 - 1 passes and 2^63 is refused. The comparison is made unsigned, because the cast
        // of the limit loses nothing while a cast of the value could turn it negative.
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return fail(DecodeError::Kind::invalidValue, path, "the number does not fit in a 64-bit integer");
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_float()) {
        // 512.0 is an integral number; 512.5 is not.
        const double number = value.get<double>();
        // The lower bound is inclusive and the upper one exclusive, because -2^63 is a valid
        // 64-bit integer while 2^63 is one too many. The largest valid integer, 2^63 - 1, has no
        // exact double to compare with.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -0x1p63 && number < 0x1p63) {
            return static_cast<std::int64_t>(number);
        }
        return fail(DecodeError::Kind::invalidValue, path, "expected an integral number");
    }
    return fail(DecodeError::Kind::wrongType, path, "expected an integral number");
}

std::expected<system_clock::time_point, DecodeError> readDate(const Json& value, const std::string& path) {
    auto seconds = readDouble(value, path);
    if (!seconds) return std::unexpected(seconds.error());
    auto time = timeFromReferenceDate(*seconds);
    // A number that cannot be turned into a time gives invalidValue, while a value that is no
    // number has already given wrongType in readDouble.
    if (!time) return fail(DecodeError::Kind::invalidValue, path, "the date is out of range");
    return *time;
}

// Checks the members in a fixed order and stops at the first failure, so a sample with several
// faults reports only the earliest: embedding, pose, capturedAt, quality. Unknown members are
// ignored.
std::expected<FaceSample, DecodeError> decodeSample(const Json& object, const std::string& path) {
    if (!object.is_object()) return fail(DecodeError::Kind::wrongType, path, "expected a sample object");

    auto embeddingValue = requiredMember(object, "embedding", path);
    if (!embeddingValue) return std::unexpected(embeddingValue.error());
    const std::string embeddingPath = keyPath(path, "embedding");
    if (!(*embeddingValue)->is_array()) {
        return fail(DecodeError::Kind::wrongType, embeddingPath, "expected an array of numbers");
    }
    std::vector<float> embedding;
    embedding.reserve((*embeddingValue)->size());
    for (std::size_t i = 0; i < (*embeddingValue)->size(); ++i) {
        auto element = readFloat((**embeddingValue)[i], indexPath(embeddingPath, i));
        if (!element) return std::unexpected(element.error());
        embedding.push_back(*element);
    }

    std::optional<std::string> pose;
    // A missing or null pose leaves the optional empty, but one of another type fails the whole
    // list.
    if (const Json* poseValue = optionalMember(object, "pose")) {
        auto text = readString(*poseValue, keyPath(path, "pose"));
        if (!text) return std::unexpected(text.error());
        pose = std::move(*text);
    }

    auto capturedAtValue = requiredMember(object, "capturedAt", path);
    if (!capturedAtValue) return std::unexpected(capturedAtValue.error());
    auto capturedAt = readDate(**capturedAtValue, keyPath(path, "capturedAt"));
    if (!capturedAt) return std::unexpected(capturedAt.error());

    std::optional<float> quality;
    if (const Json* qualityValue = optionalMember(object, "quality")) {
        auto number = readFloat(*qualityValue, keyPath(path, "quality"));
        if (!number) return std::unexpected(number.error());
        quality = *number;
    }

    // The constructor is private, so make is the way to build a sample from values. Its error
    // carries no path of its own, and the sample's path is used.
    auto sample = FaceSample::make(std::move(embedding), std::move(pose), *capturedAt, quality);
    if (!sample) return fail(DecodeError::Kind::invalidValue, path, description(sample.error()));
    // Without std::move the embedding would be copied, because *sample is an lvalue and is not
    // moved implicitly.
    return std::move(*sample);
}

std::expected<std::vector<FaceSample>, DecodeError> decodeSamples(const Json& value, const std::string& path) {
    if (!value.is_array()) return fail(DecodeError::Kind::wrongType, path, "expected an array of samples");
    std::vector<FaceSample> samples;
    samples.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto sample = decodeSample(value[i], indexPath(path, i));
        if (!sample) return std::unexpected(sample.error());
        samples.push_back(std::move(*sample));
    }
    return samples;
}

std::expected<FaceIdentity, DecodeError> decodeIdentity(const Json& object, const std::string& path) {
    if (!object.is_object()) return fail(DecodeError::Kind::wrongType, path, "expected an identity object");
    // Filled member by member and returned only when every step has succeeded, so a caller never
    // sees an identity that is half read.
    FaceIdentity identity;

    auto idValue = requiredMember(object, "id", path);
    if (!idValue) return std::unexpected(idValue.error());
    auto idText = readString(**idValue, keyPath(path, "id"));
    if (!idText) return std::unexpected(idText.error());
    auto id = Uuid::parse(*idText);
    if (!id) return fail(DecodeError::Kind::invalidValue, keyPath(path, "id"), "not a UUID");
    identity.id = *id;

    auto nameValue = requiredMember(object, "name", path);
    if (!nameValue) return std::unexpected(nameValue.error());
    auto name = readString(**nameValue, keyPath(path, "name"));
    if (!name) return std::unexpected(name.error());
    identity.name = std::move(*name);

    auto samplesValue = requiredMember(object, "samples", path);
    if (!samplesValue) return std::unexpected(samplesValue.error());
    auto samples = decodeSamples(**samplesValue, keyPath(path, "samples"));
    if (!samples) return std::unexpected(samples.error());
    identity.samples = std::move(*samples);

    auto modelValue = requiredMember(object, "modelIdentifier", path);
    if (!modelValue) return std::unexpected(modelValue.error());
    auto model = readString(**modelValue, keyPath(path, "modelIdentifier"));
    if (!model) return std::unexpected(model.error());
    identity.modelIdentifier = std::move(*model);

    auto dimensionValue = requiredMember(object, "embeddingDimension", path);
    if (!dimensionValue) return std::unexpected(dimensionValue.error());
    auto dimension = readInteger(**dimensionValue, keyPath(path, "embeddingDimension"));
    if (!dimension) return std::unexpected(dimension.error());
    identity.embeddingDimension = *dimension;

    auto createdValue = requiredMember(object, "createdAt", path);
    if (!createdValue) return std::unexpected(createdValue.error());
    auto created = readDate(**createdValue, keyPath(path, "createdAt"));
    if (!created) return std::unexpected(created.error());
    identity.createdAt = *created;

    identity.isEnabled = true;
    // isEnabled and learnedSamples may be missing or null: such an identity counts as enabled and
    // has no learned samples. encodeIdentity writes both regardless.
    if (const Json* enabled = optionalMember(object, "isEnabled")) {
        if (!enabled->is_boolean()) {
            return fail(DecodeError::Kind::wrongType, keyPath(path, "isEnabled"), "expected true or false");
        }
        identity.isEnabled = enabled->get<bool>();
    }

    if (const Json* learned = optionalMember(object, "learnedSamples")) {
        auto learnedSamples = decodeSamples(*learned, keyPath(path, "learnedSamples"));
        if (!learnedSamples) return std::unexpected(learnedSamples.error());
        identity.learnedSamples = std::move(*learnedSamples);
    }
    return identity;
}

// ---- encoding ----

using EncodeError = FaceIdentityEncodingError;

// Tested before the text enters the document, so that the error can name its field; an error
// raised later by dumpCompact comes with an empty path.
std::expected<void, EncodeError> checkText(std::string_view text, std::string path) {
    if (isValidUtf8(text)) return {};
    return std::unexpected(EncodeError{std::move(path), "the text is not valid UTF-8"});
}

// Floats go out as the double of their shortest text, so they read back unchanged.
std::expected<Json, EncodeError> encodeFloat(float value, const std::string& path) {
    auto number = json::encodeFloat(value);
    if (!number) return std::unexpected(EncodeError{path, number.error().message});
    return std::move(*number);
}

std::expected<Json, EncodeError> encodeSample(const FaceSample& sample, const std::string& path) {
    Json object = Json::object();
    // All elements are encoded in one call, so an error names the embedding and not the element,
    // unlike in decoding.
    auto embedding = json::encodeFloats(sample.embedding());
    if (!embedding) return std::unexpected(EncodeError{keyPath(path, "embedding"), embedding.error().message});
    object["embedding"] = std::move(*embedding);
    // An absent pose or quality writes no key at all, which optionalMember reads back as absent.
    if (sample.pose()) {
        if (auto ok = checkText(*sample.pose(), keyPath(path, "pose")); !ok) return std::unexpected(ok.error());
        object["pose"] = *sample.pose();
    }
    object["capturedAt"] = secondsSinceReferenceDate(sample.capturedAt());
    if (sample.quality()) {
        auto quality = encodeFloat(*sample.quality(), keyPath(path, "quality"));
        if (!quality) return std::unexpected(quality.error());
        object["quality"] = std::move(*quality);
    }
    return object;
}

std::expected<Json, EncodeError> encodeSamples(const std::vector<FaceSample>& samples, const std::string& path) {
    Json array = Json::array();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        auto sample = encodeSample(samples[i], indexPath(path, i));
        if (!sample) return std::unexpected(sample.error());
        array.push_back(std::move(*sample));
    }
    return array;
}

std::expected<Json, EncodeError> encodeIdentity(const FaceIdentity& identity, const std::string& path) {
    Json object = Json::object();
    object["id"] = identity.id.text();
    if (auto ok = checkText(identity.name, keyPath(path, "name")); !ok) return std::unexpected(ok.error());
    object["name"] = identity.name;
    auto samples = encodeSamples(identity.samples, keyPath(path, "samples"));
    if (!samples) return std::unexpected(samples.error());
    object["samples"] = std::move(*samples);
    if (auto ok = checkText(identity.modelIdentifier, keyPath(path, "modelIdentifier")); !ok) {
        return std::unexpected(ok.error());
    }
    object["modelIdentifier"] = identity.modelIdentifier;
    object["embeddingDimension"] = identity.embeddingDimension;
    object["createdAt"] = secondsSinceReferenceDate(identity.createdAt);
    object["isEnabled"] = identity.isEnabled;
    auto learned = encodeSamples(identity.learnedSamples, keyPath(path, "learnedSamples"));
    if (!learned) return std::unexpected(learned.error());
    object["learnedSamples"] = std::move(*learned);
    return object;
}

bool optionalTextsEquivalent(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // Two absent texts are equal, while an absent one differs from an empty one. This test also
    // ensures that b is present whenever a is, so both can be dereferenced below.
    if (a.has_value() != b.has_value()) return false;
    return !a || canonicallyEquivalent(*a, *b);
}

}  // namespace

std::expected<FaceSample, FaceSampleError> FaceSample::make(std::vector<float> embedding,
                                                            std::optional<std::string> pose, TimePoint capturedAt,
                                                            std::optional<float> quality) {
    // Checked before anything is moved into a sample, so none is ever made with NaN, which would
    // make it unequal to its own copy, or with infinity. An empty embedding passes.
    for (float value : embedding) {
        if (!std::isfinite(value)) return std::unexpected(FaceSampleError::nonFiniteEmbedding);
    }
    if (quality && !std::isfinite(*quality)) return std::unexpected(FaceSampleError::nonFiniteQuality);
    FaceSample sample;
    sample.embedding_ = std::move(embedding);
    sample.pose_ = std::move(pose);
    sample.capturedAt_ = capturedAt;
    sample.quality_ = quality;
    return sample;
}

bool operator==(const FaceSample& a, const FaceSample& b) {
    if (a.embedding_.size() != b.embedding_.size()) return false;
    for (std::size_t i = 0; i < a.embedding_.size(); ++i) {
        if (!(a.embedding_[i] == b.embedding_[i])) return false;
    }
    return optionalTextsEquivalent(a.pose_, b.pose_) && a.capturedAt_ == b.capturedAt_ && a.quality_ == b.quality_;
}

bool operator==(const FaceIdentity& a, const FaceIdentity& b) {
    // Sample lists compare in order, so the same samples in another order make the identities
    // unequal. Names may differ in bytes: "é" as one code point equals "e" followed by a combining
    // acute accent.
    return a.id == b.id && canonicallyEquivalent(a.name, b.name) && a.samples == b.samples &&
           canonicallyEquivalent(a.modelIdentifier, b.modelIdentifier) &&
           a.embeddingDimension == b.embeddingDimension && a.createdAt == b.createdAt && a.isEnabled == b.isEnabled &&
           a.learnedSamples == b.learnedSamples;
}

std::expected<std::string, FaceIdentityEncodingError> encodeFaceIdentities(std::span<const FaceIdentity> identities) {
    // Starts as an array and not as a default Json value, which is null: an empty span must still
    // give a document that decodeFaceIdentities accepts, and that refuses everything but an array.
    Json document = Json::array();
    for (std::size_t i = 0; i < identities.size(); ++i) {
        auto identity = encodeIdentity(identities[i], indexPath("", i));
        if (!identity) return std::unexpected(identity.error());
        document.push_back(std::move(*identity));
    }
    auto text = json::dumpCompact(document);
    if (!text) return std::unexpected(EncodeError{"", text.error().message});
    return std::move(*text);
}

std::expected<std::vector<FaceIdentity>, FaceIdentityDecodingError> decodeFaceIdentities(std::string_view json) {
    // With exceptions off, malformed text gives a discarded value in place of a throw. The
    // document must outlive the loop, as decoding works with pointers into it.
    const Json document = Json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return fail(DecodeError::Kind::notJSON, "", "malformed JSON");
    // Valid JSON of another shape, such as a single object, is reported with the same kind as
    // malformed text.
    if (!document.is_array()) return fail(DecodeError::Kind::notJSON, "", "expected an array");
    std::vector<FaceIdentity> identities;
    identities.reserve(document.size());
    for (std::size_t i = 0; i < document.size(); ++i) {
        auto identity = decodeIdentity(document[i], indexPath("", i));
        if (!identity) return std::unexpected(identity.error());
        identities.push_back(std::move(*identity));
    }
    return identities;
}

}  // namespace tavi
