/*
 * Hands requests to the desktop once they pass a check. An address must be https with a host
 * before QDesktopServices gets it. An application id must be a plain file name before it is looked
 * up in the XDG data directories, and the path found is what launchDesktopFile expects. No state
 * is kept, so the environment is read again at each lookup.
 */
#include "Tavi/kit/TaviDesktopActions.hpp"

#include <QDesktopServices>
#include <QProcess>
#include <QStringList>
#include <cstdlib>
#include <vector>

namespace tavi::TaviDesktopActions {

bool isOpenableUrl(const QUrl& url) {
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

bool openUrl(const QUrl& url) {
    if (!isOpenableUrl(url)) return false;
    return QDesktopServices::openUrl(url);
}

bool isPlainDesktopId(std::string_view id) {
    // The id becomes part of a file name, so a '/' must never get through: "a/../b" fails in the
    // loop below.
    if (id.empty() || id.size() > 255 || id.front() == '.' || id.front() == '-') return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::filesystem::path> locateDesktopFile(std::string_view id) {
    if (!isPlainDesktopId(id)) return std::nullopt;
    std::vector<std::filesystem::path> roots;
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && *dataHome) {
        roots.emplace_back(dataHome);
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        roots.emplace_back(std::filesystem::path(home) / ".local/share");
    }
    std::string dirs = "/usr/local/share:/usr/share";
    // A non-empty XDG_DATA_DIRS replaces the two default directories instead of adding to them.
    if (const char* dataDirs = std::getenv("XDG_DATA_DIRS"); dataDirs && *dataDirs) dirs = dataDirs;
    std::size_t start = 0;
    // "/a::/b" gives "/a", an empty part and "/b"; empty and relative parts are dropped.
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string part = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty() && part.front() == '/') roots.emplace_back(part);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    const std::string fileName = std::string(id) + ".desktop";
    for (const auto& root : roots) {
        std::error_code ec;
        const auto candidate = root / "applications" / fileName;
        // With the error code a missing root counts as false instead of throwing. The first hit
        // wins, so a file in the user's own directory hides a system one.
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

bool launchDesktopFile(const std::filesystem::path& desktopFile) {
    // A relative path would depend on the working directory, and could begin with '-' and be read
    // as an option.
    if (!desktopFile.is_absolute()) return false;
    return QProcess::startDetached(QStringLiteral("gio"),
                                   QStringList{QStringLiteral("launch"), QString::fromStdString(desktopFile.string())});
}

}  // namespace tavi::TaviDesktopActions
