#pragma once

#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QSizeF>
#include <QToolBar>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Tavi/kit/TaviDefaultsSuites.hpp"
#include "Tavi/kit/TaviDesktopPreferences.hpp"

class QActionGroup;
class QMainWindow;
class QStackedWidget;
class QToolBar;
class QVariantAnimation;

namespace tavi {

// One settings pane: its id (also the remembered value and the tab's
// identifier), the tab's title and symbol, the fixed size of its content, and
// the function that builds its view.
struct TaviSettingsPane {
    std::string id;
    QString title;
    std::string systemImage;
    QSizeF contentSize;
    std::function<QWidget*()> makeView;
};

// Where the last pane is remembered: a key in the standard defaults or in a
// suite (a suite that cannot be opened falls back to the standard defaults).
struct TaviPaneMemory {
    static constexpr const char* defaultKey = "tavi.settings.lastPane";
    std::string key = defaultKey;
    std::optional<std::string> suiteName;

    // The stored id when it is one of `valid`, else `fallback`.
    std::string restoreIdentifier(TaviDefaultsSuites& suites, std::span<const std::string> valid,
                                  const std::string& fallback) const;
    void saveIdentifier(TaviDefaultsSuites& suites, const std::string& id) const;

    // The same for any value with a string raw value.
    template <class T, class FromRaw, class ToRaw>
    T restore(TaviDefaultsSuites& suites, std::span<const T> valid, T fallback, FromRaw fromRaw, ToRaw toRaw) const {
        const auto stored = suites.choose(suiteName).stringValue(key);
        if (!stored) return fallback;
        const std::optional<T> value = fromRaw(*stored);
        if (!value) return fallback;
        for (const T& candidate : valid) {
            if (toRaw(candidate) == toRaw(*value)) return candidate;
        }
        return fallback;
    }
    template <class T, class ToRaw>
    void save(TaviDefaultsSuites& suites, const T& value, ToRaw toRaw) const {
        (void)suites.choose(suiteName).setString(key, std::string(toRaw(value)));
    }
};

// Toolbar tabs or a sidebar; only toolbar tabs are built.
enum class TaviSettingsNavigationStyle { toolbarTabs, sidebar };
namespace TaviSettingsNavigation {
inline constexpr int maxToolbarTabs = 7;
TaviSettingsNavigationStyle recommended(int pageCount, bool hasDrillDown);
}  // namespace TaviSettingsNavigation

// The panes as toolbar tabs over a stack of fixed-size pane views. Remembers
// the selected pane, titles the window after it and resizes the window to the
// pane's content size keeping its top-left corner.
class TaviSettingsTabsController : public QWidget {
public:
    // `panes` must not be empty.
    TaviSettingsTabsController(QString appName, std::vector<TaviSettingsPane> panes, TaviPaneMemory memory,
                               TaviDefaultsSuites& suites,
                               const TaviDesktopPreferences& desktop = TaviDesktopPreferences::portal());
    ~TaviSettingsTabsController() override;

    // Adds the tabs, selects the remembered pane (else the first) and stores it.
    void load();
    // Selects the first pane with this id; an unknown id changes nothing.
    void select(const std::string& paneID);
    std::string selectedPaneID() const;
    // The pane's title, or with exactly one pane "%@ Settings" with the name.
    static QString windowTitle(const QString& appName, const TaviSettingsPane& pane, std::size_t paneCount);
    void resizeWindow(QSizeF contentSize);

    std::function<void(const std::string&)> onSelect;
    bool isConfiguring() const { return configuring_; }
    const std::vector<TaviSettingsPane>& panes() const { return panes_; }
    QToolBar* toolBar() const { return toolBar_; }
    QStackedWidget* stack() const { return stack_; }
    bool lastResizeAnimated() const { return lastResizeAnimated_; }
    // Whether the window is still on its way to the selected pane's size.
    bool isResizing() const;
    const QString& appName() const { return appName_; }

    // Tints the tab symbols again for the appearance drawn now.
    void retintTabs();
    // Gives a tab a picture of its own in place of its symbol. The picture is
    // a template: its shape is drawn in the tabs' ink, now and again on every
    // appearance change. An unknown id changes nothing.
    void setTabTemplateImage(const std::string& paneID, QImage shape);

private:
    void didSelect(int index);
    std::optional<std::size_t> indexOf(const std::string& paneID) const;
    QIcon tabIcon(std::size_t index, const QColor& ink) const;

    QString appName_;
    std::vector<TaviSettingsPane> panes_;
    std::vector<std::optional<QImage>> templateImages_;  // one per pane; none draws the symbol
    TaviPaneMemory memory_;
    TaviDefaultsSuites& suites_;
    const TaviDesktopPreferences& desktop_;
    QPointer<QToolBar> toolBar_;  // the window owns it once it is added
    QActionGroup* group_;
    QStackedWidget* stack_;
    QVariantAnimation* animation_ = nullptr;
    bool configuring_ = false;
    bool loaded_ = false;
    bool lastResizeAnimated_ = false;
    Subscription appearanceObservation_;
};

// The settings window: titled and closable only (not resizable by the user),
// its toolbar the pane tabs, kept for reuse when closed.
class TaviSettingsWindowController {
public:
    TaviSettingsWindowController(QString appName, std::vector<TaviSettingsPane> panes, TaviPaneMemory memory,
                                 TaviDefaultsSuites& suites,
                                 const TaviDesktopPreferences& desktop = TaviDesktopPreferences::portal());
    ~TaviSettingsWindowController();
    TaviSettingsWindowController(const TaviSettingsWindowController&) = delete;
    TaviSettingsWindowController& operator=(const TaviSettingsWindowController&) = delete;

    // Selects the pane when given, then shows the window, raises and activates it.
    void show(const std::optional<std::string>& paneID = std::nullopt);
    QMainWindow* window() const { return window_.get(); }
    TaviSettingsTabsController* tabs() const { return tabs_; }
    // Titled and closable; no minimise, maximise or resize.
    static Qt::WindowFlags styleMask();

private:
    std::unique_ptr<QMainWindow> window_;
    TaviSettingsTabsController* tabs_;
};

}  // namespace tavi
