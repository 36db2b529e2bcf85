/*
 * Builds a settings window whose toolbar holds one checkable tab per pane, above a stack of
 * fixed-size pane views. The stack's current index is the selection: a tab click or select()
 * changes it, and its currentChanged signal runs didSelect, which stores the pane's id, titles and
 * resizes the window and calls onSelect. The window controller puts the toolbar and the tabs
 * widget into its main window before it calls load(), because a selection made during load()
 * already looks up the window and the toolbar's height.
 */
#include "Tavi/kit/TaviSettingsNavigation.hpp"

#include <QAction>
#include <QActionGroup>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QPixmap>
#include <QScreen>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

#include "Tavi/kit/TaviAppearance.hpp"
#include "Tavi/kit/TaviIcons.hpp"
#include "Tavi/kit/TaviKitText.hpp"
#include "Tavi/kit/TaviSettingsMetrics.hpp"
#include "Tavi/kit/TaviTheme.hpp"

namespace tavi {

namespace {
// Rounds each side to the nearest whole pixel, halves away from zero: 480.5 x 300.4 becomes 481 x
// 300. The window's size is rounded the same way, so the pane and the window agree.
QSize rounded(QSizeF size) {
    return QSize(static_cast<int>(std::lround(size.width())), static_cast<int>(std::lround(size.height())));
}
}  // namespace

std::string TaviPaneMemory::restoreIdentifier(TaviDefaultsSuites& suites, std::span<const std::string> valid,
                                              const std::string& fallback) const {
    const auto stored = suites.choose(suiteName).stringValue(key);
    if (!stored) return fallback;
    for (const auto& id : valid) {
        if (id == *stored) return *stored;
    }
    // Reached when the stored id equals no entry, for example that of a pane no longer offered.
    return fallback;
}

// The result of the write is dropped, so callers get no sign of whether the id was stored.
void TaviPaneMemory::saveIdentifier(TaviDefaultsSuites& suites, const std::string& id) const {
    (void)suites.choose(suiteName).setString(key, id);
}

namespace {
// Set on each tab's action to the colour its icon was last drawn in, so that retintTabs can skip
// tabs that already have the right ink.
constexpr const char* iconColorProperty = "taviIconColor";
}  // namespace

// Seven pages without drill-down give toolbar tabs; an eighth page, or drill-down at any count,
// gives the sidebar.
TaviSettingsNavigationStyle TaviSettingsNavigation::recommended(int pageCount, bool hasDrillDown) {
    if (pageCount > maxToolbarTabs || hasDrillDown) return TaviSettingsNavigationStyle::sidebar;
    return TaviSettingsNavigationStyle::toolbarTabs;
}

// The suites and the desktop preferences are kept by reference and must outlive this object. The
// tabs themselves are added later, by load().
TaviSettingsTabsController::TaviSettingsTabsController(QString appName, std::vector<TaviSettingsPane> panes,
                                                       TaviPaneMemory memory, TaviDefaultsSuites& suites,
                                                       const TaviDesktopPreferences& desktop)
    : appName_(std::move(appName)),
      panes_(std::move(panes)),
      templateImages_(panes_.size()),
      memory_(std::move(memory)),
      suites_(suites),
      desktop_(desktop) {
    // Later code relies on a first pane: load() takes panes_.front(), and selectedPaneID()
    // computes panes_.size() - 1, which would wrap around for an empty list.
    if (panes_.empty()) qFatal("TaviSettingsTabsController needs at least one pane");
    toolBar_ = new QToolBar;
    toolBar_->setMovable(false);
    toolBar_->setFloatable(false);
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolBar_->setIconSize(QSize(22, 22));
    toolBar_->setContextMenuPolicy(Qt::PreventContextMenu);
    // The group holds the tab actions alone, in pane order, so its action i belongs to pane i.
    // Being exclusive, it unchecks the old tab when another is checked.
    group_ = new QActionGroup(toolBar_);
    group_->setExclusive(true);
    stack_ = new QStackedWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);
    QObject::connect(stack_, &QStackedWidget::currentChanged, this, [this](int index) { didSelect(index); });
    // A new appearance (chosen, or the desktop's under "system"): the tab symbols follow it.
    appearanceObservation_ = TaviAppearances::observeApplied([this] { retintTabs(); });
}

