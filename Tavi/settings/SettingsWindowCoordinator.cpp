/*
 * Builds the tabbed settings window on request, brings it to the front, drops it when it closes
 * and replaces it when the debug reveal flag changes. show() obtains a controller from
 * makeWindowController(), which turns the visible tabs into panes, draws the Face icon, hangs a
 * close watch on the window and arms the reveal observer. A pane carries a factory that creates a
 * SettingsPaneView when called. A controller is always moved out of windowController_ before it is
 * retired, and its deletion waits in the event queue, because the call may come from inside that
 * window's own close event.
 */
#include "Tavi/settings/SettingsWindowCoordinator.hpp"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QPainter>
#include <QPainterPath>
#include <QToolBar>

#include "Tavi/kit/TaviIcons.hpp"
#include "Tavi/settings/SettingsPages.hpp"
#include "Tavi/settings/SettingsSessionViews.hpp"
#include "Tavi/settings/SettingsText.hpp"

namespace tavi {

// --- SettingsPaneView

SettingsPaneView::SettingsPaneView(SettingsTab tab, SettingsEnvironment& environment, QWidget* parent)
    : TaviSettingsPage(parent), tab_(tab) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    switch (tab) {
        case SettingsTab::general:
            // The session row goes in before the page is built, since blocks stack in the order
            // they are added. sessionRow_ stays null on the other tabs.
            sessionRow_ = new SettingsSessionRow(environment);
            addBlock(sessionRow_);
            page_ = new GeneralSettingsPage(environment);
            break;
        case SettingsTab::yourFace: page_ = new YourFaceSettingsPage(environment); break;
        case SettingsTab::password: page_ = new PasswordSettingsPage(environment); break;
        case SettingsTab::camera: page_ = new CameraSettingsPage(environment); break;
        case SettingsTab::recognition: page_ = new RecognitionSettingsPage(environment); break;
        case SettingsTab::about: page_ = new AboutSettingsPage(environment); break;
        case SettingsTab::debugFaceLab:
            // The Face Lab is one long column with its own scroll bar: it takes the whole pane.
            page_ = environment.makeDebugPage ? environment.makeDebugPage() : new QWidget;
            fillWith(page_);
            // Returning here skips the addBlock() below, which would put the same page into the
            // pane a second time.
            return;
    }
    addBlock(page_);
}

// --- SettingsWindowCoordinator

// Tells the coordinator when the window it watches is closed.
class SettingsWindowCoordinator::CloseWatch : public QObject {
public:
    // The window is the QObject parent, so Qt deletes the watch along with it. closeWatch_ in the
    // coordinator is a plain borrowed pointer and has to be cleared before that window goes.
    CloseWatch(QObject* window, std::function<void()> closed) : QObject(window), closed_(std::move(closed)) {
        window->installEventFilter(this);
    }
    // Silences the watch without deleting it: the object stays a child of the window until the
    // window is destroyed.
    void detach() {
        parent()->removeEventFilter(this);
        closed_ = {};
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && closed_) {
            // The callback ends up in detach(), which empties closed_. Calling a copy keeps the
            // running lambda and its captures alive until it returns.
            auto closed = closed_;
            closed();
        }
        // The event is passed on, not consumed, so the window still closes in its normal way.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> closed_;
};

SettingsWindowCoordinator::SettingsWindowCoordinator(SettingsEnvironment& environment, TaviDefaultsSuites& suites,
                                                     const TaviDesktopPreferences& desktop)
    : env_(environment), suites_(suites), desktop_(desktop) {
    memory_.key = paneMemoryKey;
}

// The queued and close callbacks test whether their weak pointer to alive_ still locks, not the
// bool it holds. alive_ is declared last and so destroyed first, which makes those callbacks do
// nothing from then on.
SettingsWindowCoordinator::~SettingsWindowCoordinator() {
    *alive_ = false;
    // Detached before the members are destroyed, so a close event sent while the window goes down
    // cannot reach windowDidClose().
    if (closeWatch_) closeWatch_->detach();
}

