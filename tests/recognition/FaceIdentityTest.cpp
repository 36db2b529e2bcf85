/*
 * Checks that a list of enrolled faces survives being written as JSON and read back, and that one
 * broken part makes the whole document refused with an error that gives a kind and a path. Tests
 * start from makeIdentity or validDocument, change one thing and compare, so these two helpers
 * decide what the other checks can notice. FaceSample::make is tested as the gate that stops NaN
 * and infinity before they reach the encoder. Equality has its own test because the round trips
 * lean on it: a comparison that skipped a field would let a lost value pass.
 */
#include "Tavi/recognition/FaceIdentity.hpp"
#include "Tavi/base/ReferenceDate.hpp"
#include "Tavi/base/UnicodeText.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <set>

namespace tavi {
namespace {

using Json = nlohmann::json;
using std::chrono::system_clock;

// Upper case is the form the codec writes; a lower-case id in a document is read as the same value
// and comes back in this form.
constexpr const char* kIdText = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// Dereferences the result unchecked, so it may only be given seconds that convert to a clock time.
system_clock::time_point referencePlus(double seconds) { return *timeFromReferenceDate(seconds); }

// For finite values only: the result of make is dereferenced without a check, so a NaN here would
// be undefined behaviour rather than a failed expectation. Tests of refused values call
// FaceSample::make themselves.
FaceSample sample(std::vector<float> embedding, std::optional<std::string> pose, double capturedAt,
                  std::optional<float> quality) {
    return *FaceSample::make(std::move(embedding), std::move(pose), referencePlus(capturedAt), quality);
}

// The values are picked to expose losses. isEnabled is false and learnedSamples is filled, the
// opposite of what a missing key reads as, so dropping either key breaks the round trip. One
// sample has both pose and quality and the other has neither.
FaceIdentity makeIdentity() {
    FaceIdentity identity;
    identity.id = *Uuid::parse(kIdText);
    identity.name = "Ana";
    // The times end in binary fractions (.125, .5), which a double holds exactly, while 0.63 and
    // 0.87 have no exact float and so test the number text. -0.0f is there for the sign of zero.
    identity.samples = {sample({0.63f, -0.1f, 1e-8f}, "center", 754'000'000.125, 0.87f),
                        sample({0.5f, 0.25f, -0.0f}, std::nullopt, 754'000'001.5, std::nullopt)};
    identity.modelIdentifier = "arcface-w600k_mbf-v1";
    // Deliberately unrelated to the three-element embeddings: the codec does not compare the two.
    identity.embeddingDimension = 512;
    identity.createdAt = referencePlus(753'999'999.75);
    identity.isEnabled = false;
    identity.learnedSamples = {sample({0.1f, 0.2f, 0.3f}, "learned", 754'100'000.0, 0.5f)};
    return identity;
}

std::set<std::string> keysOf(const Json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.insert(key);
    return keys;
}

TEST(FaceIdentityCodec, RoundTripsWithTheExactKeysAndForms) {
    const std::vector<FaceIdentity> identities{makeIdentity()};
    const auto text = encodeFaceIdentities(identities);
    ASSERT_TRUE(text.has_value());
    // This works only while no text in makeIdentity contains a blank, since the search does not
    // tell blanks inside strings from layout.
    EXPECT_EQ(text->find_first_of(" \n\t"), std::string::npos) << "compact JSON expected: " << *text;

    const Json document = Json::parse(*text);
    ASSERT_TRUE(document.is_array());
    ASSERT_EQ(document.size(), 1u);
    const Json& object = document[0];
    // Comparing whole sets catches an extra key as well as a missing one; the order of keys is
    // left open.
    EXPECT_EQ(keysOf(object), (std::set<std::string>{"id", "name", "samples", "modelIdentifier", "embeddingDimension",
                                                     "createdAt", "isEnabled", "learnedSamples"}));
    EXPECT_EQ(object["id"], kIdText);
    EXPECT_EQ(object["embeddingDimension"], 512);
    // The comparison above would also accept 512.0, because the JSON library compares integers and
    // floating-point numbers by value. This check pins the integer form.
    EXPECT_TRUE(object["embeddingDimension"].is_number_integer());
    EXPECT_DOUBLE_EQ(object["createdAt"].get<double>(), 753'999'999.75);
    EXPECT_EQ(object["isEnabled"], false);
    EXPECT_EQ(keysOf(object["samples"][0]), (std::set<std::string>{"embedding", "pose", "capturedAt", "quality"}));
    // Absent optionals leave their key out of the document instead of writing null.
    EXPECT_EQ(keysOf(object["samples"][1]), (std::set<std::string>{"embedding", "capturedAt"}));
    EXPECT_DOUBLE_EQ(object["samples"][0]["capturedAt"].get<double>(), 754'000'000.125);
    // A float is written as its shortest text.
    EXPECT_NE(text->find("[0.63,-0.1,1e-08]"), std::string::npos) << *text;
    // Widening the float to a double before printing would give 0.8700000047683716 here.
    EXPECT_NE(text->find("\"quality\":0.87"), std::string::npos) << *text;

    const auto decoded = decodeFaceIdentities(*text);
    ASSERT_TRUE(decoded.has_value()) << description(decoded.error());
    // Equality treats -0 and +0 as the same, so a sign lost in reading would pass this line. The
    // text comparison at the end of the test is stricter.
    EXPECT_EQ(*decoded, identities);
    EXPECT_EQ(decoded->at(0).samples[1].pose(), std::nullopt);
    EXPECT_EQ(decoded->at(0).samples[1].quality(), std::nullopt);
    // Exact comparison is right here: the shortest text of a float is enough to find that same
    // float again.
    EXPECT_EQ(decoded->at(0).samples[0].embedding()[0], 0.63f);

    // Writing what was read gives the same document again.
    EXPECT_EQ(encodeFaceIdentities(*decoded).value(), *text);
}

TEST(FaceIdentityCodec, EmptyListIsAnEmptyArray) {
    EXPECT_EQ(encodeFaceIdentities({}).value(), "[]");
    const auto decoded = decodeFaceIdentities("[]");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->empty());
}

TEST(FaceIdentityCodec, MissingOrNullOptionalsAndUnknownKeysReadAsDefaults) {
    // The id is in lower case, the numbers 1 and 0 are written as integers where floating-point
    // values are stored, and unknown keys sit at both levels: "extra" in the identity and "note"
    // in the sample.
    const std::string text = R"([{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","name":"Bo","extra":{"x":1},
        "samples":[{"embedding":[1,2.5],"capturedAt":0,"pose":null,"quality":null,"note":"ignored"}],
        "modelIdentifier":"m","embeddingDimension":2,"createdAt":0}])";
    const auto decoded = decodeFaceIdentities(text);
    ASSERT_TRUE(decoded.has_value()) << description(decoded.error());
    const FaceIdentity& identity = decoded->at(0);
    // The text is rebuilt from the parsed value, so the lower-case input comes out in upper case.
    EXPECT_EQ(identity.id.text(), kIdText);
    EXPECT_TRUE(identity.isEnabled);
    EXPECT_TRUE(identity.learnedSamples.empty());
    EXPECT_EQ(identity.samples[0].pose(), std::nullopt);
    EXPECT_EQ(identity.samples[0].quality(), std::nullopt);
    EXPECT_EQ(identity.samples[0].embedding(), (std::vector<float>{1.0f, 2.5f}));
    // 0 is 2001-01-01 00:00:00 UTC.
    EXPECT_EQ(system_clock::to_time_t(identity.createdAt), 978'307'200);

    const Json rewritten = Json::parse(encodeFaceIdentities(*decoded).value())[0];
    // The two identity defaults are written out once read, unlike a sample's pose and quality,
    // which stay absent.
    EXPECT_EQ(rewritten["isEnabled"], true);
    EXPECT_EQ(rewritten["learnedSamples"], Json::array());
    // Unknown keys are not carried along, so reading and rewriting a document drops them.
    EXPECT_FALSE(rewritten.contains("extra"));
    EXPECT_EQ(keysOf(rewritten["samples"][0]), (std::set<std::string>{"embedding", "capturedAt"}));

    // Null has the same effect as a missing key for these two fields, and 2.0 passes as a
    // dimension because it is a whole number; 512.5 is refused in the next test.
    const std::string withNulls = R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"Bo","samples":[],
        "modelIdentifier":"m","embeddingDimension":2.0,"createdAt":1.5,"isEnabled":null,"learnedSamples":null}])";
    const auto nulls = decodeFaceIdentities(withNulls);
    ASSERT_TRUE(nulls.has_value()) << description(nulls.error());
    EXPECT_TRUE(nulls->at(0).isEnabled);
    EXPECT_TRUE(nulls->at(0).learnedSamples.empty());
    EXPECT_EQ(nulls->at(0).embeddingDimension, 2);
}

