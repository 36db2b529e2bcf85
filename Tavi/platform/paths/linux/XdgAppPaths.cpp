/*
 * Works out the Linux folders from a stored Environment. fromProcess fills it once, so later
 * changes to the variables do not reach an existing object, and the path methods combine the
 * stored values without creating anything.
 */
#include "Tavi/platform/paths/linux/XdgAppPaths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace tavi::platform {
namespace fs = std::filesystem;

XdgAppPaths::XdgAppPaths(Environment environment) : env_(std::move(environment)) {}

XdgAppPaths XdgAppPaths::fromProcess() {
    auto var = [](const char* name) -> std::string {
        const char* v = std::getenv(name);
        return v ? v : "";
    };
    Environment env;
    env.home = var("HOME");
    if (env.home.empty()) {
        // Asks for the effective user's entry. The folder is copied at once, because getpwuid
        // returns storage that later calls may overwrite.
        if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) env.home = pw->pw_dir;
    }
    env.xdgDataHome = var("XDG_DATA_HOME");
    env.xdgConfigHome = var("XDG_CONFIG_HOME");
    env.modelsDir = var("TAVI_MODELS_DIR");
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // For /opt/tavi/bin/tavi the prefix is /opt/tavi. If the link cannot be read, it stays empty.
    if (!ec) env.installPrefix = exe.parent_path().parent_path();
    return XdgAppPaths(std::move(env));
}

namespace {
// XDG base-directory variables count only when they hold an absolute path.
std::optional<fs::path> xdgVariable(const std::string& value) {
    if (value.empty()) return std::nullopt;
    fs::path p(value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}
}  // namespace

fs::path XdgAppPaths::dataHome() const {
    if (auto p = xdgVariable(env_.xdgDataHome)) return *p;
    return fs::path(env_.home) / ".local" / "share";
}

fs::path XdgAppPaths::applicationSupportDirectory() const { return dataHome() / "Tavi"; }

fs::path XdgAppPaths::configDirectory() const {
    if (auto p = xdgVariable(env_.xdgConfigHome)) return *p / "tavi";
    return fs::path(env_.home) / ".config" / "tavi";
}

std::vector<fs::path> XdgAppPaths::modelSearchDirectories() const {
    std::vector<fs::path> dirs;
    if (!env_.modelsDir.empty()) {
        std::error_code ec;
        fs::path p = fs::absolute(env_.modelsDir, ec);
        // A relative folder is resolved against the working directory at each call; if that fails,
        // it is used as written.
        dirs.push_back(ec ? fs::path(env_.modelsDir) : p);
    }
    dirs.push_back(applicationSupportDirectory() / "Models");
    // Without this test, an empty prefix would give a path relative to the working directory.
    if (!env_.installPrefix.empty()) dirs.push_back(env_.installPrefix / "share" / "tavi" / "Models");
    return dirs;
}

}  // namespace tavi::platform
