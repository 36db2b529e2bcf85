#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "Tavi/base/Signal.hpp"

class QTimer;

namespace tavi {

// The two drawing appearances of the kit's dynamic colours.
enum class TaviAppearanceName { light, dark };

// What the desktop says about appearance and motion. The real one keeps the
// XDG desktop portal's answers current; tests give a fake. Reading is cheap
// (no round trip to the desktop), so views may read at every animation.
class TaviDesktopPreferences {
public:
    virtual ~TaviDesktopPreferences() = default;
    // The desktop's colour-scheme preference; none when it has none or cannot say.
    virtual std::optional<TaviAppearanceName> colorScheme() const = 0;
    // Whether the desktop animates; none when it cannot say.
    virtual std::optional<bool> animationsEnabled() const = 0;
    // Runs `changed` on the main thread after the desktop changed a preference.
    Subscription observeChanges(std::function<void()> changed) const { return changed_.connect(std::move(changed)); }

    // The portal reader of the process (made on first use, on the main thread).
    static const TaviDesktopPreferences& portal();

protected:
    void notifyChanged() const { changed_.emit(); }

private:
    mutable Signal<> changed_;
};

// org.freedesktop.portal.Settings on the session bus: "org.freedesktop.appearance"
// "color-scheme" (1 prefers dark, 2 prefers light, 0 no preference) and
// "org.gnome.desktop.interface" "enable-animations". Both are read once, when
// made (waiting at most `timeout`), and again without waiting whenever the
// portal sends SettingChanged; reads in between answer what was last heard. An
// absent portal or bus, an error or a late reply gives none: the caller falls
// back, it never hangs. Main thread only; needs the QCoreApplication.
class PortalDesktopPreferences final : public TaviDesktopPreferences {
public:
    // `service` is the portal's bus name; tests name a stand-in of their own.
    explicit PortalDesktopPreferences(std::chrono::milliseconds timeout = std::chrono::milliseconds(250),
                                      QString service = QStringLiteral("org.freedesktop.portal.Desktop"));
    ~PortalDesktopPreferences() override;
    std::optional<TaviAppearanceName> colorScheme() const override { return scheme_; }
    std::optional<bool> animationsEnabled() const override { return animations_; }

private:
    void readAgain();

    std::chrono::milliseconds timeout_;
    QString service_;
    std::optional<TaviAppearanceName> scheme_;
    std::optional<bool> animations_;
    // SettingChanged starts it (a slot without arguments, so no meta-object
    // of our own is needed); its timeout reads the preferences again.
    std::unique_ptr<QTimer> changeRelay_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A test double: answers what it is told; `changed()` plays the desktop's change.
class FixedDesktopPreferences final : public TaviDesktopPreferences {
public:
    std::optional<TaviAppearanceName> scheme;
    std::optional<bool> animations;
    std::optional<TaviAppearanceName> colorScheme() const override { return scheme; }
    std::optional<bool> animationsEnabled() const override { return animations; }
    void changed() const { notifyChanged(); }
};

}  // namespace tavi
