/*
 * Turns starting at login on and off by writing or deleting a desktop entry in the autostart
 * folder. Registering builds the entry's text first, with entryText quoting the program's path and
 * any environment settings, and then writes it in one atomic step. The file is the only record of
 * the state: status reads it afresh each time, so changes made by other programs show up.
 */
#include "Tavi/platform/loginitem/linux/AutostartLoginItem.hpp"

#include "Tavi/base/AtomicFile.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace tavi::platform {

AutostartLoginItem::AutostartLoginItem(std::filesystem::path configHome, std::filesystem::path executable,
                                       Environment environment)
    : entry_(std::move(configHome) / "autostart" / fileName),
      executable_(std::move(executable)),
      environment_(std::move(environment)) {}

std::optional<std::filesystem::path> AutostartLoginItem::defaultConfigHome() {
    // A relative value is ignored, as is an empty one, and HOME is tried next. With neither usable
    // there is no folder to offer, and the caller must handle the empty result.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        return std::filesystem::path(config);
    }
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        return std::filesystem::path(home) / ".config";
    }
    return std::nullopt;
}

AutostartLoginItem::Environment AutostartLoginItem::environmentOfThisRun() {
    Environment environment;
    if (const char* models = std::getenv("TAVI_MODELS_DIR"); models && *models) {
        std::error_code error;
        // Made absolute because the session starts the program from another working directory. Run
        // in /srv, "data/../models" becomes "/srv/models". If that fails, the value is kept as
        // given.
        const auto absolute = std::filesystem::absolute(models, error);
        environment.emplace_back("TAVI_MODELS_DIR", error ? std::string(models) : absolute.lexically_normal().string());
    }
    return environment;
}

namespace {

// One argument of the Exec line. Inside double quotes, `"`, `` ` ``, `$` and
// `\` take a backslash; `%` is doubled so it is not a field code; then the
// value's own escaping doubles every backslash. Line breaks cannot be written
// at all.
std::optional<std::string> quotedArgument(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\0') return std::nullopt;
        // Adds two backslashes in the file, since the quoting backslash is itself doubled. So
        // `a$b%` becomes `a\\$b%%`, and a single backslash becomes four: two from here and two
        // from the append below.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
        if (c == '%') quoted += '%';
        quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return quoted + '"';
}

// Keeps "=" out of the name, since env splits its argument at the first one. The casts are needed
// because the character functions are undefined for negative values.
bool isVariableName(const std::string& name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)); });
}

}  // namespace

std::expected<std::string, LoginItemError> AutostartLoginItem::entryText(const std::filesystem::path& executable,
                                                                         const Environment& environment) {
    if (!executable.is_absolute()) return std::unexpected(LoginItemError{"The program's path is not absolute."});
    std::string command;
    // An Exec line cannot set variables itself, so env does it and then runs the program. With
    // TAVI_MODELS_DIR=/m the command is /usr/bin/env "TAVI_MODELS_DIR=/m" "/opt/tavi"; with no
    // variables it is just "/opt/tavi".
    if (!environment.empty()) command = "/usr/bin/env";
    for (const auto& [name, value] : environment) {
        if (!isVariableName(name)) return std::unexpected(LoginItemError{"\"" + name + "\" is not a variable name."});
        const auto argument = quotedArgument(name + "=" + value);
        if (!argument) return std::unexpected(LoginItemError{"The value of " + name + " holds a line break."});
        command += " " + *argument;
    }
    const auto program = quotedArgument(executable.string());
    if (!program) return std::unexpected(LoginItemError{"The program's path holds a line break."});
    command += (command.empty() ? "" : " ") + *program;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tavi Unlock\n"
           "Exec=" +
           command +
           "\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

LoginItemStatus AutostartLoginItem::status() {
    // A file that cannot be opened counts as not registered.
    std::ifstream in(entry_);
    if (!in) return LoginItemStatus::notRegistered;
    std::string line;
    while (std::getline(in, line)) {
        // The standard's way of switching an entry off without deleting it. Only this exact line
        // counts.
        if (line == "Hidden=true") return LoginItemStatus::notRegistered;
    }
    return LoginItemStatus::enabled;
}

std::expected<void, LoginItemError> AutostartLoginItem::registerItem() {
    // Built before the disk is touched, so a refused path or value leaves an existing entry as it
    // was.
    auto text = entryText(executable_, environment_);
    if (!text) return std::unexpected(text.error());
    std::error_code error;
    std::filesystem::create_directories(entry_.parent_path(), error);
    if (error) {
        return std::unexpected(
            LoginItemError{"Couldn't create " + entry_.parent_path().string() + ": " + error.message()});
    }
    // Replaces the whole file, so a Hidden=true line goes too and status answers enabled
    // afterwards.
    auto written = writeFileAtomically(entry_, *text, 0644);
    if (!written) return std::unexpected(LoginItemError{written.error().message});
    return {};
}

std::expected<void, LoginItemError> AutostartLoginItem::unregisterItem() {
    std::error_code error;
    // A missing file is not an error, so unregistering twice succeeds both times.
    std::filesystem::remove(entry_, error);
    if (error) return std::unexpected(LoginItemError{"Couldn't remove " + entry_.string() + ": " + error.message()});
    return {};
}

}  // namespace tavi::platform
