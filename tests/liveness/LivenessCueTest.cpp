/*
 * Pins the fixed names, texts and thresholds of the liveness check, and the rule that turns
 * per-frame readings into a fired cue. The table tests hold names, order and defaults to exact
 * values, so an edit to those tables has to be repeated here. The counting tests feed readings to
 * countReading, which takes the previous state and returns the next one; the result has to be
 * passed back in on the following frame, because the count and the fired flag travel in that
 * state.
 */
#include "Tavi/liveness/LivenessCue.hpp"
#include "Tavi/liveness/LivenessMode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavi {
namespace {

TEST(LivenessMode, RawValuesAndDisplayNames) {
    EXPECT_EQ(rawValue(LivenessMode::light), "light");
    EXPECT_EQ(rawValue(LivenessMode::heavy), "heavy");
    EXPECT_EQ(displayName(LivenessMode::light), "Light");
    EXPECT_EQ(displayName(LivenessMode::heavy), "Heavy");
    EXPECT_EQ(livenessModeFromRaw("light"), LivenessMode::light);
    EXPECT_EQ(livenessModeFromRaw("heavy"), LivenessMode::heavy);
    // Lookup is exact: wrong case, an empty string, a leading space and an unknown word give no
    // mode. "Light" is a display name, so a label shown to the user cannot be read back as a raw
    // value.
    for (const char* bad : {"Light", "HEAVY", "", " light", "medium"})
        EXPECT_EQ(livenessModeFromRaw(bad), std::nullopt) << bad;
}

TEST(LivenessCue, CasesInOrderWithRawValuesRolesAndTexts) {
    struct Row {
        LivenessCue cue;
        const char* raw;
        LivenessCueRole role;
        const char* title;
        const char* explanation;
    };
    const Row rows[] = {
        {LivenessCue::glossGlare, "glossGlare", LivenessCueRole::deny, "Gloss/glare",
         "Large flat specular highlight \xE2\x80\x94 glass/screen glare rather than skin's small scattered shine."},
        {LivenessCue::deviceDetected, "deviceDetected", LivenessCueRole::deny, "Device detected",
         "A device-shaped rectangle overlaps the face \xE2\x80\x94 a phone or tablet held up."},
        {LivenessCue::textureSpoof, "textureSpoof", LivenessCueRole::deny, "Print or screen texture",
         "The texture model reads the face as paper or a screen, frame after frame."},
        {LivenessCue::passive, "passive", LivenessCueRole::confirm, "Skin, sway and open eyes",
         "Real skin texture, depth in the head's natural sway, and eyes open \xE2\x80\x94 no blink needed."},
        {LivenessCue::flatVs3D, "flatVs3D", LivenessCueRole::confirm, "Flat vs 3D",
         "Held-out nose points miss the plane fit \xE2\x80\x94 the face has real depth."},
        {LivenessCue::depthPose, "depthPose", LivenessCueRole::confirm, "Depth/pose",
         "Nose offset tracks head yaw \xE2\x80\x94 the nose sits off the eye plane, so this isn't flat."},
        {LivenessCue::blink, "blink", LivenessCueRole::confirm, "Blink",
         "Eye aspect ratio dipped and recovered \xE2\x80\x94 a photo cannot blink."},
    };
    // Asserted before the loop because i also indexes allLivenessCues, which a longer rows table
    // would overrun. A new cue needs a row at the same position as in that list.
    ASSERT_EQ(std::size(rows), allLivenessCues.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(allLivenessCues[i], row.cue);
        EXPECT_EQ(rawValue(row.cue), row.raw);
        EXPECT_EQ(livenessCueFromRaw(row.raw), row.cue);
        EXPECT_EQ(role(row.cue), row.role);
        EXPECT_EQ(title(row.cue), row.title);
        EXPECT_EQ(explanation(row.cue), row.explanation);
    }
    EXPECT_EQ(livenessCueFromRaw("GlossGlare"), std::nullopt);
    EXPECT_EQ(livenessCueFromRaw("flatvs3d"), std::nullopt);
}

TEST(LivenessTuning, DefaultsAndEquality) {
    const LivenessTuning& d = LivenessTuning::defaults();
    EXPECT_FLOAT_EQ(d.glossLevel, 0.04f);
    EXPECT_EQ(d.glossFrames, 3);
    EXPECT_FLOAT_EQ(d.deviceLevel, 0.85f);
    EXPECT_EQ(d.deviceFrames, 3);
    EXPECT_FLOAT_EQ(d.flatVs3DLevel, 0.25f);
    EXPECT_EQ(d.flatVs3DFrames, 2);
    EXPECT_FLOAT_EQ(d.depthPoseLevel, 0.8f);
    EXPECT_EQ(d.depthPoseFrames, 2);
    EXPECT_EQ(d.blinkFrames, 1);
    EXPECT_FLOAT_EQ(d.textureSpoofLevel, 0.95f);
    EXPECT_EQ(d.textureSpoofFrames, 4);
    EXPECT_FLOAT_EQ(d.textureConfirmLevel, 0.8f);
    EXPECT_EQ(d.textureConfirmFrames, 3);
    EXPECT_EQ(d.passiveFrames, 2);
    EXPECT_FLOAT_EQ(d.swayParallaxLevel, 0.25f);
    EXPECT_DOUBLE_EQ(d.openEyesRatio, 0.7);
    EXPECT_DOUBLE_EQ(d.legacyConfirmDelay, 0.8);
    EXPECT_FLOAT_EQ(d.legacyTextureFloor, 0.5f);
    EXPECT_EQ(d.lightModeMinimumFrames, 3);
    // Comparing addresses shows that repeated calls hand out one shared object, not a fresh copy.
    EXPECT_EQ(&d, &LivenessTuning::defaults());

    LivenessTuning changed = d;
    EXPECT_EQ(changed, d);
    changed.lightModeMinimumFrames = 4;
    EXPECT_NE(changed, d);
}

TEST(LivenessCue, CountingLevelsAndFrameCountsFollowTheTuning) {
    // The frame counts all differ, so a cue wired to another cue's field shows up; with the
    // defaults, where gloss and device both need 3 frames, it would not. Passive and blink are
    // given no level here and are expected at 0.5.
    LivenessTuning t;
    t.glossLevel = 0.1f, t.glossFrames = 11;
    t.deviceLevel = 0.2f, t.deviceFrames = 12;
    t.textureSpoofLevel = 0.3f, t.textureSpoofFrames = 13;
    t.passiveFrames = 14;
    t.flatVs3DLevel = 0.4f, t.flatVs3DFrames = 15;
    t.depthPoseLevel = 0.6f, t.depthPoseFrames = 16;
    t.blinkFrames = 17;
    struct Row {
        LivenessCue cue;
        float level;
        std::int64_t frames;
    };
    for (Row row : {Row{LivenessCue::glossGlare, 0.1f, 11}, Row{LivenessCue::deviceDetected, 0.2f, 12},
                    Row{LivenessCue::textureSpoof, 0.3f, 13}, Row{LivenessCue::passive, 0.5f, 14},
                    Row{LivenessCue::flatVs3D, 0.4f, 15}, Row{LivenessCue::depthPose, 0.6f, 16},
                    Row{LivenessCue::blink, 0.5f, 17}}) {
        SCOPED_TRACE(std::string(rawValue(row.cue)));
        EXPECT_EQ(countingLevel(row.cue, t), row.level);
        EXPECT_EQ(framesToFire(row.cue, t), row.frames);
    }
}

TEST(LivenessCue, CountingRule) {
    const LivenessTuning& t = LivenessTuning::defaults();
    struct Case {
        const char* name;
        CueReading reading;
        bool counts;
    };
    // The first number of a reading is compared with the cue's level, 0.85 by default for
    // deviceDetected, and reaching it is enough. The second is the confidence: 0.1 is enough to
    // count, 0 is not.
    const Case cases[] = {
        {"at the level", {0.85f, 1}, true},     {"above the level", {0.9f, 0.1f}, true},
        {"below the level", {0.84f, 1}, false}, {"no confidence", {1, 0}, false},
        {"nothing to say", {0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from one counted frame tells a reading that is ignored, leaving 1, from one
        // that resets the count to 0. Even a counted reading only reaches 2, short of the 3 needed
        // to fire.
        LivenessCueState state{.reading = {}, .framesCounted = 1, .hasFired = false};
        LivenessCueState next = countReading(state, LivenessCue::deviceDetected, c.reading, t);
        EXPECT_EQ(next.reading, c.reading);  // stored whether or not it counted
        EXPECT_EQ(next.framesCounted, c.counts ? 2 : 1);
        EXPECT_FALSE(next.hasFired);
    }
}

TEST(LivenessCue, FiresAtItsFrameCountAndStaysFired) {
    const LivenessTuning& t = LivenessTuning::defaults();
    LivenessCueState s;
    s = countReading(s, LivenessCue::deviceDetected, {0.9f, 1}, t);
    // A miss between hits does not reset the count, which runs 1, 1, 2 and then 3 on the fourth
    // reading, where the cue fires.
    s = countReading(s, LivenessCue::deviceDetected, {0.1f, 1}, t);
    s = countReading(s, LivenessCue::deviceDetected, {0.9f, 1}, t);
    EXPECT_EQ(s.framesCounted, 2);
    EXPECT_FALSE(s.hasFired);
    s = countReading(s, LivenessCue::deviceDetected, {0.9f, 1}, t);
    EXPECT_EQ(s.framesCounted, 3);
    EXPECT_TRUE(s.hasFired);
    s = countReading(s, LivenessCue::deviceDetected, {0, 0}, t);
    EXPECT_TRUE(s.hasFired);
    EXPECT_EQ(s.framesCounted, 3);
    EXPECT_EQ(s.reading, (CueReading{0, 0}));
}

TEST(LivenessCue, ZeroFrameCountStillNeedsOneCountedFrame) {
    LivenessTuning t;
    t.blinkFrames = 0;
    // Blink counts from 0.5, so 0.4 leaves the count at 0. That already equals the required 0
    // frames, yet the cue must not fire until a reading has counted.
    LivenessCueState s = countReading({}, LivenessCue::blink, {0.4f, 1}, t);
    EXPECT_FALSE(s.hasFired);
    s = countReading(s, LivenessCue::blink, {1, 1}, t);
    EXPECT_TRUE(s.hasFired);
}

}  // namespace
}  // namespace tavi
