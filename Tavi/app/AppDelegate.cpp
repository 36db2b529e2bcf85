#include "Tavi/app/AppDelegate.hpp"

#include "Tavi/app/TaviAppText.hpp"
#include "Tavi/kit/TaviAppearance.hpp"
#include "Tavi/kit/TaviIcons.hpp"
#include "Tavi/kit/TaviKitText.hpp"
#include "Tavi/security/MacPasswordGuard.hpp"
#include "Tavi/kit/TaviQtConversions.hpp"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIconEngine>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>
#include <QSystemTrayIcon>

#include <cmath>
#include <numbers>

namespace tavi {

namespace {

QColor menuSymbolColor() { return QApplication::palette().color(QPalette::WindowText); }

// The tray glyph's ink in each state. Panels are dark on most desktops and
// light on some, and the program cannot tell which: the glyph is light ink in
// a dark halo, the ink carrying it on a dark panel and the halo on a light
// one. The blue for "there is something new here" is the desktop blue lifted
// to read on a dark panel; greyed inks stay light enough for one too.
QColor menuBarInk(bool enabled, bool tinted) {
    if (tinted) return enabled ? QColor(0x40, 0x9C, 0xFF) : QColor(0x7E, 0xA6, 0xD4);
    return enabled ? QColor(0xFF, 0xFF, 0xFF) : QColor(0xA6, 0xA6, 0xA6);
}
constexpr double menuBarHaloOpacity = 0.9;

// The glyph at `height` pixels: the halo, two thirds of a pixel wide at 16
// and wider in proportion above, around the mark, which is inset by that much
// to leave it room; proportions kept. A wider halo would fill the face's eyes
// and nose into one blot on a light panel.
QImage menuBarGlyph(QSvgRenderer& renderer, int width, int height, const QColor& ink) {
    const QSizeF natural = renderer.defaultSize();
    const double halo = 0.65 * std::max(1.0, height / 16.0);
    const QSizeF mark = natural.scaled(QSizeF(width - 2 * halo, height - 2 * halo), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width - mark.width()) / 2, (height - mark.height()) / 2), mark);
    QImage shape(width, height, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, target);
    }
    QImage ring(width, height, QImage::Format_ARGB32_Premultiplied);
    ring.fill(Qt::transparent);
    {
        QPainter painter(&ring);
        const QImage dark = TaviIcons::tinted(shape, Qt::black);
        painter.drawImage(0, 0, dark);
        for (int step = 0; step < 16; ++step) {
            const double angle = step * std::numbers::pi / 8;
            painter.drawImage(QPointF(halo * std::cos(angle), halo * std::sin(angle)), dark);
        }
    }
    QImage glyph(width, height, QImage::Format_ARGB32_Premultiplied);
    glyph.fill(Qt::transparent);
    QPainter painter(&glyph);
    painter.setOpacity(menuBarHaloOpacity);
    painter.drawImage(0, 0, ring);
    painter.setOpacity(1);
    painter.drawImage(0, 0, TaviIcons::tinted(shape, ink));
    return glyph;
}

// Our own pictures under the icon theme's name, so that a tray host that
// draws symbolic icons by name colours the theme's copy for its panel while
// every other host (and Qt's own XEmbed tray) gets the pictures.
class NamedIconEngine final : public QIconEngine {
public:
    NamedIconEngine(QIcon pictures, QString name) : pictures_(std::move(pictures)), name_(std::move(name)) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        pictures_.paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return pictures_.actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return pictures_.pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return pictures_.pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return pictures_.availableSizes(mode, state);
    }
    QString iconName() override { return name_; }
    bool isNull() override { return pictures_.isNull(); }
    QString key() const override { return QStringLiteral("tavi.named"); }
    QIconEngine* clone() const override { return new NamedIconEngine(pictures_, name_); }

private:
    QIcon pictures_;
    QString name_;
};

}  // namespace

