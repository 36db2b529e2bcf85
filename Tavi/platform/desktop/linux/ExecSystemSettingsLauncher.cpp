/*
 * Opens the desktop's settings by walking a fixed list of programs in order. open() takes the
 * search path given to the constructor, or else $PATH at the time of the call, has findProgram
 * look up each candidate, and hands the first hit to the spawner. The default spawner,
 * spawnDetached, starts the program without waiting for it to finish.
 */
#include "Tavi/platform/desktop/linux/ExecSystemSettingsLauncher.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <thread>

extern char** environ;

namespace tavi::platform {

namespace {
bool spawnDetached(const std::filesystem::path& program, const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // These pointers lead into the strings of argv, which must outlive the posix_spawn call. The
    // null pointer pushed last marks the end of the list.
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), environ) != 0) return false;
    // The settings application lives on after we look away; only its exit status is collected.
    std::thread([pid] {
        int status = 0;
        // Collecting the status keeps the ended child from staying a zombie; a wait interrupted by
        // a signal is repeated.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return true;
}
}  // namespace

const std::vector<ExecSystemSettingsLauncher::Candidate>& ExecSystemSettingsLauncher::candidates() {
    // Order is priority: the first program installed wins.
    static const std::vector<Candidate> list{
        {"gnome-control-center", {"camera"}},
        {"systemsettings", {}},
        {"systemsettings5", {}},
        {"cinnamon-settings", {}},
        {"mate-control-center", {}},
        {"xfce4-settings-manager", {}},
        {"lxqt-config", {}},
    };
    return list;
}

ExecSystemSettingsLauncher::ExecSystemSettingsLauncher(std::optional<std::string> path, Spawner spawn)
    : path_(std::move(path)), spawn_(spawn ? std::move(spawn) : spawnDetached) {}

std::optional<std::filesystem::path> ExecSystemSettingsLauncher::findProgram(std::string_view program,
                                                                             std::string_view path) {
    if (program.empty() || program.find('/') != std::string_view::npos) return std::nullopt;
    std::size_t start = 0;
    while (start <= path.size()) {
        // Without a further colon, find gives npos and min cuts it to the end. For "/usr/bin:bin"
        // the pieces are 0 to 8 and 9 to 12; then start is 13 and the loop ends. The second piece
        // is relative and is skipped, as is an empty one.
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::filesystem::path folder(path.substr(start, end - start));
        if (folder.is_absolute()) {
            const std::filesystem::path candidate = folder / program;
            std::error_code ec;
            if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

bool ExecSystemSettingsLauncher::open(SettingsPane pane) {
    std::string searchPath;
    if (path_) {
        searchPath = *path_;
    } else if (const char* env = std::getenv("PATH")) {
        searchPath = env;
    }
    for (const Candidate& candidate : candidates()) {
        const auto program = findProgram(candidate.program, searchPath);
        if (!program) continue;
        std::vector<std::string> argv{candidate.program};
        // Typing has no pane of its own on Linux: the application opens at its start page.
        if (pane == SettingsPane::camera)
            argv.insert(argv.end(), candidate.cameraArgs.begin(), candidate.cameraArgs.end());
        // The result is final: if this program fails to start, later candidates are not tried.
        return spawn_(*program, argv);
    }
    return false;
}

}  // namespace tavi::platform
