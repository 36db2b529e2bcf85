/*
 * Pins down how a face template is built from weighted samples and when a newly seen face may be
 * added to it. The first tests go from the bare weighted sum to the weight of a single sample,
 * then to the template that combines enrolled and learned samples. The later ones start from a
 * candidate and an identity that pass every rule and change them case by case, expecting either
 * Learn with the new sample or Skip with a reason. Times are counted from one fixed instant, so
 * the waiting period can be tested to the second.
 */
#include "Tavi/recognition/AdaptiveTemplatePolicy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavi {
namespace {

using Policy = AdaptiveTemplatePolicy;
using Pairs = std::vector<std::pair<std::vector<float>, float>>;
using std::chrono::seconds;

// A fixed instant instead of the real clock, so that ages such as 1799 and 1800 seconds are exact
// on every run.
const auto kNow = std::chrono::system_clock::time_point{seconds(1'750'000'000)};

// Takes quality before pose, while FaceSample::make takes it last. The result is dereferenced
// unchecked, so pass only values that make accepts. Without a date the sample is captured at kNow,
// which counts as just learned when it is put among the learned samples.
FaceSample sampleOf(std::vector<float> embedding, std::optional<float> quality = std::nullopt,
                    std::optional<std::string> pose = std::nullopt, std::chrono::system_clock::time_point at = kNow) {
    return *FaceSample::make(std::move(embedding), std::move(pose), at, quality);
}

// A failed ASSERT leaves only this helper, before the missing value or a wrong index is read; the
// calling test goes on.
void expectVector(const std::optional<std::vector<float>>& actual, const std::vector<float>& expected,
                  const char* what) {
    ASSERT_TRUE(actual.has_value()) << what;
    ASSERT_EQ(actual->size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR((*actual)[i], expected[i], 1e-6) << what << " [" << i << "]";
}

TEST(WeightedCentroid, SumsUnitVectorsByWeightAndScalesToUnitLength) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Length of the sum in the unit-first case: (2, 0) and (0, 5) become (1, 0) and (0, 1),
    // weights 1 and 3 make (1, 3), and that is sqrt(1 + 9) long.
    const float r10 = std::sqrt(10.0f);
    struct Case {
        const char* what;
        Pairs pairs;
        std::optional<std::vector<float>> expected;
    };
    // The first embedding fixes the length, so an empty one gives no result even with a good pair
    // behind it. A zero vector with a positive weight is different: the total weight is above
    // zero, so there is a result, but with nothing to scale it stays zero.
    const Case cases[] = {
        {"no pairs", {}, std::nullopt},
        {"first embedding empty", {{{}, 1.0f}, {{1, 0}, 1.0f}}, std::nullopt},
        {"no weight above zero", {{{1, 0}, 0.0f}, {{0, 1}, -1.0f}, {{1, 1}, nan}}, std::nullopt},
        {"one pair is its unit vector", {{{3, 4}, 0.2f}}, std::vector<float>{0.6f, 0.8f}},
        {"each embedding is made unit first", {{{2, 0}, 1.0f}, {{0, 5}, 3.0f}}, std::vector<float>{1 / r10, 3 / r10}},
        {"another length is left out", {{{1, 0}, 1.0f}, {{0, 1, 0}, 5.0f}}, std::vector<float>{1, 0}},
        {"bad weights are left out", {{{1, 0}, 1.0f}, {{0, 1}, 0.0f}, {{0, 1}, nan}}, std::vector<float>{1, 0}},
        {"a zero vector adds only weight", {{{0, 0}, 1.0f}}, std::vector<float>{0, 0}},
        {"a zero vector beside another", {{{0, 0}, 4.0f}, {{0, 2}, 1.0f}}, std::vector<float>{0, 1}},
    };
    for (const Case& c : cases) {
        const auto result = Policy::weightedCentroid(c.pairs);
        if (!c.expected) {
            EXPECT_FALSE(result.has_value()) << c.what;
        } else {
            expectVector(result, *c.expected, c.what);
        }
    }
}

TEST(TemplateCentroid, WeighsSamplesByQualityAndPose) {
    struct Case {
        std::optional<float> quality;
        std::optional<std::string> pose;
        float weight;
    };
    // The weight is the quality held between 0.2 and 1.0, or 0.5 when there is none, times 1.5 for
    // the pose "center". So 0.1 becomes 0.2, and 0.3 with the pose; 1.2 becomes 1.0, and 1.5 with
    // it. The factor comes after the limit, so a weight can exceed 1. The pose is matched by case:
    // "Center" earns nothing extra.
    const Case cases[] = {
        {0.1f, std::nullopt, 0.2f},      {0.1f, "center", 0.3f},  {std::nullopt, "left", 0.5f},
        {std::nullopt, "center", 0.75f}, {0.9f, "learned", 0.9f}, {0.9f, "center", 1.35f},
        {1.2f, std::nullopt, 1.0f},      {1.2f, "center", 1.5f},  {0.6f, "Center", 0.6f},
    };
    for (const Case& c : cases) {
        const FaceSample sample = sampleOf({1, 0}, c.quality, c.pose);
        EXPECT_FLOAT_EQ(Policy::sampleWeight(sample), c.weight)
            << c.quality.value_or(-1) << " " << c.pose.value_or("-");
        // The weight shows in the template: against a quality-1.0 sample on the other axis.
        const std::vector<FaceSample> enrolled{sampleOf({0, 1}, 1.0f), sample};
        const auto centroid = Policy::templateCentroid(enrolled, {});
        ASSERT_TRUE(centroid);
        // Scaling to unit length divides both axes by the same number, so their ratio is still the
        // sample's weight over the other's 1.0.
        EXPECT_NEAR((*centroid)[0] / (*centroid)[1], c.weight, 1e-5);
    }
}

TEST(TemplateCentroid, LearnedSamplesNeverOutweighTheEnrolledOnes) {
    // Nine enrolled samples: "center" at 0.8 and eight at 0.5, E = 5.2.
    std::vector<FaceSample> enrolled{sampleOf({1, 0}, 0.8f, "center")};
    // The first sample weighs 0.8 x 1.5 = 1.2 and these eight 0.5 each, 4.0 together, which makes
    // the 5.2.
    for (int i = 0; i < 8; ++i) enrolled.push_back(sampleOf({1, 0}, 0.5f, "left"));
    // Twenty learned at 0.6, L = 12: each is cut to 0.26, 5.2 together.
    const std::vector<FaceSample> learned(20, sampleOf({0, 3}, 0.6f, "learned"));
    const auto capped = Policy::templateCentroid(enrolled, learned);
    ASSERT_TRUE(capped);
    // Enrolled samples lie on the first axis and learned ones on the second, so this ratio is the
    // learned total over the enrolled total. The length 3 of the learned embeddings does not show,
    // since each is made unit first.
    EXPECT_NEAR((*capped)[1] / (*capped)[0], 1.0, 1e-5);

    // Lighter learned samples keep their weights: 3 x 0.6 = 1.8 against 5.2.
    const std::vector<FaceSample> few(3, sampleOf({0, 3}, 0.6f, "learned"));
    const auto kept = Policy::templateCentroid(enrolled, few);
    ASSERT_TRUE(kept);
    EXPECT_NEAR((*kept)[1] / (*kept)[0], 1.8 / 5.2, 1e-5);

    // Without enrolled samples there is no template, whatever was learned.
    EXPECT_FALSE(Policy::templateCentroid({}, learned));
    // The first enrolled sample fixes the length; others are left out.
    const std::vector<FaceSample> mixed{sampleOf({1, 0}), sampleOf({0, 1, 0})};
    // As long as the second enrolled sample, but the first one has two values, so this one is left
    // out as well.
    const std::vector<FaceSample> longLearned{sampleOf({0, 0, 1})};
    expectVector(Policy::templateCentroid(mixed, longLearned), {1, 0}, "mixed lengths");
}

// An identity whose enrolled samples point along the first axis.
FaceIdentity enrolledIdentity() {
    // Has no learned samples, so the waiting period cannot get in the way unless a case adds some.
    // The model identifier has to equal the default model of decide below, or every case would end
    // as a stale model.
    FaceIdentity identity;
    identity.id = Uuid::random();
    identity.name = "Ana";
    identity.modelIdentifier = "arcface-w600k_mbf-v1";
    identity.embeddingDimension = 3;
    identity.createdAt = kNow - seconds(86'400);
    identity.samples = {sampleOf({1, 0, 0}, 0.9f, "center"), sampleOf({1, 0.05f, 0}, 0.7f, "left")};
    return identity;
}

// Passes each rule with room to spare: quality 0.8 against a minimum of 0.4, and angles of 0.1 and
// -0.1 against limits of 0.18 for yaw and 0.15 for pitch. A case that changes one value therefore
// fails for that value alone.
Policy::Candidate goodCandidate() { return {{1, 0.02f, 0}, 0.8f, 0.1f, -0.1f, true}; }

// The threshold is 0.63 throughout, and learning asks for 0.05 more, so a candidate has to reach
// about 0.68 against the template.
Policy::Decision decide(const Policy::Candidate& candidate, const FaceIdentity& identity, bool enabled = true,
                        std::string_view model = "arcface-w600k_mbf-v1") {
    return Policy::decide(enabled, 0.63f, candidate, identity, model, kNow);
}

TEST(AdaptiveTemplatePolicyDecide, LearnsAClearConfirmedFace) {
    const auto decision = decide(goodCandidate(), enrolledIdentity());
    ASSERT_TRUE(std::holds_alternative<Policy::Learn>(decision));
    const FaceSample& sample = std::get<Policy::Learn>(decision).sample;
    // The embedding is kept as it came, not scaled to unit length; the centroid does that when it
    // is built.
    EXPECT_EQ(sample.embedding(), goodCandidate().embedding);
    // This pose marks the sample as learned and earns no "center" factor, so its weight is its
    // plain quality, 0.8.
    EXPECT_EQ(sample.pose(), "learned");
    EXPECT_EQ(sample.capturedAt(), kNow);
    EXPECT_EQ(sample.quality(), 0.8f);
    // Decisions compare by content, the sample included, which the table of reasons below relies
    // on to tell one Skip from another.
    EXPECT_EQ(decision, Policy::Decision(Policy::Learn{sampleOf({1, 0.02f, 0}, 0.8f, "learned")}));
    EXPECT_NE(decision, Policy::Decision(Policy::Skip{Policy::Reason::tooSoon}));
}

// Several cases break more than one rule on purpose: the reason expected is that of the rule
// checked first, so reordering the checks in decide changes these results.
TEST(AdaptiveTemplatePolicyDecide, TheFirstFailingRuleNamesTheReason) {
    using Reason = Policy::Reason;
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything; they work
        // only on the arguments they are handed.
        void (*change)(Policy::Candidate&, FaceIdentity&, bool& enabled, std::string& model);
        std::optional<Reason> reason;  // none: learn
    };
    const Case cases[] = {
        {"learning off, and everything else wrong too",
         [](Policy::Candidate& c, FaceIdentity&, bool& enabled, std::string& model) {
             // Liveness, model, quality, pose and match would each refuse this candidate too, yet
             // the switch has to be the reason given.
             enabled = false;
             c = {{0, 1, 0}, std::nullopt, std::nullopt, std::nullopt, false};
             model = "vision-feature-print-v1";
         },
         Reason::disabled},
        {"liveness off with a stale model",
         [](Policy::Candidate& c, FaceIdentity&, bool&, std::string& model) {
             // Two rules fail here, and liveness has to be named before the model.
             c.livenessChecked = false;
             model = "vision-feature-print-v1";
         },
         Reason::livenessOff},
        {"enrolled with the feature print",
         [](Policy::Candidate&, FaceIdentity& i, bool&, std::string&) {
             // The identity's model changes here while the running one stays, so the two no longer
             // agree.
             i.modelIdentifier = "vision-feature-print-v1";
         },
         Reason::staleModel},
        {"no quality", [](Policy::Candidate& c, FaceIdentity&, bool&, std::string&) { c.quality.reset(); },
         Reason::unrated},
        {"quality 0.39", [](Policy::Candidate& c, FaceIdentity&, bool&, std::string&) { c.quality = 0.39f; },
         Reason::lowQuality},
        {"quality NaN", [](Policy::Candidate& c, FaceIdentity&, bool&, std::string&) { c.quality = std::nanf(""); },
         Reason::lowQuality},
        {"quality exactly 0.4", [](Policy::Candidate& c, FaceIdentity&, bool&, std::string&) { c.quality = 0.4f; },
         std::nullopt},
        {"yaw and pitch exactly at their limits",
         [](Policy::Candidate& c, FaceIdentity&, bool&, std::string&) {
             // Both limits are inclusive and apply to the size of the angle, whatever its sign.
             // The next two cases go 0.01 beyond them, again with one angle positive and one
             // negative.
             c.yaw = -0.18f;
             c.pitch = 0.15f;
         },
         std::nullopt},
        {"turned too far", [](Policy::Candidate& c, FaceIdentity&, bool&, std::string&) { c.yaw = 0.19f; },
         Reason::turned},
        {"tilted too far", [](Policy::Candidate& c, FaceIdentity&, bool&, std::string&) { c.pitch = -0.16f; },
         Reason::turned},
        {"yaw without pitch", [](Policy::Candidate& c, FaceIdentity&, bool&, std::string&) { c.pitch.reset(); },
         Reason::turned},
        {"no yaw", [](Policy::Candidate& c, FaceIdentity&, bool&, std::string&) { c.yaw.reset(); }, Reason::turned},
        {"no enrolled samples, only learned ones",
         [](Policy::Candidate&, FaceIdentity& i, bool&, std::string&) {
             // Copied before the clear, or there would be no learned samples left to ignore. They
             // carry the date kNow and so would also be too soon, which shows that the match is
             // judged before the waiting period.
             i.learnedSamples = i.samples;
             i.samples.clear();
         },
         Reason::weakMatch},
        {"someone else",
         [](Policy::Candidate& c, FaceIdentity&, bool&, std::string&) {
             // At a right angle to the main enrolled direction: the cosine is about 0.02 with the
             // template and 0.05 with the nearer sample.
             c.embedding = {0, 1, 0};
         },
         Reason::weakMatch},
        {"a non-finite embedding never matches",
         [](Policy::Candidate& c, FaceIdentity&, bool&, std::string&) {
             // NaN makes the similarity NaN, and every ordered comparison with NaN is false. A
             // rule that only skips when the similarity is below the limit would let this face
             // through.
             c.embedding = {1, std::nanf(""), 0};
         },
         Reason::weakMatch},
        {"template close, but under threshold + 0.05",
         // cos = 0.67 with the template: above 0.63, under 0.68.
         [](Policy::Candidate& c, FaceIdentity& i, bool&, std::string&) {
             i.samples = {sampleOf({1, 0, 0})};
             // The second value brings the length to 1, so the cosine with (1, 0, 0) is simply the
             // first value.
             c.embedding = {0.67f, std::sqrt(1 - 0.67f * 0.67f), 0};
         },
         Reason::weakMatch},
        {"template matches, no single sample does",
         // Two samples 53 degrees either side: the template is the candidate itself, each sample only 0.6.
         [](Policy::Candidate& c, FaceIdentity& i, bool&, std::string&) {
             // Without quality or pose both weigh 0.5, so their second values cancel and the sum
             // (0.6, 0, 0) scales to (1, 0, 0). The candidate then scores 1.0 with the template
             // but 0.6 with either sample, below 0.63, so a template match alone is not enough.
             i.samples = {sampleOf({0.6f, 0.8f, 0}), sampleOf({0.6f, -0.8f, 0})};
             c.embedding = {1, 0, 0};
         },
         Reason::weakMatch},
        {"learned samples play no part in the match",
         [](Policy::Candidate&, FaceIdentity& i, bool&, std::string&) {
             // Twenty samples pointing the opposite way. If they counted, they would be capped at
             // the enrolled total of 2.05 (1.35 + 0.7) and cancel nearly all of the first axis,
             // and the match would fail. They are two hours old so that the waiting period does
             // not decide the case.
             i.learnedSamples.assign(20, sampleOf({-1, 0, 0}, 1.0f, "learned", kNow - seconds(7200)));
         },
         std::nullopt},
        {"learned 1799 s ago",
         [](Policy::Candidate&, FaceIdentity& i, bool&, std::string&) {
             i.learnedSamples = {sampleOf({1, 0, 0}, 0.8f, "learned", kNow - seconds(1799))};
         },
         Reason::tooSoon},
        {"learned exactly 1800 s ago",
         [](Policy::Candidate&, FaceIdentity& i, bool&, std::string&) {
             // The waiting period ends at 1800 seconds exactly; one second less, as in the case
             // before, is still too soon.
             i.learnedSamples = {sampleOf({1, 0, 0}, 0.8f, "learned", kNow - seconds(1800))};
         },
         std::nullopt},
        {"the latest date counts, not the last in order",
         [](Policy::Candidate&, FaceIdentity& i, bool&, std::string&) {
             // The newest sample comes first: reading only the last one, 4000 seconds old, would
             // wrongly allow learning again after 100.
             i.learnedSamples = {sampleOf({1, 0, 0}, 0.8f, "learned", kNow - seconds(100)),
                                 sampleOf({1, 0, 0}, 0.8f, "learned", kNow - seconds(4000))};
         },
         Reason::tooSoon},
        {"learned in the future (clock set back)",
         [](Policy::Candidate&, FaceIdentity& i, bool&, std::string&) {
             // The age comes out as -600 seconds, which is below 1800 and so refuses. Learning
             // waits until the clock is 1800 seconds past that date.
             i.learnedSamples = {sampleOf({1, 0, 0}, 0.8f, "learned", kNow + seconds(600))};
         },
         Reason::tooSoon},
    };
    for (const Case& c : cases) {
        // Built afresh for each case, because change alters them in place and one case must not
        // leak into the next.
        Policy::Candidate candidate = goodCandidate();
        FaceIdentity identity = enrolledIdentity();
        bool enabled = true;
        std::string model = "arcface-w600k_mbf-v1";
        c.change(candidate, identity, enabled, model);
        const auto decision = decide(candidate, identity, enabled, model);
        if (c.reason) {
            // Compares the whole decision, so a Skip for another reason fails too, and the message
            // then names the reason that came back.
            EXPECT_EQ(decision, Policy::Decision(Policy::Skip{*c.reason}))
                << c.what << ": got "
                << (std::holds_alternative<Policy::Skip>(decision)
                        ? Policy::text(std::get<Policy::Skip>(decision).reason)
                        : std::string_view("learn"));
        } else {
            EXPECT_TRUE(std::holds_alternative<Policy::Learn>(decision)) << c.what;
        }
    }
}

TEST(AdaptiveTemplatePolicyReason, TextsReadBackExactly) {
    using Reason = Policy::Reason;
    const std::pair<Reason, std::string_view> texts[] = {
        {Reason::disabled, "disabled"},   {Reason::livenessOff, "livenessOff"}, {Reason::staleModel, "staleModel"},
        {Reason::unrated, "unrated"},     {Reason::lowQuality, "lowQuality"},   {Reason::turned, "turned"},
        {Reason::weakMatch, "weakMatch"}, {Reason::tooSoon, "tooSoon"},
    };
    // Checked in both directions, so a reason whose text changes in only one of the two functions
    // is caught.
    for (const auto& [reason, text] : texts) {
        EXPECT_EQ(Policy::text(reason), text);
        EXPECT_EQ(Policy::reasonFromText(text), reason);
    }
    // Reading is exact: an empty text, another case or a trailing space gives no reason, and
    // neither does "learned", which is a pose.
    for (std::string_view other : {"", "TooSoon", "tooSoon ", "learned"}) {
        EXPECT_FALSE(Policy::reasonFromText(other)) << other;
    }
}

}  // namespace
}  // namespace tavi