QIcon menuBarIcon(bool enabled, bool tinted) {
    QSvgRenderer renderer(QStringLiteral(":/tavi/app/MenuBarIcon.svg"));
    if (!renderer.isValid()) return {};
    const QSizeF natural = renderer.defaultSize();
    if (natural.height() <= 0) return {};
    const QColor ink = menuBarInk(enabled, tinted);
    QIcon icon;
    // 16 points high, proportions kept; a few device scales for the tray host.
    for (const int height : {16, 22, 32, 48}) {
        const int width = std::max(1, static_cast<int>(std::round(natural.width() * height / natural.height())));
        icon.addPixmap(QPixmap::fromImage(menuBarGlyph(renderer, width, height, ink)));
    }
    // The plain state goes by name where the theme has the symbolic icon; the
    // others must show as they are.
    if (enabled && !tinted && QIcon::hasThemeIcon(QString::fromLatin1(menuBarIconName))) {
        return QIcon(new NamedIconEngine(icon, QString::fromLatin1(menuBarIconName)));
    }
    return icon;
}

std::shared_ptr<AppDelegate> AppDelegate::make(std::shared_ptr<AppEnvironment> environment, AppScreens screens) {
    return std::shared_ptr<AppDelegate>(new AppDelegate(std::move(environment), std::move(screens)));
}

AppDelegate::AppDelegate(std::shared_ptr<AppEnvironment> environment, AppScreens screens)
    : environment_(std::move(environment)), screens_(std::move(screens)) {}

AppDelegate::~AppDelegate() {
    if (environment_ && environment_->settings) environment_->settings->menuBarVisibilityDidChange = nullptr;
    clearStatusItem();
}

// ---------------------------------------------------------------- launch

void AppDelegate::applicationDidFinishLaunching() {
    auto& env = *environment_;
    // 1. Appearance.
    TaviAppearances::applyStored(*env.ports.defaults);

    // 2. The tray item follows showsInMenuBar from now on.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    env.settings->menuBarVisibilityDidChange = [weak](bool visible) {
        if (auto self = weak.lock()) self->setStatusItemVisible(visible);
    };
    setStatusItemVisible(env.settings->showsInMenuBar.get());

    // 4. The menu follows the credential session and the stale-password flag.
    for (std::string_view name : {SecureCredentialManager::sessionDidChange, MacPasswordGuard::didChange}) {
        observers_.push_back(env.notifications.addObserver(std::string(name), [weak, &env](const Notification&) {
            env.mainExecutor.post([weak] {
                if (auto self = weak.lock()) self->refreshStatusMenu();
            });
        }));
    }

    // 6.-9. The launch path.
    if (!env.settings->hasCompletedOnboarding.get()) {
        launchPath_ = LaunchPath::onboarding;
        log_.info("launch: first-run onboarding");
        presentOnboarding();
        return;
    }
    if (!env.settings->hasAcknowledgedSecurityNotice.get()) {
        launchPath_ = LaunchPath::securityNotice;
        log_.info("launch: security notice");
        presentSecurityNotice();
        return;
    }
    launchPath_ = LaunchPath::normal;
    log_.info("launch: running");
    startUpdaterOnce();
    if (isPasswordStored() && !isAccessibilityTrusted()) {
        // No desktop prompt grants this here: say what is missing, once.
        log_.notice("typing unavailable: the display has no XTest extension (Typing permission missing)");
    }
}

void AppDelegate::startUpdaterOnce() {
    if (hasStartedUpdater_) return;
    // Decided once: an install without an update channel is never looked at again.
    hasStartedUpdater_ = true;
    if (environment_->updater->hasUpdateChannel()) environment_->updater->start();
}

void AppDelegate::presentOnboarding() {
    if (screens_.closeMainWindows) screens_.closeMainWindows();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    screens_.presentFirstRun(environment_->settings->onboardingResumeStep.get(), [weak] {
        if (auto self = weak.lock()) self->handleFirstRunComplete();
    });
}

void AppDelegate::presentSecurityNotice() {
    if (screens_.closeMainWindows) screens_.closeMainWindows();
    if (screens_.isOnboardingShown && screens_.isOnboardingShown()) return;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    screens_.presentSecurityNotice([weak] {
        if (auto self = weak.lock()) self->handleSecurityNoticeComplete();
    });
}

