/*
 * Keeps a fixed table of sibling applications and drives two widgets from it. The rows that run on
 * the desktop and whose desktop file is found become siblings; their number gives a level, which
 * sets the mood, glow and hat of the mascot on TaviSecretIcon. Five quick taps on that icon set a
 * celebrating property and a timer clears it. TaviFamilyRow watches such a property and works out
 * its dots from the time since the last change. Both widgets look up their siblings again whenever
 * they are shown.
 */
#include "Tavi/kit/TaviFamily.hpp"

#include <QPointer>

#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTextStream>
#include <QToolTip>
#include <cmath>

#include "Tavi/kit/TaviDesktopActions.hpp"
#include "Tavi/kit/TaviIcons.hpp"
#include "Tavi/kit/TaviPimboPreference.hpp"

namespace tavi {

namespace TaviRhythms {

namespace {
// The three arrays are indexed by the enum's value and must keep its order, as must allCases.
// Serene, for example, is 2: response 0.45, damping 1.0. A new rhythm needs an entry in each.
constexpr std::array<std::string_view, 4> names{"elastic", "decisive", "serene", "crisp"};
constexpr std::array<double, 4> dampings{0.7, 0.82, 1.0, 1.0};
constexpr std::array<double, 4> responses{0.45, 0.28, 0.45, 0.3};
}  // namespace

std::string_view rawValue(TaviRhythm rhythm) { return names[static_cast<std::size_t>(rhythm)]; }

// The comparison is exact, so "Crisp" gives none.
std::optional<TaviRhythm> fromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == raw) return allCases[i];
    }
    return std::nullopt;
}

TaviSpring spring(TaviRhythm rhythm) {
    const auto i = static_cast<std::size_t>(rhythm);
    // The response comes first in TaviSpring, then the damping; elastic becomes {0.45, 0.7}.
    return TaviSpring{responses[i], dampings[i]};
}
TaviSpring enter(TaviRhythm rhythm) { return spring(rhythm); }
TaviSpring exit(TaviRhythm rhythm) { return TaviSpring{spring(rhythm).response, 1.0}; }

TaviRhythm current(const std::optional<std::string>& mainIdentifier) {
    // The identifier must equal a row's bundleID, without ".desktop", to match.
    if (auto row = TaviFamily::app(mainIdentifier)) return row->rhythm;
    return TaviRhythm::crisp;
}

}  // namespace TaviRhythms

std::optional<TaviFamilyApp::Platform> taviPlatformFromRawValue(std::string_view raw) {
    if (raw == "mac") return TaviFamilyApp::Platform::mac;
    if (raw == "iphone") return TaviFamilyApp::Platform::iphone;
    return std::nullopt;
}

namespace {

// Key=value of the [Desktop Entry] group of a desktop file; empty when absent.
QString desktopEntryValue(const std::filesystem::path& file, const QString& key) {
    QFile f(QString::fromStdString(file.string()));
    // A file that cannot be opened looks the same to the caller as a missing key.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return QString();
    QTextStream in(&f);
    bool inEntry = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith('[')) {
            // Each group header switches the flag, so a Name inside a "[Desktop Action ...]" group
            // is not taken for the application's own.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry) continue;
        const auto eq = line.indexOf('=');
        // The whole key is compared, so "Name[de]" does not match "Name" and translations are
        // passed over. Only the first '=' splits, so a value may contain more of them. The first
        // match wins.
        if (eq > 0 && line.left(eq).trimmed() == key) return line.mid(eq + 1).trimmed();
    }
    return QString();
}

}  // namespace

// Reads the desktop file at each call, so a changed name shows without a reload.
QString TaviFamilySibling::displayName() const {
    const QString name = desktopEntryValue(url, QStringLiteral("Name"));
    if (!name.isEmpty()) return name;
    QString stem = QString::fromStdString(url.filename().string());
    // 8 is the length of ".desktop": "com.corvane.quill.desktop" becomes "com.corvane.quill".
    if (stem.endsWith(QLatin1String(".desktop"))) stem.chop(8);
    return stem;
}