// A toolbar that was never added to a window has no parent and is deleted here. One that was added
// belongs to its parent, and the QPointer reads null if that parent has already deleted it.
TaviSettingsTabsController::~TaviSettingsTabsController() {
    if (toolBar_ && !toolBar_->parent()) delete toolBar_.data();
}

// With duplicate ids the first pane wins.
std::optional<std::size_t> TaviSettingsTabsController::indexOf(const std::string& paneID) const {
    for (std::size_t i = 0; i < panes_.size(); ++i) {
        if (panes_[i].id == paneID) return i;
    }
    return std::nullopt;
}

void TaviSettingsTabsController::load() {
    if (loaded_) return;
    loaded_ = true;
    std::vector<std::string> ids;
    for (const auto& pane : panes_) ids.push_back(pane.id);
    const std::string chosen = memory_.restoreIdentifier(suites_, ids, panes_.front().id);

    // Adding the first page moves the stack's index from -1 to 0 and emits currentChanged. Without
    // this flag didSelect would store, title and resize for the first pane before the remembered
    // one is chosen.
    configuring_ = true;
    // This blank widget and the trailing one expand equally and so centre the tabs between them.
    // They are not in the action group and do not shift its indices.
    auto* leading = new QWidget(toolBar_);
    leading->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolBar_->addWidget(leading);
    const QColor iconColor = TaviSettingsMetrics::textPrimary().resolve(this);
    for (std::size_t i = 0; i < panes_.size(); ++i) {
        const auto& pane = panes_[i];
        // The pane's view at exactly its content size, centred.
        auto* host = new QWidget;
        auto* hostLayout = new QHBoxLayout(host);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        // A pane without a makeView function gets an empty widget of the same fixed size.
        QWidget* view = pane.makeView ? pane.makeView() : new QWidget;
        view->setFixedSize(rounded(pane.contentSize));
        hostLayout->addWidget(view, 0, Qt::AlignCenter);
        host->setWindowTitle(pane.title);
        stack_->addWidget(host);

        QAction* tab = toolBar_->addAction(tabIcon(i, iconColor), pane.title);
        tab->setProperty(iconColorProperty, iconColor);
        tab->setObjectName(QString::fromStdString(pane.id));
        tab->setData(QString::fromStdString(pane.id));
        tab->setCheckable(true);
        tab->setToolTip(pane.title);
        group_->addAction(tab);
        // triggered comes from the user's activation and not from setChecked(), which is why
        // select() and load() move the stack themselves. The index i is the pane's, the tab's and
        // the page's alike.
        QObject::connect(tab, &QAction::triggered, this, [this, i] { stack_->setCurrentIndex(static_cast<int>(i)); });
    }
    auto* trailing = new QWidget(toolBar_);
    trailing->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolBar_->addWidget(trailing);
    configuring_ = false;

    const std::size_t index = indexOf(chosen).value_or(0);
    group_->actions().at(static_cast<int>(index))->setChecked(true);
    // Index 0 is already current after the pages were added, so choosing it emits nothing and
    // didSelect does not run. The id is therefore stored explicitly below.
    stack_->setCurrentIndex(static_cast<int>(index));
    // A remembered id that matched no pane is replaced with the first pane's.
    memory_.saveIdentifier(suites_, panes_[index].id);
}

