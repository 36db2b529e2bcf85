/*
 * Runs one face unlock scan from camera start to its recorded outcome. The scan starts the camera,
 * brings up the overlay and then loops over new camera frames: each is analysed off the
 * coordinator, judged against the state gathered so far, and either continues the loop, ends it or
 * leads to typing the password. The coordinator is held weakly across the waits, and the scan's
 * generation number is compared after the waits of its setup and at its end, so a scan that was
 * overtaken cleans up only what is still its own.
 */
#include "Tavi/unlock/ScanCycle.hpp"

#include "Tavi/base/Logger.hpp"
#include "Tavi/liveness/CueReadings.hpp"
#include "Tavi/liveness/LivenessCue.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavi {

namespace {

const Logger& scanLog() {
    static const Logger logger("unlock");
    return logger;
}

using Coordinator = FaceUnlockCoordinator;

// Liveness confirmed for the rest of the scan; the first cue is kept.
void confirmLiveness(ScanDecider& decider, std::optional<LivenessCue> cue) {
    if (!decider.livenessConfirmed) decider.confirmingCue = cue;
    decider.livenessConfirmed = true;
}

// Whether some enabled identity can be recognised by the embedder in use.
bool hasCountableIdentity(const FrameStepContext& context) {
    // Scores are comparable only within one embedding model, so identities enrolled with another
    // one do not count, nor do those without samples.
    return std::any_of(context.identities.begin(), context.identities.end(), [&](const FaceIdentity& identity) {
        return identity.modelIdentifier == context.modelIdentifier && !identity.samples.empty();
    });
}

// Built anew for each judged frame, so a changed threshold or a disabled identity takes effect in
// a running scan.
FrameStepContext stepContext(const Coordinator& coordinator) {
    return FrameStepContext{
        coordinator.settings()->matchThreshold.get(),
        coordinator.enrollmentStore()->enabledIdentities(),
        coordinator.pipeline()->embedder().modelIdentifier(),
    };
}

// The steps every way out of a started scan takes.
void exitScan(Coordinator& coordinator, std::int64_t generation, SignpostInterval& interval) {
    interval.end();
    // The generation checks keep a late exit from collapsing the overlay of a newer scan or
    // clearing its active mark. After a finished scan the collapse leaves a shown success or
    // failure alone, since it acts only in the scanning phase.
    if (coordinator.scanGeneration.get() == generation) coordinator.overlay()->collapse();
    if (coordinator.activeScanGeneration.get() == generation) coordinator.activeScanGeneration.set(std::nullopt);
}

// A scan overtaken by a stop or a newer scan. The camera it started is
// stopped unless a newer scan has it: a stop that came while the camera was
// still starting must not leave it running.
void exitStaleScan(Coordinator& coordinator, std::int64_t generation, SignpostInterval& interval) {
    if (!coordinator.isCameraOwnedByNewerScan(generation)) coordinator.camera()->stop();
    exitScan(coordinator, generation, interval);
}

std::string livenessWord(const TaviSettings& settings) {
    // The switch for the checks comes first: with it off the mode has no bearing on the word.
    if (!settings.livenessChecksEnabled.get()) return "off";
    return settings.livenessMode.get() == LivenessMode::heavy ? "heavy" : "light";
}

// The end of a scan that is still current: log lines, journal line and what
// its outcome leads to. False when the scan was stale (nothing is written).
bool finishScan(Coordinator& coordinator, const ScanRequest& request, ScanOutcome outcome, const ScanStats& stats,
                MonoTime scanStart, bool showAnimation, bool startedCamera) {
    // Tested before anything is written, because the hint, the cooldown and the journal may
    // already belong to a newer scan. The caller then takes the stale way out.
    if (coordinator.scanGeneration.get() != request.generation) return false;
    coordinator.cancelOverlayTask();
    coordinator.showGuidanceHint(std::nullopt);
    const MonoTime now = coordinator.mainExecutor().now();
    // Set for every outcome of a current scan, counted from its end and not from its start.
    coordinator.returnSignalsResumeAt.set(now + FaceUnlockCoordinator::returnCooldown);

    const TaviSettings& settings = *coordinator.settings();
    const FrameStepContext identities = stepContext(coordinator);
    ScanStats::Context context;
    context.trigger = std::string(word(request.trigger));
    context.outcome = std::string(word(outcome));
    context.signalledAt = request.signalledAt;
    context.threshold = settings.matchThreshold.get();
    context.liveness = livenessWord(settings);
    context.identities = static_cast<std::int64_t>(identities.identities.size());
    // Read before the outcome is handled below, so the figure leaves out a rejection that this
    // scan itself is about to add.
    context.rejectedThisLock = coordinator.lockout.get().rejectedScans;
    // The camera measures its own start; a scan that found it running (a
    // retry) started nothing and must not repeat an earlier scan's figure.
    const auto firstFrame = startedCamera ? coordinator.camera()->timeToFirstFrame.get() : std::nullopt;
    // -1 marks a missing figure: the camera was already running, or it has no first-frame time.
    context.cameraFirstFrameMs = firstFrame ? wholeMilliseconds(*firstFrame) : -1;
    context.totalMs = wholeMilliseconds(now - scanStart);

    scanLog().notice(stats.summaryLine(context, settings.minimumFaceWidth.get()));
    scanLog().notice(stats.timelineLine(context, now));
    ScanJournal::Entry entry = stats.makeJournalEntry(context, now, coordinator.wallClock().now());

    if (outcome == ScanOutcome::matched) {
        // A matched entry is handed over with its generation instead of being appended like the
        // others; the confirmation of the unlock reaches the coordinator under the same number.
        coordinator.attachMatchedJournalEntry(std::move(entry), request.generation);
        coordinator.camera()->stop();
        if (showAnimation) coordinator.overlay()->resolve(true, std::nullopt);
        return true;
    }
    coordinator.appendJournalEntry(entry);
    // Without an identity the embedder in use can recognise, every face reads
    // as somebody else: such scans say nothing about who is there and must
    // not lock the owner out.
    const bool countable = hasCountableIdentity(identities);
    switch (outcome) {
        case ScanOutcome::consistentlyWrongFace:
            if (countable) coordinator.recordRejectedScan();
            coordinator.handleRetry(showAnimation, true, true);
            break;
        case ScanOutcome::spoofSuspected:
            // Counted without the identity condition, since this outcome rests on the liveness
            // measurements and not on who was recognised.
            coordinator.recordRejectedScan();
            coordinator.handleRetry(showAnimation, true, true);
            break;
        case ScanOutcome::noResolution:
            // Needs at least five usable face frames: 12 with a face and 8 unusable leave 4 and do
            // not count, 7 unusable leave 5 and do. The lock is asked again because the loop also
            // ends without resolution when the session is unlocked, which must not count as a
            // rejection.
            if (countable && stats.framesWithFace - stats.framesUnusable >= 5 && coordinator.isSessionScreenLocked()) {
                coordinator.recordRejectedScan();
            }
            coordinator.handleRetry(showAnimation, false, stats.framesWithFace > 0);
            break;
        case ScanOutcome::passwordFieldNotReady: coordinator.handleRetry(showAnimation, true, true); break;
        case ScanOutcome::injectionFailed:
            // Failed typing gets no retry, so the camera stops here.
            coordinator.camera()->stop();
            if (showAnimation) {
                if (!coordinator.credentialService()->accessibilityGranted.get()) {
                    // The hint is set before the failure is shown, so that the overlay already has
                    // it when the failure phase begins.
                    coordinator.overlay()->setRetryHint(RetryHint::accessibilityMissing());
                }
                coordinator.overlay()->resolve(false, std::nullopt);
            }
            break;
        case ScanOutcome::injectionAborted: coordinator.camera()->stop(); break;
        case ScanOutcome::matched: break;
    }
    return true;
}

Task<ScanOutcome> scanFrameLoop(std::weak_ptr<Coordinator> weakSelf, std::int64_t generation, ScanStats& stats,
                                MonoTime deadline, std::shared_ptr<const ScanCycleParts> parts) {
    std::shared_ptr<LivenessAnalyzer> analyzer =
        std::make_shared<LivenessAnalyzer>(std::chrono::duration_cast<Duration>(std::chrono::seconds(2)));
    // Read once for the whole scan, unlike the liveness mode, which the analyzer asks for through
    // its provider.
    bool checksEnabled = true;
    {
        auto self = weakSelf.lock();
        if (!self) co_return ScanOutcome::noResolution;
        analyzer->setModeProvider(scanLivenessModeProvider(self->settings()));
        analyzer->setPassiveAvailableProvider(scanPassiveAvailableProvider(parts->texture));
        checksEnabled = self->settings()->livenessChecksEnabled.get();
        // Drops a candidate left by an earlier scan, so that only a match of this scan can be
        // pending from here on.
        self->pendingLearning.set(std::nullopt);
    }
    ScanLoopState state(checksEnabled, deadline, std::move(analyzer));

    for (;;) {
        if (isCancelled()) co_return ScanOutcome::noResolution;
        std::optional<CameraFrame> frame;
        std::shared_ptr<const FaceRecognitionPipeline> pipeline;
        MonoTime frameStart{};
        bool measuredBezel = false;
        {
            auto self = weakSelf.lock();
            if (!self) co_return ScanOutcome::noResolution;
            const MonoTime now = self->mainExecutor().now();
            // Asked only before a frame is taken: a frame whose analysis runs past the deadline is
            // still judged, and can still unlock.
            if (!continuePastDeadline(state.extension, state.decider, now)) co_return ScanOutcome::noResolution;
            // Once the overlay is up for the scan, any phase other than scanning means something
            // else has taken it over, so the scan gives up.
            if (self->isScanOverlayUp.get() && self->overlay()->phase() != NotchPhase::scanning) {
                co_return ScanOutcome::noResolution;
            }
            if (state.extension.isExtended) stats.extended = true;
            if (!self->isSessionScreenLocked()) co_return ScanOutcome::noResolution;
            if (self->allDisplaysAsleep()) {
                self->stopDisplayAsleepScan();
                co_return ScanOutcome::noResolution;
            }
            const auto& current = self->camera()->currentFrame.get();
            // The camera keeps offering its latest frame until the next one arrives. Comparing ids
            // stops the same picture from being analysed twice and counted as two pieces of
            // evidence.
            if (current && current->id != state.lastFrameID) {
                frame = *current;
                state.lastFrameID = current->id;
                frameStart = now;
                pipeline = self->pipeline();
                // Decided here and kept, because the same answer must go to the analysis and later
                // to the judging step, which updates the suspicion only for frames that were
                // measured.
                measuredBezel = state.measuresBezel();
            }
        }
        if (!frame) {
            const bool slept = co_await sleepFor(FaceUnlockCoordinator::frameWait);
            (void)slept;  // a cancelled sleep is seen at the loop head
            continue;
        }

        FrameAnalysis::Input input{std::move(*frame), state.preferredBox, measuredBezel};
        // No strong reference to the coordinator is held while the analysis runs, so it can go
        // away meanwhile. That is why it is locked again and tested afterwards.
        Task<FrameOutcome> analysis = parts->analyzeFrame(std::move(input), std::move(pipeline));
        const FrameOutcome outcome = co_await std::move(analysis);

        auto self = weakSelf.lock();
        if (!self) co_return ScanOutcome::noResolution;
        const MonoTime now = self->mainExecutor().now();
        // The time runs from picking up the frame to this point, so it includes the wait for the
        // analysis and not the wait for a new frame.
        stats.recordFrameTiming(frameStart, now);
        const FrameStep step = stepFrame(state, stats, outcome, measuredBezel, stepContext(*self), now);
        if (step.showsHint) self->showGuidanceHint(step.hint);
        if (step.kind == FrameStep::Kind::ended) co_return *step.outcome;
        if (step.kind == FrameStep::Kind::keepScanning) {
            // Released before the sleep, so that a waiting scan does not keep the coordinator
            // alive.
            self.reset();
            const bool slept = co_await sleepFor(FaceUnlockCoordinator::frameWait);
            (void)slept;
            continue;
        }

        // The unlock verdict: the password is typed; the scan waits for the
        // typing, not for the confirmation, which may come before or after
        // the scan has finished.
        self->pendingLearning.set(
            FaceUnlockCoordinator::PendingLearning{step.identity->identity.id, *step.candidate, generation});
        std::weak_ptr<Coordinator> weakCoordinator = self;
        CredentialService::ConfirmationCallback onConfirmation =
            [weakCoordinator, generation](std::optional<std::int64_t> unlockAfterReturnMs) {
                if (auto coordinator = weakCoordinator.lock()) {
                    coordinator->handleUnlockConfirmed(unlockAfterReturnMs, generation);
                }
            };
        // The service is held on its own, so the typing can finish after the coordinator has been
        // released.
        std::shared_ptr<CredentialService> service = self->credentialService();
        self.reset();
        Task<CredentialService::InjectionResult> injection =
            service->injectStoredPassword(true, std::move(onConfirmation));
        const CredentialService::InjectionResult result = co_await std::move(injection);
        co_return scanOutcome(result);
    }
}

// The generation is compared after each wait of the setup, since a stop or a newer scan can come
// in during any of them. Once the scan is marked active, each return that still has a coordinator
// goes through one of the two exit functions, which end the interval and clear the mark.
Task<void> runScan(std::weak_ptr<Coordinator> weakSelf, ScanRequest request,
                   std::shared_ptr<const ScanCycleParts> parts) {
    const std::int64_t generation = request.generation;
    MonoTime scanStart{};
    SignpostInterval interval;
    std::shared_ptr<CameraManager> camera;
    {
        auto self = weakSelf.lock();
        if (!self || !self->isSessionScreenLocked()) co_return;
        self->activeScanGeneration.set(generation);
        self->settings()->verifySecuritySignature();
        scanStart = self->mainExecutor().now();
        interval = scanLog().beginInterval("scan cycle");
        camera = self->camera();
    }
    // Must be read before the start, after which a running camera no longer tells whether this
    // scan started it.
    const bool startedCamera = !camera->isRunning.get();
    co_await camera->start();
    camera.reset();

    bool showAnimation = false;
    {
        auto self = weakSelf.lock();
        if (!self) co_return;
        if (self->scanGeneration.get() != generation) {
            exitStaleScan(*self, generation, interval);
            co_return;
        }
        if (self->camera()->errorMessage.get()) {
            // A camera error ends the scan quietly: no journal entry, no retry and no rejection.
            self->camera()->stop();
            exitScan(*self, generation, interval);
            co_return;
        }
        // Kept for the whole scan, so the way it ends fits the way it began even if the setting
        // changes in between.
        showAnimation = self->settings()->showUnlockAnimation.get();
    }
    co_await FaceUnlockCoordinator::enterScanOverlay(weakSelf, generation, request.overlayDelay, showAnimation);

    ScanStats stats;
    MonoTime deadline{};
    {
        auto self = weakSelf.lock();
        if (!self) co_return;
        if (self->scanGeneration.get() != generation) {
            exitStaleScan(*self, generation, interval);
            co_return;
        }
        const std::int64_t seconds = self->settings()->faceDetectionSeconds.get();
        // Counted from here, so camera start and overlay delay do not use up the detection time.
        // With a setting of 5 the loop gets five seconds from this point, while the journal's
        // total time runs from the start of the scan.
        deadline = self->mainExecutor().now() + std::chrono::seconds(seconds);
    }
    const ScanOutcome outcome = co_await scanFrameLoop(weakSelf, generation, stats, deadline, parts);

    auto self = weakSelf.lock();
    if (!self) co_return;
    if (!finishScan(*self, request, outcome, stats, scanStart, showAnimation, startedCamera)) {
        exitStaleScan(*self, generation, interval);
        co_return;
    }
    exitScan(*self, generation, interval);
}

}  // namespace