namespace TaviFamily {

const std::vector<TaviFamilyApp>& apps() {
    using P = TaviFamilyApp::Platform;
    // The maker's other (fictional) products; five run on the desktop, two of
    // them also on the phone, and one only on the phone.
    static const std::vector<TaviFamilyApp> table{
        {"unlock", "com.corvane.tavi", std::nullopt, {P::mac}, TaviRhythm::crisp},
        {"lumen", "com.corvane.lumen", "com.corvane.lumen.mobile", {P::mac, P::iphone}, TaviRhythm::serene},
        {"quill", "com.corvane.quill", std::nullopt, {P::mac}, TaviRhythm::decisive},
        {"harbor", "com.corvane.harbor", std::nullopt, {P::mac, P::iphone}, TaviRhythm::elastic},
        {"tally", "com.corvane.tally", std::nullopt, {P::mac}, TaviRhythm::crisp},
        {"orbit", "com.corvane.orbit", std::nullopt, {P::mac}, TaviRhythm::elastic},
        {"pocket", "com.corvane.pocket", std::nullopt, {P::iphone}, TaviRhythm::serene},
    };
    return table;
}

std::optional<TaviFamilyApp> app(const std::optional<std::string>& bundleID) {
    if (!bundleID) return std::nullopt;
    for (const auto& row : apps()) {
        if (row.bundleID == *bundleID) return row;
    }
    return std::nullopt;
}

// `locate` must hold a function, as calling an empty one throws. It runs only for rows that pass
// both filters: excluding "com.corvane.tavi" asks for lumen, quill, harbor, tally and orbit, while
// pocket is dropped as phone-only. Without an excluded id the application's own row can be in the
// result.
std::vector<TaviFamilySibling> siblings(const std::optional<std::string>& excluding, const Locate& locate) {
    std::vector<TaviFamilySibling> out;
    for (const auto& row : apps()) {
        if (excluding && row.bundleID == *excluding) continue;
        if (std::find(row.platforms.begin(), row.platforms.end(), TaviFamilyApp::Platform::mac) ==
            row.platforms.end()) {
            continue;
        }
        if (auto where = locate(row.bundleID)) out.push_back(TaviFamilySibling{row, *where});
    }
    return out;
}

std::optional<std::string> mainIdentifier() {
    const QString name = QGuiApplication::desktopFileName();
    if (name.isEmpty()) return std::nullopt;
    return name.toStdString();
}

std::vector<TaviFamilySibling> installedSiblings() {
    return siblings(mainIdentifier(), [](const std::string& id) { return TaviDesktopActions::locateDesktopFile(id); });
}

void open(const TaviFamilySibling& sibling) { (void)TaviDesktopActions::launchDesktopFile(sibling.url); }

}  // namespace TaviFamily

namespace TaviFamilyLevels {

// Counted from the table at each call, so a new desktop row raises the threshold for `complete` by
// itself. Today six rows have the mac platform, and one less gives 5.
int macSiblingsMax() {
    int mac = 0;
    for (const auto& row : TaviFamily::apps()) {
        if (std::find(row.platforms.begin(), row.platforms.end(), TaviFamilyApp::Platform::mac) !=
            row.platforms.end()) {
            ++mac;
        }
    }
    return mac - 1;
}

// With a maximum of 5, a count of 0 is alone, 1 and 2 are together, 3 and 4 are glowing, and 5 or
// more is complete. The test for 2 comes before the maximum, so one or two siblings are never
// complete, however short the table gets.
TaviFamilyLevel fromSiblings(int count) {
    if (count <= 0) return TaviFamilyLevel::alone;
    if (count <= 2) return TaviFamilyLevel::together;
    if (count >= macSiblingsMax()) return TaviFamilyLevel::complete;
    return TaviFamilyLevel::glowing;
}

PimboMood mood(TaviFamilyLevel level) {
    switch (level) {
        case TaviFamilyLevel::alone: return PimboMood::idle;
        case TaviFamilyLevel::together:
        case TaviFamilyLevel::glowing: return PimboMood::happy;
        case TaviFamilyLevel::complete: return PimboMood::done;
    }
    return PimboMood::idle;
}
bool glow(TaviFamilyLevel level) { return level == TaviFamilyLevel::glowing || level == TaviFamilyLevel::complete; }
bool hat(TaviFamilyLevel level) { return level == TaviFamilyLevel::complete; }

}  // namespace TaviFamilyLevels

bool TaviSecretTaps::tap(MonoTime now) {
    // Cleared before the increment, so a late tap is the first of a new series and is not lost.
    if (last && now - *last > std::chrono::seconds(1)) count = 0;
    last = now;
    ++count;
    if (count >= 5) {
        count = 0;
        return true;
    }
    return false;
}

// ---- Secret icon -----------------------------------------------------------