void AppDelegate::handleFirstRunComplete() {
    openSettings(std::nullopt);
    startUpdaterOnce();
}

void AppDelegate::handleSecurityNoticeComplete() { startUpdaterOnce(); }

// ---------------------------------------------------------------- tray item

void AppDelegate::setStatusItemVisible(bool visible) {
    if (visible) {
        installStatusItem();
        return;
    }
    if (!statusItem_) return;
    statusItem_->hide();
    clearStatusItem();
}

void AppDelegate::clearStatusItem() {
    // Every kept line goes with the item: a later refresh must not reach
    // into a menu that no longer exists.
    availableVersionObserver_.cancel();
    canCheckObserver_.cancel();
    sessionMenuItem_ = nullptr;
    stalePasswordMenuItem_ = nullptr;
    accessibilityMenuItem_ = nullptr;
    faceModelMenuItem_ = nullptr;
    updatesMenuItem_ = nullptr;
    updatesMenuItemTitle_.clear();
    statusItem_.reset();
    statusMenu_.reset();
}

void AppDelegate::installStatusItem() {
    if (statusItem_) return;
    static bool saidNoTray = false;
    if (!QSystemTrayIcon::isSystemTrayAvailable() && !saidNoTray) {
        saidNoTray = true;
        log_.notice("the desktop shows no tray; the tray item appears if one starts");
    }
    auto item = std::make_unique<QSystemTrayIcon>();
    StatusMenuParts parts = buildStatusMenu();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // Every opening shows the state of that moment.
    QObject::connect(parts.menu, &QMenu::aboutToShow, parts.menu, [weak] {
        if (auto self = weak.lock()) self->refreshStatusMenu();
    });
    statusMenu_.reset(parts.menu);
    sessionMenuItem_ = parts.session;
    stalePasswordMenuItem_ = parts.stalePassword;
    accessibilityMenuItem_ = parts.accessibility;
    faceModelMenuItem_ = parts.faceModel;
    updatesMenuItem_ = parts.tail.checkForUpdates;
    updatesMenuItemTitle_ = updatesMenuItem_ ? updatesMenuItem_->text().toStdString() : std::string();
    item->setContextMenu(parts.menu);
    // A click on the item opens the same menu at the pointer. Tray hosts
    // report that click only as an activation (an XEmbed tray's left click, a
    // StatusNotifier host's Activate, as the item does not say it is only a
    // menu); a right click is opened by Qt or by the host itself, as before.
    QObject::connect(item.get(), &QSystemTrayIcon::activated, parts.menu,
                     [menu = parts.menu](QSystemTrayIcon::ActivationReason reason) {
                         if (reason != QSystemTrayIcon::Trigger || menu->isVisible()) return;
                         menu->popup(QCursor::pos());
                     });
    statusItem_ = std::move(item);
    refreshStatusMenu();
    trackAvailableUpdate();
    statusItem_->show();
}

AppDelegate::StatusMenuParts AppDelegate::buildStatusMenu() {
    StatusMenuParts parts;
    parts.menu = new QMenu();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    auto line = [&](const char* id, std::string_view title, std::string_view symbol, void (AppDelegate::*action)()) {
        auto* item = new QAction(toQString(title), parts.menu);
        item->setObjectName(QLatin1String(id));
        if (!symbol.empty()) item->setIcon(TaviIcons::icon(symbol, menuSymbolColor()));
        QObject::connect(item, &QAction::triggered, parts.menu, [weak, action] {
            if (auto self = weak.lock()) ((*self).*action)();
        });
        parts.menu->addAction(item);
        return item;
    };
    parts.session = line("tavi.app.session", "", "", &AppDelegate::toggleSession);
    parts.stalePassword = line("tavi.app.stalePassword", appText::stalePasswordLine, "exclamationmark.triangle.fill",
                               &AppDelegate::updateStoredPassword);
    parts.accessibility = line("tavi.app.accessibility", appText::accessibilityLine, "exclamationmark.triangle.fill",
                               &AppDelegate::openAccessibilitySettings);
    // A notice only: the model is installed outside the program.
    parts.faceModel = new QAction(TaviIcons::icon("exclamationmark.triangle.fill", menuSymbolColor()),
                                  toQString(appText::faceModelLine), parts.menu);
    parts.faceModel->setObjectName(QStringLiteral("tavi.app.faceModel"));
    parts.faceModel->setEnabled(false);
    parts.menu->addAction(parts.faceModel);
    auto call = [weak](void (AppDelegate::*action)()) {
        return std::function<void()>([weak, action] {
            if (auto self = weak.lock()) ((*self).*action)();
        });
    };
    TaviStatusMenuActions actions{
        .settings = call(&AppDelegate::openSettingsWindow),
        .checkForUpdates = call(&AppDelegate::checkForUpdates),
        .about = call(&AppDelegate::openAbout),
        .quit = std::nullopt,
    };
    parts.tail =
        TaviStatusMenu::appendFamilyTail(*parts.menu, toQString(appText::appName), actions, TaviLanguages::current());
    return parts;
}