ScanOutcome scanOutcome(CredentialService::InjectionResult result) {
    using R = CredentialService::InjectionResult;
    switch (result) {
        case R::injected: return ScanOutcome::matched;
        // Skipped typing is treated like failed typing: the password was not entered, so the scan
        // must not read as matched.
        case R::skipped: return ScanOutcome::injectionFailed;
        case R::aborted: return ScanOutcome::injectionAborted;
        case R::passwordFieldNotReady: return ScanOutcome::passwordFieldNotReady;
        case R::failed: return ScanOutcome::injectionFailed;
    }
    return ScanOutcome::injectionFailed;
}

FrameAnalyzer poolFrameAnalyzer(TaskPool& pool, std::shared_ptr<const FrameAnalysisServices> services) {
    // The pool is captured by reference and must outlive the analyzer and every task it starts;
    // the services are shared and need no such care.
    return [&pool, services = std::move(services)](FrameAnalysis::Input input,
                                                   std::shared_ptr<const FaceRecognitionPipeline> pipeline) {
        return FrameAnalysis::analyzeFrame(pool, std::move(input), std::move(pipeline), services);
    };
}

ScanCycle makeScanCycle(ScanCycleParts parts) {
    // Each scan task gets its own share of the parts, so a running scan stays valid even if the
    // returned function is destroyed.
    auto shared = std::make_shared<const ScanCycleParts>(std::move(parts));
    return [shared](std::weak_ptr<FaceUnlockCoordinator> weakSelf, ScanRequest request) {
        return runScan(std::move(weakSelf), request, shared);
    };
}

