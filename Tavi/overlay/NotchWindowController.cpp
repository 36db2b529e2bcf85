/*
 * Drives one top-level Qt window whose input shape, visible shape and stacking hints are set
 * through the platform's panel interface. Showing makes the window if needed, places it, sets the
 * hints, maps it and then settles where it takes the pointer. Changes of interactivity and
 * yielding lead to the same input update, which skips the platform call when the region is
 * unchanged. While the panel is interactive and visible, a self-renewing timer repeats that
 * update. Delayed callbacks hold a weak reference to a shared flag that the destructor clears, so
 * a late one does nothing.
 */
#include "Tavi/overlay/NotchWindowController.hpp"

#include <QPolygon>
#include <QPropertyAnimation>
#include <QRegion>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace tavi {
namespace {

// Rounds outwards, so a device pixel that the scaled rectangle covers only in part is kept. At
// scale 1.5 a span from x 1 to 4 becomes 1.5 to 6, which gives x 1 and width 5.
platform::PixelRect pixels(const Rect& rect, double scale) {
    const double x0 = std::floor(rect.minX() * scale);
    const double y0 = std::floor(rect.minY() * scale);
    const double x1 = std::ceil(rect.maxX() * scale);
    const double y1 = std::ceil(rect.maxY() * scale);
    return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

}  // namespace

// ----- the panel

NotchWindow::NotchWindow(QSize size, std::function<bool()> isScreenLocked)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint |
                           Qt::WindowDoesNotAcceptFocus),
      isScreenLocked_(std::move(isScreenLocked)) {
    setObjectName("NotchWindow");
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
    setAutoFillBackground(false);
    setFixedSize(size);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void NotchWindow::setAcceptsKey(bool accepts) {
    if (accepts == acceptsKey_) return;
    acceptsKey_ = accepts;
    // The constructor sets this flag, which matches acceptsKey_ starting as false. The handle is
    // null until the native window has been created.
    if (QWindow* handle = windowHandle()) handle->setFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
}

// ----- the controller

NotchWindowController::NotchWindowController(Dependencies dependencies, Executor& mainExecutor)
    : deps_(std::move(dependencies)), executor_(mainExecutor) {
    // The callback holds a plain `this`, so the destructor has to cancel the subscription.
    screensSubscription_ = deps_.screens->observeChanges([this] { screenParametersChanged(); });
}

NotchWindowController::~NotchWindowController() {
    *alive_ = false;
    // Cancelling deals with the timers still pending; the cleared flag deals with the callback
    // posted by setInteractive(), which has no handle to cancel.
    pollTimer_.cancel();
    hintsTimer_.cancel();
    screensSubscription_.cancel();
}

std::optional<OverlayScreen> NotchWindowController::targetScreen() const {
    return notchTargetScreen(*deps_.screens, deps_.settings->preferredDisplayID.get());
}

platform::NativeWindowId NotchWindowController::nativeId() const {
    return window_ ? static_cast<platform::NativeWindowId>(window_->winId()) : 0;
}

void NotchWindowController::setContentView(QWidget* view) {
    if (contentView_ && contentView_ != view) {
        // A replaced view that is already in the window is deleted later, from the event loop; one
        // still waiting for a window is deleted at once by the reset below.
        if (window_) {
            window_->layout()->removeWidget(contentView_);
            contentView_->deleteLater();
        }
        pendingContent_.reset();
    }
    contentView_ = view;
    if (!view) return;
    if (window_) {
        view->setParent(window_.get());
        window_->layout()->addWidget(view);
    } else {
        pendingContent_.reset(view);
    }
}

void NotchWindowController::setVisibleOutline(std::optional<std::vector<Rect>> outline) {
    outline_ = std::move(outline);
    applyVisibleRegion();
}

void NotchWindowController::setVisibleOutline(const QPainterPath& outline) {
    // The path is flattened to a polygon with whole-number corners and split into rectangles. They
    // stay in window coordinates; the device scale is applied in applyVisibleRegion().
    const QRegion region(outline.toFillPolygon().toPolygon());
    std::vector<Rect> rects;
    for (const QRect& r : region) {
        rects.push_back(Rect{static_cast<double>(r.x()), static_cast<double>(r.y()), static_cast<double>(r.width()),
                             static_cast<double>(r.height())});
    }
    setVisibleOutline(std::optional<std::vector<Rect>>(std::move(rects)));
}

NotchWindow& NotchWindowController::makeWindow() {
    if (window_) return *window_;
    auto screen = targetScreen();
    // The main screen stands in only for choosing the size; place() goes by the target screen
    // alone.
    if (!screen) screen = deps_.screens->mainScreen();
    const bool notch = screen && NotchGeometry::forScreen(*screen).isPhysicalNotch;
    const Size size = NotchWindowLayout::panelSize(notch);
    window_ = std::make_unique<NotchWindow>(QSize(static_cast<int>(size.width), static_cast<int>(size.height)),
                                            deps_.isScreenLocked);
    window_->winId();  // the native window exists from here on, unmapped
    if (pendingContent_) {
        // Released before setParent(), because the window then owns the view and a second owner
        // would delete it twice.
        QWidget* view = pendingContent_.release();
        view->setParent(window_.get());
        window_->layout()->addWidget(view);
    }
    return *window_;
}

void NotchWindowController::place() {
    const auto screen = targetScreen();
    if (!window_ || !screen) return;
    const QSize size = window_->size();
    // On a screen that starts at x 1920 and is 1920 wide, the 434 wide panel goes to 2880 − 217 =
    // 2663. An odd screen width gives a half, which lround() takes away from zero: 465.5 becomes
    // 466.
    const Point origin = NotchWindowLayout::panelOrigin(
        screen->frame, Size{static_cast<double>(size.width()), static_cast<double>(size.height())});
    window_->move(static_cast<int>(std::lround(origin.x)), static_cast<int>(std::lround(origin.y)));
}

bool NotchWindowController::isVisible() const { return window_ && window_->isVisible(); }

void NotchWindowController::show() {
    NotchWindow& window = makeWindow();
    place();
    // Showing a visible panel again skips the mapping steps, but still places it, raises it and
    // renews its input shape.
    if (!window.isVisible()) {
        // The hints go on before the window is mapped, so the window manager
        // never shows it in a task bar or on one workspace only.
        deps_.panels->makeFloatingPanel(nativeId());
        window.show();
        applyVisibleRegion();
        hintsTimer_.cancel();
        confirmPanelHints(0);
    }
    window.raise();
    const bool locked = deps_.isScreenLocked && deps_.isScreenLocked();
    if (locked && deps_.lockScreenSpace) {
        if (NotchSkyLight* space = deps_.lockScreenSpace->shared()) {
            space->addWindow(static_cast<std::int64_t>(nativeId()));
            // Tells hide() to take the window out again. It also opens the whole window to the
            // pointer while interactive, so it has to be set before updateCursorPolling() below.
            isSkyLightDelegated_ = true;
        }
    }
    regionApplied_ = false;  // a newly mapped window gets its input shape again
    updateCursorPolling();
}

// Checks every 50 ms until the window manager reports the window as managed, then sets the hints
// once more and stops. With a limit of 60, attempts 0 to 59 run, so it gives up after about three
// seconds.
void NotchWindowController::confirmPanelHints(int attempt) {
    std::weak_ptr<bool> alive = alive_;
    hintsTimer_ = executor_.postAfter(managedPollInterval, [this, alive, attempt] {
        const auto living = alive.lock();
        if (!living || !*living || !window_ || !window_->isVisible()) return;
        if (deps_.panels->isManaged(nativeId())) {
            deps_.panels->makeFloatingPanel(nativeId());
            deps_.panels->keepAbove(nativeId());
        } else if (attempt + 1 < managedPollLimit) {
            confirmPanelHints(attempt + 1);
        }
    });
}

void NotchWindowController::hide() {
    if (!window_) return;
    hintsTimer_.cancel();
    if (isSkyLightDelegated_) {
        if (NotchSkyLight* space = deps_.lockScreenSpace ? deps_.lockScreenSpace->shared() : nullptr) {
            space->removeWindow(static_cast<std::int64_t>(nativeId()));
        }
        isSkyLightDelegated_ = false;
    }
    window_->hide();
    // The window is no longer visible here, so this stops the pointer poll.
    updateCursorPolling();
}

void NotchWindowController::layoutNow() {
    if (!window_) return;
    // The layout is brought up to date first, because repaint() paints immediately and would
    // otherwise show the old geometry.
    if (QLayout* layout = window_->layout()) layout->activate();
    if (window_->isVisible()) window_->repaint();
}

void NotchWindowController::setInteractive(bool interactive, bool makeKey) {
    wantsInteractive_ = interactive;
    if (window_ && window_->acceptsKey() != interactive) {
        window_->setAcceptsKey(interactive);
        // The toolkit writes the window's type again with its focus flag, on
        // its own connection: put ours back once that has gone out.
        std::weak_ptr<bool> alive = alive_;
        // The panel may have been hidden by the time this runs, so its state is tested then and
        // not now.
        executor_.post([this, alive] {
            const auto living = alive.lock();
            if (living && *living && window_ && window_->isVisible()) deps_.panels->keepAbove(nativeId());
        });
    }
    updateCursorPolling();
    const bool locked = deps_.isScreenLocked && deps_.isScreenLocked();
    // Activation comes after the focus flag has been changed, and is left out while the screen is
    // locked even though the panel may still take the pointer.
    if (interactive && makeKey && window_ && !locked) {
        window_->raise();
        window_->activateWindow();
    }
}

void NotchWindowController::setYielded(bool yielded) {
    if (yielded == isYielded_ || !window_) return;
    isYielded_ = yielded;
    if (!hasCompositor_) hasCompositor_ = deps_.panels->hasCompositor();
    if (*hasCompositor_) {
        // A finished fade deletes itself, and the QPointer then reads null, so only a fade that
        // still exists is stopped.
        if (fade_) fade_->stop();
        fade_ = new QPropertyAnimation(window_.get(), "windowOpacity", window_.get());
        fade_->setDuration(
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(fadeDuration).count()));
        // Starting from the present opacity avoids a jump when a fade is turned round halfway: one
        // stopped at 0.4 goes back from 0.4 to 1.0.
        fade_->setStartValue(window_->windowOpacity());
        fade_->setEndValue(yielded ? 0.0 : 1.0);
        fade_->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        // Without a compositor opacity is not drawn: the panel steps aside by
        // having no visible shape while it stays mapped.
        applyVisibleRegion();
    }
    // The input shape changes at once and not when the fade ends, so a panel still fading out
    // already lets clicks through.
    updateMouseIgnoring();
}

