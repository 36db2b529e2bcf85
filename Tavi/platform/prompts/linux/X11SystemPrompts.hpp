#pragma once

#include "Tavi/platform/prompts/SystemPrompts.hpp"

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <string_view>

struct _XDisplay;

namespace tavi::platform {

// The desktop's prompts on X11, found through the window manager's client
// list (_NET_CLIENT_LIST) and each window's WM_CLASS (its instance or its
// class name, compared exactly, case and all), on a connection of its own.
// Without a connection, or once it broke, no desktop prompt is seen; a broken
// one never ends the program.
class X11SystemPrompts final : public SystemPrompts {
public:
    // Authentication agents of polkit, the keyring prompters and pinentry.
    static constexpr std::array<std::string_view, 22> promptClasses{
        "polkit-gnome-authentication-agent-1",
        "Polkit-gnome-authentication-agent-1",
        "polkit-kde-authentication-agent-1",
        "polkit-mate-authentication-agent-1",
        "Polkit-mate-authentication-agent-1",
        "lxpolkit",
        "Lxpolkit",
        "lxqt-policykit-agent",
        "xfce-polkit",
        "Xfce-polkit",
        "gcr-prompter",
        "Gcr-prompter",
        "kwalletd5",
        "kwalletd6",
        "pinentry",
        "Pinentry",
        "pinentry-gtk-2",
        "Pinentry-gtk-2",
        "pinentry-gnome3",
        "pinentry-qt",
        "ssh-askpass",
        "Ssh-askpass",
    };
    // The desktops' settings applications.
    static constexpr std::array<std::string_view, 9> settingsClasses{
        "gnome-control-center",   "Gnome-control-center",   "systemsettings",
        "xfce4-settings-manager", "Xfce4-settings-manager", "cinnamon-settings",
        "mate-control-center",    "Mate-control-center",    "lxqt-config",
    };

    // `ownPromptShowing` tells whether this program's own password prompt is
    // up (it counts as a system prompt). Connects to `displayName`, or to
    // $DISPLAY when empty.
    explicit X11SystemPrompts(std::function<bool()> ownPromptShowing = {}, const std::string& displayName = {});
    ~X11SystemPrompts() override;
    X11SystemPrompts(const X11SystemPrompts&) = delete;
    X11SystemPrompts& operator=(const X11SystemPrompts&) = delete;

    // A viewable client window of a prompt class, or our own prompt.
    bool isSystemDialogOnScreen() override;
    // The active window (_NET_ACTIVE_WINDOW) is of a settings class.
    bool isSystemSettingsFrontmost() override;

    // Connected, and the connection has not broken.
    bool isConnected() const { return display_ && !lost_; }

private:
    std::function<bool()> ownPromptShowing_;
    _XDisplay* display_ = nullptr;
    std::atomic<bool> lost_{false};  // Xlib found the connection broken
};

}  // namespace tavi::platform
