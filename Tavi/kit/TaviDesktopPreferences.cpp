/*
 * Holds the desktop's colour scheme and animation switch in memory and refreshes them from the
 * settings portal over the session bus. The constructor subscribes and then reads both with
 * blocking calls. After that a SettingChanged signal starts the timer changeRelay_, whose timeout
 * runs readAgain; that asks asynchronously and stores both answers in one step before observers
 * are told. The timer also owns the pending calls, so they go away with it.
 */
#include "Tavi/kit/TaviDesktopPreferences.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QTimer>
#include <QVariant>

#include <functional>

namespace tavi {

namespace {

constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
constexpr const char* colorSchemeKey = "color-scheme";
constexpr const char* interfaceNamespace = "org.gnome.desktop.interface";
constexpr const char* animationsKey = "enable-animations";

QDBusMessage readCall(const QString& service, const QString& ns, const QString& key) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, portalPath, settingsInterface, "Read");
    call << ns << key;
    return call;
}

// Read answers a variant, which older portals wrap in a second variant.
std::optional<QVariant> valueOf(const QDBusMessage& reply) {
    // A timeout or a missing service arrives as an error message, not as a reply, and so becomes
    // none here.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    QVariant value = reply.arguments().front();
    // A value wrapped twice takes two rounds to reach the plain one. The limit of three ends the
    // loop for deeper nesting.
    for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>(); ++depth) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

std::optional<TaviAppearanceName> schemeOf(const std::optional<QVariant>& value) {
    if (!value) return std::nullopt;
    bool ok = false;
    // Text or another type that is no number clears `ok`. Numbers other than 1 and 2, 0 among
    // them, also end as none.
    const uint scheme = value->toUInt(&ok);
    if (!ok) return std::nullopt;
    if (scheme == 1) return TaviAppearanceName::dark;
    if (scheme == 2) return TaviAppearanceName::light;
    return std::nullopt;
}

std::optional<bool> animationsOf(const std::optional<QVariant>& value) {
    // The type is checked first because toBool also converts other types: the text "no" would
    // become true.
    if (!value || value->typeId() != QMetaType::Bool) return std::nullopt;
    return value->toBool();
}

}  // namespace

const TaviDesktopPreferences& TaviDesktopPreferences::portal() {
    // Built by the first call, which therefore waits for the two blocking reads. It is destroyed
    // at process exit, possibly after the application object.
    static const PortalDesktopPreferences instance;
    return instance;
}

PortalDesktopPreferences::PortalDesktopPreferences(std::chrono::milliseconds timeout, QString service)
    : timeout_(timeout), service_(std::move(service)) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a bus there is no timer, both values stay none, and the destructor has nothing to
    // disconnect.
    if (!bus.isConnected()) return;
    changeRelay_ = std::make_unique<QTimer>();
    changeRelay_->setSingleShot(true);
    changeRelay_->setInterval(0);  // several changes at once are read once
    QObject::connect(changeRelay_.get(), &QTimer::timeout, changeRelay_.get(), [this] { readAgain(); });
    // Subscribed before the first read, so no change falls in between.
    bus.connect(service_, portalPath, settingsInterface, "SettingChanged", changeRelay_.get(), SLOT(start()));
    // The limit holds for each of the two calls, so with 250 ms they can take up to 500 ms
    // together.
    const int ms = static_cast<int>(timeout_.count());
    scheme_ = schemeOf(valueOf(bus.call(readCall(service_, appearanceNamespace, colorSchemeKey), QDBus::Block, ms)));
    animations_ =
        animationsOf(valueOf(bus.call(readCall(service_, interfaceNamespace, animationsKey), QDBus::Block, ms)));
}

PortalDesktopPreferences::~PortalDesktopPreferences() {
    *alive_ = false;
    // The static instance may outlive the application object; the bus is then left alone.
    if (changeRelay_ && QCoreApplication::instance()) {
        QDBusConnection::sessionBus().disconnect(service_, portalPath, settingsInterface, "SettingChanged",
                                                 changeRelay_.get(), SLOT(start()));
    }
}

void PortalDesktopPreferences::readAgain() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const int ms = static_cast<int>(timeout_.count());
    // Both answers are awaited together, then observers hear of the change once.
    struct Pending {
        // The outer optional tells whether the answer has come, the inner one is the answer. A
        // portal error thus counts as answered with none, and the round can still finish.
        std::optional<std::optional<TaviAppearanceName>> scheme;
        std::optional<std::optional<bool>> animations;
    };
    // Each round has its own record, so the answers of two overlapping rounds do not mix.
    auto pending = std::make_shared<Pending>();
    std::weak_ptr<bool> alive = alive_;
    auto finish = [this, alive, pending] {
        const auto living = alive.lock();
        // The first answer to arrive finds the other still missing and stops here; the second
        // carries on.
        if (!living || !*living || !pending->scheme || !pending->animations) return;
        // Compared before the members are overwritten. Observers are told last, so a getter called
        // from one already gives the new values.
        const bool differs = *pending->scheme != scheme_ || *pending->animations != animations_;
        scheme_ = *pending->scheme;
        animations_ = *pending->animations;
        if (differs) notifyChanged();
    };
    // Each answer is kept as it comes; `finish` waits for both.
    const auto read = [&](const char* ns, const char* key, std::function<void(const std::optional<QVariant>&)> keep) {
        // As a child of the timer, a watcher still waiting is deleted together with this object
        // and its callback never runs.
        auto* call = new QDBusPendingCallWatcher(bus.asyncCall(readCall(service_, ns, key), ms), changeRelay_.get());
        QObject::connect(call, &QDBusPendingCallWatcher::finished, changeRelay_.get(),
                         [keep = std::move(keep), finish](QDBusPendingCallWatcher* answered) {
                             // The answer must be stored before `finish` looks for it. The watcher
                             // is deleted later because it is still emitting its signal at this
                             // point.
                             keep(valueOf(answered->reply()));
                             answered->deleteLater();
                             finish();
                         });
    };
    read(appearanceNamespace, colorSchemeKey, [pending](const auto& value) { pending->scheme = schemeOf(value); });
    read(interfaceNamespace, animationsKey, [pending](const auto& value) { pending->animations = animationsOf(value); });
}

}  // namespace tavi
