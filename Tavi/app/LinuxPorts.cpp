/*
 * Builds the set of Linux adapters that the rest of the app reaches through AppPorts. The adapters
 * are made in one pass, and the order matters where one feeds another: the paths come before the
 * face analyzer and the login item that read them, and the keyboard comes before the typing access
 * and the login session that share it. Trouble with the screensaver, the session events or face
 * detection is logged and the pass goes on, so a set of ports is still returned.
 */
#include "Tavi/app/LinuxPorts.hpp"

#include "Tavi/base/Logger.hpp"
#include "Tavi/overlay/QtOverlayScreens.hpp"
#include "Tavi/platform/camera/linux/NodeCameraAccess.hpp"
#include "Tavi/platform/camera/linux/OpenCvCameraFrameSource.hpp"
#include "Tavi/platform/camera/linux/V4l2CameraDevices.hpp"
#include "Tavi/platform/defaults/linux/JsonFileUserDefaults.hpp"
#include "Tavi/platform/desktop/linux/ExecSystemSettingsLauncher.hpp"
#include "Tavi/platform/directory/linux/PamPasswordDirectory.hpp"
#include "Tavi/platform/haptics/linux/NoHapticFeedback.hpp"
#include "Tavi/platform/input/linux/X11InputActivity.hpp"
#include "Tavi/platform/keyboard/linux/SessionTypingAccess.hpp"
#include "Tavi/platform/keyboard/linux/XTestKeyboard.hpp"
#include "Tavi/platform/keychain/linux/SecretServiceKeychainStore.hpp"
#include "Tavi/platform/loginitem/linux/AutostartLoginItem.hpp"
#include "Tavi/platform/media/linux/OpenCvClipPlayer.hpp"
#include "Tavi/platform/ml/linux/OpenCvDnnRuntime.hpp"
#include "Tavi/platform/panel/linux/X11PanelWindows.hpp"
#include "Tavi/platform/paths/linux/XdgAppPaths.hpp"
#include "Tavi/platform/presence/linux/PamUserPresence.hpp"
#include "Tavi/platform/prompts/linux/X11SystemPrompts.hpp"
#include "Tavi/platform/session/linux/DpmsDisplayPower.hpp"
#include "Tavi/platform/session/linux/SdBusLoginSession.hpp"
#include "Tavi/platform/session/linux/X11ScreenSaverRequests.hpp"
#include "Tavi/platform/updater/linux/PackagedSoftwareUpdater.hpp"
#include "Tavi/platform/vision/linux/HogFeaturePrinter.hpp"
#include "Tavi/platform/vision/linux/OpenCvDlibFaceAnalyzer.hpp"
#include "Tavi/platform/vision/linux/OpenCvRectangleDetector.hpp"
#include "Tavi/platform/windowspace/linux/UnavailableWindowSpaceLoader.hpp"

#include <unistd.h>

namespace tavi {

// Both callbacks are moved into the adapters that keep them, `conversation` into the presence
// check and `ownPromptShowing` into the system prompts, so neither can be used here after its own
// line. `ownPromptShowing` may be empty, as its default is.
AppPorts linuxPorts(platform::PresenceConversation conversation, std::function<bool()> ownPromptShowing) {
    using namespace platform;
    Logger log("app");
    AppPorts ports;
    ports.paths = std::make_shared<XdgAppPaths>(XdgAppPaths::fromProcess());
    ports.defaults = std::make_shared<JsonFileUserDefaults>(JsonFileUserDefaults::standardFile());
    ports.presence = std::make_shared<PamUserPresence>(std::move(conversation));
    ports.keychainStore = std::make_shared<SecretServiceKeychainStore>();
    ports.directory = std::make_shared<PamPasswordDirectory>();
    // One keyboard object serves three users: the port itself, the typing access and the login
    // session. Keep the local variable, because the session options take it further down.
    auto keyboard = std::make_shared<XTestKeyboard>();
    ports.keyboard = keyboard;
    ports.typingAccess = std::make_shared<SessionTypingAccess>(keyboard);
    ports.input = std::make_shared<X11InputActivity>();
    // Lockers started on a lock request (xss-lock with i3lock) tell nobody
    // but hold the keyboard, their window in front. xss-lock also starts one
    // when the X screensaver turns on.
    SdBusLoginSession::Options sessionOptions;
    sessionOptions.keyboard = keyboard;
    auto screenSaver = std::make_shared<X11ScreenSaverRequests>();
    // Read the problem before the pointer is moved into the session options on the next line;
    // afterwards `screenSaver` is null.
    if (!screenSaver->problem().empty()) log.notice("X screensaver unheard: " + screenSaver->problem());
    sessionOptions.screenSaver = std::move(screenSaver);
    auto session = std::make_shared<SdBusLoginSession>(std::move(sessionOptions));
    if (!session->problem().empty()) log.notice("session events partly unavailable: " + session->problem());
    ports.session = session;
    ports.displays = std::make_shared<DpmsDisplayPower>();
    ports.screens = std::make_shared<QtOverlayScreens>();
    ports.cameraDevices = std::make_shared<V4l2CameraDevices>();
    ports.cameraFrames = std::make_shared<OpenCvCameraFrameSource>();
    ports.runtime = std::make_shared<OpenCvDnnRuntime>();
    ports.featurePrinter = std::make_shared<HogFeaturePrinter>();
    // The landmark model is read while the recognition models load.
    auto analyzerOptions = OpenCvDlibFaceAnalyzer::defaultOptions(*ports.paths);
    analyzerOptions.landmarksInBackground = true;
    // Creation can fail, and the result then carries an error instead of an analyzer. In that case
    // ports.faceAnalyzer is left unset, so code that uses the port has to allow for its absence.
    auto analyzer = OpenCvDlibFaceAnalyzer::create(analyzerOptions);
    if (analyzer) {
        ports.faceAnalyzer = *analyzer;
    } else {
        log.error("face detection unavailable: " + analyzer.error().message);
    }
    ports.rectangleDetector = std::make_shared<OpenCvRectangleDetector>();
    std::error_code error;
    // The error_code overload keeps a failed read of the link from throwing. On failure the path
    // is empty, and the login item receives that empty path.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // Without a default config home, the parent of the app's own config directory is used:
    // /home/u/.config/app would give /home/u/.config.
    ports.loginItem = std::make_shared<AutostartLoginItem>(
        AutostartLoginItem::defaultConfigHome().value_or(ports.paths->configDirectory().parent_path()), executable,
        AutostartLoginItem::environmentOfThisRun());
    ports.updater = std::make_shared<PackagedSoftwareUpdater>();
    ports.panels = std::make_shared<X11PanelWindows>();
    ports.windowSpace = std::make_shared<UnavailableWindowSpaceLoader>();
    ports.prompts = std::make_shared<X11SystemPrompts>(std::move(ownPromptShowing));
    ports.clips = std::make_shared<OpenCvClipPlayer>();
    ports.haptics = std::make_shared<NoHapticFeedback>();
    ports.cameraAccess = std::make_shared<NodeCameraAccess>();
    ports.settingsLauncher = std::make_shared<ExecSystemSettingsLauncher>();
    // Each call makes a separate store for the given file and hands its ownership to the caller;
    // ports.defaults is not involved.
    ports.openDefaultsFile = [](const std::filesystem::path& file) -> std::unique_ptr<UserDefaults> {
        return std::make_unique<JsonFileUserDefaults>(file);
    };
    return ports;
}

}  // namespace tavi
