/*
 * Drives a face lab controller through its camera loop, liveness, enrollment, identification,
 * calibration and session unlock, and checks the fields and log lines it leaves behind. Three
 * fixtures share one base: the first runs real models on photos, the second plays grey frames with
 * scripted faces, and the third sets the current result by hand without a camera. Queued work
 * waits until a test pumps it, so started tasks are pumped before their outcome is checked. Saving
 * samples needs an unlocked session first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "tests/facelab/FaceLabFixture.hpp"

namespace tavi::test {
namespace {

// Faces described by the test, changeable between frames.
class ScriptedFaceAnalyzer final : public platform::FaceAnalyzer {
public:
    // Ignores the image and copies the answer out under the lock, so that answer() cannot replace
    // it halfway through the copy.
    std::expected<std::vector<platform::FaceObservation>, platform::VisionError> analyzeFaces(
        const platform::Image&) const override {
        std::lock_guard lock(mutex_);
        return answer_;
    }
    // The new answer holds for every later frame until the next call. It may be an error as well
    // as a list, which is how a test scripts a failing detector.
    void answer(std::expected<std::vector<platform::FaceObservation>, platform::VisionError> answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }

private:
    // Mutable so that the const analyzeFaces can lock it.
    mutable std::mutex mutex_;
    // Before the first call of answer() this is an empty list and not an error, because a
    // default-constructed std::expected holds a value.
    std::expected<std::vector<platform::FaceObservation>, platform::VisionError> answer_;
};

// Centres a square box horizontally: a width of 0.3 starts at x = 0.35 and ends at 0.65. No
// landmarks are set, and the loop tests count on that when they expect the padded-crop tier and an
// empty landmark list.
platform::FaceObservation faceOfWidth(double width, float quality = 0.8f) {
    platform::FaceObservation face;
    face.boundingBox = {0.5 - width / 2, 0.3, width, width};
    face.captureQuality = quality;
    face.yaw = -0.123f;
    return face;
}

// cv::Mat takes rows first, so the height comes before the width. A plain colour is enough, as the
// scripted analyzer does not look at the pixels.
platform::Image grey(int width = 640, int height = 480) {
    return *platform::Image::fromMat(cv::Mat(height, width, CV_8UC3, cv::Scalar(120, 120, 120)));
}

// Stands in for what a played frame would leave in currentResult, so that capture and identify can
// be tested with chosen numbers. An empty quality means the face was not rated.
FaceRecognitionResult resultWith(std::vector<float> embedding, std::optional<float> quality,
                                 AlignmentTier tier = AlignmentTier::fivePoint) {
    FaceRecognitionResult result;
    result.embedding = std::move(embedding);
    result.quality = quality;
    result.alignmentTier = tier;
    return result;
}

// A vector of length 1 along one axis, so two of them with different hot indexes have similarity
// 0. The index is not checked: hot must be below dimension.
std::vector<float> unit(std::size_t dimension, std::size_t hot) {
    std::vector<float> v(dimension, 0.0f);
    v[hot] = 1.0f;
    return v;
}

// ---- the live bench on the real models and photos ----

class FaceLabRealTest : public FaceLabFixture {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so no controller is built when the models or photos
        // cannot be used, and the test body does not run.
        if (!realVision().skipReason.empty()) GTEST_SKIP() << realVision().skipReason;
        make([] { return realVision().makePipeline(); }, realVision().analyzer, realVision().rectangles);
    }

    // Shows one photo to the camera and lets the lab analyse it.
    void show(const std::filesystem::path& photo) {
        // Replaces the frames set before, so once playFrame() returns the controller's fields
        // describe this photo.
        frames->setFrames({cameraImage(photo)});
        playFrame();
    }
};

TEST_F(FaceLabRealTest, PhotosFlowThroughDetectionAlignmentEmbeddingAndLiveness) {
    // The line about the model is written while the controller is built, so it is there before the
    // camera starts.
    EXPECT_EQ(logMessages().front(), "Using ArcFace (w600k_mbf).");
    const auto photos = photosByPerson();
    frames->setFrames({cameraImage(photos.begin()->second.front())});
    startCamera();
    EXPECT_TRUE(controller->camera()->isRunning.get());
    EXPECT_EQ(lastLog(), "Camera started.");

    for (int i = 0; i < 3; ++i) {
        show(photos.begin()->second[static_cast<std::size_t>(i)]);
        ASSERT_EQ(controller->detectedFaces->size(), 1u) << i;
        // Asserted because the next line dereferences twice, first the field and then the optional
        // inside it.
        ASSERT_TRUE(controller->currentResult->has_value());
        const FaceRecognitionResult& result = **controller->currentResult;
        EXPECT_EQ(result.embedding.size(), 512u);
        EXPECT_EQ(result.alignmentTier, AlignmentTier::fivePoint);
        EXPECT_EQ(result.alignedImage.width(), 112);
        const auto& liveness = *controller->lastLivenessFrame.get();
        EXPECT_FALSE(liveness.landmarks.empty());
        EXPECT_TRUE(liveness.hasReliableLandmarks);
        EXPECT_TRUE(liveness.interocularDistance.has_value());
        EXPECT_TRUE(liveness.leftEyeAspectRatio.has_value());
        EXPECT_FALSE(liveness.textureScore.has_value());
        // Stamped on the monotonic clock that drives the analyzer's window.
        EXPECT_EQ(liveness.timestamp, scheduler.now());
        // The count goes 1, 2, 3 for i = 0, 1, 2: each photo feeds the liveness analyzer exactly
        // once.
        EXPECT_EQ(controller->currentLiveness->frameCount, i + 1);
        EXPECT_EQ(controller->currentLiveness->mode, LivenessMode::heavy);
        EXPECT_FALSE(controller->isProcessingFrame.get());
    }

    // A plain stop clears everything the last photo left. Stopping for an enrollment flow is
    // different and keeps the detection, as FlowsStopTheCameraButKeepTheDetection checks.
    controller->stop();
    pump();
    EXPECT_FALSE(controller->camera()->isRunning.get());
    EXPECT_TRUE(controller->detectedFaces->empty());
    EXPECT_FALSE(controller->currentResult->has_value());
    EXPECT_FALSE(controller->lastLivenessFrame->has_value());
    EXPECT_EQ(controller->currentLiveness.get(), LivenessSnapshot{});
    EXPECT_EQ(lastLog(), "Camera stopped.");
}

TEST_F(FaceLabRealTest, IdentifyPicksThePersonAndCalibrationSuggestsAThresholdBetweenTheScores) {
    unlockSession();
    const auto photos = photosByPerson();
    // Two people are enrolled, so a third is the least that gives any impostor scores.
    ASSERT_GE(photos.size(), 3u);
    frames->setFrames({cameraImage(photos.begin()->second.front())});
    startCamera();

    // The first two people are enrolled from five photos each; the rest are strangers.
    std::vector<std::string> enrolled;
    for (const auto& [person, files] : photos) {
        if (enrolled.size() == 2) break;
        enrolled.push_back(person);
        // The spaces and the line break must not reach the log or the store, which are compared
        // with the bare name below.
        controller->enrollName.set("  " + person + "\n");
        // Photos 0 to 4 go into the enrolled samples. The scoring loop starts at 5, so no one is
        // scored on a photo they were enrolled with.
        for (std::size_t i = 0; i < 5; ++i) {
            show(files[i]);
            controller->captureSample();
            EXPECT_TRUE(lastLog().starts_with("Captured sample for \"" + person + "\" (512-dim, 5-point, quality "))
                << lastLog();
        }
    }
    ASSERT_EQ(store->identities->size(), 2u);
    EXPECT_EQ(store->identities.get()[0].samples.size(), 5u);

    // Similarities lie between -1 and 1, so 2 and -2 are outside the range and the first real
    // score replaces them.
    float lowestGenuine = 2;
    float highestImpostor = -2;
    for (const auto& [person, files] : photos) {
        const bool isEnrolled = std::find(enrolled.begin(), enrolled.end(), person) != enrolled.end();
        for (std::size_t i = 5; i < files.size(); ++i) {
            SCOPED_TRACE(files[i].filename().string());
            show(files[i]);
            ASSERT_TRUE(controller->currentResult->has_value());
            controller->identify();
            ASSERT_EQ(controller->recognitionResults->size(), 2u);
            const RecognitionResult& top = controller->recognitionResults->front();
            if (isEnrolled) {
                EXPECT_EQ(top.name, person);
                lowestGenuine = std::min(lowestGenuine, top.centroidSimilarity);
            } else {
                // A stranger gets a top entry too, namely the enrolled person who comes nearest.
                // That score is the one a good threshold has to stay above.
                highestImpostor = std::max(highestImpostor, top.centroidSimilarity);
            }
            // Has to follow identify(), since it records a score from the latest recognition
            // results.
            controller->recordCalibration(isEnrolled);
        }
    }
    std::printf("genuine scores from %.3f, impostor scores up to %.3f\n", lowestGenuine, highestImpostor);
    const auto suggestion = controller->suggestedThreshold();
    ASSERT_TRUE(suggestion);
    EXPECT_FALSE(controller->distributionsOverlap());
    EXPECT_GT(*suggestion, highestImpostor);
    EXPECT_LT(*suggestion, lowestGenuine);
    // The suggestion is the midpoint of the two edge scores: a lowest genuine score of 0.60 and a
    // highest impostor score of 0.20 would give 0.40.
    EXPECT_FLOAT_EQ(*suggestion, (lowestGenuine + highestImpostor) * 0.5f);

    // At the suggested threshold an enrolled person matches and a stranger does not.
    controller->threshold.set(*suggestion);
    show(photos.at(enrolled[0]).back());
    controller->identify();
    ASSERT_TRUE(controller->bestMatch->has_value());
    EXPECT_EQ(controller->bestMatch.get()->name, enrolled[0]);
    EXPECT_TRUE(lastLog().starts_with("Recognize: best = " + enrolled[0] + " centroid=")) << lastLog();
    EXPECT_TRUE(lastLog().ends_with(" -> MATCH")) << lastLog();
    // The map is walked in order and its first two people are enrolled, so with at least three
    // people the last one is a stranger.
    show(photos.rbegin()->second.back());
    controller->identify();
    EXPECT_FALSE(controller->bestMatch->has_value());
    EXPECT_TRUE(lastLog().ends_with(" -> no match")) << lastLog();
}

// ---- the frame loop on doubles ----

class FaceLabLoopTest : public FaceLabFixture {
protected:
    void SetUp() override {
        // The standing scene is a single face of width 0.3, wide enough to be accepted. Tests that
        // need something else replace the answer between frames.
        analyzer->answer(std::vector<platform::FaceObservation>{faceOfWidth(0.3)});
        frames->setFrames({grey()});
        make([this] { return fallbackPipeline(); }, analyzer);
    }
    // Shared with the controller, so a test can change the answer while the camera runs. The
    // initializer runs before SetUp, which already uses the pointer.
    std::shared_ptr<ScriptedFaceAnalyzer> analyzer = std::make_shared<ScriptedFaceAnalyzer>();
};

TEST_F(FaceLabLoopTest, FallbackIsNamedAtConstruction) {
    ASSERT_FALSE(logMessages().empty());
    EXPECT_TRUE(logMessages().front().starts_with("ArcFace unavailable ("));
    EXPECT_TRUE(logMessages().front().ends_with(") — using Vision Feature Print instead."));
}

TEST_F(FaceLabLoopTest, FramesWithoutAUsableFaceClearTheDetectionButKeepTheLiveness) {
    startCamera();
    playFrame();
    ASSERT_EQ(controller->detectedFaces->size(), 1u);
    EXPECT_EQ(controller->currentResult.get()->alignmentTier, AlignmentTier::paddedCrop);
    EXPECT_FALSE(controller->lastLivenessFrame.get()->hasReliableLandmarks);
    EXPECT_TRUE(controller->lastLivenessFrame.get()->landmarks.empty());
    EXPECT_FALSE(controller->lastLivenessFrame.get()->noseOffsetRatio.has_value());
    EXPECT_EQ(controller->lastLivenessFrame.get()->yaw, -0.123f);
    // Both values are saved to prove that the rejected frame below changes neither the liveness
    // snapshot nor the log.
    const LivenessSnapshot liveness = controller->currentLiveness.get();
    const std::size_t lines = controller->logLines->size();

    // Too narrow for the minimum width: cleared, nothing logged, analyzer not fed.
    analyzer->answer(std::vector<platform::FaceObservation>{faceOfWidth(0.1)});
    playFrame();
    EXPECT_TRUE(controller->detectedFaces->empty());
    EXPECT_FALSE(controller->currentResult->has_value());
    EXPECT_EQ(controller->currentLiveness.get(), liveness);
    EXPECT_EQ(controller->logLines->size(), lines);

    // Two wide faces: the larger one is the primary face.
    analyzer->answer(std::vector<platform::FaceObservation>{faceOfWidth(0.25), faceOfWidth(0.4)});
    playFrame();
    ASSERT_EQ(controller->detectedFaces->size(), 1u);
    // The wider face is second in the list, so simply taking the first one would give 0.25 here.
    EXPECT_NEAR(controller->detectedFaces->front().normalizedBoundingBox.width, 0.4, 1e-9);

    // A failing detector is logged.
    analyzer->answer(std::unexpected(platform::VisionError{"detector broke"}));
    playFrame();
    EXPECT_TRUE(controller->detectedFaces->empty());
    EXPECT_EQ(lastLog(), "Detection error: detector broke");
}

TEST_F(FaceLabLoopTest, StopVoidsAnAnalysisInFlight) {
    startCamera();
    // Goes step by step because playFrame() would also run the analysis and leave nothing in
    // flight to void.
    scheduler.advance(33ms);
    ASSERT_TRUE(frames->step());
    scheduler.runUntilIdle();  // the analysis is queued on the pool, not run
    ASSERT_TRUE(controller->isProcessingFrame.get());
    controller->stop();
    // This lets the queued analysis run after the stop. If its result were still accepted, the
    // scripted face would show up in detectedFaces and the liveness count would be 1.
    pump();
    EXPECT_TRUE(controller->detectedFaces->empty());
    EXPECT_FALSE(controller->currentResult->has_value());
    EXPECT_FALSE(controller->lastLivenessFrame->has_value());
    EXPECT_EQ(controller->currentLiveness->frameCount, 0);
    EXPECT_FALSE(controller->isProcessingFrame.get());
    EXPECT_EQ(lastLog(), "Camera stopped.");

    // The next run analyses again.
    startCamera();
    playFrame();
    EXPECT_EQ(controller->detectedFaces->size(), 1u);
    // The count is 1 and not 2, so the voided frame left no trace in the new run.
    EXPECT_EQ(controller->currentLiveness->frameCount, 1);
}

TEST_F(FaceLabLoopTest, ThePageGoingAwayDuringTheCameraStartLeavesTheCameraClosed) {
    // While opens are held, the frame source does not finish opening. That gives a moment in which
    // startCamera() is under way but the camera is not yet running.
    frames->holdOpens(true);
    TaskHandle start = spawn(scheduler, controller->startCamera());
    pump();
    frames->waitForHeldOpen();
    // The test keeps its own reference, because the controller is destroyed on the next line and
    // the camera is still examined afterwards.
    std::shared_ptr<CameraManager> camera = controller->camera();
    controller.reset();  // teardown stops the camera
    pump();
    frames->holdOpens(false);
    // The order counts. The released open finishes on the capture queue first, the pump then runs
    // what follows from it, and the second wait covers any work this put back on the queue.
    camera->waitForCaptureQueue();
    pump();
    camera->waitForCaptureQueue();
    EXPECT_TRUE(start.isDone());
    EXPECT_FALSE(camera->isRunning.get());
    EXPECT_FALSE(frames->isOpen());
}

TEST_F(FaceLabLoopTest, TeardownStopsARunningCamera) {
    startCamera();
    std::shared_ptr<CameraManager> camera = controller->camera();
    // Without this check the test could pass for the wrong reason, as a source that had not opened
    // would read as closed at the end too.
    ASSERT_TRUE(frames->isOpen());
    controller.reset();
    camera->waitForCaptureQueue();
    pump();
    EXPECT_FALSE(camera->isRunning.get());
    EXPECT_FALSE(frames->isOpen());
}

TEST_F(FaceLabLoopTest, CueChoicesReachTheAnalyzerAndItsDefaultsOutliveTheController) {
    controller->livenessMode.set(LivenessMode::light);
    controller->setCueEnabled(LivenessCue::blink, false);
    startCamera();
    playFrame();
    EXPECT_EQ(controller->currentLiveness->mode, LivenessMode::light);
    EXPECT_FALSE(controller->livenessAnalyzer()->evaluator().enabledCues.contains(LivenessCue::blink));
    controller->setCueEnabled(LivenessCue::blink, true);
    // Switching blink back on restores the full set of seven cues, the same number that is
    // expected after teardown.
    EXPECT_EQ(controller->enabledLivenessCues->size(), 7u);

    // The analyzer lives on without the controller, so choices left in it would reach whoever uses
    // it next. Light mode and a disabled blink cue are in force when the controller goes;
    // afterwards heavy mode, seven cues and the default tuning must be back.
    std::shared_ptr<LivenessAnalyzer> analyzer = controller->livenessAnalyzer();
    controller->setCueEnabled(LivenessCue::blink, false);
    controller.reset();
    pump();
    // The mode is read from the snapshot that ingest() returns, so a frame is needed even though
    // it holds nothing but a timestamp.
    LivenessFrame frame;
    frame.timestamp = scheduler.now();
    EXPECT_EQ(analyzer->ingest(frame).mode, LivenessMode::heavy);
    EXPECT_EQ(analyzer->evaluator().enabledCues.size(), 7u);
    EXPECT_EQ(analyzer->evaluator().tuning, LivenessTuning::defaults());
}

TEST_F(FaceLabLoopTest, ResetLivenessKeepsTheChoicesAndTheLastFrame) {
    controller->livenessMode.set(LivenessMode::light);
    startCamera();
    playFrame();
    playFrame();
    ASSERT_EQ(controller->currentLiveness->frameCount, 2);
    controller->resetLiveness();
    EXPECT_EQ(controller->currentLiveness.get(), LivenessSnapshot{});
    EXPECT_EQ(controller->currentGeometry.get(), GeometryLivenessResult{});
    EXPECT_TRUE(controller->lastLivenessFrame->has_value());
    EXPECT_EQ(controller->livenessMode.get(), LivenessMode::light);
    EXPECT_EQ(lastLog(), "Liveness cues reset.");
    // After two frames and a reset the next frame counts as 1, not 3. The analyzer itself was
    // cleared, not just the snapshot on display.
    playFrame();
    EXPECT_EQ(controller->currentLiveness->frameCount, 1);
}

TEST_F(FaceLabLoopTest, CaptureWithTheFallbackEmbedderIsRefused) {
    unlockSession();
    OtherModelEmbedder arcFaceLike(3);
    ASSERT_TRUE(store->addSample("Ana", {1, 0, 0}, arcFaceLike, std::nullopt, 0.9f));
    // Kept for comparison: the refusal must leave Ana's stored sample exactly as it was, not
    // merely log a message.
    const std::vector<FaceIdentity> before = store->identities.get();
    startCamera();
    playFrame();
    controller->enrollName.set("Ana");
    controller->captureSample();
    EXPECT_EQ(lastLog(), std::string(faceLabText::fallbackCaptureRefused));
    EXPECT_EQ(store->identities.get(), before);
}

TEST_F(FaceLabLoopTest, FlowsStopTheCameraButKeepTheDetection) {
    startCamera();
    playFrame();
    FaceIdentity ana;
    ana.name = "Ana";
    // This identity was not saved in the store; the flow receives it as passed. There is no pump
    // before the next check, so the camera must already read as stopped when recapture() returns.
    controller->recapture(ana);
    EXPECT_FALSE(controller->camera()->isRunning.get());
    EXPECT_EQ(controller->detectedFaces->size(), 1u);
    EXPECT_EQ(lastLog(), "Starting guided re-capture of \"Ana\".");
    EXPECT_EQ(reenrolled, std::vector<std::string>{"Ana"});

    startCamera();
    controller->addIdentity();
    EXPECT_FALSE(controller->camera()->isRunning.get());
    EXPECT_EQ(lastLog(), "Starting guided enrollment for a new identity.");
    EXPECT_EQ(enrollments, 1);
}

TEST_F(FaceLabLoopTest, StartOnboardingAuthenticatesBeforeTheFlow) {
    startCamera();
    playFrame();
    presence->script({platform::PresenceOutcome::cancelled});
    // The camera is stopped before the prompt's outcome counts: it is off even though the prompt
    // is cancelled and no flow starts.
    TaskHandle first = spawn(scheduler, controller->startOnboarding());
    pump();
    ASSERT_TRUE(first.isDone());
    EXPECT_FALSE(controller->camera()->isRunning.get());
    EXPECT_EQ(controller->detectedFaces->size(), 1u);  // stopped directly: the detection stays
    EXPECT_EQ(fullOnboardings, 0);
    EXPECT_TRUE(lastLog().starts_with("Onboarding not started: ")) << lastLog();
    ASSERT_FALSE(presence->reasons().empty());
    EXPECT_EQ(presence->reasons().back(), FaceLabController::onboardingReason);

    // One outcome was scripted and the first attempt used it up. This request gets the presence
    // double's default, which lets the flow start.
    TaskHandle second = spawn(scheduler, controller->startOnboarding());
    pump();
    ASSERT_TRUE(second.isDone());
    EXPECT_EQ(fullOnboardings, 1);
    EXPECT_EQ(lastLog(), "Starting the full onboarding flow.");
}

// ---- operations on a controller with ArcFace ----

class FaceLabOperationsTest : public FaceLabFixture {
protected:
    void SetUp() override {
        // The analyzer has no answer scripted because these tests play no frames; they write
        // currentResult themselves.
        make([this] { return contractPipeline(); }, std::make_shared<ScriptedFaceAnalyzer>());
    }
    // Samples added with this embedder count as the current model. Those added with
    // OtherModelEmbedder come out stale.
    const FaceEmbedder& embedder() const { return controller->pipeline()->embedder(); }
};

TEST_F(FaceLabOperationsTest, CaptureSampleTrimsTheNameAndDescribesTheSample) {
    unlockSession();
    controller->captureSample();
    EXPECT_EQ(lastLog(), "No face detected — can't capture a sample.");

    controller->currentResult.set(resultWith({1, 0, 0}, 0.873f));
    for (const char* blank : {"", "   ", " \n\t "}) {
        controller->enrollName.set(blank);
        controller->captureSample();
        EXPECT_EQ(lastLog(), "Enter a name before capturing a sample.");
    }
    EXPECT_TRUE(store->identities->empty());

    controller->enrollName.set("  Ana Lima\n");
    controller->captureSample();
    EXPECT_EQ(lastLog(), "Captured sample for \"Ana Lima\" (3-dim, 5-point, quality 87%).");
    // Trimming applies to the stored name, while the field keeps what was typed. The second
    // capture trims the same text again and so lands in the same identity.
    EXPECT_EQ(controller->enrollName.get(), "  Ana Lima\n");
    // Without a quality the log shows a dash instead of a percentage, and the sample is stored all
    // the same.
    controller->currentResult.set(resultWith({0, 1, 0}, std::nullopt, AlignmentTier::twoPoint));
    controller->captureSample();
    EXPECT_EQ(lastLog(), "Captured sample for \"Ana Lima\" (3-dim, 2-point (eyes only), quality —).");
    ASSERT_EQ(store->identities->size(), 1u);
    EXPECT_EQ(store->identities.get()[0].name, "Ana Lima");
    EXPECT_EQ(store->identities.get()[0].samples.size(), 2u);
    EXPECT_FALSE(store->identities.get()[0].samples[0].pose().has_value());
}

TEST_F(FaceLabOperationsTest, CaptureAndDeleteReportTheStoreRefusals) {
    controller->currentResult.set(resultWith({1, 0, 0}, 0.5f));
    controller->enrollName.set("Ana");
    controller->captureSample();  // the session is locked: the store cannot write
    EXPECT_TRUE(lastLog().starts_with("Couldn't save sample: ")) << lastLog();

    unlockSession();
    controller->captureSample();
    ASSERT_EQ(store->identities->size(), 1u);
    // A copy, because locking hides the identities while this one is still needed for both delete
    // attempts.
    const FaceIdentity ana = store->identities.get()[0];

    // Locked again: the identity is hidden and cannot be deleted.
    credentials->setSessionKey(std::nullopt);
    pump();
    ASSERT_TRUE(store->isLocked.get());
    controller->deleteIdentity(ana);
    EXPECT_EQ(lastLog(), std::string(faceLabText::deleteWhileLocked));
    unlockSession();
    // Ana is back after the unlock, so the refused delete removed nothing.
    ASSERT_EQ(store->identities->size(), 1u);

    controller->deleteIdentity(ana);
    EXPECT_EQ(lastLog(), "Deleted \"Ana\".");
    EXPECT_TRUE(store->identities->empty());
}

TEST_F(FaceLabOperationsTest, IdentifyScoresEveryIdentityAndMatchesOnlyTheCurrentModel) {
    controller->identify();
    EXPECT_EQ(lastLog(), "No face detected — can't recognize.");
    EXPECT_TRUE(controller->recognitionResults->empty());

    unlockSession();
    controller->currentResult.set(resultWith(std::vector<float>(512, 1.0f), 0.9f));
    controller->identify();
    EXPECT_EQ(lastLog(), "No enrolled identities yet — capture a sample first.");

    // "Old" was enrolled with another model, with the same direction in its
    // first values but only ten of them; "Ana" with ArcFace.
    OtherModelEmbedder featurePrint(10);
    ASSERT_TRUE(store->addSample("Old", std::vector<float>(10, 1.0f), featurePrint, std::nullopt, 0.9f));
    // One zero among 512 ones gives a similarity of 511 / sqrt(512 * 511), about 0.999, which is
    // the figure expected in the log line.
    std::vector<float> near(512, 1.0f);
    near[0] = 0.0f;
    ASSERT_TRUE(store->addSample("Ana", near, embedder(), std::nullopt, 0.9f));
    // A single axis against 512 equal values scores 1 / sqrt(512), about 0.044. That puts Bo
    // between Ana and Old, whose score is 0.
    ASSERT_TRUE(store->addSample("Bo", unit(512, 3), embedder(), std::nullopt, 0.9f));
    controller->identify();
    const auto& results = controller->recognitionResults.get();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].name, "Ana");
    EXPECT_FALSE(results[0].isStale);
    EXPECT_EQ(results[2].name, "Old");
    EXPECT_TRUE(results[2].isStale);
    EXPECT_EQ(results[2].centroidSimilarity, 0.0f);  // different lengths never compare
    ASSERT_TRUE(controller->bestMatch->has_value());
    EXPECT_EQ(controller->bestMatch.get()->name, "Ana");
    // The best match has an id of its own that equals no listed row, not even Ana's. Code that
    // wants to pair the two cannot go by id.
    for (const auto& r : results) EXPECT_NE(r.id, controller->bestMatch.get()->id);
    // Copied now, because the next identify() gives its rows new ids.
    const Uuid firstId = results[0].id;
    EXPECT_TRUE(lastLog().starts_with("Recognize: best = Ana centroid=0.999 max=0.999 -> MATCH")) << lastLog();

    // A similarity equal to the threshold in single precision matches.
    controller->threshold.set(results[0].centroidSimilarity);
    controller->identify();
    EXPECT_TRUE(controller->bestMatch->has_value());
    EXPECT_NE(controller->recognitionResults->front().id, firstId);
    // One float step above the score is the smallest change that turns the match into a miss. The
    // 2.0f merely sets the direction of the step.
    controller->threshold.set(std::nextafter(results[0].centroidSimilarity, 2.0f));
    controller->identify();
    EXPECT_FALSE(controller->bestMatch->has_value());
    EXPECT_TRUE(lastLog().ends_with(" -> no match")) << lastLog();
}

TEST_F(FaceLabOperationsTest, AStaleTopIdentityIsListedButNeverMatched) {
    unlockSession();
    controller->currentResult.set(resultWith(std::vector<float>(512, 1.0f), 0.9f));
    OtherModelEmbedder otherModel(512);
    ASSERT_TRUE(store->addSample("Old", std::vector<float>(512, 1.0f), otherModel, std::nullopt, 0.9f));
    std::vector<float> lower(512, 1.0f);
    // With 100 of 512 values at zero, Ana scores sqrt(412 / 512), about 0.897. Old points exactly
    // along the probe and scores 1, so the stale identity takes the top place.
    std::fill(lower.begin(), lower.begin() + 100, 0.0f);
    ASSERT_TRUE(store->addSample("Ana", lower, embedder(), std::nullopt, 0.9f));
    // No similarity lies below -1, so the threshold rules out nobody and the stale mark alone
    // keeps Old from being the match.
    controller->threshold.set(-1.0);
    controller->identify();
    ASSERT_EQ(controller->recognitionResults->size(), 2u);
    EXPECT_EQ(controller->recognitionResults->front().name, "Old");
    EXPECT_TRUE(controller->recognitionResults->front().isStale);
    EXPECT_EQ(controller->bestMatch.get()->name, "Ana");
    EXPECT_TRUE(lastLog().ends_with(" -> MATCH [STALE — re-enroll under current model]")) << lastLog();

    // Calibration records the score of the current model's top identity.
    controller->recordCalibration(true);
    ASSERT_EQ(controller->calibrationSamples->size(), 1u);
    // Row 1 is Ana. Recording the front row instead would store Old's score, which comes from a
    // different model.
    EXPECT_EQ(controller->calibrationSamples->front().centroidSimilarity,
              controller->recognitionResults.get()[1].centroidSimilarity);
    EXPECT_TRUE(lastLog().starts_with("Calibration: recorded genuine sample at 0.")) << lastLog();

    // Ana was added second and sits at index 1. With her gone only the stale Old is left, so there
    // is no score to record and the sample count stays at 1.
    ASSERT_TRUE(store->deleteIdentity(store->identities.get()[1].id));
    controller->identify();
    controller->recordCalibration(false);
    EXPECT_EQ(lastLog(), std::string(faceLabText::calibrationAllStale));
    EXPECT_EQ(controller->calibrationSamples->size(), 1u);
}

TEST_F(FaceLabOperationsTest, CalibrationSuggestsTheMidpointAndSeesOverlap) {
    controller->recordCalibration(true);
    EXPECT_EQ(lastLog(), "Nothing to record — run Identify first.");
    EXPECT_TRUE(controller->calibrationSamples->empty());

    struct Case {
        std::vector<float> genuine;
        std::vector<float> impostor;
        std::optional<float> suggestion;
        bool overlap;
    };
    // In the first row the lowest genuine score is 0.72 and the highest impostor score 0.45, so
    // the midpoint is 0.585. Overlap means that the lowest genuine score is not above the highest
    // impostor score, so a tie at 0.50 counts as well. If either side is empty there is neither a
    // suggestion nor an overlap.
    const Case cases[] = {
        {{0.72f, 0.80f}, {0.31f, 0.45f}, 0.585f, false},
        {{0.55f}, {0.35f}, 0.45f, false},
        {{0.40f}, {0.50f}, 0.45f, true},
        {{0.50f}, {0.55f}, 0.525f, true},
        {{0.50f}, {0.50f}, 0.5f, true},
        {{0.50f, 0.9f}, {}, std::nullopt, false},
        {{}, {0.2f}, std::nullopt, false},
        {{}, {}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        std::vector<CalibrationSample> samples;
        for (float g : c.genuine) samples.push_back({Uuid::random(), g, true});
        for (float i : c.impostor) samples.push_back({Uuid::random(), i, false});
        // Sets the whole list, so samples from one case do not carry over into the next.
        controller->calibrationSamples.set(samples);
        const auto suggestion = controller->suggestedThreshold();
        ASSERT_EQ(suggestion.has_value(), c.suggestion.has_value());
        if (suggestion) {
            EXPECT_FLOAT_EQ(*suggestion, *c.suggestion);
        }
        EXPECT_EQ(controller->distributionsOverlap(), c.overlap);
    }
    controller->clearCalibration();
    EXPECT_TRUE(controller->calibrationSamples->empty());
}

TEST_F(FaceLabOperationsTest, LowQualitySamplesAreThoseRatedBelowTheBar) {
    FaceIdentity identity;
    for (std::optional<float> q : {std::optional<float>(0.39f), std::optional<float>(0.4f),
                                   std::optional<float>(std::nullopt), std::optional<float>(0.399f)}) {
        identity.samples.push_back(*FaceSample::make({1, 0}, std::nullopt, {}, q));
    }
    identity.learnedSamples.push_back(*FaceSample::make({1, 0}, std::string("learned"), {}, 0.1f));
    // The samples at 0.39 and 0.399 count. The one at exactly 0.4 does not, nor does the unrated
    // one, and the learned sample at 0.1 sits in a list that is not looked at.
    EXPECT_EQ(FaceLabController::lowQualitySampleCount(identity), 2);
}

TEST_F(FaceLabOperationsTest, TheLogKeepsTheNewest200Lines) {
    for (int i = 0; i < 205; ++i) controller->log("line " + std::to_string(i));
    const auto& lines = controller->logLines.get();
    ASSERT_EQ(lines.size(), 200u);
    // The wall clock stands still in this test, so the time prefix can be compared as fixed text.
    EXPECT_EQ(lines.front(), "[12:00:00] line 5");
    EXPECT_EQ(lines.back(), "[12:00:00] line 204");
}

TEST_F(FaceLabOperationsTest, SessionUnlockReportsFailuresInTheFieldAndSuccessInTheLog) {
    presence->script({platform::PresenceOutcome::cancelled});
    // Taken before the attempt, because a cancelled unlock must show in sessionError and add no
    // line to the log.
    const std::size_t lines = controller->logLines->size();
    TaskHandle failed = spawn(scheduler, controller->unlockSession());
    pump();
    ASSERT_TRUE(failed.isDone());
    ASSERT_TRUE(controller->sessionError->has_value());
    EXPECT_FALSE(controller->sessionError->value().empty());
    EXPECT_EQ(controller->logLines->size(), lines);
    EXPECT_TRUE(store->isLocked.get());

    TaskHandle unlocked = spawn(scheduler, controller->unlockSession());
    pump();
    ASSERT_TRUE(unlocked.isDone());
    // A successful unlock also clears the error that the cancelled attempt left behind.
    EXPECT_FALSE(controller->sessionError->has_value());
    EXPECT_FALSE(store->isLocked.get());
    EXPECT_EQ(lastLog(), "Session unlocked.");
    EXPECT_EQ(presence->reasons().back(), FaceLabController::unlockReason);
}

// The lab's unlock prompt takes its turn with the settings window's prompts:
// none starts while another is open, and the turn is held while it is up.
TEST_F(FaceLabOperationsTest, TheUnlockPromptTakesItsTurnWithTheSettingsWindowsPrompts) {
    unlockInFlight.set(true);  // a settings page asks now
    TaskHandle refused = spawn(scheduler, controller->unlockSession());
    pump();
    ASSERT_TRUE(refused.isDone());
    EXPECT_EQ(presence->requestCount(), 0u);
    EXPECT_TRUE(store->isLocked.get());
    EXPECT_TRUE(unlockInFlight.get()) << "the other prompt keeps its turn";

    unlockInFlight.set(false);
    std::vector<bool> heldWhileAsking;
    // Reads the flag at the moment of the request, since it is false both before and after the
    // prompt.
    presence->setOnRequest([&] { heldWhileAsking.push_back(unlockInFlight.get()); });
    presence->script({platform::PresenceOutcome::cancelled, platform::PresenceOutcome::allowed});
    // The order matches the two scripted outcomes, cancelled and then allowed. The turn must be
    // given back after either one, or a cancelled prompt would block later ones.
    for (bool unlocks : {false, true}) {
        TaskHandle asked = spawn(scheduler, controller->unlockSession());
        pump();
        ASSERT_TRUE(asked.isDone());
        EXPECT_FALSE(unlockInFlight.get()) << "the turn ends with the prompt";
        EXPECT_EQ(store->isLocked.get(), !unlocks);
    }
    EXPECT_EQ(heldWhileAsking, (std::vector<bool>{true, true}));
}

TEST(FaceLabMeterTest, BarsStayWithinTheMeter) {
    struct Case {
        double level;
        double expected;
    };
    // A level of 0.6 on a meter 100 wide gives 60, and levels outside 0 to 1 stop at the ends. NaN
    // needs its own rule: it compares false with every bound, so std::clamp would hand it straight
    // back.
    const Case cases[] = {{0.6, 60},
                          {0, 0},
                          {1, 100},
                          {1.7, 100},
                          {-0.3, 0},
                          {std::numeric_limits<double>::quiet_NaN(), 0},
                          {std::numeric_limits<double>::infinity(), 100}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(meterBarWidth(c.level, 100), c.expected) << c.level;
    EXPECT_DOUBLE_EQ(meterBarWidth(0.5, 0), 0);
    EXPECT_EQ(formatPercent(0.873), "87%");
    // Percentages are rounded, not cut off. A sample rated 0.399 therefore reads as 40% and still
    // counts as low quality, because that check uses the unrounded value.
    EXPECT_EQ(formatPercent(0.399), "40%");
    EXPECT_EQ(formatSigned(-0.123, 2), "-0.12");
    // Positive values carry a plus sign, and a value that is absent is shown as a dash, not as
    // zero.
    EXPECT_EQ(formatSigned(0.05, 2), "+0.05");
    EXPECT_EQ(formatSigned(std::nullopt, 2), "—");
}

}  // namespace
}  // namespace tavi::test