namespace {
// Room for the mascot on the icon's corner, with all it may draw beyond its frame.
double mascotRight(double size) {
    // The 0.1 here and the 0.14 in mascotTop are the offsets refreshMascot uses to place the
    // mascot; change them together. For a size of 100 this is 10 + 26.25 plus the overflow, and
    // mascotTop is 14 + 21.3 plus the overflow.
    return 0.1 * size + 1.75 * 0.3 * size / 2 + PimboPainter::overflowFor(0.3 * size).right();
}
double mascotTop(double size) {
    return 0.14 * size + 1.42 * 0.3 * size / 2 + PimboPainter::overflowFor(0.3 * size).top();
}
}  // namespace

// Executor, property, defaults and desktop are kept by reference and must outlive the widget.
TaviSecretIcon::TaviSecretIcon(Executor& executor, QImage image, double size, Property<bool>& celebrating,
                               std::function<void()> onOptionSecret, TaviKitDefaults& defaults, SiblingSource siblings,
                               const TaviDesktopPreferences& desktop, QWidget* parent)
    : QWidget(parent),
      executor_(executor),
      image_(std::move(image)),
      size_(size),
      celebrating_(celebrating),
      onOptionSecret_(std::move(onOptionSecret)),
      defaults_(defaults),
      siblings_(std::move(siblings)),
      desktop_(desktop) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    setAccessibleName(QString());  // hidden from assistive technologies
    celebratingObservation_ = celebrating_.observe([this](const bool&) { refreshMascot(true); });
    // Other keys of the defaults are ignored, so they do not replace the mascot.
    defaultsObservation_ = defaults_.observe([this](std::string_view key) {
        if (key == TaviPimboPreference::defaultsKey) refreshMascot(true);
    });
    // The level is still `alone` here; the first showEvent counts the siblings and builds the
    // mascot again.
    refreshMascot(false);
}

TaviSecretIcon::~TaviSecretIcon() {
    // The pending reset captures `this`, so it must not fire once the widget is gone.
    reset_.cancel();
    for (TimerHandle& timer : leaving_) timer.cancel();
}

QSize TaviSecretIcon::sizeHint() const {
    // Extra room is added only at the right and the top, where the mascot sticks out.
    return QSize(static_cast<int>(std::ceil(size_ + mascotRight(size_))),
                 static_cast<int>(std::ceil(size_ + mascotTop(size_))));
}

std::vector<PimboView*> TaviSecretIcon::leavingMascots() const {
    std::vector<PimboView*> views;
    // Replaced mascots stay children until their timer deletes them, so every child view other
    // than the current one is on its way out.
    for (PimboView* view : findChildren<PimboView*>(Qt::FindDirectChildrenOnly)) {
        if (view != mascot_) views.push_back(view);
    }
    return views;
}

void TaviSecretIcon::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Counted at each show, so an application installed meanwhile changes the level the next time.
    // Without a source the level is `alone`.
    const auto siblings = siblings_ ? siblings_() : std::vector<TaviFamilySibling>{};
    level_ = TaviFamilyLevels::fromSiblings(static_cast<int>(siblings.size()));
    refreshMascot(false);
}

// Replaces the mascot instead of changing it, and leaves mascot_ null when none is to be shown.
// With a spring the old view lives on until its exit has settled; otherwise it is deleted at once.
void TaviSecretIcon::refreshMascot(bool transition) {
    const bool celebrating = celebrating_.get();
    // A celebration shows the mascot even when the preference hides it.
    const bool show = TaviPimboPreference::isVisible(defaults_.store(), true) || celebrating;
    // Every change of the flag replaces the mascot: the old one plays its
    // transition backwards while the new one enters, in the same rhythm.
    const std::optional<TaviSpring> spring =
        transition ? TaviMotion::resolve(TaviRhythms::enter(TaviRhythms::current(TaviFamily::mainIdentifier())),
                                         TaviMotion::reduceMotion(desktop_))
                   : std::nullopt;
    if (mascot_ && spring) {
        // Handles of finished exits are dropped here, otherwise the list would grow with each
        // change.
        std::erase_if(leaving_, [](const TimerHandle& timer) { return !timer.isPending(); });
        // The view is also a child of this widget and may be deleted with it first. The QPointer
        // is then null, and deleting null does nothing.
        QPointer<PimboView> leaving = mascot_;
        leaving->leave(QPointF(0, 1), 0.2, spring);
        leaving_.push_back(executor_.postAfter(
            std::chrono::duration_cast<Duration>(std::chrono::duration<double>(spring->settlingTime())),
            [leaving] { delete leaving.data(); }));
    } else {
        delete mascot_;
    }
    mascot_ = nullptr;
    if (!show) return;
    const double s = 0.3 * size_;
    // The celebration overrides only the mood; glow and hat still follow the level.
    const PimboMood mood = celebrating ? PimboMood::happy : TaviFamilyLevels::mood(level_);
    mascot_ = new PimboView(executor_, mood, s, false, TaviFamilyLevels::glow(level_), TaviFamilyLevels::hat(level_),
                            desktop_, this);
    mascot_->setShadow(QColor::fromRgbF(0, 0, 0, 0.3f), 2, QPointF(0, 1));
    // It fades in growing from a fifth of its size at its bottom-leading corner,
    // in the application's rhythm, or at once under Reduce Motion.
    if (transition) mascot_->enter(QPointF(0, 1), 0.2, spring);
    // The icon is painted mascotTop down from the widget's top, so this is its top-right corner in
    // widget coordinates.
    const QPointF corner(size_, mascotTop(size_));
    const QPointF centre = corner + QPointF(0.1 * size_, -0.14 * size_);
    // The figure need not sit in the middle of its view, so the view is moved until the figure's
    // centre lies on `centre`. For a size of 100 that is x = 110 and 14 above the corner.
    const QPointF figure = mascot_->figureFrame().center();
    mascot_->move(static_cast<int>(std::lround(centre.x() - figure.x())),
                  static_cast<int>(std::lround(centre.y() - figure.y())));
    // Qt does not show a child added to a parent that is already visible. If the parent is hidden,
    // the child appears together with it.
    if (isVisible()) mascot_->show();
}

