/*
 * Puts a minimal tray watcher on the session bus, served from a worker thread so that it keeps
 * answering while a test blocks. The constructor starts the worker and waits until it has
 * connected, exported the object and claimed the name, or failed at one of these. From then on
 * calls are answered inside the worker's event loop, until the destructor ends that loop and joins
 * the thread. The start result and the item list are shared by both threads, so each access takes
 * mutex_.
 */
#include "tests/app/StatusNotifierWatcher.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QEventLoop>

#include <condition_variable>

namespace tavi::test {

namespace {
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString connectionName = QStringLiteral("tavi-test-sni-watcher");
}  // namespace

// Answers raw D-Bus messages, so a method or property added to the XML in introspect() also needs
// its own branch in handleMessage() or property().
class StatusNotifierWatcher::Object final : public QDBusVirtualObject {
public:
    explicit Object(StatusNotifierWatcher& owner) : owner_(owner) {}

    QString introspect(const QString& path) const override {
        if (path != watcherPath) return {};
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierItemUnregistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierHostRegistered\"/>"
            "</interface>");
    }

    // An invalid QVariant stands for an unknown name, which Get turns into an error; the 0 of
    // ProtocolVersion is still a valid value. The item list is read under mutex_, which is not
    // recursive, so a caller must not hold it already.
    QVariant property(const QString& name) const {
        if (name == QLatin1String("IsStatusNotifierHostRegistered")) return true;
        if (name == QLatin1String("ProtocolVersion")) return 0;
        if (name == QLatin1String("RegisteredStatusNotifierItems")) {
            std::lock_guard lock(owner_.mutex_);
            return owner_.items_;
        }
        return {};
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        const QString interface = message.interface();
        const QString member = message.member();
        if (interface == watcherService && member == QLatin1String("RegisterStatusNotifierItem")) {
            QString service = message.arguments().value(0).toString();
            // An item may give its object path only; its bus name is the sender.
            if (service.startsWith(QLatin1Char('/'))) service = message.service();
            {
                // A repeated registration keeps its first position and entries are only appended,
                // so an index into items() stays good as the list grows.
                std::lock_guard lock(owner_.mutex_);
                if (!owner_.items_.contains(service)) owner_.items_.append(service);
            }
            connection.send(message.createReply());
            // Sent for a repeated registration too, and with the resolved name: a sender ":1.42"
            // that passed "/StatusNotifierItem" is announced as ":1.42".
            QDBusMessage signal =
                QDBusMessage::createSignal(watcherPath, watcherService, QStringLiteral("StatusNotifierItemRegistered"));
            signal << service;
            connection.send(signal);
            return true;
        }
        if (interface == watcherService && member == QLatin1String("RegisterStatusNotifierHost")) {
            connection.send(message.createReply());
            return true;
        }
        if (interface == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")) {
            const QVariant value = property(message.arguments().value(1).toString());
            if (!value.isValid()) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                                                         QStringLiteral("no such property")));
            } else {
                // Get must answer with a D-Bus variant; without the QDBusVariant wrapper a bool
                // would go out as plain "b".
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
            }
            return true;
        }
        if (interface == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("GetAll")) {
            QVariantMap all;
            for (const char* name :
                 {"IsStatusNotifierHostRegistered", "ProtocolVersion", "RegisteredStatusNotifierItems"}) {
                all.insert(QLatin1String(name), property(QLatin1String(name)));
            }
            connection.send(message.createReply(all));
            return true;
        }
        return false;
    }

private:
    StatusNotifierWatcher& owner_;
};

StatusNotifierWatcher::StatusNotifierWatcher() {
    std::condition_variable ready;
    thread_.reset(QThread::create([this, &ready] {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        Object object(*this);
        // The object is exported before the name is requested, so a client that sees the name
        // appear already finds the object behind it.
        bool ok = bus.isConnected() && bus.registerVirtualObject(watcherPath, &object);
        std::string why;
        if (!ok) why = "no session bus: " + bus.lastError().message().toStdString();
        if (ok && !bus.registerService(watcherService)) {
            ok = false;
            why = "the watcher name is taken: " + bus.lastError().message().toStdString();
        }
        {
            // `ready` is a local of the constructor. Notifying under the lock keeps it alive,
            // since the constructor can't return from wait() before the lock is released, and the
            // worker doesn't touch it after that.
            std::lock_guard lock(mutex_);
            running_ = ok;
            started_ = true;
            problem_ = why;
            ready.notify_all();
        }
        if (ok) {
            QEventLoop loop;
            loop.exec();
            bus.unregisterService(watcherService);
            bus.unregisterObject(watcherPath);
        }
        QDBusConnection::disconnectFromBus(connectionName);
    }));
    thread_->start();
    std::unique_lock lock(mutex_);
    // The predicate covers a worker that reported before this wait began, and spurious wake-ups.
    // started_ is set on failure too, so a missing bus doesn't hang the constructor.
    ready.wait(lock, [this] { return started_; });
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
    // quit() ends the worker's event loop; wait() must follow, because the worker uses this
    // object's members and bus connection until it returns.
    thread_->quit();
    thread_->wait();
}

bool StatusNotifierWatcher::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::string StatusNotifierWatcher::problem() const {
    std::lock_guard lock(mutex_);
    return problem_;
}

QStringList StatusNotifierWatcher::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

}  // namespace tavi::test
