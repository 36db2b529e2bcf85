/*
 * Joins the session, camera, face pipeline, credentials and keyboard into one object around a
 * coordinator. A caller sets the options, calls setUp once, stores a password, enrols a person,
 * picks the photos to show and then locks; the lock goes out over the private bus, and the main
 * loop has to be run (runUntil does so) for its jobs to be handled. The camera, the keyboard and
 * lock() note their times on the same steady clock, so the stages of an unlock can be subtracted
 * from each other.
 */
#pragma once

// The unlock engine on the real parts that run here: logind played on a
// private bus (SdBusLoginSession), typing through XTest into an X server,
// the real models and frame analysis from the shared folder, and a camera
// double that plays photos at 30 frames a second in real time. Used by the
// end-to-end test and the latency benchmark; header-only so that both can
// build it. Needs scripts/with-services (DISPLAY, the two buses) and
// ../shared; `setUp` says what is missing.

#include "Tavi/base/NotificationCenter.hpp"
#include "Tavi/base/RunLoop.hpp"
#include "Tavi/base/TaskPool.hpp"
#include "Tavi/liveness/DeviceBezelDetector.hpp"
#include "Tavi/liveness/TextureLivenessModel.hpp"
#include "Tavi/platform/camera/fake/FakeCameraDevices.hpp"
#include "Tavi/platform/defaults/fake/FakeUserDefaults.hpp"
#include "Tavi/platform/input/InputActivity.hpp"
#include "Tavi/platform/directory/fake/FakePasswordDirectory.hpp"
#include "Tavi/platform/keyboard/linux/XTestKeyboard.hpp"
#include "Tavi/platform/keychain/PresenceGuardedKeychainStore.hpp"
#include "Tavi/platform/keychain/fake/FakeKeychainStore.hpp"
#include "Tavi/platform/ml/linux/OpenCvDnnRuntime.hpp"
#include "Tavi/platform/paths/fake/FakeAppPaths.hpp"
#include "Tavi/platform/paths/linux/XdgAppPaths.hpp"
#include "Tavi/platform/presence/fake/FakeUserPresence.hpp"
#include "Tavi/platform/session/fake/FakeDisplayPower.hpp"
#include "Tavi/platform/session/linux/SdBusLoginSession.hpp"
#include "Tavi/platform/session/linux/X11ScreenSaverRequests.hpp"
#include "Tavi/platform/vision/linux/HogFeaturePrinter.hpp"
#include "Tavi/platform/vision/linux/OpenCvDlibFaceAnalyzer.hpp"
#include "Tavi/platform/vision/linux/OpenCvRectangleDetector.hpp"
#include "Tavi/security/MacPasswordGuard.hpp"
#include "Tavi/security/SecureFaceStore.hpp"
#include "Tavi/unlock/ScanCycle.hpp"
#include "tests/support/BusPeer.hpp"

#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavi::test {

using RigClock = std::chrono::steady_clock;

// A camera that plays images in a loop at a fixed rate, in real time. It
// notes when it handed out the first frame after each open.
class PacedFrameSource final : public platform::CameraFrameSource {
public:
    // The rate must be above zero. At 30 frames a second the period is 1/30 s, about 33.3 ms, cut
    // to whole ticks of the clock.
    explicit PacedFrameSource(double framesPerSecond)
        : period_(
              std::chrono::duration_cast<RigClock::duration>(std::chrono::duration<double>(1.0 / framesPerSecond))) {}

    void setFrames(std::vector<platform::Image> frames) {
        // Takes the lock that read() holds, so the images can be swapped while a stream is open;
        // the new ones start from their first.
        std::lock_guard lock(state_->mutex);
        state_->frames = std::move(frames);
        state_->next = 0;
    }
    std::optional<RigClock::time_point> firstFrameAt() const {
        std::lock_guard lock(state_->mutex);
        return state_->firstFrameAt;
    }
    std::size_t opens() const {
        std::lock_guard lock(state_->mutex);
        return state_->opens;
    }