void TaviSecretIcon::handleTap(MonoTime now, Qt::KeyboardModifiers modifiers) {
    if (!taps_.tap(now)) return;
    // Only the modifiers of the completing tap count. Without a callback the gesture celebrates
    // even with a modifier held.
    if ((modifiers & (Qt::AltModifier | Qt::ControlModifier)) && onOptionSecret_) {
        onOptionSecret_();
        return;
    }
    lastAnimated_ = !TaviMotion::reduceMotion(desktop_);
    celebrating_.set(true);
    // A new celebration restarts the reset, so the second one plays in full.
    reset_.cancel();
    // Clearing the flag reaches refreshMascot through the observer, which brings back the level's
    // mood or removes the mascot.
    reset_ = executor_.postAfter(TaviFamilyGreeting::duration, [this] { celebrating_.set(false); });
}

void TaviSecretIcon::mousePressEvent(QMouseEvent* event) {
    // Qt's default double-click handler calls this one too, so the second press of a fast pair
    // also counts as a tap.
    if (event->button() == Qt::LeftButton) handleTap(executor_.now(), event->modifiers());
}

void TaviSecretIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF target(0, mascotTop(size_), size_, size_);
    if (!image_.isNull()) painter.drawImage(target, image_);
}

// ---- Family row ------------------------------------------------------------

TaviFamilyRow::TaviFamilyRow(Executor& executor, Property<bool>& celebrating, double iconSize,
                             TaviSecretIcon::SiblingSource siblings, const TaviDesktopPreferences& desktop,
                             QWidget* parent)
    : QWidget(parent),
      executor_(executor),
      celebrating_(celebrating),
      iconSize_(iconSize),
      source_(std::move(siblings)),
      desktop_(desktop) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Starts from the property's present value, with the change dated ten seconds back, so a row
    // made during a celebration shows its dots settled instead of animating them.
    target_ = celebrating_.get();
    changedAt_ = executor_.now() - std::chrono::seconds(10);
    animate_ = !TaviMotion::reduceMotion(desktop_);
    frameTimer_.setInterval(16);
    QObject::connect(&frameTimer_, &QTimer::timeout, this, [this] {
        // Asks for a repaint before testing the end, so the settled state is painted as well.
        update();
        const double settle = TaviRhythms::spring(TaviRhythm::crisp).settlingTime();
        const double elapsed = std::chrono::duration<double>(executor_.now() - changedAt_).count();
        // The last dot starts 0.07 * (n - 1) after the change, and one more step is allowed for.
        // With five icons it starts at 0.28 s and the timer runs until 0.35 s past the settling
        // time.
        if (elapsed > settle + 0.07 * static_cast<double>(siblings_.size())) frameTimer_.stop();
    });
    observation_ = celebrating_.observe([this](const bool& value) {
        target_ = value;
        changedAt_ = executor_.now();
        frameTimer_.start();
        update();
    });
    // Gives the row its size and icons before it is first shown.
    reload();
}

TaviFamilyRow::~TaviFamilyRow() = default;

