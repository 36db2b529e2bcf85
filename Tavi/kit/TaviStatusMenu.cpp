/*
 * Appends the standard closing items to a caller's tray menu and reads their order back.
 * appendFamilyTail builds each item through makeItem, which looks up the title, connects the
 * host's callback and makes the menu the item's parent, so the returned pointers are valid at most
 * as long as the menu. tailOrder finds the items by the object names makeItem sets, so it reports
 * what the menu holds at that moment.
 */
#include "Tavi/kit/TaviStatusMenu.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>

namespace tavi::TaviStatusMenu {

namespace {

QAction* makeItem(QMenu& menu, TaviKitText key, const std::vector<std::string>& arguments, TaviLanguage language,
                  std::function<void()> action, const char* identifier, QKeySequence shortcut) {
    const std::string title = TaviKitStrings::text(key, language, arguments);
    auto* item = new QAction(QString::fromStdString(title), &menu);
    item->setObjectName(QString::fromLatin1(identifier));
    if (!shortcut.isEmpty()) item->setShortcut(shortcut);
    // An empty function is not connected, as calling one would throw; the item still appears but
    // does nothing when chosen.
    if (action) QObject::connect(item, &QAction::triggered, &menu, [action = std::move(action)] { action(); });
    menu.addAction(item);
    return item;
}

}  // namespace

TaviStatusMenuTail appendFamilyTail(QMenu& menu, const QString& appName, const TaviStatusMenuActions& actions,
                                    TaviLanguage language) {
    const auto items = menu.actions();
    // Sets the tail apart from the host's items, without a leading separator in an empty menu or a
    // second one after an existing separator.
    if (!items.isEmpty() && !items.back()->isSeparator()) menu.addSeparator();
    const std::vector<std::string> name{appName.toStdString()};
    TaviStatusMenuTail tail;
    tail.settings = makeItem(menu, TaviKitText::settings, {}, language, actions.settings, Identifier::settings,
                             QKeySequence(Qt::CTRL | Qt::Key_Comma));
    if (actions.checkForUpdates) {
        tail.checkForUpdates = makeItem(menu, TaviKitText::checkForUpdates, {}, language, *actions.checkForUpdates,
                                        Identifier::checkForUpdates, QKeySequence());
    }
    tail.about = makeItem(menu, TaviKitText::about, name, language, actions.about, Identifier::about, QKeySequence());
    menu.addSeparator();
    std::function<void()> quit = actions.quit ? *actions.quit : std::function<void()>([] { QCoreApplication::quit(); });
    tail.quit = makeItem(menu, TaviKitText::quit, name, language, std::move(quit), Identifier::quit,
                         QKeySequence(Qt::CTRL | Qt::Key_Q));
    return tail;
}

std::vector<std::string> tailOrder(const QMenu& menu) {
    std::vector<std::string> out;
    for (const QAction* item : menu.actions()) {
        const QString id = item->objectName();
        if (id.startsWith(QLatin1String("tavi.menu."))) out.push_back(id.toStdString());
    }
    return out;
}

}  // namespace tavi::TaviStatusMenu
