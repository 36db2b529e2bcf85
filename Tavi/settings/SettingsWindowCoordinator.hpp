#pragma once

#include <QImage>
#include <QPoint>
#include <memory>
#include <optional>
#include <vector>

#include "Tavi/kit/TaviDefaultsSuites.hpp"
#include "Tavi/kit/TaviSettingsNavigation.hpp"
#include "Tavi/kit/TaviSettingsPage.hpp"
#include "Tavi/settings/SettingsEnvironment.hpp"
#include "Tavi/settings/SettingsTab.hpp"

class QObject;

namespace tavi {

// One tab's content: the page for the tab in a scrolling column (16 of
// padding, 12 between blocks); the General tab has the session row on top.
class SettingsPaneView : public TaviSettingsPage {
public:
    SettingsPaneView(SettingsTab tab, SettingsEnvironment& environment, QWidget* parent = nullptr);
    SettingsTab tab() const { return tab_; }
    QWidget* page() const { return page_; }
    QWidget* sessionRow() const { return sessionRow_; }

private:
    SettingsTab tab_;
    QWidget* sessionRow_ = nullptr;
    QWidget* page_ = nullptr;
};

// Builds and shows the settings window: the tabs through the kit's tabbed
// window with pane memory, brought to the front on request, forgotten when
// closed (its pages released), and rebuilt in place when the debug section
// is revealed (same place, same tab, shown only if it was).
class SettingsWindowCoordinator {
public:
    static constexpr const char* paneMemoryKey = "tavi.unlock.settings.lastPane";

    SettingsWindowCoordinator(SettingsEnvironment& environment, TaviDefaultsSuites& suites,
                              const TaviDesktopPreferences& desktop = TaviDesktopPreferences::portal());
    ~SettingsWindowCoordinator();
    SettingsWindowCoordinator(const SettingsWindowCoordinator&) = delete;
    SettingsWindowCoordinator& operator=(const SettingsWindowCoordinator&) = delete;

    // Opens the window (building it when there is none) on `tab` when it is
    // offered, else on the remembered tab, and brings it to the front.
    void show(std::optional<SettingsTab> tab = std::nullopt);

    TaviSettingsWindowController* windowController() const { return windowController_.get(); }
    bool builtWithDebug() const { return builtWithDebug_; }
    // Our own template picture of the Face tab, 20 x 20.
    static QImage yourFaceIcon(double devicePixelRatio = 2.0);

private:
    class CloseWatch;
    std::unique_ptr<TaviSettingsWindowController> makeWindowController();
    std::vector<TaviSettingsPane> makePanes(const std::vector<SettingsTab>& tabs);
    void applyFaceTabIcon(TaviSettingsTabsController& tabs);
    void installCloseObserver(TaviSettingsWindowController& controller);
    void windowDidClose(TaviSettingsWindowController* controller);
    void retire(std::unique_ptr<TaviSettingsWindowController> controller);
    void observeDebugReveal();
    void rebuildIfDebugRevealChanged();

    SettingsEnvironment& env_;
    TaviDefaultsSuites& suites_;
    const TaviDesktopPreferences& desktop_;
    TaviPaneMemory memory_;
    std::unique_ptr<TaviSettingsWindowController> windowController_;
    bool builtWithDebug_ = false;
    CloseWatch* closeWatch_ = nullptr;
    Subscription debugObservation_;
    bool isObservingDebugReveal_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavi
