/*
 * Runs a face recognition test bench on live camera frames. A new frame spawns a coroutine on the
 * main executor, which has the frame analysed on the pool and then publishes the outcome as
 * observable properties. Capturing a sample and identifying work on the last published result, and
 * identification scores can be recorded to suggest a threshold. Coroutines give up their strong
 * reference to the controller while they wait and lock it again afterwards. A generation counter,
 * raised by stop(), tells frame analyses and camera starts whether they are still wanted.
 */
#include "Tavi/facelab/FaceLabController.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

#include "Tavi/base/ExceptionText.hpp"
#include "Tavi/facelab/FaceLabText.hpp"
#include "Tavi/liveness/DeviceBezelDetector.hpp"
#include "Tavi/unlock/FrameAnalysis.hpp"

namespace tavi {

namespace {

// localtime_r fills the caller's struct, so no static buffer is shared with other threads. The
// eight characters and the terminator fit the 16 bytes.
std::string localTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16] = {};
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// Strips ASCII blanks only; other Unicode spaces stay. Text made only of blanks becomes empty,
// which captureSample() refuses as a name.
std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string format3(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// The pool's part of one frame; everything it needs comes by value.
FaceLabController::FrameAnalysisOutcome analyzeOnPool(CameraFrame frame,
                                                      std::shared_ptr<const FaceRecognitionPipeline> pipeline,
                                                      std::shared_ptr<const platform::FaceAnalyzer> faceAnalyzer,
                                                      std::shared_ptr<const platform::RectangleDetector> detector,
                                                      double minimumFaceWidth, const MonotonicClock* clock) {
    return FaceLabController::analyzeFrame(frame, *pipeline, *faceAnalyzer, detector.get(), minimumFaceWidth, *clock);
}

}  // namespace

namespace {
// Holds the overlay weakly, so a pending preview does not keep it alive; if it is gone after the
// delay, nothing happens. No hold time is passed on.
Task<void> resolvePreviewLater(std::weak_ptr<FaceLabOverlay> weakOverlay, bool success) {
    const bool slept = co_await sleepFor(overlayPreviewDelay);
    (void)slept;  // a cancelled wait resolves all the same
    if (auto overlay = weakOverlay.lock()) overlay->resolve(success, std::nullopt);
}
}  // namespace

// Only a failure preview gets a retry, and that retry ends in failure again. The retry captures
// the overlay weakly, since a strong pointer stored in the overlay itself would form a cycle, and
// the executor by reference, so the executor must outlive it.
void previewOverlay(const std::shared_ptr<FaceLabOverlay>& overlay, Executor& mainExecutor, bool success) {
    if (!overlay) return;
    std::weak_ptr<FaceLabOverlay> weakOverlay = overlay;
    std::function<void()> retry;
    if (!success) {
        retry = [weakOverlay, &mainExecutor] { spawn(mainExecutor, resolvePreviewLater(weakOverlay, false)); };
    }
    overlay->preview(std::move(retry));
    spawn(mainExecutor, resolvePreviewLater(weakOverlay, success));
}

double meterBarWidth(double level, double width) {
    // Written as a negated comparison so that a width that is not a number also gives 0, and clamp
    // never sees an upper bound below its lower one. A level of 1.5 on a width of 80 gives 120,
    // cut to 80.
    if (!(width > 0) || std::isnan(level)) return 0;
    return std::clamp(level * width, 0.0, width);
}

std::string formatPercent(double fraction) {
    char text[64];
    // The product is formed in float and then rounded to a whole number: 0.874 gives "87%". Values
    // outside 0 to 1 are not clamped.
    std::snprintf(text, sizeof text, "%.0f%%", static_cast<double>(static_cast<float>(fraction) * 100.0f));
    return text;
}

std::string formatSigned(std::optional<double> value, int decimals) {
    if (!value) return "—";
    char text[64];
    // The plus flag writes a sign for zero and positive values too: 0.05 with two decimals gives
    // "+0.05".
    std::snprintf(text, sizeof text, "%+.*f", decimals, *value);
    return text;
}

FaceLabController::FaceLabController(Dependencies dependencies) : deps_(std::move(dependencies)) {
    // log() calls logTime without a check, and an empty std::function would throw, so the default
    // must be in place before start() logs.
    if (!deps_.logTime) deps_.logTime = localTimeNow;
}

// Construction has two steps because start() hands out weak_from_this(), which is empty until a
// shared_ptr owns the object. The constructor is private, so std::make_shared cannot reach it and
// plain new is used.
std::shared_ptr<FaceLabController> FaceLabController::make(Dependencies dependencies) {
    std::shared_ptr<FaceLabController> controller(new FaceLabController(std::move(dependencies)));
    controller->start();
    return controller;
}

// Creates the camera, pipeline and analyzer before anything that uses them: the frame observer
// needs the camera, and the closing log lines need the pipeline. makePipeline runs synchronously
// here, so a slow one holds up the caller.
void FaceLabController::start() {
    camera_ = CameraManager::make(false, deps_.cameraPorts, deps_.mainExecutor);
    pipeline_ = deps_.makePipeline();
    livenessAnalyzer_ = LivenessAnalyzer::makeShared(deps_.mainExecutor, livenessWindow);

    std::weak_ptr<FaceLabController> weakSelf = weak_from_this();
    // The controller owns this subscription, so the callback holds it weakly; a strong pointer
    // would keep the controller alive through its own member.
    frameObservation_ = camera_->currentFrame.observe([weakSelf](const std::optional<CameraFrame>&) {
        if (auto self = weakSelf.lock()) self->frameChanged();
    });

    // The three providers read the properties at the time they are called, so a changed mode,
    // tuning or cue choice needs no new analyzer. Once the controller is gone they answer with the
    // same defaults the properties start from.
    livenessAnalyzer_->setModeProvider([weakSelf] {
        auto self = weakSelf.lock();
        return self ? self->livenessMode.get() : LivenessMode::heavy;
    });
    livenessAnalyzer_->setTuningProvider([weakSelf] {
        auto self = weakSelf.lock();
        return self ? self->livenessTuning.get() : LivenessTuning::defaults();
    });
    livenessAnalyzer_->setEnabledCuesProvider([weakSelf] {
        auto self = weakSelf.lock();
        return self ? self->enabledLivenessCues.get()
                    : std::set<LivenessCue>(allLivenessCues.begin(), allLivenessCues.end());
    });

    deps_.store->reload();

    if (!pipeline_->usingFallbackEmbedder().get()) {
        log("Using " + pipeline_->embedder().name() + ".");
    } else {
        log("ArcFace unavailable (" + pipeline_->fallbackReason().get().value_or("unknown reason") +
            ") — using Vision Feature Print instead.");
    }
}

FaceLabController::~FaceLabController() {
    // The page went away: its camera must not keep running, and nothing still
    // under way may publish into a controller that is gone.
    ++generation_;
    frameObservation_.cancel();
    // Null when start() threw before the camera was made; make() then destroys a half-started
    // controller.
    if (camera_) camera_->stop();
}

void FaceLabController::frameChanged() { spawn(deps_.mainExecutor, processFrame(weak_from_this())); }

// Analyses the current frame unless another analysis is under way. A skipped frame is not queued:
// the next notification reads whatever frame is current by then.
Task<void> FaceLabController::processFrame(std::weak_ptr<FaceLabController> weakSelf) {
    auto self = weakSelf.lock();
    if (!self || self->isProcessingFrame.get()) co_return;
    std::optional<CameraFrame> frame = self->camera_->currentFrame.get();
    if (!frame) co_return;
    // Nothing suspends between the check of this flag and setting it, so on the main executor no
    // second coroutine can slip in between.
    self->isProcessingFrame.set(true);
    const std::uint64_t generation = self->generation_;
    // Refers to the pool behind the dependency, not to a member of the controller, so it stays
    // usable after self is released.
    TaskPool& pool = self->deps_.pool;
    const MonotonicClock* clock = &self->deps_.mainExecutor.clock();
    const double minimumWidth = self->deps_.minimumFaceWidth ? self->deps_.minimumFaceWidth() : 0.0;
    auto pipeline = self->pipeline_;
    auto faceAnalyzer = self->deps_.faceAnalyzer;
    auto detector = self->deps_.rectangleDetector;
    // Lets the controller be destroyed while the pool works. The analysis needs nothing from it,
    // as the frame and the shared pointers were taken out above.
    self.reset();

    FrameAnalysisOutcome outcome =
        co_await runOnPool(pool, &analyzeOnPool, std::move(*frame), std::move(pipeline), std::move(faceAnalyzer),
                           std::move(detector), minimumWidth, clock);
    self = weakSelf.lock();
    if (!self) co_return;
    // A stop while the frame was analysed voids its outcome.
    if (generation == self->generation_) self->publish(std::move(outcome));
    // Cleared even when the outcome was voided; otherwise every later frame would be skipped.
    self->isProcessingFrame.set(false);
}

// Works only on its arguments, so it can run off the main executor. Every failure, exceptions
// included, comes back as an error outcome, and publish() decides what becomes visible.
FaceLabController::FrameAnalysisOutcome FaceLabController::analyzeFrame(
    const CameraFrame& frame, const FaceRecognitionPipeline& pipeline, const platform::FaceAnalyzer& faceAnalyzer,
    const platform::RectangleDetector* rectangleDetector, double minimumFaceWidth, const MonotonicClock& clock) {
    FrameAnalysisOutcome outcome;
    try {
        auto faces = detectFaces(faceAnalyzer, frame.image);
        if (!faces) {
            outcome.kind = FrameAnalysisOutcome::Kind::error;
            outcome.errorText = faces.error().message;
            return outcome;
        }
        const auto primary = FaceRecognitionPipeline::selectPrimaryFace(*faces, minimumFaceWidth, std::nullopt);
        if (!primary) {
            outcome.kind = FrameAnalysisOutcome::Kind::noFace;
            return outcome;
        }
        auto processed = pipeline.process(*primary, frame.image);
        if (!processed) {
            outcome.kind = FrameAnalysisOutcome::Kind::error;
            outcome.errorText = description(processed.error());
            return outcome;
        }
        const DetectedFace& face = processed->face;
        DeviceBezelObservation bezel;
        // Without a detector the default observation is used, and the frame still gets its other
        // liveness signals.
        if (rectangleDetector) bezel = detectDeviceBezel(*rectangleDetector, frame.image, face.boundingBox);
        std::optional<GlareSample> glare = FrameAnalysis::measureFaceGlare(frame, face);
        // Must come before the move below: face refers into processed, and the alignment tier is
        // read from it as well.
        outcome.liveness = FrameAnalysis::makeLivenessFrame(face, processed->alignmentTier, bezel, std::move(glare),
                                                            std::nullopt, clock.now());
        outcome.result = std::move(*processed);
        outcome.kind = FrameAnalysisOutcome::Kind::face;
    } catch (...) {
        // Drops whatever was filled in before the exception, so an error outcome never carries a
        // liveness frame or result from the broken run.
        outcome = {};
        outcome.kind = FrameAnalysisOutcome::Kind::error;
        outcome.errorText = describeCurrentException();
    }
    return outcome;
}

// Shows one outcome on the page. A face updates detection, result and liveness together. No face
// or an error clears only the detected face and the result; the liveness fields keep their last
// values, so a short loss of the face does not reset the analysis window.
void FaceLabController::publish(FrameAnalysisOutcome outcome) {
    if (outcome.kind == FrameAnalysisOutcome::Kind::face && outcome.result && outcome.liveness) {
        detectedFaces.set({outcome.result->face});
        currentResult.set(std::move(outcome.result));
        // Copied here before the next line moves the frame into the analyzer.
        lastLivenessFrame.set(outcome.liveness);
        currentLiveness.set(livenessAnalyzer_->ingest(std::move(*outcome.liveness)));
        // Read after ingest() so that the geometry belongs to this frame's analysis.
        currentGeometry.set(livenessAnalyzer_->lastGeometry());
        return;
    }
    detectedFaces.set({});
    currentResult.set(std::nullopt);
    if (outcome.kind == FrameAnalysisOutcome::Kind::error) log("Detection error: " + outcome.errorText);
}

// Clears more than resetLiveness(): the face, the result and the last liveness frame go too.
// Identification results, calibration samples and the log stay.
void FaceLabController::clearDetection() {
    detectedFaces.set({});
    currentResult.set(std::nullopt);
    livenessAnalyzer_->reset();
    currentLiveness.set(LivenessSnapshot{});
    currentGeometry.set(GeometryLivenessResult{});
    lastLivenessFrame.set(std::nullopt);
}

// Leaves isProcessingFrame alone: an analysis under way clears it when it returns, and until then
// a restarted camera's frames are skipped.
void FaceLabController::stop() {
    camera_->stop();
    ++generation_;
    clearDetection();
    log("Camera stopped.");
}

// The work sits in a static coroutine that takes a weak pointer by value. A member coroutine would
// use this after a wait, when the controller may be gone. The unlock and onboarding operations
// follow the same pattern.
Task<void> FaceLabController::startCamera() { return runStartCamera(weak_from_this()); }

Task<void> FaceLabController::runStartCamera(std::weak_ptr<FaceLabController> weakSelf) {
    auto self = weakSelf.lock();
    if (!self) co_return;
    const std::uint64_t generation = self->generation_;
    // Its own reference keeps the camera alive during the wait, even if the controller goes away.
    std::shared_ptr<CameraManager> camera = self->camera_;
    self.reset();
    co_await camera->start();
    self = weakSelf.lock();
    // Stopped or gone while the camera opened: the stop voided this start.
    if (!self || generation != self->generation_) co_return;
    if (const auto& error = camera->errorMessage.get()) {
        self->log(*error);
    } else {
        self->log("Camera started.");
    }
}

// Builds a changed copy and sets it, so observers get one notification with the finished list.
void FaceLabController::log(std::string_view message) {
    std::vector<std::string> lines = logLines.get();
    // Appended rather than summed from a one-letter literal, which g++ 12's
    // release build warns about falsely (-Wrestrict).
    std::string line = "[";
    line += deps_.logTime();
    line += "] ";
    line += message;
    lines.push_back(std::move(line));
    // Drops from the front, the oldest lines: with 201 lines the first one goes.
    if (lines.size() > maxLogLines) lines.erase(lines.begin(), lines.end() - maxLogLines);
    logLines.set(std::move(lines));
}

// Enabling a cue twice or disabling an absent one leaves the set as it was.
void FaceLabController::setCueEnabled(LivenessCue cue, bool enabled) {
    std::set<LivenessCue> cues = enabledLivenessCues.get();
    if (enabled) {
        cues.insert(cue);
    } else {
        cues.erase(cue);
    }
    enabledLivenessCues.set(std::move(cues));
}

// Unlike clearDetection(), keeps the face, the result and the last liveness frame on screen.
void FaceLabController::resetLiveness() {
    livenessAnalyzer_->reset();
    currentLiveness.set(LivenessSnapshot{});
    currentGeometry.set(GeometryLivenessResult{});
    log("Liveness cues reset.");
}

Task<void> FaceLabController::unlockSession() { return runUnlockSession(weak_from_this()); }

Task<void> FaceLabController::runUnlockSession(std::weak_ptr<FaceLabController> weakSelf) {
    auto self = weakSelf.lock();
    if (!self) co_return;
    // One unlock prompt at a time, the settings window's and the lab's alike.
    Property<bool>* inFlight = self->deps_.unlockInFlight;
    if (inFlight && inFlight->get()) co_return;
    // Holds the flag for the coroutine's lifetime. The destructor releases it on each way out,
    // including an exception and the return taken when the controller has gone, which is why the
    // flag must outlive the controller. A null flag does nothing.
    struct Turn {
        Property<bool>* flag;
        explicit Turn(Property<bool>* f) : flag(f) {
            if (flag) flag->set(true);
        }
        ~Turn() {
            if (flag) flag->set(false);
        }
    } turn(inFlight);
    // Removes the message of an earlier attempt before the new prompt opens.
    self->sessionError.set(std::nullopt);
    std::shared_ptr<SecureCredentialManager> credentials = self->deps_.credentials;
    TaskPool& pool = self->deps_.pool;
    self.reset();
    // The prompt blocks while the user answers: never on the main executor.
    std::expected<void, CredentialError> outcome = co_await runOnPool(
        pool, [](std::shared_ptr<SecureCredentialManager> manager) { return manager->unlockSession(unlockReason); },
        credentials);
    self = weakSelf.lock();
    if (!self) co_return;
    if (outcome) {
        self->deps_.store->reload();
        self->log("Session unlocked.");
    } else {
        // A failed prompt is shown through sessionError and not logged; the store is not reloaded.
        self->sessionError.set(description(outcome.error()));
    }
}

// Saves the current face's embedding under the entered name. Each refusal logs its reason and
// leaves the store untouched; the face is checked first, then the name, then the embedder.
void FaceLabController::captureSample() {
    const auto& result = currentResult.get();
    if (!result) {
        log("No face detected — can't capture a sample.");
        return;
    }
    // The trimmed form is what gets stored, so " desk " and "desk" name the same identity.
    const std::string name = trimmed(enrollName.get());
    if (name.empty()) {
        log("Enter a name before capturing a sample.");
        return;
    }
    // The store restarts an identity's samples when they come from another
    // model, so a feature-print sample would throw away the ArcFace enrolment.
    if (pipeline_->usingFallbackEmbedder().get()) {
        log(std::string(faceLabText::fallbackCaptureRefused));
        return;
    }
    auto saved = deps_.store->addSample(name, result->embedding, pipeline_->embedder(), std::nullopt, result->quality);
    if (!saved) {
        log("Couldn't save sample: " + description(saved.error()));
        return;
    }
    // Quality is optional; a sample without one is still saved and logged with a dash.
    const std::string quality = result->quality ? formatPercent(*result->quality) : "—";
    log("Captured sample for \"" + name + "\" (" + std::to_string(result->embedding.size()) + "-dim, " +
        std::string(rawValue(result->alignmentTier)) + ", quality " + quality + ").");
}

void FaceLabController::deleteIdentity(const FaceIdentity& identity) {
    // While the session is locked the page hides the identities; a delete
    // that slipped through must not touch the face file.
    if (deps_.store->isLocked.get()) {
        log(std::string(faceLabText::deleteWhileLocked));
        return;
    }
    auto deleted = deps_.store->deleteIdentity(identity.id);
    if (!deleted) {
        log("Couldn't delete: " + description(deleted.error()));
        return;
    }
    log("Deleted \"" + identity.name + "\".");
}

Task<void> FaceLabController::startOnboarding() { return runStartOnboarding(weak_from_this()); }

// Presents the first-run flow only after authentication succeeds. On failure the camera stays
// stopped and the reason is logged.
Task<void> FaceLabController::runStartOnboarding(std::weak_ptr<FaceLabController> weakSelf) {
    auto self = weakSelf.lock();
    if (!self) co_return;
    // Directly: the last detection stays on screen and nothing is logged for the stop.
    self->camera_->stop();
    self->log("Starting the full onboarding flow.");
    std::shared_ptr<SecureCredentialManager> credentials = self->deps_.credentials;
    // Copied out before self is released, because the flow is presented below even if the
    // controller was destroyed during the prompt.
    std::function<void()> present = self->deps_.flows.presentFullOnboarding;
    TaskPool& pool = self->deps_.pool;
    self.reset();
    // The flow can replace the stored password and faces: prove presence
    // first, as every other way into it does.
    std::expected<void, CredentialError> outcome = co_await runOnPool(
        pool,
        [](std::shared_ptr<SecureCredentialManager> manager) { return manager->reauthenticate(onboardingReason); },
        credentials);
    self = weakSelf.lock();
    if (!outcome) {
        if (self) self->log("Onboarding not started: " + description(outcome.error()));
        co_return;
    }
    if (present) present();
}

// Stops the camera directly, as onboarding does, so the last detection stays visible. The
// generation is unchanged too, so an analysis already under way may still publish.
void FaceLabController::recapture(const FaceIdentity& identity) {
    camera_->stop();
    log("Starting guided re-capture of \"" + identity.name + "\".");
    if (deps_.flows.presentReenrollFace) deps_.flows.presentReenrollFace(identity);
}

void FaceLabController::addIdentity() {
    camera_->stop();
    log("Starting guided enrollment for a new identity.");
    if (deps_.flows.presentEnrollAnotherFace) deps_.flows.presentEnrollAnotherFace();
}

// Embeddings from different models do not share a vector space, so similarities to such an
// identity mean nothing. identify() therefore never matches one, and recordCalibration() passes
// over it.
bool FaceLabController::isStale(const FaceIdentity& identity) const {
    return identity.modelIdentifier != pipeline_->embedder().modelIdentifier();
}

std::int64_t FaceLabController::lowQualitySampleCount(const FaceIdentity& identity) {
    return std::count_if(identity.samples.begin(), identity.samples.end(), [](const FaceSample& sample) {
        // Samples without a quality are not counted, and one exactly at the bar is not low.
        return sample.quality() && *sample.quality() < lowQualityBar;
    });
}

// Scores the current face against the enrolled identities and publishes the full list and the
// match, if there is one. The early exits clear both, so recordCalibration() cannot record scores
// left from an earlier face.
void FaceLabController::identify() {
    const auto& result = currentResult.get();
    if (!result) {
        log("No face detected — can't recognize.");
        recognitionResults.set({});
        bestMatch.set(std::nullopt);
        return;
    }
    const std::vector<FaceIdentity>& identities = deps_.store->identities.get();
    if (identities.empty()) {
        log("No enrolled identities yet — capture a sample first.");
        recognitionResults.set({});
        bestMatch.set(std::nullopt);
        return;
    }
    const std::vector<ScoredIdentity> scored = FaceRecognitionPipeline::scoreIdentities(result->embedding, identities);
    std::vector<RecognitionResult> results;
    results.reserve(scored.size());
    for (const ScoredIdentity& s : scored) {
        results.push_back(
            {Uuid::random(), s.identity.name, s.centroidSimilarity, s.maxSampleSimilarity, isStale(s.identity)});
    }
    // Narrowed to float to match the type of the scores it is compared with.
    const float bar = static_cast<float>(threshold.get());
    std::optional<RecognitionResult> match;
    for (const ScoredIdentity& s : scored) {
        if (isStale(s.identity)) continue;
        // Both scores must reach the bar, equality included: at 0.6, a centroid score of 0.58 with
        // a best sample of 0.8 is no match. The first identity to pass wins, so the order given by
        // scoreIdentities() decides between several.
        if (s.centroidSimilarity >= bar && s.maxSampleSimilarity >= bar) {
            match =
                RecognitionResult{Uuid::random(), s.identity.name, s.centroidSimilarity, s.maxSampleSimilarity, false};
            break;
        }
    }
    recognitionResults.set(results);
    bestMatch.set(match);
    // front() below needs at least one entry, and the published list is already set.
    if (scored.empty()) return;
    // The first entry, stale or not, while the match skips stale ones; the two can therefore be
    // different identities.
    const RecognitionResult& top = results.front();
    log("Recognize: best = " + top.name + " centroid=" + format3(top.centroidSimilarity) +
        " max=" + format3(top.maxSampleSimilarity) + " -> " + (match ? "MATCH" : "no match") +
        (top.isStale ? " [STALE — re-enroll under current model]" : ""));
}

// Records the centroid similarity of the first current-model entry from the last identification,
// tagged by the caller. The results are not used up, so a second call records the same score
// again.
void FaceLabController::recordCalibration(bool isGenuine) {
    const auto& results = recognitionResults.get();
    if (results.empty()) {
        log("Nothing to record — run Identify first.");
        return;
    }
    // A stale identity's score says nothing about the model in use: the
    // sample is the top identity of the current model.
    const auto top =
        std::find_if(results.begin(), results.end(), [](const RecognitionResult& r) { return !r.isStale; });
    if (top == results.end()) {
        log(std::string(faceLabText::calibrationAllStale));
        return;
    }
    std::vector<CalibrationSample> samples = calibrationSamples.get();
    samples.push_back({Uuid::random(), top->centroidSimilarity, isGenuine});
    calibrationSamples.set(std::move(samples));
    log(std::string("Calibration: recorded ") + (isGenuine ? "genuine" : "impostor") + " sample at " +
        format3(top->centroidSimilarity) + ".");
}

void FaceLabController::clearCalibration() { calibrationSamples.set({}); }

namespace {
// The lowest genuine and the highest impostor similarity recorded.
std::pair<std::optional<float>, std::optional<float>> calibrationBounds(const std::vector<CalibrationSample>& samples) {
    // Each bound stays empty until a sample of its kind turns up, which lets the callers tell
    // "none recorded" from a similarity of 0.
    std::optional<float> lowestGenuine;
    std::optional<float> highestImpostor;
    for (const CalibrationSample& s : samples) {
        if (s.isGenuine) {
            lowestGenuine = lowestGenuine ? std::min(*lowestGenuine, s.centroidSimilarity) : s.centroidSimilarity;
        } else {
            highestImpostor = highestImpostor ? std::max(*highestImpostor, s.centroidSimilarity) : s.centroidSimilarity;
        }
    }
    return {lowestGenuine, highestImpostor};
}
}  // namespace

std::optional<float> FaceLabController::suggestedThreshold() const {
    const auto [genuine, impostor] = calibrationBounds(calibrationSamples.get());
    if (!genuine || !impostor) return std::nullopt;
    // The midpoint between the closest scores of the two kinds: genuine 0.72 and 0.80 with
    // impostors 0.41 and 0.50 give (0.72 + 0.50) / 2 = 0.61. It is only returned; the threshold in
    // use does not change.
    return (*genuine + *impostor) * 0.5f;
}

bool FaceLabController::distributionsOverlap() const {
    const auto [genuine, impostor] = calibrationBounds(calibrationSamples.get());
    // Equal bounds count as overlap, because identify() accepts scores equal to the bar: with both
    // at 0.6, a bar that admits the genuine sample admits the impostor too. With either kind
    // missing the answer is false.
    return genuine && impostor && *genuine <= *impostor;
}

}  // namespace tavi
