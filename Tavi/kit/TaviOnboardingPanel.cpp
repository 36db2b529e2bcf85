/*
 * Builds the pieces of an onboarding screen: a stored completion flag, a top-most window that
 * carries host content, and the buttons, permission rows and step dots placed in it. The
 * controller makes the window, the window holds a chrome widget, and the chrome holds the content,
 * so Qt's parent chain frees all three together. The flag is read from the defaults store at each
 * call, and the controller does not consult it; the host decides when to show. The widgets paint
 * themselves from theme colours and take their text and callbacks from the caller.
 */
#include "Tavi/kit/TaviOnboardingPanel.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>

#include "Tavi/kit/TaviAppearance.hpp"
#include "Tavi/kit/TaviFonts.hpp"
#include "Tavi/kit/TaviIcons.hpp"
#include "Tavi/kit/TaviLabel.hpp"
#include "Tavi/kit/TaviTheme.hpp"

namespace tavi {

// A key that was never written, or that does not read as a boolean, counts as not completed, so
// the first run shows the panel.
bool TaviOnboardingState::isCompleted() const { return suites_.choose(suiteName_).boolValue(key_).value_or(false); }

void TaviOnboardingState::markCompleted() { (void)suites_.choose(suiteName_).setBool(key_, true); }

// Removing the key, rather than storing false, brings back the first-run state.
void TaviOnboardingState::reset() { (void)suites_.choose(suiteName_).removeObject(key_); }

TaviOnboardingPanelController::~TaviOnboardingPanelController() {
    // The panel is not closed by the controller going away; only the reference goes.
}

bool TaviOnboardingPanelController::isVisible() const { return panel_ && panel_->isVisible(); }

// Centres on the screen's own x, so a screen that does not start at 0 works too. A 600 wide panel
// on a 1440 wide screen starting at 1920 gets 1920 + 720 - 300 = 2340. An odd width gives a half,
// which lround rounds away from zero: 419.5 becomes 420.
QPoint TaviOnboardingPanelController::origin(QSize size, const QRect& screen) {
    const double x = screen.x() + screen.width() / 2.0 - size.width() * 0.5;
    return QPoint(static_cast<int>(std::lround(x)), screen.top());
}

QRect TaviOnboardingPanelController::targetScreenFrame() {
    if (QScreen* primary = QGuiApplication::primaryScreen()) return primary->geometry();
    const auto screens = QGuiApplication::screens();
    if (!screens.isEmpty()) return screens.front()->geometry();
    return QRect(0, 0, 1440, 900);
}

// Takes over `content`: the layouts reparent it into the chrome and the chrome into the window, so
// it is destroyed with the panel. A widget passed here must not be reused after close() or after
// the next show().
void TaviOnboardingPanelController::show(QSize size, QWidget* content) {
    close();
    const QRect frame = targetScreenFrame();  // the full frame: the panel may cover the top bar
    auto* panel = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    // A close request from the window system then merely hides the window. The widget stays alive
    // behind panel_ until close() deletes it.
    panel->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new TaviOnboardingPanelChrome(size, content));
    panel->setFixedSize(size);
    panel->move(origin(size, frame));
    panel_ = panel;
    panel->show();
    panel->raise();
    panel->activateWindow();
}

// Hides at once but deletes later, because the call may come from a button inside the panel whose
// click handler is still running. Clearing panel_ straight away makes isVisible() false and a
// second close() harmless.
void TaviOnboardingPanelController::close() {
    if (!panel_) return;
    panel_->hide();
    panel_->deleteLater();
    panel_ = nullptr;
}

TaviOnboardingPanelChrome::TaviOnboardingPanelChrome(QSize size, QWidget* content, QWidget* parent) : QWidget(parent) {
    setFixedSize(size);
    TaviAppearances::setForcedAppearance(this, TaviAppearanceName::dark);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 24);
    // Null content is allowed and leaves an empty chrome. The stretch added next takes the spare
    // height, which keeps the content at the top.
    if (content) layout->addWidget(content, 0, Qt::AlignTop | Qt::AlignLeft);
    layout->addStretch(1);
}

