#pragma once

#include <map>
#include <span>

#include "Tavi/liveness/LivenessCue.hpp"
#include "Tavi/liveness/LivenessFrame.hpp"
#include "Tavi/liveness/PlanarParallax.hpp"

namespace tavi {

// Each cue's reading of the analyzer's window (oldest first, never empty).
// geometry carries the 12 degree yaw gate, swayGeometry the 3 degree one (or
// the empty result when the sway analysis is off). Recomputed from the whole
// window at every frame; a missing signal reads (0, 0).
std::map<LivenessCue, CueReading> cueReadings(std::span<const LivenessFrame> frames,
                                              const GeometryLivenessResult& geometry,
                                              const GeometryLivenessResult& swayGeometry, const LivenessTuning& tuning);

// The single-cue readings cueReadings is made of. The unlock engine also
// reads the glare of every frame for its statistics.
CueReading glossGlareReading(const LivenessFrame* frame);
CueReading deviceDetectedReading(const LivenessFrame& newest);
CueReading textureSpoofReading(const LivenessFrame& newest);
CueReading passiveReading(std::span<const LivenessFrame> frames, const GeometryLivenessResult& swayGeometry,
                          const LivenessTuning& tuning);
CueReading flatVs3DReading(const GeometryLivenessResult& geometry);
CueReading depthPoseReading(std::span<const LivenessFrame> frames);
CueReading blinkReading(std::span<const LivenessFrame> frames);

}  // namespace tavi