    std::expected<platform::OpenedCamera, platform::CameraOpenError> open(
        const platform::CameraDeviceInfo&, const std::optional<platform::CameraFormat>&) override {
        {
            std::lock_guard lock(state_->mutex);
            ++state_->opens;
            // Forgets the time of the previous open, so the next frame handed out counts as a
            // first one again.
            state_->firstFrameAt.reset();
            state_->due = RigClock::now() + period_;  // a camera needs a frame period for its first frame
        }
        platform::OpenedCamera opened;
        // The stream shares the state rather than copying it: later calls of setFrames reach it,
        // and it may outlive this source. The device and format asked for play no part, so opening
        // succeeds whatever they are.
        opened.stream = std::make_unique<Stream>(state_, period_);
        return opened;
    }

private:
    // Held by the source and by the streams it opened. `mutex` guards every field here, as frames
    // may be read on one thread while a test sets or asks on another.
    struct State {
        mutable std::mutex mutex;
        std::condition_variable woken;
        std::vector<platform::Image> frames;
        // Keeps counting up; read() takes the remainder by the number of images.
        std::size_t next = 0;
        std::size_t opens = 0;
        // Stays set until a read consumes it, so a wake that comes just before the read is not
        // lost.
        bool wake = false;
        // When the next frame may be handed out.
        RigClock::time_point due;
        std::optional<RigClock::time_point> firstFrameAt;
    };

    class Stream final : public platform::CameraStream {
    public:
        Stream(std::shared_ptr<State> state, RigClock::duration period) : state_(std::move(state)), period_(period) {}
        platform::CameraRead read() override {
            std::unique_lock lock(state_->mutex);
            // The wait gives true when woken and false when the frame's time has come. A woken
            // read returns empty and leaves `due` alone, so the pending frame keeps its time.
            if (state_->woken.wait_until(lock, state_->due, [&] { return state_->wake; })) {
                state_->wake = false;
                return {};
            }
            // Steps from the planned time and not from now, so small delays do not add up. A
            // reader that comes 100 ms late gets the overdue frames without waiting until it has
            // caught up.
            state_->due += period_;
            // Checked after the wait, so a camera without images still holds its reader to one
            // empty read a period.
            if (state_->frames.empty()) return {};
            if (!state_->firstFrameAt) state_->firstFrameAt = RigClock::now();
            // With three images the counts 0, 1, 2, 3 give images 0, 1, 2 and 0 again.
            return {state_->frames[state_->next++ % state_->frames.size()], false, std::nullopt};
        }
        void wake() override {
            // The flag is set under the lock, so it cannot slip in between a reader's check of it
            // and the start of its sleep.
            std::lock_guard lock(state_->mutex);
            state_->wake = true;
            state_->woken.notify_all();
        }

    private:
        std::shared_ptr<State> state_;
        RigClock::duration period_;
    };

    RigClock::duration period_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Forwards to a keyboard and notes when Return went down and the first key was posted.
class TimedKeyboard final : public platform::Keyboard {
public:
    // `inner` must not be null, as each call is passed on without a check.
    explicit TimedKeyboard(std::shared_ptr<platform::Keyboard> inner) : inner_(std::move(inner)) {}
    bool isTrusted() override { return inner_->isTrusted(); }
    bool isSecureInputEnabled() override { return inner_->isSecureInputEnabled(); }
    std::optional<platform::LockerWindow> lockWindowInFront(MonoTime lockBegan, MonoTime beginning) override {
        return inner_->lockWindowInFront(lockBegan, beginning);
    }
    bool isLockerInFront(const platform::LockerWindow& locker) override { return inner_->isLockerInFront(locker); }
    bool hasLockerLeft(const platform::LockerWindow& locker) override { return inner_->hasLockerLeft(locker); }
    Subscription observeLockersLeaving(std::function<void()> handler) override {
        return inner_->observeLockersLeaving(std::move(handler));
    }
    std::expected<void, platform::KeyboardError> postKey(platform::Key key, platform::KeyDirection direction,
                                                         bool withCommand) override {
        // Noted before the key is passed on, so the time is that of the request and leaves out
        // what the posting itself takes.
        note();
        auto posted = inner_->postKey(key, direction, withCommand);
        // Noted after the inner keyboard has returned, so this time includes the posting. Each
        // Return press overwrites the one before, while the first key's time stays until reset().
        if (key == platform::Key::returnKey && direction == platform::KeyDirection::down) {
            std::lock_guard lock(mutex_);
            returnDownAt_ = RigClock::now();
        }
        return posted;
    }
    std::expected<void, platform::KeyboardError> postText(std::span<const char16_t> units,
                                                          platform::KeyDirection direction) override {
        note();
        return inner_->postText(units, direction);
    }
    void finishTyping() override { inner_->finishTyping(); }