void TaviSettingsTabsController::retintTabs() {
    if (!loaded_) return;
    const QColor iconColor = TaviSettingsMetrics::textPrimary().resolve(this);
    for (std::size_t i = 0; i < panes_.size() && i < static_cast<std::size_t>(group_->actions().size()); ++i) {
        QAction* tab = group_->actions().at(static_cast<int>(i));
        // Same ink as last time, so the icon is left as it is. setTabTemplateImage does not take
        // this shortcut, since there the shape changes while the ink may not.
        if (tab->property(iconColorProperty).value<QColor>() == iconColor) continue;
        tab->setIcon(tabIcon(i, iconColor));
        tab->setProperty(iconColorProperty, iconColor);
    }
}

QIcon TaviSettingsTabsController::tabIcon(std::size_t index, const QColor& ink) const {
    const std::optional<QImage>& shape = templateImages_[index];
    if (!shape) return TaviIcons::icon(panes_[index].systemImage, ink);
    return QIcon(QPixmap::fromImage(TaviIcons::tinted(*shape, ink)));
}

// Before load() the picture is only stored, and load() draws it through tabIcon; afterwards the
// existing tab is redrawn at once.
void TaviSettingsTabsController::setTabTemplateImage(const std::string& paneID, QImage shape) {
    const auto index = indexOf(paneID);
    if (!index) return;
    templateImages_[*index] = std::move(shape);
    if (!loaded_) return;
    const QColor iconColor = TaviSettingsMetrics::textPrimary().resolve(this);
    QAction* tab = group_->actions().at(static_cast<int>(*index));
    tab->setIcon(tabIcon(*index, iconColor));
    tab->setProperty(iconColorProperty, iconColor);
}

// Does nothing before load(), and the request is not kept for later. Selecting the pane already
// shown emits no currentChanged, so nothing is stored, resized or reported again.
void TaviSettingsTabsController::select(const std::string& paneID) {
    const auto index = indexOf(paneID);
    if (!index || !loaded_) return;
    group_->actions().at(static_cast<int>(*index))->setChecked(true);
    stack_->setCurrentIndex(static_cast<int>(*index));
}

// The stack's index is -1 until load() adds pages; it is raised to 0 here, so the first pane's id
// is returned then.
std::string TaviSettingsTabsController::selectedPaneID() const {
    const int index = std::max(0, stack_->currentIndex());
    return panes_[std::min<std::size_t>(static_cast<std::size_t>(index), panes_.size() - 1)].id;
}

QString TaviSettingsTabsController::windowTitle(const QString& appName, const TaviSettingsPane& pane,
                                                std::size_t paneCount) {
    if (paneCount == 1) {
        const std::string name = appName.toStdString();
        return QString::fromStdString(
            TaviKitStrings::text(TaviKitText::settingsWindowTitle, TaviLanguages::current(), {name}));
    }
    return pane.title;
}

// Runs for each change of the stack's page, whether from a click or from code. onSelect comes
// last, when the id is stored and the title set, but an animated resize may still be running.
void TaviSettingsTabsController::didSelect(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= panes_.size()) return;
    if (configuring_) return;  // selections while the tabs are added are not acted upon
    const TaviSettingsPane& pane = panes_[static_cast<std::size_t>(index)];
    memory_.saveIdentifier(suites_, pane.id);
    const QString title = windowTitle(appName_, pane, panes_.size());
    setWindowTitle(title);
    if (window() != this) window()->setWindowTitle(title);
    resizeWindow(pane.contentSize);
    if (onSelect) onSelect(pane.id);
}

