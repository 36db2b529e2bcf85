/*
 * Makes sure that one process per session bus holds the app's name, and lets a later start ask
 * that process to open its settings. claim() registers the answering object, then tries for the
 * name, and ends in one of four roles: primary, handed over, unreachable or no bus. A primary
 * receives a SingleInstance that keeps name and object registered until it is destroyed. A later
 * start gets no instance, only the outcome and, once the name is found taken, a description of the
 * holder.
 */
#include "Tavi/app/SingleInstance.hpp"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMetaObject>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace tavi {

// Answers the reopen request of a later start. The call is handed to the
// object's own thread, where the application's state lives.
class SingleInstance::Object final : public QDBusVirtualObject {
public:
    explicit Object(std::function<void()> onReopen) : onReopen_(std::move(onReopen)) {}

    QString introspect(const QString&) const override {
        return QStringLiteral("<interface name=\"%1\"><method name=\"%2\"/></interface>")
            .arg(QLatin1String(interfaceName), QLatin1String(openSettingsMethod));
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        if (message.interface() != QLatin1String(interfaceName) ||
            message.member() != QLatin1String(openSettingsMethod)) {
            return false;
        }
        // Queued, so the reply below goes out without waiting for the settings to open. The reply
        // therefore tells the caller that the request arrived, not that a window is showing.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (onReopen_) onReopen_();
            },
            Qt::QueuedConnection);
        connection.send(message.createReply());
        return true;
    }

private:
    std::function<void()> onReopen_;
};

namespace {

// The process owning `name`, as the bus knows it, with its command line.
std::string describeOwner(QDBusConnection& bus, const QString& name) {
    // The owner may quit between the failed claim and this question; the text then carries the
    // bus's error in place of a pid.
    const QDBusReply<uint> pid = bus.interface()->servicePid(name);
    if (!pid.isValid()) return "a process the bus cannot name (" + pid.error().message().toStdString() + ")";
    // The arguments are separated by NUL bytes.
    std::ifstream cmdline("/proc/" + std::to_string(pid.value()) + "/cmdline", std::ios::binary);
    std::string command{std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>()};
    // For example, "app", NUL, "-x", NUL becomes "app -x " and, once the trailing space is
    // trimmed, "app -x".
    std::replace(command.begin(), command.end(), '\0', ' ');
    while (!command.empty() && command.back() == ' ') command.pop_back();
    // Also the result when the cmdline file cannot be opened, as when the process has just ended.
    if (command.empty()) command = "command unknown";
    return "pid " + std::to_string(pid.value()) + " (" + command + ")";
}

}  // namespace

SingleInstance::SingleInstance(QDBusConnection bus, std::unique_ptr<Object> object)
    : bus_(std::move(bus)), object_(std::move(object)) {}

// Both registrations are withdrawn in the body, while object_ still exists; members are destroyed
// only afterwards, and the bus must not be left with a pointer to a deleted object.
SingleInstance::~SingleInstance() {
    bus_.unregisterObject(QLatin1String(objectPath));
    bus_.unregisterService(QLatin1String(serviceName));
}

SingleInstance::Claim SingleInstance::claim(QDBusConnection bus, std::function<void()> onReopen) {
    Claim claim;
    if (!bus.isConnected() || !bus.interface()) {
        claim.role = Role::noBus;
        claim.detail = bus.lastError().message().toStdString();
        if (claim.detail.empty()) claim.detail = "no session bus";
        return claim;
    }
    // The object answers before the name is visible, so a start that finds
    // the name always finds someone to ask.
    auto object = std::make_unique<Object>(std::move(onReopen));
    if (!bus.registerVirtualObject(QLatin1String(objectPath), object.get())) {
        claim.role = Role::noBus;
        claim.detail = "could not register " + std::string(objectPath) + ": " + bus.lastError().message().toStdString();
        return claim;
    }
    // Without queueing, a taken name is reported at once instead of this process becoming its next
    // owner later. Without replacement, a later start cannot take the name from this one.
    const auto reply =
        bus.interface()->registerService(QLatin1String(serviceName), QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        claim.role = Role::primary;
        // Moving the unique_ptr leaves the object at its address, so the pointer registered with
        // the bus stays valid.
        claim.instance.reset(new SingleInstance(bus, std::move(object)));
        return claim;
    }
    // The object is deleted when this function returns, so it has to leave the bus on each path
    // that did not win the name.
    bus.unregisterObject(QLatin1String(objectPath));
    if (!reply.isValid()) {
        claim.role = Role::noBus;
        claim.detail = reply.error().message().toStdString();
        return claim;
    }
    // Recorded before the call, so the holder is known whether or not it answers.
    claim.holder = describeOwner(bus, QLatin1String(serviceName));
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(serviceName), QLatin1String(objectPath),
                                                       QLatin1String(interfaceName), QLatin1String(openSettingsMethod));
    // Blocks this thread for at most replyTimeoutMs. A timeout or an error reply gives the
    // unreachable role, with the error text as detail.
    const QDBusMessage answer = bus.call(call, QDBus::Block, replyTimeoutMs);
    if (answer.type() == QDBusMessage::ReplyMessage) {
        claim.role = Role::handedOver;
    } else {
        claim.role = Role::unreachable;
        claim.detail = answer.errorMessage().toStdString();
    }
    return claim;
}

}  // namespace tavi