// Builds a valid one-identity document, then lets the case break it.
Json validDocument() {
    // The breaking cases address parts of this document by index, so it needs a second embedding
    // element in samples[0] and one entry in learnedSamples.
    return Json::parse(R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"Bo",
        "samples":[{"embedding":[0.5,0.25],"capturedAt":10.5,"pose":"left","quality":0.5}],
        "modelIdentifier":"m","embeddingDimension":512,"createdAt":1,"isEnabled":true,
        "learnedSamples":[{"embedding":[0.5],"capturedAt":11}]}])");
}

// Each case breaks one part, and the decoder must then return no identities at all, even when
// others in the list are intact. The path says where it stopped, in the form
// [0].samples[0].embedding[1].
TEST(FaceIdentityCodec, AnyBrokenPartMakesTheWholeDocumentUnreadable) {
    using Kind = FaceIdentityDecodingError::Kind;
    struct Case {
        const char* what;
        // Takes the whole document by reference, so a case can replace the root as well as a
        // nested value. Lambdas without captures convert to this pointer type.
        void (*breakIt)(Json&);
        Kind kind;
        const char* path;
    };
    // A required key that is null counts as missing, not as a wrong type. A value of the right
    // JSON type that cannot be used is invalidValue: 1e39 is a fine double but exceeds the largest
    // float, about 3.4e38. A root that is not an array is reported as notJSON with an empty path,
    // although its text parses.
    const Case cases[] = {
        {"id not a UUID", [](Json& d) { d[0]["id"] = "not-a-uuid"; }, Kind::invalidValue, "[0].id"},
        {"id a number", [](Json& d) { d[0]["id"] = 7; }, Kind::wrongType, "[0].id"},
        {"dimension 512.5", [](Json& d) { d[0]["embeddingDimension"] = 512.5; }, Kind::invalidValue,
         "[0].embeddingDimension"},
        {"dimension a string", [](Json& d) { d[0]["embeddingDimension"] = "512"; }, Kind::wrongType,
         "[0].embeddingDimension"},
        {"name missing", [](Json& d) { d[0].erase("name"); }, Kind::missingKey, "[0].name"},
        {"name null", [](Json& d) { d[0]["name"] = nullptr; }, Kind::missingKey, "[0].name"},
        {"samples missing", [](Json& d) { d[0].erase("samples"); }, Kind::missingKey, "[0].samples"},
        {"modelIdentifier missing", [](Json& d) { d[0].erase("modelIdentifier"); }, Kind::missingKey,
         "[0].modelIdentifier"},
        {"createdAt missing", [](Json& d) { d[0].erase("createdAt"); }, Kind::missingKey, "[0].createdAt"},
        {"createdAt a string", [](Json& d) { d[0]["createdAt"] = "2001-01-01"; }, Kind::wrongType, "[0].createdAt"},
        {"isEnabled a number", [](Json& d) { d[0]["isEnabled"] = 1; }, Kind::wrongType, "[0].isEnabled"},
        {"learnedSamples an object", [](Json& d) { d[0]["learnedSamples"] = Json::object(); }, Kind::wrongType,
         "[0].learnedSamples"},
        {"embedding element a string", [](Json& d) { d[0]["samples"][0]["embedding"][1] = "x"; }, Kind::wrongType,
         "[0].samples[0].embedding[1]"},
        {"embedding element a bool", [](Json& d) { d[0]["samples"][0]["embedding"][0] = true; }, Kind::wrongType,
         "[0].samples[0].embedding[0]"},
        {"embedding element too large for a float", [](Json& d) { d[0]["samples"][0]["embedding"][0] = 1e39; },
         Kind::invalidValue, "[0].samples[0].embedding[0]"},
        {"sample capturedAt missing", [](Json& d) { d[0]["learnedSamples"][0].erase("capturedAt"); }, Kind::missingKey,
         "[0].learnedSamples[0].capturedAt"},
        {"pose a number", [](Json& d) { d[0]["samples"][0]["pose"] = 3; }, Kind::wrongType, "[0].samples[0].pose"},
        {"quality a string", [](Json& d) { d[0]["samples"][0]["quality"] = "high"; }, Kind::wrongType,
         "[0].samples[0].quality"},
        {"identity not an object", [](Json& d) { d.push_back(3); }, Kind::wrongType, "[1]"},
        {"document an object", [](Json& d) { d = Json::object(); }, Kind::notJSON, ""},
    };
    // Control check: if the unbroken document were refused, the cases below would fail for reasons
    // other than the break they make.
    ASSERT_TRUE(decodeFaceIdentities(validDocument().dump()).has_value());
    for (const Case& c : cases) {
        // A fresh document for each case keeps one break from hiding the next.
        Json document = validDocument();
        c.breakIt(document);
        const auto decoded = decodeFaceIdentities(document.dump());
        ASSERT_FALSE(decoded.has_value()) << c.what;
        EXPECT_EQ(decoded.error().kind, c.kind) << c.what;
        EXPECT_EQ(decoded.error().path, c.path) << c.what;
        EXPECT_FALSE(description(decoded.error()).empty()) << c.what;
    }
    // These texts cannot come from dumping a JSON value: empty input, an unclosed array, a
    // malformed object, a byte that is not UTF-8, and a number beyond the range of a double. Only
    // the refusal is checked, not its kind.
    for (const char* text : {"", "[", "[{]", "\xff", "[1e400]"}) {
        EXPECT_FALSE(decodeFaceIdentities(text).has_value()) << text;
    }
}