// Shapes the window only without a compositor. Yielding comes first and gives an empty shape; then
// the view's outline is used, then the interactive frame until an outline arrives, and with
// neither known no list is passed.
void NotchWindowController::applyVisibleRegion() {
    if (!window_) return;
    if (!hasCompositor_) hasCompositor_ = deps_.panels->hasCompositor();
    if (*hasCompositor_) return;
    const double scale = window_->devicePixelRatioF();
    if (isYielded_) {
        deps_.panels->setVisibleRegion(nativeId(), std::vector<platform::PixelRect>{});
        return;
    }
    if (outline_) {
        std::vector<platform::PixelRect> rects;
        for (const Rect& r : *outline_) rects.push_back(pixels(r, scale));
        deps_.panels->setVisibleRegion(nativeId(), rects);
        return;
    }
    if (interactiveContentRect_) {
        deps_.panels->setVisibleRegion(nativeId(), std::vector{pixels(*interactiveContentRect_, scale)});
        return;
    }
    deps_.panels->setVisibleRegion(nativeId(), std::nullopt);
}

void NotchWindowController::updateCursorPolling() {
    const bool wanted = wantsInteractive_ && window_ && window_->isVisible();
    if (!wanted) {
        pollTimer_.cancel();
        pollTimer_ = {};
    } else if (!pollTimer_.isPending()) {
        // A pending timer is left alone, so repeated calls neither delay the next tick nor start a
        // second chain.
        schedulePoll();
    }
    updateMouseIgnoring();
}