bool AppDelegate::isPasswordStored() const {
    return environment_->keychain->exists(SecureCredentialManager::encryptedPasswordAccount);
}

bool AppDelegate::isAccessibilityTrusted() const {
    return environment_->ports.keyboard && environment_->ports.keyboard->isTrusted();
}

void AppDelegate::refreshStatusMenu() {
    auto& env = *environment_;
    // 1.-3. The conditions, each store asked only when it matters.
    const bool unlocked = env.credentials->isSessionUnlocked();
    const bool paused = !unlocked && isPasswordStored();
    const bool staleFlag =
        env.ports.defaults->boolValue(MacPasswordGuard::storedPasswordSuspectedStaleKey).value_or(false);
    const bool stale = staleFlag && isPasswordStored();
    const bool accessibilityMissing = isPasswordStored() && !isAccessibilityTrusted();
    const bool modelMissing = env.isFaceModelMissing;
    // 4. The settings pages see the same state.
    env.credentialService->refreshStatus();
    // The menu takes the appearance of the moment it opens: the platform's own
    // menu palette would keep a light menu under a dark choice, and symbols
    // drawn for the old appearance would vanish against the new one.
    if (statusMenu_) {
        QPalette palette = QApplication::palette();
        // Greyed lines (the model notice, an update check that cannot run)
        // read flat: the style's etched shadow shows as a second, light copy
        // of the text on a dark menu.
        palette.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
        statusMenu_->setPalette(palette);
        const QColor ink = menuSymbolColor();
        for (QAction* warning : {stalePasswordMenuItem_, accessibilityMenuItem_, faceModelMenuItem_}) {
            if (warning) warning->setIcon(TaviIcons::icon("exclamationmark.triangle.fill", ink));
        }
    }
    // 5.
    if (accessibilityMenuItem_) accessibilityMenuItem_->setVisible(accessibilityMissing);
    if (faceModelMenuItem_) faceModelMenuItem_->setVisible(modelMissing);
    // 6.
    if (statusItem_) {
        statusButtonEnabled_ = !(paused || stale || accessibilityMissing || modelMissing);
        std::string_view tooltip = appText::tooltipPlain;
        // Without the model nothing else matters: face unlock cannot work at all.
        if (modelMissing) {
            tooltip = appText::tooltipFaceModel;
        } else if (accessibilityMissing) {
            tooltip = appText::tooltipAccessibility;
        } else if (stale) {
            tooltip = appText::tooltipStale;
        } else if (paused) {
            tooltip = appText::tooltipPaused;
        }
        statusItem_->setToolTip(toQString(tooltip));
        updateStatusIcon();
    }
    // 7.
    if (stalePasswordMenuItem_) stalePasswordMenuItem_->setVisible(stale);
    // 8.
    if (sessionMenuItem_) {
        std::string_view title =
            unlocked ? appText::sessionUnlocked : (paused ? appText::sessionPaused : appText::sessionLocked);
        sessionMenuItem_->setText(toQString(title));
        sessionMenuItem_->setIcon(TaviIcons::icon(unlocked ? "lock.open.fill" : "lock.fill", menuSymbolColor()));
    }
    if (updatesMenuItem_) updatesMenuItem_->setEnabled(env.updater->canCheckForUpdates.get());
}