void TaviOnboardingPanelChrome::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    const double radius = 24;
    QPainterPath shape;
    shape.moveTo(r.topLeft());
    shape.lineTo(r.topRight());
    shape.lineTo(r.right(), r.bottom() - radius);
    // The control point is the square corner itself, so the curve leaves one edge and joins the
    // other along their own directions.
    shape.quadTo(r.bottomRight(), QPointF(r.right() - radius, r.bottom()));
    shape.lineTo(r.left() + radius, r.bottom());
    shape.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - radius));
    shape.closeSubpath();
    painter.fillPath(shape, TaviTheme::panel());
}

TaviPillButton::TaviPillButton(const QString& title, bool isPrimary, std::function<void()> action, QWidget* parent)
    : TaviPillButton(title, isPrimary, pillSize.width(),
                     isPrimary ? QKeySequence(Qt::Key_Return) : QKeySequence(Qt::Key_Escape), std::move(action),
                     parent) {}

TaviPillButton::TaviPillButton(const QString& title, bool isPrimary, int width, const QKeySequence& key,
                               std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), primary_(isPrimary) {
    setText(title);
    setFixedSize(width, pillSize.height());
    // This has to follow setText(), since QAbstractButton replaces the shortcut with the title's
    // mnemonic, or with none, whenever the text changes.
    if (!key.isEmpty()) setShortcut(key);
    if (action) QObject::connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

bool TaviPillButton::event(QEvent* event) {
    // The key acts at once (no delayed animated click, there is no pressed
    // look), and not at all on a disabled pill.
    if (event->type() == QEvent::Shortcut) {
        if (isEnabled()) click();
        return true;
    }
    return QAbstractButton::event(event);
}

void TaviPillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : disabledOpacity);
    QPainterPath capsule;
    const QRectF r = rect();
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    painter.fillPath(capsule, primary_ ? TaviTheme::accent() : TaviTheme::surface());
    painter.setFont(TaviTheme::Font::button());
    painter.setPen(TaviTheme::textPrimary());
    painter.drawText(r, Qt::AlignCenter, text());
}

