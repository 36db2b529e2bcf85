#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavi {

// One kind of evidence about the face in front of the camera. The case order
// matters: readings, counting and the decision visit the cues in it.
enum class LivenessCue { glossGlare, deviceDetected, textureSpoof, passive, flatVs3D, depthPose, blink };

inline constexpr std::array<LivenessCue, 7> allLivenessCues{
    LivenessCue::glossGlare, LivenessCue::deviceDetected, LivenessCue::textureSpoof, LivenessCue::passive,
    LivenessCue::flatVs3D,   LivenessCue::depthPose,      LivenessCue::blink,
};

enum class LivenessCueRole { deny, confirm };

std::string_view rawValue(LivenessCue cue);
// Exact, case-sensitive match of the raw value; anything else is no cue.
std::optional<LivenessCue> livenessCueFromRaw(std::string_view raw);
LivenessCueRole role(LivenessCue cue);
// Short user-facing title and one-sentence explanation.
std::string_view title(LivenessCue cue);
std::string_view explanation(LivenessCue cue);

// Per-cue levels and frame counts. The defaults are the shipped tuning; the
// Face Lab edits copies of it.
struct LivenessTuning {
    float glossLevel = 0.04f;
    std::int64_t glossFrames = 3;
    float deviceLevel = 0.85f;
    std::int64_t deviceFrames = 3;
    float flatVs3DLevel = 0.25f;
    std::int64_t flatVs3DFrames = 2;
    float depthPoseLevel = 0.8f;
    std::int64_t depthPoseFrames = 2;
    std::int64_t blinkFrames = 1;
    float textureSpoofLevel = 0.95f;
    std::int64_t textureSpoofFrames = 4;
    float textureConfirmLevel = 0.8f;
    std::int64_t textureConfirmFrames = 3;
    std::int64_t passiveFrames = 2;
    float swayParallaxLevel = 0.25f;
    double openEyesRatio = 0.7;
    double legacyConfirmDelay = 0.8;  // seconds
    float legacyTextureFloor = 0.5f;
    std::int64_t lightModeMinimumFrames = 3;

    static const LivenessTuning& defaults();
    friend bool operator==(const LivenessTuning&, const LivenessTuning&) = default;
};

// One cue's reading of the current window. (0, 0) says nothing.
struct CueReading {
    float level = 0;       // 0-1, more of what the cue looks for
    float confidence = 0;  // 0-1, 0 means no reading
    friend bool operator==(const CueReading&, const CueReading&) = default;
};

// One cue's cumulative state since the analyzer was made or reset.
struct LivenessCueState {
    CueReading reading;
    std::int64_t framesCounted = 0;
    bool hasFired = false;
    friend bool operator==(const LivenessCueState&, const LivenessCueState&) = default;
};

// The level a reading must reach for a frame to count, and the counted frames
// that fire the cue.
float countingLevel(LivenessCue cue, const LivenessTuning& tuning);
std::int64_t framesToFire(LivenessCue cue, const LivenessTuning& tuning);

// The counting rule: a reading with confidence > 0 and level at or above the
// cue's level counts one frame; the cue fires (and stays fired) once its
// counted frames reach its frame count. The reading is stored either way.
LivenessCueState countReading(LivenessCueState state, LivenessCue cue, CueReading reading,
                              const LivenessTuning& tuning);

}  // namespace tavi
