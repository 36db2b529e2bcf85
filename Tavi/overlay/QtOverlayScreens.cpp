/*
 * Describes Qt's screens as plain values and merges Qt's signals about added, removed, resized and
 * primary screens into one change signal. That signal carries no data: a handler asks for the
 * screens again, and each query reads them afresh from Qt.
 */
#include "Tavi/overlay/QtOverlayScreens.hpp"

#include <QGuiApplication>
#include <QObject>
#include <QScreen>

namespace tavi {

OverlayScreen describeScreen(const QScreen& screen) {
    OverlayScreen described;
    described.name = screen.name().toStdString();
    described.manufacturer = screen.manufacturer().trimmed().toStdString();
    described.model = screen.model().trimmed().toStdString();
    described.serialNumber = screen.serialNumber().trimmed().toStdString();
    const QRect frame = screen.geometry();
    described.frame = Rect{static_cast<double>(frame.x()), static_cast<double>(frame.y()),
                           static_cast<double>(frame.width()), static_cast<double>(frame.height())};
    return described;
}

QtOverlayScreens::QtOverlayScreens() : context_(std::make_unique<QObject>()) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Without a QGuiApplication nothing is connected, so observers are never called.
    if (!app) return;
    QObject::connect(app, &QGuiApplication::screenAdded, context_.get(), [this](QScreen* screen) {
        // Watched before observers hear of it, so later geometry changes of the new screen are
        // reported too.
        watch(screen);
        changed_.emit();
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, context_.get(), [this](QScreen*) { changed_.emit(); });
    QObject::connect(app, &QGuiApplication::primaryScreenChanged, context_.get(),
                     [this](QScreen*) { changed_.emit(); });
    // Screens present before this point raise no screenAdded, so they are watched here.
    for (QScreen* screen : QGuiApplication::screens()) watch(screen);
}

// Defined here because deleting context_ needs the complete QObject type, which the header only
// declares.
QtOverlayScreens::~QtOverlayScreens() = default;

void QtOverlayScreens::watch(QScreen* screen) {
    // Qt drops the connection when either the screen or context_ is destroyed, so a removed screen
    // needs no disconnecting.
    QObject::connect(screen, &QScreen::geometryChanged, context_.get(), [this](const QRect&) { changed_.emit(); });
}

std::vector<OverlayScreen> QtOverlayScreens::screens() const {
    std::vector<OverlayScreen> list;
    for (const QScreen* screen : QGuiApplication::screens()) list.push_back(describeScreen(*screen));
    return list;
}

std::optional<OverlayScreen> QtOverlayScreens::mainScreen() const {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return std::nullopt;
    return describeScreen(*primary);
}

Subscription QtOverlayScreens::observeChanges(std::function<void()> handler) {
    return changed_.connect(std::move(handler));
}

}  // namespace tavi