void TaviFamilyRow::reload() {
    // siblings_ and icons_ are filled together and must stay the same length, because painting
    // uses one index for both.
    siblings_ = source_ ? source_() : std::vector<TaviFamilySibling>{};
    icons_.clear();
    for (const auto& sibling : siblings_) {
        const QString iconName = desktopEntryValue(sibling.url, QStringLiteral("Icon"));
        QIcon icon;
        // The Icon key holds either an absolute path or a name to look up in the icon theme.
        if (iconName.startsWith('/')) icon = QIcon(iconName);
        else if (!iconName.isEmpty()) icon = QIcon::fromTheme(iconName);
        // A missing Icon key or a name the theme does not know leaves the icon null; a generic one
        // takes its place, so each sibling keeps its position.
        if (icon.isNull()) icon = QIcon(QPixmap::fromImage(TaviIcons::genericAppIcon(64)));
        icons_.push_back(icon);
    }
    setFixedSize(sizeHint());
    QStringList names;
    for (const auto& sibling : siblings_) names << sibling.displayName();
    setAccessibleName(names.join(QStringLiteral(", ")));
    update();
}

void TaviFamilyRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reload();
}

QSize TaviFamilyRow::sizeHint() const {
    const auto n = static_cast<double>(siblings_.size());
    // Three icons of 32 need 96 plus two gaps of 6, so 108. An empty row is handled apart, as the
    // formula would give -6.
    const double width = n > 0 ? n * iconSize_ + (n - 1) * 6 : 0;
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(iconSize_)));
}

QRectF TaviFamilyRow::iconRect(std::size_t position) const {
    // Painting, tooltips and clicks share this rectangle, so they agree on where an icon is. With
    // icons of 32, position 2 starts at x = 76; the gaps belong to no icon.
    return QRectF(static_cast<double>(position) * (iconSize_ + 6), (height() - iconSize_) / 2, iconSize_, iconSize_);
}

// Worked out from the clock alone, with nothing stored per icon. Each position lags the one before
// by 0.07 s, so position 3 starts 0.21 s after the change. Under reduced motion the progress is 1
// at once and the dots switch without a transition.
std::pair<double, double> TaviFamilyRow::dotState(std::size_t position) const {
    double progress = 1.0;
    if (animate_) {
        const double t =
            std::chrono::duration<double>(executor_.now() - changedAt_).count() - 0.07 * static_cast<double>(position);
        progress = TaviRhythms::spring(TaviRhythm::crisp).progress(t);
    }
    const double v = target_ ? progress : 1.0 - progress;
    // The scale runs from 0.01 to 1: at v = 0.5 it is 0.505 and the opacity 0.5. Only the opacity
    // is clamped, as the painter expects a value from 0 to 1.
    return {0.01 + (1.0 - 0.01) * v, std::clamp(v, 0.0, 1.0)};
}

void TaviFamilyRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (std::size_t i = 0; i < siblings_.size(); ++i) {
        const QRectF r = iconRect(i);
        icons_[i].paint(&painter, r.toAlignedRect());
        const auto [scale, opacity] = dotState(i);
        if (opacity <= 0) continue;
        const double d = 0.32 * iconSize_ * scale;
        // The inset is half the full diameter, so a grown dot just touches the icon's top and
        // right edges. For an icon of 50 the dot is 16 wide and its centre lies 8 from both. It
        // grows around that fixed centre.
        const QPointF centre(r.right() - 0.16 * iconSize_, r.top() + 0.16 * iconSize_);
        painter.setOpacity(opacity);
        painter.setPen(Qt::NoPen);
        painter.setBrush(TaviTheme::lively().resolve(this));
        painter.drawEllipse(centre, d / 2, d / 2);
        // Restored because the next icon is drawn with the same painter and would otherwise be
        // faded too.
        painter.setOpacity(1);
    }
}

// Each icon's tooltip is its sibling's name.
bool TaviFamilyRow::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        for (std::size_t i = 0; i < siblings_.size(); ++i) {
            if (iconRect(i).contains(help->pos())) {
                QToolTip::showText(help->globalPos(), siblings_[i].displayName(), this);
                return true;
            }
        }
        // Between icons an older tooltip is taken down, and the ignored event tells Qt that
        // nothing was shown.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

void TaviFamilyRow::mousePressEvent(QMouseEvent* event) {
    for (std::size_t i = 0; i < siblings_.size(); ++i) {
        // A press in a gap between icons matches no rectangle and does nothing.
        if (iconRect(i).contains(event->position())) {
            TaviFamily::open(siblings_[i]);
            return;
        }
    }
}

}  // namespace tavi
