#pragma once

#include <QString>
#include <chrono>
#include <optional>

namespace tavi {

// The two drawing appearances of the kit's dynamic colours.
enum class TaviAppearanceName { light, dark };

// What the desktop says about appearance and motion. The real one reads the
// XDG desktop portal's Settings interface on the session bus; tests give a
// fake. Each read asks afresh: nothing is cached.
class TaviDesktopPreferences {
public:
    virtual ~TaviDesktopPreferences() = default;
    // The desktop's colour-scheme preference; none when it has none or cannot say.
    virtual std::optional<TaviAppearanceName> colorScheme() const = 0;
    // Whether the desktop animates; none when it cannot say.
    virtual std::optional<bool> animationsEnabled() const = 0;

    // The portal reader (stateless, so one serves the process).
    static const TaviDesktopPreferences& portal();
};

// org.freedesktop.portal.Settings.Read on the session bus:
// "org.freedesktop.appearance" "color-scheme" (1 prefers dark, 2 prefers
// light, 0 no preference) and "org.gnome.desktop.interface"
// "enable-animations". An absent portal or bus, an error or a reply slower
// than `timeout` gives none: the caller falls back, it never hangs.
class PortalDesktopPreferences final : public TaviDesktopPreferences {
public:
    // `service` is the portal's bus name; tests name a stand-in of their own.
    explicit PortalDesktopPreferences(std::chrono::milliseconds timeout = std::chrono::milliseconds(250),
                                      QString service = QStringLiteral("org.freedesktop.portal.Desktop"));
    std::optional<TaviAppearanceName> colorScheme() const override;
    std::optional<bool> animationsEnabled() const override;

private:
    std::chrono::milliseconds timeout_;
    QString service_;
};

// A test double: answers what it is told.
class FixedDesktopPreferences final : public TaviDesktopPreferences {
public:
    std::optional<TaviAppearanceName> scheme;
    std::optional<bool> animations;
    std::optional<TaviAppearanceName> colorScheme() const override { return scheme; }
    std::optional<bool> animationsEnabled() const override { return animations; }
};

}  // namespace tavi