namespace {

class GrantButton : public QAbstractButton {
public:
    GrantButton(const QString& title, QWidget* parent) : QAbstractButton(parent) { setText(title); }
    // Text width plus 20, rounded up, at least 60: a 50.3 wide label gives 71, and a 30 wide one
    // stays at 60.
    QSize sizeHint() const override {
        const QFontMetricsF fm(TaviTheme::Font::grantLabel());
        return QSize(std::max(60, static_cast<int>(std::ceil(fm.horizontalAdvance(text()) + 20))), 26);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(isEnabled() ? 1.0 : 0.6);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.fillPath(capsule, TaviTheme::surfaceRaised());
        p.setFont(TaviTheme::Font::grantLabel());
        p.setPen(TaviTheme::textPrimary());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

}  // namespace

TaviPermissionRow::TaviPermissionRow(const QString& title, const QString& detail, bool granted, TaviLanguage language,
                                     std::function<void()> grant, QWidget* parent)
    : QWidget(parent), granted_(granted), language_(language) {
    // 44 high; a detail too long for one line wraps and the row grows to show
    // all of it (a reason the user must read is never cut).
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMinimumHeight(minimumRowHeight);
    auto* layout = new QHBoxLayout(this);
    // The left margin adds up to 38: 12 to the edge, 16 for the mark and 10 between mark and
    // texts. The paint code places the mark at x = 12 with width 16, so the two must change
    // together.
    layout->setContentsMargins(12 + 16 + 10, textInset, 12, textInset);  // the status mark is painted in the left 16
    layout->setSpacing(10);
    auto* texts = new QWidget(this);
    auto* textLayout = new QVBoxLayout(texts);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->setSpacing(1);
    textLayout->addWidget(new TaviLabel(title, TaviTheme::Font::rowTitle(), TaviTheme::textPrimary()));
    detail_ = new TaviLabel(detail, TaviTheme::Font::rowDetail(), TaviTheme::textDetail());
    textLayout->addWidget(detail_);
    layout->addWidget(texts, 1, Qt::AlignVCenter);
    layout->addSpacing(4);
    // Created without a title, because updateBadge() at the end of the constructor fills in the
    // label, size and enabled state.
    button_ = new GrantButton(QString(), this);
    if (grant) QObject::connect(button_, &QAbstractButton::clicked, this, [grant = std::move(grant)] { grant(); });
    layout->addWidget(button_, 0, Qt::AlignVCenter);
    setAccessibleName(title + QStringLiteral(", ") + detail);
    updateBadge();
}

// Brings the button in line with granted_. The text is set before the size because sizeHint()
// measures the current text. A granted row disables its button, so the grant callback cannot be
// clicked again.
void TaviPermissionRow::updateBadge() {
    const QString label = TaviKitStrings::qtext(granted_ ? TaviKitText::granted : TaviKitText::grant, language_);
    button_->setText(label);
    button_->setFixedSize(badgeWidth_ ? QSize(*badgeWidth_, 26) : button_->sizeHint());
    button_->setEnabled(!granted_);
    setAccessibleDescription(granted_ ? label : QString());
    update();
}

void TaviPermissionRow::setGranted(bool granted) {
    if (granted == granted_) return;
    granted_ = granted;
    updateBadge();
}

void TaviPermissionRow::setDetail(const QString& detail) {
    detail_->setText(detail);
    // The new text may wrap to a different number of lines, so the parent layout has to ask for
    // the height again.
    updateGeometry();
}

int TaviPermissionRow::heightForWidth(int width) const {
    return std::max(minimumRowHeight, layout()->totalHeightForWidth(width));
}

// Works out the height for the wider of the natural and the current width, so a row already
// stretched by its layout does not ask for lines it no longer needs.
QSize TaviPermissionRow::sizeHint() const {
    const QSize hint = QWidget::sizeHint();
    return QSize(hint.width(), heightForWidth(std::max(hint.width(), width())));
}

// The width is kept, so it still holds when the label changes between the two states.
void TaviPermissionRow::setBadgeWidth(int width) {
    badgeWidth_ = width;
    updateBadge();
}

void TaviPermissionRow::setStatusGlyphs(bool shown) {
    glyphs_ = shown;
    update();
}

void TaviPermissionRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    // The radius stays 22 however tall the row is: a 44 high row is a full capsule, and a wrapped,
    // taller one keeps the same corners with straight sides.
    const double radius = minimumRowHeight / 2.0;
    capsule.addRoundedRect(QRectF(rect()), radius, radius);
    p.fillPath(capsule, TaviTheme::surface());
    const QRectF mark(12, (height() - 16) / 2.0, 16, 16);
    p.setPen(Qt::NoPen);
    p.setBrush(granted_ ? TaviTheme::statusGranted() : TaviTheme::statusDenied());
    p.drawEllipse(mark);
    if (!glyphs_) return;
    // Insetting the 16 wide mark by 4 on each side leaves an 8 x 8 glyph in its middle.
    TaviIcons::draw(p, mark.adjusted(4, 4, -4, -4), granted_ ? "checkmark" : "exclamationmark",
                    QColor::fromRgbF(0, 0, 0, 0.7f));
}

TaviStepDots::TaviStepDots(int count, int current, QWidget* parent)
    : QWidget(parent), count_(count), current_(current) {
    setFixedSize(sizeHint());
    // `current` counts from zero, so the second of four steps reads "2/4".
    setAccessibleName(QString::number(current + 1) + "/" + QString::number(count));
}

QSize TaviStepDots::sizeHint() const {
    const int n = std::max(0, count_);
    // Four dots need 4 * 6 + 3 * 6 = 42. A count of zero or less gives no width instead of a
    // negative one.
    return QSize(n > 0 ? n * 6 + (n - 1) * 6 : 0, 6);
}

void TaviStepDots::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < count_; ++i) {
        // A current index outside the range highlights no dot.
        p.setBrush(i == current_ ? TaviTheme::textPrimary() : TaviTheme::surfaceRaised());
        p.drawEllipse(QRectF(i * 12.0, 0, 6, 6));
    }
}

}  // namespace tavi
