#pragma once

#include "Tavi/base/Geometry.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace tavi {

// The overlay's window as its controller and its views drive it. The Qt
// window controller (NotchWindowController) implements it; controller tests
// use a recording double. Main executor only.
class NotchWindowing {
public:
    virtual ~NotchWindowing() = default;

    // Makes the window on first use, places it top-centre on the target
    // screen and shows it above other windows (into the lock-screen space
    // while the screen is locked, where there is one).
    virtual void show() = 0;
    // Takes the window out of the lock-screen space, then hides it (it is kept
    // for the next show). Nothing without a window.
    virtual void hide() = 0;
    // The window has been made (by the first show).
    virtual bool exists() const = 0;
    virtual bool isVisible() const = 0;
    // Lays the content out and paints it at once, so what follows in this turn
    // animates from what is on screen now.
    virtual void layoutNow() = 0;

    // Whether the panel takes the pointer (inside its interactive frame) and
    // may take the keyboard; with `makeKey` and an unlocked screen it also
    // activates the window now.
    virtual void setInteractive(bool interactive, bool makeKey) = 0;
    // Fades the panel out (yielded: it lets every click through) or back in
    // over 0.18 s. Nothing, not even the flag, without a window.
    virtual void setYielded(bool yielded) = 0;
    virtual bool isYielded() const = 0;

    // The panel's interactive frame in the overlay view's root space (origin
    // top left, y downwards), written by the view whenever it changes; the
    // view then calls updateMouseIgnoring().
    virtual void setInteractiveContentRect(std::optional<Rect> rect) = 0;
    virtual std::optional<Rect> interactiveContentRect() const = 0;
    // The retry hint's capsule in the root space while it is shown below the
    // panel, none otherwise; written by the view, which then calls
    // updateMouseIgnoring().
    virtual void setRetryHintRect(std::optional<Rect> rect) = 0;
    // Lets the pointer through everywhere except over the interactive frame
    // (grown by 6 points) and the retry hint, or everywhere when not
    // interactive or yielded.
    virtual void updateMouseIgnoring() = 0;

    // What the view draws (the panel, its hint, its shadow) as rectangles in
    // the root space; none until the view says. Without a compositor the
    // window takes this shape, so its transparent parts show no black, and
    // clicks land only inside it.
    virtual void setVisibleOutline(std::optional<std::vector<Rect>> outline) = 0;

    // Run after every change of the screen configuration.
    virtual void setOnScreenParametersChanged(std::function<void()> handler) = 0;
};

}  // namespace tavi
