#include "Tavi/app/AppScreensWiring.hpp"

#include "Tavi/base/Logger.hpp"
#include "Tavi/unlock/FrameAnalysis.hpp"
#include "Tavi/unlock/ScanCycle.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace tavi {

namespace {

// Stands in for the overlay panel until its window is part of the build: the
// engine's calls are kept as state, and nothing is drawn. The real one is
// NotchOverlayController (with NotchOverlayView in NotchWindowController),
// handed to the engine through NotchOverlayEngineAdapter and to the Face Lab
// through FaceLabNotchOverlay.
class HeadlessNotchOverlay final : public NotchOverlay {
public:
    void arm(std::function<void()> onActivate) override {
        armed_ = true;
        onActivate_ = std::move(onActivate);
    }
    void disarm() override {
        armed_ = false;
        onActivate_ = nullptr;
        hint_.reset();
        if (phase_ != NotchPhase::success && phase_ != NotchPhase::collapsing) phase_ = NotchPhase::closed;
    }
    void beginScan() override {
        hint_.reset();
        phase_ = NotchPhase::scanning;
    }
    void collapse() override {
        if (phase_ == NotchPhase::scanning) phase_ = NotchPhase::closed;
    }
    void resolve(bool, std::optional<Duration>) override { phase_ = NotchPhase::closed; }
    bool isArmed() const override { return armed_; }
    NotchPhase phase() const override { return phase_; }
    std::optional<RetryHint> retryHint() const override { return hint_; }
    void setRetryHint(std::optional<RetryHint> hint) override { hint_ = hint; }
    bool hasTargetScreen() const override { return QGuiApplication::primaryScreen() != nullptr; }

private:
    bool armed_ = false;
    std::function<void()> onActivate_;
    NotchPhase phase_ = NotchPhase::closed;
    std::optional<RetryHint> hint_;
};

}  // namespace

std::shared_ptr<NotchOverlay> makeOverlay(TaviApp::Screens& screens, AppEnvironment&) {
    screens.overlay = std::make_shared<HeadlessNotchOverlay>();
    return screens.overlay;
}

// The onboarding presenters (OnboardingEntryPoints: presentFirstRun,
// presentPostUpdateNotice, presentPasswordOnly) and the settings window
// (SettingsWindowCoordinator over a SettingsEnvironment, with faceLabFactory
// as its debug page) plug in here; until they are part of the build the shell
// logs that they are missing.
AppScreens appScreens(TaviApp::Screens& screens, const std::shared_ptr<AppEnvironment>&) {
    AppScreens out;
    std::weak_ptr<NotchOverlay> overlay = screens.overlay;
    out.isOnboardingShown = [overlay] {
        auto o = overlay.lock();
        return o && o->phase() == NotchPhase::onboarding;
    };
    out.closeMainWindows = [] {
        // Main-capable: an ordinary decorated window (the settings window).
        // Panels (the overlay, frameless), dialogs and menus stay.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible() || window->windowType() != Qt::Window) continue;
            if (window->windowFlags().testFlag(Qt::FramelessWindowHint)) continue;
            window->close();
        }
    };
    return out;
}

void closeScreens(TaviApp::Screens& screens) {
    screens.faceLabOverlay.reset();
    screens.overlay.reset();
}

FaceLabController::Factory faceLabFactory(TaviApp::Screens& screens, AppEnvironment& environment) {
    if (!environment.ports.faceAnalyzer) return {};
    AppEnvironment* env = &environment;
    TaviApp::Screens* shown = &screens;
    // The page makes a controller each time it comes on screen, and drops it when it goes.
    return [env, shown] {
        return FaceLabController::make(FaceLabController::Dependencies{
            .cameraPorts = env->cameraPorts(),
            .makePipeline = [env]() -> std::shared_ptr<const FaceRecognitionPipeline> { return env->makePipeline(); },
            .faceAnalyzer = env->ports.faceAnalyzer,
            .rectangleDetector = env->ports.rectangleDetector,
            .store = env->enrollmentStore,
            .credentials = env->credentials,
            .minimumFaceWidth = [] { return static_cast<double>(minimumFaceWidthMirror()); },
            .overlay = shown->faceLabOverlay,
            .flows = shown->faceLabFlows,
            .mainExecutor = env->mainExecutor,
            .pool = env->pool,
            .logTime = {},
        });
    };
}

ScanCycle unlockScanCycle(AppEnvironment& environment) {
    if (!environment.ports.faceAnalyzer) {
        // Without face detection no scan can see a face: the engine never starts the camera.
        Logger("unlock").error("face unlock unavailable: no face detection");
        return [](std::weak_ptr<FaceUnlockCoordinator>, ScanRequest) -> Task<void> { co_return; };
    }
    auto services = std::make_shared<FrameAnalysisServices>(FrameAnalysisServices{
        .faceAnalyzer = environment.ports.faceAnalyzer,
        .rectangleDetector = environment.ports.rectangleDetector,
        .texture = environment.textureModel(),
        .minimumFaceWidth = [] { return static_cast<double>(minimumFaceWidthMirror()); },
        .clock = &environment.mainExecutor.clock(),
    });
    return makeScanCycle(ScanCycleParts{
        .analyzeFrame = poolFrameAnalyzer(environment.pool, services),
        .texture = environment.textureModel(),
    });
}

}  // namespace tavi