QImage SettingsWindowCoordinator::yourFaceIcon(double devicePixelRatio) {
    // The bitmap is sized in device pixels: a ratio of 2.0 gives 40 x 40, and 1.25 gives 25 x 25.
    const int side = static_cast<int>(std::lround(20 * devicePixelRatio));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Set before the painter opens, so all coordinates below are in the logical 20 x 20 space
    // whatever the ratio.
    image.setDevicePixelRatio(devicePixelRatio);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Corner brackets of a scan frame around a simple face.
    const double a = 2.5, b = 17.5, l = 4.5;
    // With a = 2.5 and l = 4.5 this bracket runs from (2.5, 7) up to (2.5, 2.5) and across to (7,
    // 2.5). The other three mirror it around the centre at 10.
    p.drawPolyline(QPolygonF({QPointF(a, a + l), QPointF(a, a), QPointF(a + l, a)}));
    p.drawPolyline(QPolygonF({QPointF(b - l, a), QPointF(b, a), QPointF(b, a + l)}));
    p.drawPolyline(QPolygonF({QPointF(a, b - l), QPointF(a, b), QPointF(a + l, b)}));
    p.drawPolyline(QPolygonF({QPointF(b - l, b), QPointF(b, b), QPointF(b, b - l)}));
    p.drawLine(QPointF(7.5, 7.5), QPointF(7.5, 9));
    p.drawLine(QPointF(12.5, 7.5), QPointF(12.5, 9));
    QPainterPath smile;
    smile.moveTo(7, 12.5);
    // The control point at y 15 is not on the curve: the mouth reaches its lowest point at (10,
    // 13.75).
    smile.quadTo(10, 15, 13, 12.5);
    p.drawPath(smile);
    return image;
}

std::vector<TaviSettingsPane> SettingsWindowCoordinator::makePanes(const std::vector<SettingsTab>& tabs) {
    std::vector<TaviSettingsPane> panes;
    for (SettingsTab tab : tabs) {
        // The factory captures the environment by pointer and not the coordinator, so the
        // environment must outlive every pane built from it.
        SettingsEnvironment* environment = &env_;
        panes.push_back(TaviSettingsPane{
            std::string(SettingsTabs::rawValue(tab)),
            qtext(SettingsTabs::title(tab)),
            std::string(SettingsTabs::symbol(tab)),
            SettingsTabs::contentSize(tab),
            [tab, environment] { return static_cast<QWidget*>(new SettingsPaneView(tab, *environment)); },
        });
    }
    return panes;
}

void SettingsWindowCoordinator::applyFaceTabIcon(TaviSettingsTabsController& tabs) {
    // Without a toolbar neither the description nor the icon is set, and the tab keeps the symbol
    // given in makePanes().
    if (!tabs.toolBar()) return;
    const std::string faceID(SettingsTabs::rawValue(SettingsTab::yourFace));
    for (QAction* action : tabs.toolBar()->actions()) {
        // An action is matched by the pane id in its data, the same raw value that makePanes()
        // gave the pane.
        if (action->data().toString() != QString::fromStdString(faceID)) continue;
        action->setProperty("accessibleDescription", qtext(settingsText::tabFace));
    }
    // A template picture: the tabs draw it in their ink, and again in the new
    // ink when the appearance changes.
    tabs.setTabTemplateImage(faceID, yourFaceIcon());
}

std::unique_ptr<TaviSettingsWindowController> SettingsWindowCoordinator::makeWindowController() {
    // Remembers which variant was built, so that rebuildIfDebugRevealChanged() can tell a real
    // change from a flag that flipped and came back.
    builtWithDebug_ = env_.isDebugSectionRevealed.get();
    const auto tabs = SettingsTabs::visibleTabs(builtWithDebug_, static_cast<bool>(env_.makeDebugPage));
    auto controller = std::make_unique<TaviSettingsWindowController>(qtext(settingsText::appName), makePanes(tabs),
                                                                     memory_, suites_, desktop_);
    applyFaceTabIcon(*controller->tabs());
    installCloseObserver(*controller);
    // Arms only when disarmed: a window reopened while the earlier observation still stands keeps
    // using it.
    if (!isObservingDebugReveal_) observeDebugReveal();
    return controller;
}