    std::optional<RigClock::time_point> returnDownAt() const {
        std::lock_guard lock(mutex_);
        return returnDownAt_;
    }
    std::optional<RigClock::time_point> firstKeyAt() const {
        std::lock_guard lock(mutex_);
        return firstKeyAt_;
    }
    // Needed between two measured unlocks: without it firstKeyAt() would still give the time of
    // the earlier one.
    void reset() {
        std::lock_guard lock(mutex_);
        returnDownAt_.reset();
        firstKeyAt_.reset();
    }

private:
    // Both keys and text come through here, so whichever is posted first sets the time.
    void note() {
        std::lock_guard lock(mutex_);
        if (!firstKeyAt_) firstKeyAt_ = RigClock::now();
    }
    std::shared_ptr<platform::Keyboard> inner_;
    // Guards the two times only and is not held while the inner keyboard works, so asking for a
    // time does not wait for a slow post.
    mutable std::mutex mutex_;
    std::optional<RigClock::time_point> returnDownAt_;
    std::optional<RigClock::time_point> firstKeyAt_;
};

// An overlay that is never shown (the rig runs with the animation off).
class HiddenOverlay final : public NotchOverlay {
public:
    // Drops the handler without calling it, so this overlay starts nothing by itself.
    void arm(std::function<void()>) override {}
    void disarm() override {}
    void beginScan() override {}
    void collapse() override {}
    void resolve(bool, std::optional<Duration>) override {}
    bool isArmed() const override { return false; }
    NotchPhase phase() const override { return NotchPhase::closed; }
    std::optional<RetryHint> retryHint() const override { return hint_; }
    void setRetryHint(std::optional<RetryHint> hint) override { hint_ = hint; }
    bool hasTargetScreen() const override { return true; }

private:
    // The one thing it remembers, so that a hint can be read back after it was set.
    std::optional<RetryHint> hint_;
};

// The photos of one person in the shared folder, sorted by name.
inline std::vector<std::filesystem::path> personPhotos(const std::filesystem::path& faces, const std::string& person) {
    std::vector<std::filesystem::path> photos;
    std::error_code ec;
    // With the error code, a missing folder gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(faces / person, ec)) {
        // The match is exact: a name ending in .JPG or .jpeg is left out.
        if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
    }
    // A directory is listed in no promised order; sorting makes the photos the same from run to
    // run.
    std::sort(photos.begin(), photos.end());
    return photos;
}

// A 640 x 480 webcam frame: the photo's face at 240 px in the middle of a
// plain grey room, its edges faded into the room so that the photo's border
// does not read as a device held up to the camera.
inline std::optional<platform::Image> webcamFrame(const std::filesystem::path& photo) {
    auto face = platform::Image::load(photo);
    if (!face) return std::nullopt;
    // Held in floating point so that the blend below can work with fractions. OpenCV orders the
    // channels blue, green, red.
    cv::Mat canvas(480, 640, CV_32FC3, cv::Scalar(96, 104, 110));
    cv::Mat big;
    // Fills the square whatever the photo's shape, so one that is not square gets stretched.
    cv::resize(face->bgr(), big, cv::Size(240, 240), 0, 0, cv::INTER_CUBIC);
    big.convertTo(big, CV_32FC3);
    cv::Mat mask(240, 240, CV_32FC1, cv::Scalar(0));
    // Half axes of 90 and 105 around (120, 120) cover x from 30 to 210 and y from 15 to 225, which
    // leaves a margin on each side for the fade.
    cv::ellipse(mask, cv::Point(120, 120), cv::Size(90, 105), 0, 0, 360, cv::Scalar(1), cv::FILLED);
    // A kernel size of 0 lets OpenCV work it out from the sigma of 14.
    cv::GaussianBlur(mask, mask, cv::Size(0, 0), 14);
    cv::Mat mask3;
    // The products below go element by element, so the weight is needed once for each colour
    // channel.
    cv::merge(std::vector<cv::Mat>{mask, mask, mask}, mask3);
    // Centred: (640 - 240) / 2 = 200 and (480 - 240) / 2 = 120. The region is a view that shares
    // its pixels with the canvas.
    cv::Mat region = canvas(cv::Rect(200, 120, 240, 240));
    // Weighs face against room at each pixel: at a weight of 0.5 a face value of 200 over a room
    // value of 110 gives 155.
    cv::Mat blended = big.mul(mask3) + region.mul(cv::Scalar(1, 1, 1) - mask3);
    // Writes through the view into the canvas. Assigning to `region` would only point it at other
    // pixels and leave the canvas plain grey.
    blended.copyTo(region);
    canvas.convertTo(canvas, CV_8UC3);
    auto image = platform::Image::fromMat(canvas);
    if (!image) return std::nullopt;
    return *image;
}