// JSON has no notation for NaN or infinity, so a sample holding one could not be written. Refusing
// it in make means a sample that exists has finite numbers.
TEST(FaceSampleEntry, NonFiniteValuesAreRefusedWhereTheyEnter) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto now = system_clock::now();
    struct Case {
        std::vector<float> embedding;
        std::optional<float> quality;
        FaceSampleError error;
    };
    // The bad value stands in the middle, alone and first, so a check of only one position would
    // be caught. The quality cases use a good embedding, which leaves quality as the only possible
    // reason.
    const Case cases[] = {
        {{0.1f, nan, 0.2f}, 0.5f, FaceSampleError::nonFiniteEmbedding},
        {{inf}, std::nullopt, FaceSampleError::nonFiniteEmbedding},
        {{-inf, 0.0f}, 0.5f, FaceSampleError::nonFiniteEmbedding},
        {{0.1f}, nan, FaceSampleError::nonFiniteQuality},
        {{0.1f}, inf, FaceSampleError::nonFiniteQuality},
    };
    for (const Case& c : cases) {
        const auto made = FaceSample::make(c.embedding, "center", now, c.quality);
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error(), c.error);
    }
    EXPECT_EQ(description(FaceSampleError::nonFiniteEmbedding),
              "The face sample's embedding holds a value that is not a finite number.");
    // The finite extremes are fine and survive the file.
    const float largest = std::numeric_limits<float>::max();
    // The shortest text of the largest float, 3.4028235e+38, read as a double lies slightly above
    // that float, so a range check made before rounding to float would refuse it. denorm_min tests
    // the other end, where a reader might flush to zero.
    const float tiny = std::numeric_limits<float>::denorm_min();
    FaceIdentity identity = makeIdentity();
    identity.samples = {*FaceSample::make({largest, -largest, tiny}, std::nullopt, now, 0.0f)};
    const std::vector<FaceIdentity> list{identity};
    const auto decoded = decodeFaceIdentities(encodeFaceIdentities(list).value());
    ASSERT_TRUE(decoded.has_value()) << description(decoded.error());
    EXPECT_EQ(decoded->at(0).samples[0].embedding(), (std::vector<float>{largest, -largest, tiny}));
}