ScanLoopState::ScanLoopState(bool livenessChecksEnabled, MonoTime deadline, std::shared_ptr<LivenessAnalyzer> analyzer)
    : liveness(std::move(analyzer)),
      decider(ScanDecider::make(livenessChecksEnabled, FaceUnlockCoordinator::wrongFaceGraceDuration)),
      extension{deadline, false},
      checksEnabled(livenessChecksEnabled) {}

bool ScanLoopState::measuresBezel() const {
    // The first face frames are all measured, later ones only at even counts, unless the last
    // measurement raised suspicion. Frames without a face do not advance the count.
    return faceFrames < alwaysMeasuredBezelFrames || deviceSuspected || faceFrames % 2 == 0;
}

// None means the frame is usable. A reason must not be empty, because the caller records its first
// letter: "alignment" adds an "a".
std::optional<std::string_view> frameGateRefusal(const UnlockFrameGate& gate, const FaceRecognitionResult& result) {
    if (result.alignmentTier != AlignmentTier::fivePoint) return "alignment";
    return gate.refusal(result.quality, result.face.yaw, result.face.pitch);
}

// Scores the single frame first and the fused embedding second. The first decides whether the
// frame may join the buffer, the second gives the reading. With a threshold of 0.60 the candidate
// bar is 0.48, the near-miss bar 0.50 and the sample bar 0.55.
FrameRecognition readFrame(FusionBuffer& fusion, const FaceRecognitionResult& result, const FrameStepContext& context,
                           MonoTime now) {
    // The bars are float sums, as the threshold setting is a float.
    const float threshold = context.threshold;
    const float candidateBar = threshold + -0.12f;
    const float nearMissBar = threshold + -0.10f;
    const float sampleBar = threshold + -0.05f;
    const auto counts = [&](const ScoredIdentity& s) { return s.identity.modelIdentifier == context.modelIdentifier; };

    FrameRecognition recognition;
    const std::vector<ScoredIdentity> scored =
        FaceRecognitionPipeline::scoreIdentities(result.embedding, context.identities);
    // The first entry of the embedder in use is taken as the top one, which relies on the scores
    // being ordered best first.
    if (const auto top = std::find_if(scored.begin(), scored.end(), counts); top != scored.end()) {
        recognition.frameTop = *top;
    }
    // One frame alone at the full threshold on both scores, with no allowance for the samples. It
    // is only reported and does not affect the reading.
    recognition.clearsStrictBar = std::any_of(scored.begin(), scored.end(), [&](const ScoredIdentity& s) {
        return counts(s) && s.centroidSimilarity >= threshold && s.maxSampleSimilarity >= threshold;
    });

    if (!recognition.frameTop || recognition.frameTop->centroidSimilarity < candidateBar) {
        // A frame this far off may show someone else. Emptying the buffer keeps two people's
        // embeddings from being fused into one.
        fusion.samples.clear();
        recognition.reading = RecognitionReading::clearlyOther();
        return recognition;
    }
    fusion.appendFusionSample(result.embedding, result.quality, now);
    recognition.fused = fusion.fusedEmbedding();
    // Too little has been collected for a fused embedding. This is neither a match nor evidence of
    // a wrong face.
    if (!recognition.fused) {
        recognition.reading = RecognitionReading::gathering();
        return recognition;
    }
    const std::vector<ScoredIdentity> scoredFused =
        FaceRecognitionPipeline::scoreIdentities(*recognition.fused, context.identities);
    if (const auto top = std::find_if(scoredFused.begin(), scoredFused.end(), counts); top != scoredFused.end()) {
        recognition.fusedTop = *top;
    }
    // The centroid must reach the full threshold, the best sample only the lower bar. At 0.60,
    // centroid 0.61 with sample 0.56 matches; centroid 0.59 with sample 0.70 is a near miss.
    const auto match = std::find_if(scoredFused.begin(), scoredFused.end(), [&](const ScoredIdentity& s) {
        return counts(s) && s.centroidSimilarity >= threshold && s.maxSampleSimilarity >= sampleBar;
    });
    if (match != scoredFused.end()) {
        recognition.reading = RecognitionReading::match(*match);
    } else if (recognition.fusedTop && recognition.fusedTop->centroidSimilarity >= nearMissBar) {
        recognition.reading = RecognitionReading::nearMiss();
    } else {
        // A frame at 0.49 passes the candidate bar and stays in the buffer, yet a fused score of
        // 0.49 still reads as somebody else.
        recognition.reading = RecognitionReading::clearlyOther();
    }
    return recognition;
}