void TaviSettingsTabsController::resizeWindow(QSizeF contentSize) {
    QWidget* win = window();
    if (win == this) return;
    // The fixed size covers the whole window, so the toolbar's height is added when the toolbar
    // sits in this window. A 480 x 300 pane under a toolbar 58 high needs 480 x 358.
    const int toolbarHeight = toolBar_->parent() == win ? toolBar_->sizeHint().height() : 0;
    const QRect from = win->geometry();
    const QSize size(static_cast<int>(std::lround(contentSize.width())),
                     static_cast<int>(std::lround(contentSize.height())) + toolbarHeight);
    const QRect to(from.topLeft(), size);  // top-left corner stays
    // A resize still under way stops where it is, and the next one starts from that geometry,
    // which was read above. Left running, it would overwrite the new size.
    if (animation_) animation_->stop();
    lastResizeAnimated_ = win->isVisible() && !TaviMotion::reduceMotion(desktop_);
    if (!lastResizeAnimated_) {
        // The fixed size has to change first: setGeometry alone would be held to the old minimum
        // and maximum. The animation's steps below do the same.
        win->setFixedSize(size);
        win->setGeometry(to);
        return;
    }
    if (!animation_) {
        animation_ = new QVariantAnimation(this);
        animation_->setDuration(200);
        animation_->setEasingCurve(QEasingCurve::InOutQuad);
    }
    // The animation object is reused, so the handler of the previous run is removed before a new
    // one is connected.
    animation_->disconnect();
    animation_->setStartValue(from);
    animation_->setEndValue(to);
    QObject::connect(animation_, &QVariantAnimation::valueChanged, win, [win](const QVariant& value) {
        const QRect r = value.toRect();
        win->setFixedSize(r.size());
        win->setGeometry(r);
    });
    animation_->start();
}

// The animation exists only after the first animated resize; until then the answer is false.
bool TaviSettingsTabsController::isResizing() const {
    return animation_ && animation_->state() == QAbstractAnimation::Running;
}

TaviSettingsWindowController::TaviSettingsWindowController(QString appName, std::vector<TaviSettingsPane> panes,
                                                           TaviPaneMemory memory, TaviDefaultsSuites& suites,
                                                           const TaviDesktopPreferences& desktop) {
    window_ = std::make_unique<QMainWindow>(nullptr, styleMask());
    window_->setAttribute(Qt::WA_DeleteOnClose, false);  // closing only hides it
    // The main window owns this widget once it is the central widget, so tabs_ is a plain pointer
    // valid as long as window_.
    tabs_ = new TaviSettingsTabsController(appName, std::move(panes), std::move(memory), suites, desktop);
    window_->addToolBar(Qt::TopToolBarArea, tabs_->toolBar());
    window_->setUnifiedTitleAndToolBarOnMac(true);
    window_->setCentralWidget(tabs_);
    tabs_->load();
    const std::string selected = tabs_->selectedPaneID();
    const TaviSettingsPane* pane = &tabs_->panes().front();
    bool matched = false;
    for (const auto& p : tabs_->panes()) {
        if (p.id == selected) {
            pane = &p;
            matched = true;
            break;
        }
    }
    // Title and size are set here as well because load() triggers no didSelect when the first pane
    // is the one chosen.
    window_->setWindowTitle(matched ? TaviSettingsTabsController::windowTitle(appName, *pane, tabs_->panes().size())
                                    : appName);
    const QSize content(
        static_cast<int>(std::lround(pane->contentSize.width())),
        static_cast<int>(std::lround(pane->contentSize.height())) + tabs_->toolBar()->sizeHint().height());
    window_->setFixedSize(content);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centres the window in the area left free by the desktop's panels. With a centre of (719,
        // 449) and a size of 480 x 358, the top-left corner goes to (479, 270).
        window_->move(area.center() - QPoint(content.width() / 2, content.height() / 2));
    }
}

// Defined here because the header only forward-declares QMainWindow, and unique_ptr needs the
// complete type to delete it.
TaviSettingsWindowController::~TaviSettingsWindowController() = default;

Qt::WindowFlags TaviSettingsWindowController::styleMask() {
    // CustomizeWindowHint turns off the default title bar hints, leaving just the ones named here.
    return Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
}

// Selecting before showing lets a hidden window take its new size at once; a window already on
// screen animates to it unless motion is reduced.
void TaviSettingsWindowController::show(const std::optional<std::string>& paneID) {
    if (paneID) tabs_->select(*paneID);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

}  // namespace tavi