void NotchWindowController::schedulePoll() {
    std::weak_ptr<bool> alive = alive_;
    pollTimer_ = executor_.postAfter(pointerPollInterval, [this, alive] {
        const auto living = alive.lock();
        if (!living || !*living) return;
        // Cleared before the early return below, so that updateCursorPolling() finds nothing
        // pending and can start a new chain later.
        pollTimer_ = {};
        if (!wantsInteractive_ || !window_ || !window_->isVisible()) return;
        // The active window may turn full-screen (or give way to another)
        // while the panel waits for the pointer.
        if (++pollsSinceFullScreenCheck_ >= fullScreenCheckEvery) {
            pollsSinceFullScreenCheck_ = 0;
            deps_.panels->keepAbove(nativeId());
        }
        updateMouseIgnoring();
        schedulePoll();
    });
}

void NotchWindowController::updateMouseIgnoring() {
    if (!window_) return;
    const NotchMouseRegion region = notchMouseRegion(wantsInteractive_, isYielded_, isSkyLightDelegated_,
                                                     interactiveContentRect_, contentView_ != nullptr, retryHintRect_);
    // The flag is needed as well as the comparison: a default appliedRegion_ already equals
    // `nowhere`, so without it a first region of that kind would not reach the platform.
    if (regionApplied_ && region == appliedRegion_) return;
    switch (region.kind) {
        case NotchMouseRegion::Kind::nowhere:
            // An empty list takes no input at all, while passing no list, as in the next case,
            // means the whole window.
            deps_.panels->setInputRegion(nativeId(), std::vector<platform::PixelRect>{});
            break;
        case NotchMouseRegion::Kind::everywhere: deps_.panels->setInputRegion(nativeId(), std::nullopt); break;
        case NotchMouseRegion::Kind::frame: {
            // The region is held in window coordinates and converted only here. An interactive
            // frame from x 60 to 374 arrives grown to 54 to 380, and at scale 2 becomes 108 to
            // 760.
            const double scale = window_->devicePixelRatioF();
            std::vector<platform::PixelRect> rects{pixels(region.frame, scale)};
            if (region.hint) rects.push_back(pixels(*region.hint, scale));
            deps_.panels->setInputRegion(nativeId(), rects);
            break;
        }
    }
    appliedRegion_ = region;
    regionApplied_ = true;
    // Without a compositor the shape follows the frame until the view gives
    // its outline.
    if (!outline_ && hasCompositor_ && !*hasCompositor_) applyVisibleRegion();
}

void NotchWindowController::screenParametersChanged() {
    // The handler runs first, so visibility is tested after whatever it shows or hides. A hidden
    // window is not moved, since show() places it.
    if (onScreenParametersChanged_) onScreenParametersChanged_();
    if (window_ && window_->isVisible()) place();
}

}  // namespace tavi