void SettingsWindowCoordinator::installCloseObserver(TaviSettingsWindowController& controller) {
    // One watch is active at a time. During a rebuild this also cuts off the old window, so
    // closing it later does not come back as a user's close.
    if (closeWatch_) closeWatch_->detach();
    closeWatch_ = nullptr;
    if (!controller.window()) return;
    // This raw pointer serves only as an identity to compare in windowDidClose(); it is never
    // dereferenced, so it may outlive its controller.
    TaviSettingsWindowController* watched = &controller;
    std::weak_ptr<bool> alive = alive_;
    closeWatch_ = new CloseWatch(controller.window(), [this, alive, watched] {
        if (alive.lock()) windowDidClose(watched);
    });
}

// Takes ownership and deletes the controller on a later turn of the event loop. The deletion is
// posted to qApp and does not use the coordinator, so it still runs if the coordinator has gone by
// then.
void SettingsWindowCoordinator::retire(std::unique_ptr<TaviSettingsWindowController> controller) {
    if (!controller) return;
    // Released after the current event (the close being handled is the old
    // window's own): its pages go with it.
    auto* held = controller.release();
    QMetaObject::invokeMethod(
        qApp, [held] { delete held; }, Qt::QueuedConnection);
}

void SettingsWindowCoordinator::windowDidClose(TaviSettingsWindowController* controller) {
    if (controller != windowController_.get()) return;  // an old one: released where it was retired
    if (closeWatch_) closeWatch_->detach();
    closeWatch_ = nullptr;
    // The move empties windowController_ at once, so a show() that comes before the queued
    // deletion builds a new window.
    retire(std::move(windowController_));
}

void SettingsWindowCoordinator::observeDebugReveal() {
    isObservingDebugReveal_ = true;
    std::weak_ptr<bool> alive = alive_;
    // The callback only posts the work. The application object is the receiver, so the call can
    // arrive after the coordinator is destroyed, which is why it carries the weak pointer along.
    debugObservation_ = env_.isDebugSectionRevealed.observe([this, alive](const bool&) {
        // Once per arming, and the rebuild waits for the current event to end.
        if (!isObservingDebugReveal_) return;
        isObservingDebugReveal_ = false;
        QMetaObject::invokeMethod(
            qApp,
            [this, alive] {
                if (alive.lock()) rebuildIfDebugRevealChanged();
            },
            Qt::QueuedConnection);
    });
}

void SettingsWindowCoordinator::rebuildIfDebugRevealChanged() {
    if (!windowController_) return;  // disarmed until the next window is built
    // The flag went back to its built value before the queued call ran. The window is kept and the
    // observer armed again, or the next change would go unnoticed.
    if (env_.isDebugSectionRevealed.get() == builtWithDebug_) {
        if (!isObservingDebugReveal_) observeDebugReveal();
        return;
    }
    // The old controller stays alive in this local until retire(), so oldWindow remains valid
    // while the new window is built and placed.
    std::unique_ptr<TaviSettingsWindowController> old = std::move(windowController_);
    const std::string paneID = old->tabs()->selectedPaneID();
    QMainWindow* oldWindow = old->window();
    const std::optional<QPoint> topLeft = oldWindow ? std::optional<QPoint>(oldWindow->pos()) : std::nullopt;
    const bool wasVisible = oldWindow && oldWindow->isVisible();

    windowController_ = makeWindowController();
    QMainWindow* window = windowController_->window();
    // Position and tab are restored before the window is shown, so it does not appear elsewhere
    // first and then jump.
    if (window && topLeft) window->move(*topLeft);
    windowController_->tabs()->select(paneID);
    if (window && wasVisible) {
        window->show();
        window->raise();
        window->activateWindow();
    }
    // The old window is closed whether it showed or not, then released.
    if (oldWindow) oldWindow->close();
    retire(std::move(old));
}

void SettingsWindowCoordinator::show(std::optional<SettingsTab> tab) {
    if (!windowController_) windowController_ = makeWindowController();
    if (tab) {
        const auto tabs =
            SettingsTabs::visibleTabs(env_.isDebugSectionRevealed.get(), static_cast<bool>(env_.makeDebugPage));
        // A tab that is not offered now is ignored, which leaves the window on whatever tab it has
        // selected.
        if (std::find(tabs.begin(), tabs.end(), *tab) != tabs.end()) {
            windowController_->tabs()->select(std::string(SettingsTabs::rawValue(*tab)));
        }
    }
    if (QMainWindow* window = windowController_->window()) {
        window->show();
        window->raise();
        window->activateWindow();
    }
}

}  // namespace tavi
