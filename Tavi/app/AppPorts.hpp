#pragma once

#include "Tavi/overlay/OverlayScreens.hpp"
#include "Tavi/platform/camera/CameraAccess.hpp"
#include "Tavi/platform/camera/CameraDevices.hpp"
#include "Tavi/platform/camera/CameraFrameSource.hpp"
#include "Tavi/platform/defaults/UserDefaults.hpp"
#include "Tavi/platform/desktop/SystemSettingsLauncher.hpp"
#include "Tavi/platform/directory/PasswordDirectory.hpp"
#include "Tavi/platform/haptics/HapticFeedback.hpp"
#include "Tavi/platform/input/InputActivity.hpp"
#include "Tavi/platform/keyboard/Keyboard.hpp"
#include "Tavi/platform/keyboard/TypingAccess.hpp"
#include "Tavi/platform/keychain/KeychainStore.hpp"
#include "Tavi/platform/loginitem/LoginItem.hpp"
#include "Tavi/platform/media/ClipPlayer.hpp"
#include "Tavi/platform/ml/MLModel.hpp"
#include "Tavi/platform/panel/PanelWindows.hpp"
#include "Tavi/platform/paths/AppPaths.hpp"
#include "Tavi/platform/presence/UserPresence.hpp"
#include "Tavi/platform/prompts/SystemPrompts.hpp"
#include "Tavi/platform/session/DisplayPower.hpp"
#include "Tavi/platform/session/LoginSession.hpp"
#include "Tavi/platform/updater/SoftwareUpdater.hpp"
#include "Tavi/platform/vision/FaceAnalyzer.hpp"
#include "Tavi/platform/vision/FeaturePrinter.hpp"
#include "Tavi/platform/vision/RectangleDetector.hpp"
#include "Tavi/platform/windowspace/WindowSpaceLoader.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace tavi {

// Every platform facility the program uses, one object each for the whole
// run. main() fills it with the Linux adapters (linuxPorts); a test may swap
// any of them for a double before the graph is built.
struct AppPorts {
    std::shared_ptr<platform::AppPaths> paths;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<platform::UserPresence> presence;
    std::shared_ptr<platform::KeychainStore> keychainStore;
    std::shared_ptr<platform::PasswordDirectory> directory;
    std::shared_ptr<platform::Keyboard> keyboard;
    std::shared_ptr<platform::InputActivity> input;
    std::shared_ptr<platform::LoginSession> session;
    std::shared_ptr<platform::DisplayPower> displays;
    // The desktop's screens; the cameras follow the kind of the primary one.
    // None: treated as a built-in screen.
    std::shared_ptr<OverlayScreens> screens;
    std::shared_ptr<platform::CameraDevices> cameraDevices;
    std::shared_ptr<platform::CameraFrameSource> cameraFrames;
    std::shared_ptr<const platform::Runtime> runtime;
    std::shared_ptr<const platform::FeaturePrinter> featurePrinter;
    std::shared_ptr<const platform::FaceAnalyzer> faceAnalyzer;  // null when its models cannot be read
    std::shared_ptr<const platform::RectangleDetector> rectangleDetector;
    std::shared_ptr<platform::LoginItem> loginItem;
    std::shared_ptr<platform::SoftwareUpdater> updater;
    // What the overlay, the onboarding and the settings window use of the desktop.
    std::shared_ptr<platform::PanelWindows> panels;
    std::shared_ptr<platform::WindowSpaceLoader> windowSpace;
    std::shared_ptr<platform::SystemPrompts> prompts;
    std::shared_ptr<platform::ClipPlayer> clips;
    std::shared_ptr<platform::HapticFeedback> haptics;
    std::shared_ptr<platform::CameraAccess> cameraAccess;
    std::shared_ptr<platform::TypingAccess> typingAccess;
    std::shared_ptr<platform::SystemSettingsLauncher> settingsLauncher;
    // Opens a defaults file of a named suite (beside the standard one).
    std::function<std::unique_ptr<platform::UserDefaults>(const std::filesystem::path& file)> openDefaultsFile;
};

}  // namespace tavi