TEST(FaceIdentityEquality, ComparesEveryFieldAndTextsByCanonicalEquivalence) {
    const FaceIdentity base = makeIdentity();
    FaceIdentity precomposed = base;
    // The bytes C3 A9 and 65 CC 81 differ in value and length, so a bytewise string comparison
    // would call these names unequal.
    precomposed.name = "Jos\xC3\xA9";  // é as one code point
    FaceIdentity decomposed = base;
    decomposed.name = "Jose\xCC\x81";  // e + combining acute accent
    EXPECT_EQ(precomposed, decomposed);
    EXPECT_TRUE(canonicallyEquivalent("Jos\xC3\xA9", "Jose\xCC\x81"));
    EXPECT_FALSE(canonicallyEquivalent("Jos\xC3\xA9", "Jose"));
    // Compatibility forms are not canonical: the "fi" ligature is not "fi".
    EXPECT_FALSE(canonicallyEquivalent("\xEF\xAC\x81", "fi"));

    FaceIdentity signedZero = base;
    // The base holds -0.0f in this place. Comparing the raw bytes of the embeddings would tell the
    // two apart; comparing as floats does not.
    signedZero.samples[1] = sample({0.5f, 0.25f, 0.0f}, std::nullopt, 754'000'001.5, std::nullopt);
    EXPECT_EQ(signedZero, base) << "+0 equals -0";

    struct Mutation {
        const char* what;
        void (*apply)(FaceIdentity&);
    };
    // Each entry changes one aspect of the base. The createdAt step of one microsecond is the
    // smallest the date type keeps.
    const Mutation mutations[] = {
        {"id", [](FaceIdentity& i) { i.id = *Uuid::parse("00000000-0000-4000-8000-000000000000"); }},
        {"name", [](FaceIdentity& i) { i.name = "Anna"; }},
        {"model", [](FaceIdentity& i) { i.modelIdentifier = "vision-feature-print-v1"; }},
        {"dimension", [](FaceIdentity& i) { i.embeddingDimension = 2048; }},
        {"createdAt", [](FaceIdentity& i) { i.createdAt += std::chrono::microseconds(1); }},
        {"isEnabled", [](FaceIdentity& i) { i.isEnabled = true; }},
        {"sample order", [](FaceIdentity& i) { std::swap(i.samples[0], i.samples[1]); }},
        {"learned removed", [](FaceIdentity& i) { i.learnedSamples.clear(); }},
        {"embedding element",
         [](FaceIdentity& i) {
             // 1e-8 against 2e-8 shows that embeddings are compared without a tolerance.
             i.samples[0] = sample({0.63f, -0.1f, 2e-8f}, "center", 754'000'000.125, 0.87f);
         }},
        {"embedding length",
         [](FaceIdentity& i) {
             // The shorter embedding is a prefix of the base one, so a comparison that stops at
             // the shorter length would miss it.
             i.samples[0] = sample({0.63f, -0.1f}, "center", 754'000'000.125, 0.87f);
         }},
        {"pose absent",
         [](FaceIdentity& i) {
             i.samples[0] = sample({0.63f, -0.1f, 1e-8f}, std::nullopt, 754'000'000.125, 0.87f);
         }},
        {"quality absent",
         [](FaceIdentity& i) {
             i.samples[0] = sample({0.63f, -0.1f, 1e-8f}, "center", 754'000'000.125, std::nullopt);
         }},
        {"capturedAt",
         [](FaceIdentity& i) {
             i.samples[0] = sample({0.63f, -0.1f, 1e-8f}, "center", 754'000'000.25, 0.87f);
         }},
    };
    for (const Mutation& m : mutations) {
        FaceIdentity changed = base;
        m.apply(changed);
        EXPECT_NE(changed, base) << m.what;
        // The list comparison is checked too, since the codec tests compare whole lists.
        EXPECT_NE(std::vector<FaceIdentity>{changed}, std::vector<FaceIdentity>{base}) << m.what;
    }
}

