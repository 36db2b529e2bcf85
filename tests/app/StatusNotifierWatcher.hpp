#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>
#include <mutex>
#include <string>

namespace tavi::test {

// A StatusNotifier watcher and host for tests: owns "org.kde.StatusNotifierWatcher"
// on the session bus, on a connection and thread of its own, says a host is
// registered (so Qt's tray item chooses this protocol), and records the items
// that register.
class StatusNotifierWatcher {
public:
    StatusNotifierWatcher();
    ~StatusNotifierWatcher();

    // Whether the name is ours; why not, otherwise.
    bool isRunning() const;
    std::string problem() const;
    // Bus names of the registered items.
    QStringList items() const;

    class Object;

private:
    std::unique_ptr<QThread> thread_;
    mutable std::mutex mutex_;
    bool running_ = false;
    bool started_ = false;
    std::string problem_;
    QStringList items_;
    friend class Object;
};

}  // namespace tavi::test
