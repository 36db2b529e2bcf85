// Start to ready of the program itself: from the start of the process to its
// log line that the recognition models are warm (the engine can arm from
// then on), at a later start of a set-up user (onboarding done, the landmark
// model's compact copy made). Run it where the program can run: an X display
// and a session bus (scripts/with-services), the real models in the shared
// folder.

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Tavi/platform/defaults/linux/JsonFileUserDefaults.hpp"
#include "bench/BenchSupport.hpp"

extern char** environ;

namespace {

const std::filesystem::path kHome =
    std::filesystem::temp_directory_path() / ("tavi-bench-start-" + std::to_string(::getpid()));

std::string fixtureError() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return "no X display (run through scripts/with-services)";
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return "no session bus (run through scripts/with-services)";
    if (!std::filesystem::exists(tavi::bench::sharedDir() / "models" / "ArcFace.onnx")) {
        return "ArcFace.onnx missing under " + (tavi::bench::sharedDir() / "models").string();
    }
    return {};
}

// Starts the program, waits for the warm models, ends it; the milliseconds
// to the warm line, or a negative number when it never came.
double startToReady() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.starts_with("XDG_CONFIG_HOME=") || entry.starts_with("XDG_DATA_HOME=") ||
            entry.starts_with("TAVI_MODELS_DIR=")) {
            continue;
        }
        env.push_back(entry);
    }
    env.push_back("XDG_CONFIG_HOME=" + (kHome / "config").string());
    env.push_back("XDG_DATA_HOME=" + (kHome / "data").string());
    env.push_back("TAVI_MODELS_DIR=" + (tavi::bench::sharedDir() / "models").string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::string binary = TAVI_APP_BINARY_BENCH;
    char* argv[] = {binary.data(), nullptr};
    const auto start = tavi::bench::SteadyClock::now();
    pid_t pid = -1;
    const bool spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    double ready = -1;
    std::string log;
    while (spawned && ready < 0 && tavi::bench::millisecondsSince(start) < 30000) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        log.append(buffer, static_cast<std::size_t>(n));
        if (log.find("models warmed up") != std::string::npos) ready = tavi::bench::millisecondsSince(start);
    }
    if (spawned) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(fds[0]);
    return ready;
}

void BM_StartToReady(benchmark::State& state) {
    if (!tavi::bench::ready(state, fixtureError())) return;
    {
        tavi::platform::JsonFileUserDefaults defaults(kHome / "config" / "tavi" / "defaults.json");
        (void)defaults.setBool("VeskSettings.hasCompletedOnboarding", true);
        (void)defaults.setBool("VeskSettings.hasAcknowledgedSecurityNotice", true);
    }
    // The first start makes the landmark model's compact copy: not timed.
    if (startToReady() < 0) {
        state.SkipWithError("the program never reported warm models");
        return;
    }
    for (auto _ : state) {
        const double ms = startToReady();
        if (ms < 0) {
            state.SkipWithError("the program never reported warm models");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
    }
    std::error_code error;
    std::filesystem::remove_all(kHome, error);
}
BENCHMARK(BM_StartToReady)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();

}  // namespace