// The session, settings, stores and coordinator are null until setUp has made them, so enrolling,
// locking and changing liveness come after it has succeeded. The order of the members matters,
// both for their initialisers and for what is destroyed first.
class UnlockRig {
public:
    struct Places {
        std::filesystem::path shared;   // models/ and faces/
        std::filesystem::path scratch;  // an empty folder for the journal and the face file
        std::string display;            // the X server
        std::string systemBusAddress;   // logind's bus
        std::string sessionBusAddress;  // the screensaver's bus
    };

    // The places from the environment scripts/with-services sets up, or why not.
    static std::expected<Places, std::string> placesFromEnvironment(std::filesystem::path shared,
                                                                    std::filesystem::path scratch) {
        // Looked at before DISPLAY, so that the stated reason is the one reported.
        if (const char* why = std::getenv("TAVI_X11_UNAVAILABLE"))
            return std::unexpected(std::string("no X server: ") + why);
        auto buses = privateBusesFromEnvironment();
        if (!buses) return std::unexpected(buses.error());
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) return std::unexpected(std::string("no X server (run under scripts/with-services)"));
        return Places{std::move(shared), std::move(scratch), display, buses->system, buses->session};
    }

    explicit UnlockRig(Places places) : places_(std::move(places)) {}

    ~UnlockRig() {
        // Switched off and let go here, before the members are destroyed: the runtime, model paths
        // and stores it was built on are declared later and would otherwise go first. The pointer
        // is null when setUp stopped early.
        if (coordinator) coordinator->setEnabled(false);
        coordinator.reset();
        credentialService.reset();
    }

    // Builds everything; the error says what is missing.
    std::expected<void, std::string> setUp() {
        logind = std::make_unique<BusPeer>(places_.systemBusAddress);
        if (!logind->ok()) return std::unexpected(std::string("cannot connect to the private system bus"));
        // The answers are in place before the name is taken, so whoever finds the name on the bus
        // can already ask.
        logind->serveLogind();
        if (!logind->requestName(kLogin)) return std::unexpected(std::string("cannot own logind's name"));
        auto xtest = std::make_shared<platform::XTestKeyboard>(places_.display);
        if (!xtest->isTrusted()) return std::unexpected(std::string("the X server offers no XTest"));
        xtest->tellByConnectionAlone(getpid());  // the tests' lockers and programs from before run in this process
        // Only typing goes through the timing wrapper; the session below gets the XTest keyboard
        // itself, so its questions about lockers are not timed.
        keyboard = std::make_shared<TimedKeyboard>(xtest);
        // As the app does: a locker that only grabs the keyboard after a lock
        // request (logind's, or the X screensaver turning on) locks the
        // session too.
        session = std::make_shared<platform::SdBusLoginSession>(platform::SdBusLoginSession::Options{
            places_.systemBusAddress, places_.sessionBusAddress, "c7", xtest,
            std::make_shared<platform::X11ScreenSaverRequests>(places_.display), lockerWaitClock, suspendClock});
        // Stops here unless the session settled on the path that lock() and unlock() send their
        // signals from; with another path those signals would not be its own.
        if (session->sessionPath() != kOurSession) return std::unexpected("login session: " + session->problem());

        platform::OpenCvDlibFaceAnalyzer::Options options;
        options.yuNetModel = places_.shared / "models" / platform::OpenCvDlibFaceAnalyzer::kYuNetModelName;
        auto analyzerMade = platform::OpenCvDlibFaceAnalyzer::create(options);
        if (!analyzerMade) return std::unexpected("face analyzer: " + analyzerMade.error().message);
        analyzer = *analyzerMade;
        platform::XdgAppPaths::Environment environment;
        // Both folders are given by the rig instead of being taken from the environment of the
        // process.
        environment.home = places_.scratch.string();
        environment.modelsDir = (places_.shared / "models").string();
        // Kept as a member because makePipeline uses it again whenever it is called, after this
        // method has returned.
        modelPaths = std::make_unique<platform::XdgAppPaths>(environment);
        auto textureLoaded = TextureLivenessModel::load(runtime, *modelPaths);
        if (!textureLoaded) return std::unexpected(std::string("texture models not found"));
        texture = *textureLoaded;
        auto services = std::make_shared<FrameAnalysisServices>();
        services->faceAnalyzer = analyzer;
        services->rectangleDetector = std::make_shared<platform::OpenCvRectangleDetector>();
        services->texture = texture;
        // A function, so that the width is looked up when it is asked for and not fixed here.
        services->minimumFaceWidth = [] { return static_cast<double>(minimumFaceWidthMirror()); };

        // Comes before the settings are made and signed, and before a password is sealed, as all
        // of these go through `credentials`.
        credentials->setSessionKey(sessionKey());
        settings = TaviSettings::make(defaults, credentials, notifications, loop);
        if (!freshSettings) {
            settings->unlockTriggers.set({UnlockTrigger::onLock, UnlockTrigger::onWake});
            settings->showUnlockAnimation.set(false);
            settings->autoRetryOnce.set(false);
        }
        // Photos are not live: the liveness checks are off either way.
        setLiveness(false, LivenessMode::light);
        credentialService = CredentialService::make({keychain, credentials, passwordGuard, defaults, keyboard, session},
                                                    loop, pool, systemWallClock());
        enrollmentStore = FaceEnrollmentStore::make(credentials, faceStore, notifications, loop, systemWallClock());

        // The named fields have to stay in the order in which Dependencies declares them, or this
        // does not compile.
        FaceUnlockCoordinator::Dependencies deps{
            .credentialService = credentialService,
            .settings = settings,
            .credentials = credentials,
            .keychain = keychain,
            .enrollmentStore = enrollmentStore,
            .overlay = overlay,
            .session = session,
            .displays = displays,
            .input = input,
            .cameraPorts = {cameraDevices, camera, {}, {}},
            .makePipeline =
                [this] {
                    // Captures the rig, so the coordinator must not call this once the rig is
                    // gone. Each call builds a new pipeline on the same runtime and analyzer.
                    return std::make_shared<FaceRecognitionPipeline>(FaceRecognitionPipeline::Dependencies{
                        *modelPaths, runtime, std::make_shared<platform::HogFeaturePrinter>(), analyzer, {}});
                },
            .applicationSupportDirectory = appPaths.applicationSupportDirectory(),
            .scanCycle = makeScanCycle({poolFrameAnalyzer(pool, services), texture}),
            .mainExecutor = loop,
            .pool = pool,
            .wallClock = systemWallClock(),
        };
        coordinator = FaceUnlockCoordinator::make(std::move(deps));
        // With the fallback embedder the rig would run, but its matches would say nothing about
        // the real model, so this counts as a failed set-up.
        if (coordinator->pipeline()->usingFallbackEmbedder().get()) {
            return std::unexpected("ArcFace did not load: " +
                                   coordinator->pipeline()->fallbackReason().get().value_or(""));
        }
        // Keeps the warming of the models out of the first measured scan. The main loop has to run
        // meanwhile for the news to arrive; the wait ends after 30 seconds at the latest, and its
        // result does not decide the outcome.
        runUntil([this] { return !coordinator->modelWarmth.get().isWarming; }, std::chrono::seconds(30));
        return {};
    }

    // Signs last, once both values are in place, so that the signature covers the new ones.
    void setLiveness(bool checks, LivenessMode mode) {
        settings->livenessChecksEnabled.set(checks);
        settings->livenessMode.set(mode);
        settings->signSecuritySettings();
    }

    // Seals the password and puts it straight into the keychain under the account name of the
    // credential manager, without going through the credential service. False when either step
    // fails.
    bool storePassword(std::string_view password) {
        auto blob = credentials->seal({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()},
                                      SealPurpose::password);
        return blob && keychain->save(SecureCredentialManager::encryptedPasswordAccount, *blob, std::nullopt);
    }

    // Enrols a person from photos through the real detection and embedding.
    std::expected<void, std::string> enroll(const std::string& name, const std::vector<std::filesystem::path>& photos) {
        // Samples are gathered first and stored together at the end, so a photo that cannot be
        // used ends the enrolment with nothing stored.
        std::vector<FaceSample> samples;
        for (const auto& photo : photos) {
            // The same framing that show() gives the camera, so enrolment and scan see faces of
            // the same size in the same room.
            auto frame = webcamFrame(photo);
            if (!frame) return std::unexpected("cannot read " + photo.string());
            auto faces = detectFaces(*analyzer, *frame);
            if (!faces || faces->empty()) return std::unexpected("no face in " + photo.string());
            // Detection may find several faces in a frame; the largest one is enrolled.
            const auto face = FaceRecognitionPipeline::largestFace(*faces);
            auto processed = coordinator->pipeline()->process(*face, *frame);
            if (!processed) return std::unexpected("cannot embed " + photo.string());
            // The first photo becomes the centre sample and each later one a left sample: three
            // photos give center, left, left.
            auto sample = FaceSample::make(processed->embedding, std::string(samples.empty() ? "center" : "left"),
                                           std::chrono::system_clock::now(), processed->quality);
            if (!sample) return std::unexpected(std::string("bad sample"));
            samples.push_back(*sample);
        }
        auto made = enrollmentStore->upsertIdentity(std::nullopt, name, samples, coordinator->pipeline()->embedder());
        // The call can fail, or succeed with an answer that holds nothing; neither counts as
        // stored.
        if (!made || !*made) return std::unexpected(std::string("the identity was not stored"));
        return {};
    }

    // The camera shows these photos, one after another, at 30 frames a second.
    std::expected<void, std::string> show(const std::vector<std::filesystem::path>& photos) {
        // Built in full before the camera gets them, so after an unreadable photo it goes on
        // showing what it had.
        std::vector<platform::Image> frames;
        for (const auto& photo : photos) {
            auto frame = webcamFrame(photo);
            if (!frame) return std::unexpected("cannot read " + photo.string());
            frames.push_back(*frame);
        }
        camera->setFrames(std::move(frames));
        return {};
    }

    // logind locks the session: the hint first, as logind sets it before it signals.
    void lock() {
        // Taken before anything is sent, so times measured from it include the way over the bus.
        lockedAt = RigClock::now();
        logind->setLockedHint(true);
        logind->emitEmpty(kOurSession, kSessionInterface, "Lock");
    }
    void unlock() {
        // Same order as in lock(): whoever reacts to the signal by asking for the hint finds the
        // new value. The time in `lockedAt` stays.
        logind->setLockedHint(false);
        logind->emitEmpty(kOurSession, kSessionInterface, "Unlock");
    }

    // Runs the main loop until `done` holds (checked every 5 ms) or the time is up.
    bool runUntil(const std::function<bool()>& done, Duration timeout) {
        const MonoTime deadline = loop.now() + timeout;
        // Checked before the loop runs, so a condition that already holds returns true at once,
        // even with a timeout of 0.
        bool met = done();
        while (!met && loop.now() < deadline) {
            // The job stops the loop 5 ms later and so hands control back here; until then the
            // loop runs whatever else is due. The condition is thus checked on this thread,
            // between two runs of the loop.
            loop.postAt(loop.now() + std::chrono::milliseconds(5), [this] { loop.stop(); });
            loop.run();
            // Checked after the last round too, so what came true during it still counts. A round
            // that began just before the deadline may end a little after it.
            met = done();
        }
        return met;
    }

    std::vector<std::string> journalLines() const {
        // Opens the file afresh on each call; while there is no journal yet the result is empty.
        std::ifstream in(appPaths.applicationSupportDirectory() / ScanJournal::fileName);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }

    // Declared first and so destroyed last: the pool and the objects below are handed this loop or
    // post to it.
    RunLoop loop;
    ThreadTaskPool pool;
    NotificationCenter notifications;
    // Set before setUp: the settings of a fresh install (only the liveness
    // checks off) rather than a scan at every lock without the animation; the
    // user's input for the return watch (none: no watch); the overlay (after the
    // loop, whose timers it may hold).
    bool freshSettings = false;
    std::shared_ptr<platform::InputActivity> input;
    std::shared_ptr<NotchOverlay> overlay = std::make_shared<HiddenOverlay>();
    // The clocks the session's wait for a locker is measured on (none: the system's).
    const MonotonicClock* lockerWaitClock = nullptr;
    // Borrowed, as is the clock above: the caller keeps both alive for as long as the session uses
    // them.
    const SuspendClock* suspendClock = nullptr;

    platform::FakeUserDefaults& userDefaults() { return *defaults; }
    platform::FakeDisplayPower& displayPower() { return *displays; }

    std::unique_ptr<BusPeer> logind;
    std::shared_ptr<platform::SdBusLoginSession> session;
    std::shared_ptr<TimedKeyboard> keyboard;
    std::shared_ptr<PacedFrameSource> camera = std::make_shared<PacedFrameSource>(30.0);
    // None until the first lock(); each later one overwrites it.
    std::optional<RigClock::time_point> lockedAt;
    std::shared_ptr<FaceUnlockCoordinator> coordinator;
    std::shared_ptr<CredentialService> credentialService;
    std::shared_ptr<FaceEnrollmentStore> enrollmentStore;
    std::shared_ptr<TaviSettings> settings;

