#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Tavi/kit/TaviKitText.hpp"

class QAction;
class QMenu;

namespace tavi {

// What the tail's items do; the host owns the actions. Without a Check for
// Updates action that item is not made; without a Quit action Quit ends the
// application (QCoreApplication::quit).
struct TaviStatusMenuActions {
    std::function<void()> settings;
    std::optional<std::function<void()>> checkForUpdates;
    std::function<void()> about;
    std::optional<std::function<void()>> quit;
};

// The items the tail made; they belong to the menu.
struct TaviStatusMenuTail {
    QAction* settings = nullptr;
    QAction* checkForUpdates = nullptr;  // null without its action
    QAction* about = nullptr;
    QAction* quit = nullptr;
};

// The standard end of a tray menu: Settings… (Ctrl+,), Check for Updates…,
// About <app>, a separator, Quit <app> (Ctrl+Q), in the kit's languages. Each
// item's identifier (its objectName) begins with "tavi.menu.".
namespace TaviStatusMenu {
namespace Identifier {
inline constexpr const char* settings = "tavi.menu.settings";
inline constexpr const char* checkForUpdates = "tavi.menu.checkForUpdates";
inline constexpr const char* about = "tavi.menu.about";
inline constexpr const char* quit = "tavi.menu.quit";
}  // namespace Identifier

TaviStatusMenuTail appendFamilyTail(QMenu& menu, const QString& appName, const TaviStatusMenuActions& actions,
                                    TaviLanguage language);
// The identifiers of the menu's items that begin with "tavi.menu.", in menu order.
std::vector<std::string> tailOrder(const QMenu& menu);
}  // namespace TaviStatusMenu

}  // namespace tavi
