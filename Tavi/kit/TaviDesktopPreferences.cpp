#include "Tavi/kit/TaviDesktopPreferences.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

namespace tavi {

namespace {

std::optional<QVariant> readPortalSetting(const QString& service, const QString& ns, const QString& key,
                                          int timeoutMs) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(service, "/org/freedesktop/portal/desktop",
                                                       "org.freedesktop.portal.Settings", "Read");
    call << ns << key;
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    // Read answers a variant, which older portals wrap in a second variant.
    QVariant value = reply.arguments().front();
    for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>(); ++depth) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

}  // namespace

const TaviDesktopPreferences& TaviDesktopPreferences::portal() {
    static const PortalDesktopPreferences instance;
    return instance;
}

PortalDesktopPreferences::PortalDesktopPreferences(std::chrono::milliseconds timeout, QString service)
    : timeout_(timeout), service_(std::move(service)) {}

std::optional<TaviAppearanceName> PortalDesktopPreferences::colorScheme() const {
    auto value =
        readPortalSetting(service_, "org.freedesktop.appearance", "color-scheme", static_cast<int>(timeout_.count()));
    if (!value) return std::nullopt;
    bool ok = false;
    const uint scheme = value->toUInt(&ok);
    if (!ok) return std::nullopt;
    if (scheme == 1) return TaviAppearanceName::dark;
    if (scheme == 2) return TaviAppearanceName::light;
    return std::nullopt;
}

std::optional<bool> PortalDesktopPreferences::animationsEnabled() const {
    auto value = readPortalSetting(service_, "org.gnome.desktop.interface", "enable-animations",
                                   static_cast<int>(timeout_.count()));
    if (!value || value->typeId() != QMetaType::Bool) return std::nullopt;
    return value->toBool();
}

}  // namespace tavi