void AppDelegate::updateStatusIcon() {
    if (!statusItem_) return;
    // Greyed out while face unlock cannot work; blue with an update waiting.
    statusItem_->setIcon(menuBarIcon(statusButtonEnabled_, statusButtonTinted_));
}

void AppDelegate::trackAvailableUpdate() {
    auto& updater = *environment_->updater;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    auto apply = [weak](const std::optional<std::string>& version) {
        auto self = weak.lock();
        if (!self || !self->statusItem_) return;
        self->statusButtonTinted_ = version.has_value();
        self->updateStatusIcon();
        if (self->updatesMenuItem_) {
            self->updatesMenuItem_->setText(toQString(updatesMenuTitle(version, self->updatesMenuItemTitle_)));
        }
    };
    apply(updater.availableVersion.get());
    availableVersionObserver_ = updater.availableVersion.observe(apply);
    canCheckObserver_ = updater.canCheckForUpdates.observe([weak](bool canCheck) {
        auto self = weak.lock();
        if (self && self->updatesMenuItem_) self->updatesMenuItem_->setEnabled(canCheck);
    });
}

std::string AppDelegate::updatesMenuTitle(const std::optional<std::string>& version, const std::string& savedTitle) {
    if (!version) return savedTitle;
    return appText::updateToVersion(*version);
}

// ---------------------------------------------------------------- commands

AppDelegate::SettingsRequest AppDelegate::openSettings(std::optional<std::string> tab) {
    auto& settings = *environment_->settings;
    if (settings.hasCompletedOnboarding.get() && settings.hasAcknowledgedSecurityNotice.get()) {
        screens_.showSettings(std::move(tab));
        return SettingsRequest::settingsWindow;
    }
    const bool panelUp = screens_.isOnboardingShown && screens_.isOnboardingShown();
    if (settings.hasCompletedOnboarding.get()) {
        presentSecurityNotice();
        return panelUp ? SettingsRequest::panelKept : SettingsRequest::securityNotice;
    }
    if (panelUp) return SettingsRequest::panelKept;
    presentOnboarding();
    return SettingsRequest::onboarding;
}

void AppDelegate::handleReopen() {
    switch (openSettings(std::nullopt)) {
        case SettingsRequest::settingsWindow:
            log_.info("started again in this session: opening the settings");
            break;
        case SettingsRequest::securityNotice:
            log_.info("started again in this session: showing the security notice, which comes before the settings");
            break;
        case SettingsRequest::onboarding:
            log_.info("started again in this session: showing the onboarding, which comes before the settings");
            break;
        case SettingsRequest::panelKept:
            log_.info("started again in this session: keeping the onboarding panel already shown");
            break;
    }
}

bool AppDelegate::passesNoticeGate() {
    auto& settings = *environment_->settings;
    if (settings.hasCompletedOnboarding.get() && !settings.hasAcknowledgedSecurityNotice.get()) {
        presentSecurityNotice();
        return false;
    }
    return true;
}

void AppDelegate::checkForUpdates() { environment_->updater->checkForUpdates(); }

void AppDelegate::toggleSession() {
    if (!passesNoticeGate()) return;
    auto& env = *environment_;
    if (env.credentialService->isSessionUnlocked.get()) {
        env.credentials->setSessionKey(std::nullopt);
        env.credentialService->isSessionUnlocked.set(false);
        return;
    }
    // The presence prompt runs on the pool; the menu follows through the
    // session notification.
    spawn(env.mainExecutor, env.credentialService->unlockSession());
}

void AppDelegate::updateStoredPassword() {
    if (!passesNoticeGate()) return;
    screens_.presentPasswordOnly();
}

void AppDelegate::openAccessibilitySettings() {
    // The desktop has no permission pane for this: typing needs an X11
    // session with the XTest extension. The settings window says so.
    log_.notice("typing unavailable: the display has no XTest extension (Typing permission missing)");
    openSettings(std::nullopt);
}

}  // namespace tavi
