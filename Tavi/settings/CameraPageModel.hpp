#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tavi/base/Property.hpp"
#include "Tavi/settings/SettingsEnvironment.hpp"

namespace tavi {

// The Camera tab: the default, built-in-display and external-display cameras
// chosen from a list refreshed on request, and a live preview of the camera
// they select. The preview camera runs only while the preview is shown: a
// start that completes after the preview was hidden (the page left, the
// session locked) stops the camera again, and so does the page's end.
class CameraPageModel : public std::enable_shared_from_this<CameraPageModel> {
public:
    static std::shared_ptr<CameraPageModel> make(SettingsEnvironment& environment);
    ~CameraPageModel();

    Property<std::vector<CameraDevice>> devices;
    Property<bool> isPreviewShown{false};

    // The name of the device with that id; "System default" for none or an
    // id no listed device carries.
    std::string cameraLabel(const std::optional<std::string>& id) const;
    void refreshDevices();
    // Stores a camera choice (none: the system default).
    static void choose(Setting<std::optional<std::string>>& setting, const std::optional<std::string>& id);
    void setPreviewShown(bool shown);
    // After a camera choice changed: the shown preview starts again.
    void restartPreview();

    // The page's own camera; null when the app gives none.
    const std::shared_ptr<CameraManager>& previewCamera() const { return camera_; }

    void onAppear();
    void onDisappear() { setPreviewShown(false); }
    SettingsEnvironment& environment() const { return env_; }

private:
    explicit CameraPageModel(SettingsEnvironment& environment) : env_(environment) {}
    void startCamera();
    static Task<void> runStart(std::weak_ptr<CameraPageModel> weakSelf, std::shared_ptr<CameraManager> camera,
                               std::uint64_t generation);

    SettingsEnvironment& env_;
    std::shared_ptr<CameraManager> camera_;
    // Bumped by every start and every hide; a start of an older one is stale.
    std::uint64_t generation_ = 0;
    std::vector<Subscription> observations_;
};

}  // namespace tavi