private:
    // The same 32 bytes on each run. Mixing in the index makes them all differ: the first three
    // are 0x5a, 0x5b and 0x58.
    static SecureBuffer sessionKey() {
        SecureBuffer key(32);
        for (std::size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<std::uint8_t>(0x5a ^ i);
        return key;
    }
    // Only a description for the list of devices: the node is not opened, as the frames come from
    // `camera`. The format agrees with the size that webcamFrame makes and the rate given to
    // `camera`; change them together.
    static platform::CameraDeviceInfo builtInCamera() {
        platform::CameraDeviceInfo device;
        device.uniqueID = "usb-Rig-video-index0";
        device.name = "Rig camera";
        device.node = "/dev/video0";
        device.transport = platform::CameraTransport::usb;
        device.isBuiltIn = true;
        device.formats = {{platform::fourCharacterCode("MJPG"), 640, 480, 30}};
        return device;
    }

    // Stays ahead of the members below, as the initialisers of the app paths, and through them
    // those of the credentials and the face store, read the scratch folder.
    Places places_;
    platform::OpenCvDnnRuntime runtime;
    std::unique_ptr<platform::XdgAppPaths> modelPaths;
    platform::FakeAppPaths appPaths{places_.scratch};
    std::shared_ptr<const platform::OpenCvDlibFaceAnalyzer> analyzer;
    std::shared_ptr<const TextureLivenessModel> texture;
    std::shared_ptr<platform::FakeUserPresence> presence = std::make_shared<platform::FakeUserPresence>();
    // Calls pass the presence guard before they reach the fake store.
    std::shared_ptr<Keychain> keychain =
        std::make_shared<Keychain>(std::make_shared<platform::PresenceGuardedKeychainStore>(
            std::make_shared<platform::FakeKeychainStore>(), presence));
    std::shared_ptr<platform::FakeUserDefaults> defaults = std::make_shared<platform::FakeUserDefaults>();
    std::shared_ptr<MacPasswordGuard> passwordGuard = std::make_shared<MacPasswordGuard>(
        defaults, std::make_shared<platform::FakePasswordDirectory>(), notifications);
    // Copies the keychain and the password guard, so both must be declared above it; members are
    // initialised in the order of their declaration. The face file named here lies in the folder
    // that the face store below is given.
    std::shared_ptr<SecureCredentialManager> credentials =
        std::make_shared<SecureCredentialManager>(keychain, passwordGuard, notifications, systemWallClock(),
                                                  SecureFaceStore::fileIn(appPaths.applicationSupportDirectory()));
    std::shared_ptr<SecureFaceStore> faceStore =
        std::make_shared<SecureFaceStore>(credentials, appPaths.applicationSupportDirectory(), systemWallClock());
    std::shared_ptr<platform::FakeDisplayPower> displays = std::make_shared<platform::FakeDisplayPower>();
    std::shared_ptr<platform::FakeCameraDevices> cameraDevices =
        std::make_shared<platform::FakeCameraDevices>(std::vector{builtInCamera()});
};

}  // namespace tavi::test
