#pragma once

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace tavi {

// One program per login session, so two engines never type into the same
// lock screen. The running program owns a well-known name on the session bus;
// a second start finds it taken, asks the owner to open its settings window
// and ends.
class SingleInstance {
public:
    static constexpr const char* serviceName = "com.corvane.tavi";
    static constexpr const char* objectPath = "/com/corvane/tavi";
    static constexpr const char* interfaceName = "com.corvane.tavi.Application";
    static constexpr const char* openSettingsMethod = "OpenSettings";

    enum class Role {
        primary,      // this process owns the name and answers reopen requests
        handedOver,   // another process runs; it was asked to open its settings
        unreachable,  // another process owns the name but did not answer
        noBus,        // no session bus: nothing is enforced
    };

    // How long a later start waits for the running one to answer.
    static constexpr int replyTimeoutMs = 3000;

    struct Claim {
        Role role = Role::noBus;
        std::string detail;                        // why, for the log
        std::string holder;                        // the process owning the name: "pid 123 (command)"
        std::unique_ptr<SingleInstance> instance;  // for the primary: keeps the name and the object
    };

    // Tries to own the name on `bus`. The primary calls `onReopen` on the
    // thread that made it whenever a later start asks.
    static Claim claim(QDBusConnection bus, std::function<void()> onReopen);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

private:
    class Object;
    SingleInstance(QDBusConnection bus, std::unique_ptr<Object> object);

    QDBusConnection bus_;
    std::unique_ptr<Object> object_;
};

}  // namespace tavi