TEST(FaceIdentityCodec, InvalidUtf8TextCannotBeWritten) {
    // Two identities, with the second one broken, prove that the path carries the real index and
    // not a fixed [0].
    std::vector<FaceIdentity> identities{makeIdentity(), makeIdentity()};
    // C3 opens a two-byte UTF-8 sequence whose second byte is missing here.
    identities[1].name = "Bad\xC3";
    const auto text = encodeFaceIdentities(identities);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().path, "[1].name");
    EXPECT_NE(description(text.error()).find("[1].name"), std::string::npos);
}

// Clock times carry nanoseconds that double seconds since 2001 cannot hold;
// the identity types keep microseconds, which they can, so a list written and
// read back equals the list in memory.
TEST(FaceDate, ClockTimesSurviveTheFileExactly) {
    // The fixed seed makes a failing run repeatable.
    std::mt19937_64 random(2001);
    // From 2001 to 2060, with nanoseconds.
    std::uniform_int_distribution<std::int64_t> nanos(978'307'200LL * 1'000'000'000, 2'871'763'200LL * 1'000'000'000);
    std::vector<FaceIdentity> identities(1, makeIdentity());
    for (int i = 0; i < 2000; ++i) {
        // Needs a system_clock that counts nanoseconds, as a coarser one would not take this count
        // implicitly. The upper bound, about 2.87e18, still fits a signed 64-bit integer.
        const system_clock::time_point time{std::chrono::nanoseconds(nanos(random))};
        identities[0].createdAt = time;
        identities[0].samples[0] = *FaceSample::make({0.5f}, std::nullopt, time, std::nullopt);
        // At most 500 ns off means rounding to the nearest microsecond; cutting off the digits
        // could lose up to 999 ns.
        EXPECT_LE(std::chrono::abs(identities[0].createdAt.timePoint() - time), std::chrono::nanoseconds(500));
        const auto decoded = decodeFaceIdentities(encodeFaceIdentities(identities).value()).value();
        // At the far end, about 1.89e9 seconds after 2001, neighbouring doubles are about 0.24
        // microseconds apart, so each microsecond still has a double of its own to return from.
        ASSERT_EQ(decoded, identities) << time.time_since_epoch().count();
    }
    FaceDate date = referencePlus(10.0);
    date += std::chrono::microseconds(1);
    // Compares doubles exactly: 10,000,001 microseconds must give the very double that the literal
    // 10.000001 stands for.
    EXPECT_EQ(secondsSinceReferenceDate(date), 10.000001);
    EXPECT_LT(FaceDate(referencePlus(10.0)), date);
}

}  // namespace
}  // namespace tavi
