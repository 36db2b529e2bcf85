// The program: one per login session, a tray item, the unlock engine.
#include "Tavi/app/LinuxPorts.hpp"
#include "Tavi/app/PresencePrompt.hpp"
#include "Tavi/app/SingleInstance.hpp"
#include "Tavi/app/TaviApp.hpp"
#include "Tavi/app/TaviAppText.hpp"
#include "Tavi/base/Clock.hpp"
#include "Tavi/base/CoreDumps.hpp"
#include "Tavi/base/FileSizeLimit.hpp"
#include "Tavi/base/Logger.hpp"
#include "Tavi/base/NotificationCenter.hpp"
#include "Tavi/base/TaskPool.hpp"
#include "Tavi/kit/QtMainExecutor.hpp"
#include "Tavi/overlay/ScanAnimationHostView.hpp"
#include "Tavi/platform/image/OpenCvVideo.hpp"
#include "Tavi/unlock/FaceUnlockCoordinator.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QSocketNotifier>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here: the event loop reads the pipe.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

bool installTerminationHandlers() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) return false;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        if (::sigaction(signal, &action, nullptr) != 0) return false;
    }
    return true;
}

std::string elapsedSince(std::chrono::steady_clock::time_point start) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return std::to_string(ms.count()) + " ms";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tavi;
    // Before the first line is logged: standard error may be a file already
    // past `ulimit -f`, and a line that cannot be written is dropped rather
    // than ending the program.
    reportFileSizeLimitAsError();
    setLogSinks({std::make_shared<JournalLogSink>(), std::make_shared<StderrLogSink>(LogLevel::info)});
    Logger log("app");
    // Before any secret is read.
    if (const std::string problem = keepSecretsOutOfCoreDumps(); !problem.empty()) log.error(problem);

    auto applicationHolder = std::make_unique<QApplication>(argc, argv);
    QApplication& application = *applicationHolder;
    QApplication::setApplicationName(QStringLiteral("tavi"));
    QApplication::setApplicationDisplayName(QString::fromUtf8(appText::appName.data()));
    QApplication::setDesktopFileName(QStringLiteral("com.corvane.tavi"));
    // A tray program: closing its last window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    // One per session: a later start hands over to the running one.
    TaviApp* running = nullptr;
    SingleInstance::Claim claim = SingleInstance::claim(QDBusConnection::sessionBus(), [&running] {
        if (running) running->reopen();
    });
    switch (claim.role) {
        case SingleInstance::Role::handedOver:
            // The usual way here is a second click on the launcher; the holder
            // is named all the same, since while it runs no other start will.
            log.notice("not starting: " + claim.holder + " holds " + SingleInstance::serviceName +
                       " in this session; asked it to open its settings");
            return 0;
        case SingleInstance::Role::unreachable:
            log.error("not starting: " + claim.holder + " holds " + SingleInstance::serviceName +
                      " in this session but did not answer: " + claim.detail);
            return 1;
        case SingleInstance::Role::noBus:
            log.notice("no session bus (" + claim.detail + "): a second start cannot be detected");
            break;
        case SingleInstance::Role::primary: break;
    }

    if (!installTerminationHandlers()) log.error("termination signals cannot be handled cleanly");
    QSocketNotifier terminationNotifier(signalPipe[0], QSocketNotifier::Read);
    // When the end was asked for, to report how long the shutdown took.
    std::optional<std::chrono::steady_clock::time_point> endRequestedAt;
    QObject::connect(&terminationNotifier, &QSocketNotifier::activated, &application, [&log, &endRequestedAt] {
        endRequestedAt = std::chrono::steady_clock::now();
        char buffer[16];
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {}
        log.info("terminating");
        QCoreApplication::quit();
    });

    // The clips and the scan's still: an installed program's own, or the build
    // tree's for a program that runs there (or $TAVI_MEDIA_DIR). Without them
    // the panel and the onboarding go on as for a missing clip; said once here.
    if (const std::filesystem::path media = scanMediaDirectory(); media.empty()) {
        log.error("the clips cannot be looked for: the program's own path is unknown");
    } else if (std::error_code error; !std::filesystem::is_directory(media, error)) {
        log.error("the clips' folder is missing: " + media.string() + "; going on without clips and stills");
    }

    log.info("starting");
    // One spacing of wrong passwords for the whole run: the presence prompt's
    // and the onboarding's checks are failed logins of the same account.
    auto passwordThrottle = std::make_shared<PasswordAttemptThrottle>();
    auto prompter = PresencePrompter::make({.throttle = passwordThrottle, .clock = &systemMonotonicClock()});
    NotificationCenter notifications;
    int status = 0;
    {
        QtMainExecutor mainExecutor;
        auto pool = std::make_unique<ThreadTaskPool>();
        {
            std::function<bool()> promptShowing = [weak = std::weak_ptr<PresencePrompter>(prompter)] {
                auto p = weak.lock();
                return p && p->openDialog() != nullptr;
            };
            AppPorts ports = linuxPorts(prompter->conversation(), promptShowing);
            // A wrong password is said, and asked again, in the same dialog.
            ports.presence = prompter->askingAgain(ports.presence);
            auto app = TaviApp::make(std::move(ports), AppRuntime{mainExecutor, *pool, systemWallClock(), notifications,
                                                                  promptShowing, passwordThrottle});
            running = app.get();
            app->launch();
            log.info("started");
            // The camera's and the clips' libraries load once the models are
            // warm, off the main thread: loading them with the program would
            // hold up its start by most of a second.
            bool videoPreloaded = false;
            Subscription videoPreload =
                app->environment().faceUnlockCoordinator->modelWarmth.observe([&videoPreloaded](const auto& warmth) {
                    if (videoPreloaded || !warmth.lastFinishedAt) return;
                    videoPreloaded = true;
                    std::thread([] {
                        if (const std::string problem = platform::preloadOpenCvVideo(); !problem.empty()) {
                            Logger("app").error(problem);
                        }
                    }).detach();
                });
            status = QApplication::exec();
            if (!endRequestedAt) endRequestedAt = std::chrono::steady_clock::now();
            running = nullptr;
            // A presence prompt waiting on the pool is answered with a cancel
            // before the pool waits for its jobs.
            prompter->close();
        }
        // Work in progress on the pool (a model warm-up) is left unfinished
        // rather than holding up the exit: nothing it does writes a file
        // in place, so nothing is lost by ending it.
        std::promise<void> drained;
        std::future<void> poolGone = drained.get_future();
        std::thread([pool = pool.release(), drained = std::move(drained)]() mutable {
            delete pool;
            drained.set_value();
        }).detach();
        if (poolGone.wait_for(std::chrono::milliseconds(600)) != std::future_status::ready) {
            log.info("stopped " + elapsedSince(*endRequestedAt) +
                     " after the request to end (background work cut short)");
            std::fflush(nullptr);
            std::_Exit(status);
        }
    }
    claim.instance.reset();
    terminationNotifier.setEnabled(false);
    applicationHolder.reset();
    log.info("stopped " + elapsedSince(*endRequestedAt) + " after the request to end");
    // Everything the program owns is closed and written by now. What is left
    // is the process's own teardown (static objects, and in checked builds a
    // scan of the whole heap for leaks, which takes seconds with the models
    // loaded); leaving it to the kernel keeps the exit within a second.
    std::fflush(nullptr);
    std::_Exit(status);
}