// Judges one analysed frame and changes only the loop state and the statistics; the caller acts on
// the returned step. The order matters: liveness takes in the frame before the quality gate, and a
// denial is answered before any match can unlock.
FrameStep stepFrame(ScanLoopState& state, ScanStats& stats, const FrameOutcome& outcome, bool measuredBezel,
                    const FrameStepContext& context, MonoTime now) {
    FrameStep step;
    ScanDecider& decider = state.decider;

    if (const auto* none = outcome.noFace()) {
        std::optional<Rect> farBox;
        std::optional<ScanGuidance::Advice> advice;
        if (none->farFaceWidth) {
            stats.framesTooFar += 1;
            stats.farFaceWidth = std::max(stats.farFaceWidth, *none->farFaceWidth);
            farBox = state.farFace.update(none->farFaceCandidate, now);
            advice = state.guidance.update(ScanGuidance::Advice::moveCloser, now);
        } else {
            // No face of any size was seen, so neither a far face nor earlier advice carries on.
            state.farFace = FarFaceAcquisition{};
            state.guidance = ScanGuidance{};
        }
        step.showsHint = true;
        step.hint = advice;
        if (!state.noFaceSince) state.noFaceSince = now;
        // A short dropout, such as a turned head or one failed detection, keeps the wrong-face
        // timer, the waiting match and the samples. Only a longer gap drops them, as another
        // person may be there next.
        const bool gapOver = now - *state.noFaceSince > ScanLoopState::noFaceForgetTime;
        if (gapOver) {
            decider.wrongFaceStartedAt.reset();
            decider.readyMatch.reset();
            state.fusion.samples.clear();
        }
        // Before the first usable face, or after a long gap, a far face may become the one to
        // follow. In between, the box of the last processed face stays preferred.
        if (state.faceFrames == 0 || gapOver) {
            state.preferredBox = farBox;
            state.preferredBoxIsFarFace = farBox.has_value();
        }
        return step;
    }

    const FrameOutcome::Face& frame = *outcome.face();
    const DetectedFace& face = frame.result.face;
    state.noFaceSince.reset();
    // Has to be read before the flag is cleared below: it records that a face followed from afar
    // came close enough to be processed.
    if (state.preferredBoxIsFarFace) stats.farFaceTaken = true;
    state.farFace = FarFaceAcquisition{};
    state.preferredBox = face.normalizedBoundingBox;
    state.preferredBoxIsFarFace = false;
    state.faceFrames += 1;
    if (measuredBezel) {
        stats.deviceChecks += 1;
        // An unmeasured frame leaves the earlier suspicion standing; a measured one without an
        // overlap counts as 0.
        state.deviceSuspected = frame.bezel.faceOverlapFraction.value_or(0) >= ScanLoopState::deviceSuspicion;
    }
    if (frame.liveness.textureScore) stats.texture.record(*frame.liveness.textureScore, now);
    stats.framesWithFace += 1;
    if (!stats.firstFaceAt) stats.firstFaceAt = now;
    const double width = face.normalizedBoundingBox.width;
    stats.minFaceWidth = std::min(stats.minFaceWidth, width);
    stats.maxFaceWidth = std::max(stats.maxFaceWidth, width);
    // The ratios belong to the frame with the strongest overlap so far. A 400 by 300 rectangle and
    // a 200 by 200 face give an area ratio of 3 and a width ratio of 0.5.
    if (const auto overlap = frame.bezel.faceOverlapFraction; overlap && *overlap > stats.deviceLevel) {
        stats.deviceLevel = *overlap;
        if (const auto& device = frame.bezel.rectangle; device && device->width > 0 && device->height > 0) {
            const Rect& box = face.boundingBox;
            stats.deviceAreaRatio = (device->width * device->height) / std::max(1.0, box.width * box.height);
            stats.deviceWidthRatio = box.width / device->width;
        }
    }
    const CueReading glare = glossGlareReading(&frame.liveness);
    if (glare.confidence > 0 && glare.level >= LivenessTuning::defaults().glossLevel) stats.glareFramesOver += 1;
    // Fraction and cluster are stored together with the highest level, so the three figures
    // describe the same frame.
    if (glare.level > stats.glareLevel && frame.liveness.glare) {
        stats.glareLevel = glare.level;
        stats.glareFraction = frame.liveness.glare->specularFraction;
        stats.glareCluster = frame.liveness.glare->specularClusterRatio;
    }
    std::optional<LivenessDecision> decision;
    if (state.checksEnabled && state.liveness) {
        // Fed before the quality gate, so a frame unfit for recognition still adds to the liveness
        // evidence.
        decision = state.liveness->ingest(frame.liveness).decision;
        stats.recordLiveness(*decision, state.liveness->lastSwayGeometry(), now);
    }

    const auto spoof = [&] {
        stats.decidedAt = now;
        step.kind = FrameStep::Kind::ended;
        step.outcome = ScanOutcome::spoofSuspected;
        return step;
    };

    // A refused frame is not scored: it neither advances nor resets the wrong-face timer and
    // leaves the waiting match as it is. Its liveness decision still applies.
    if (const auto reason = frameGateRefusal(state.frameGate, frame.result)) {
        stats.framesUnusable += 1;
        stats.unusableReasons += reason->front();
        step.showsHint = true;
        step.hint = state.guidance.update(ScanGuidance::Advice::lookAtCamera, now);
        if (decision && decision->isDenied()) return spoof();
        if (decision && decision->isConfirmed()) confirmLiveness(decider, decision->cue);
        return step;
    }

    const FrameRecognition recognition = readFrame(state.fusion, frame.result, context, now);
    // Recorded before the denial is acted on, so the statistics include the reading of the frame
    // that ended the scan.
    stats.recordReading(recognition, now);
    if (decision && decision->isDenied()) return spoof();
    if (decision && decision->isConfirmed()) confirmLiveness(decider, decision->cue);

    switch (recognition.reading.kind()) {
        case RecognitionReading::Case::match:
            decider.wrongFaceStartedAt.reset();
            decider.readyMatch = *recognition.reading.matched();
            // Unlocking takes a match in this very frame. Liveness may have been confirmed by an
            // earlier one, but a match seen earlier does not unlock when the confirmation comes
            // with a weaker reading.
            if (decider.livenessConfirmed) {
                stats.decidedAt = now;
                step.kind = FrameStep::Kind::unlock;
                step.showsHint = true;
                step.hint = std::nullopt;
                step.identity = *recognition.reading.matched();
                step.confirmedBy = decider.confirmingCue;
                step.candidate =
                    AdaptiveTemplatePolicy::Candidate{recognition.fused.value_or(frame.result.embedding),
                                                      frame.result.quality, face.yaw, face.pitch, state.checksEnabled};
                return step;
            }
            break;
        case RecognitionReading::Case::gathering:
        case RecognitionReading::Case::nearMiss:
            // An uncertain reading breaks a run of wrong-face readings, so the grace period starts
            // over with the next one.
            decider.wrongFaceStartedAt.reset();
            decider.readyMatch.reset();
            break;
        case RecognitionReading::Case::clearlyOther:
            decider.readyMatch.reset();
            if (!decider.wrongFaceStartedAt) decider.wrongFaceStartedAt = now;
            // With a grace of 1.5 s, a face first read as somebody else at 10.0 s ends the scan at
            // a frame from 11.5 s on, provided nothing reset the timer in between.
            if (now - *decider.wrongFaceStartedAt >= decider.wrongFaceGrace) {
                stats.decidedAt = now;
                step.kind = FrameStep::Kind::ended;
                step.outcome = ScanOutcome::consistentlyWrongFace;
                return step;
            }
            break;
    }
    std::optional<ScanGuidance::Advice> advice;
    // The face is recognised and only the liveness proof is missing, so the user is asked for a
    // blink. In other cases no advice is passed on.
    if (decider.readyMatch && !decider.livenessConfirmed) advice = ScanGuidance::Advice::blink;
    step.showsHint = true;
    step.hint = state.guidance.update(advice, now);
    return step;
}

}  // namespace tavi
