/*
 * Draws the kit's capsule button and pop-up picker and handles the picker's input. A button looks
 * up its control size through its ancestors each time it is measured or painted, so nothing is
 * cached and both always agree on the look. The picker base knows only titles and indexes: it asks
 * selectedIndex() what to show and passes a menu choice to chooseIndex(), while the subclass maps
 * indexes to values. Measuring and painting repeat the same paddings, so these must be changed
 * together.
 */
#include "Tavi/kit/TaviSettingsControls.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariant>
#include <cmath>

#include "Tavi/kit/TaviFonts.hpp"
#include "Tavi/kit/TaviIcons.hpp"
#include "Tavi/kit/TaviSettingsMetrics.hpp"

namespace tavi {

namespace {
constexpr const char* controlSizeProperty = "taviControlSize";

QFont buttonFont() { return TaviFonts::system(12, TaviFontWeight::semibold); }
QFont pickerFont() { return TaviFonts::system(13); }
constexpr double pickerHeight = 28;
constexpr double chevronSize = 10;
}  // namespace

TaviControlSize taviControlSize(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(controlSizeProperty);
        // A property never set reads as an invalid QVariant, which sends the walk on to the
        // parent; the nearest size set wins.
        if (v.isValid()) return static_cast<TaviControlSize>(v.toInt());
    }
    return TaviControlSize::regular;
}

void setTaviControlSize(QWidget* widget, TaviControlSize size) {
    widget->setProperty(controlSizeProperty, static_cast<int>(size));
    // The search covers descendants at every depth, as a button far below may inherit the size.
    // The padding depends on it, so the layout must measure again, not just repaint.
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        child->updateGeometry();
        child->update();
    }
}

TaviButton::TaviButton(const QString& title, std::function<void()> action, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    // An empty function would throw when called, so it is not connected.
    if (action) QObject::connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

double TaviButton::drawnOpacity() const {
    // Tested first, so a disabled button is drawn at 0.4 even if it is also down.
    if (!isEnabled()) return 0.4;
    if (isDown()) return 0.75;
    return 1.0;
}

QSize TaviButton::sizeHint() const {
    const QFontMetricsF fm(buttonFont());
    const bool neutral = isNeutralLook();
    const double padX = neutral ? 10 : 14;
    const double padY = neutral ? 4 : 6;
    // Rounded up so the label is not cut: a 40.2 wide text gives 61 in the neutral look (40.2 +
    // 20) and 69 in the accent one (40.2 + 28).
    return QSize(static_cast<int>(std::ceil(fm.horizontalAdvance(text()) + 2 * padX)),
                 static_cast<int>(std::ceil(fm.height() + 2 * padY)));
}

void TaviButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    QAbstractButton::changeEvent(event);
}

void TaviButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(drawnOpacity());
    const bool neutral = isNeutralLook();
    const QRectF r = rect();
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    painter.fillPath(capsule,
                     neutral ? TaviSettingsMetrics::neutralButtonFill().resolve(this) : TaviTheme::controlAccent());
    painter.setFont(buttonFont());
    painter.setPen(neutral ? TaviSettingsMetrics::textPrimary().resolve(this) : QColor(Qt::white));
    painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text());
}

TaviPickerBase::TaviPickerBase(std::vector<QString> titles, QWidget* parent)
    : QWidget(parent), titles_(std::move(titles)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
}

QString TaviPickerBase::selectedTitle() const {
    const auto index = selectedIndex();
    // No option matches the selection. This must come before the cast, which would turn -1 into a
    // huge index.
    if (index < 0) return QString();
    return titles_[static_cast<std::size_t>(index)];
}

QSize TaviPickerBase::sizeHint() const {
    // The control keeps its ideal size: the capsule widens to fit the title.
    const QFontMetricsF fm(pickerFont());
    // Left padding, title, gap, chevron, right padding. A 50.3 wide title gives 90.3, rounded up
    // to 91; painting takes the fixed 40 off again and has 51 left, so the title is not elided.
    const double width = 12 + fm.horizontalAdvance(selectedTitle()) + 6 + chevronSize + 12;
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(pickerHeight));
}

void TaviPickerBase::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The capsule stays 28 high and is centred if the widget is taller: at a height of 40 it
    // starts at 6.
    const QRectF r(0, (height() - pickerHeight) / 2, width(), pickerHeight);
    QPainterPath capsule;
    capsule.addRoundedRect(r, pickerHeight / 2, pickerHeight / 2);
    painter.fillPath(capsule, TaviSettingsMetrics::pickerPillFill().resolve(this));
    QPen border(TaviSettingsMetrics::rowBorder().resolve(this), 1);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    // Inset by half the pen's width so the whole 1-wide line falls inside the fill; the radius
    // shrinks by the same half, to 13.5.
    painter.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), (pickerHeight - 1) / 2, (pickerHeight - 1) / 2);

    const QFont font = pickerFont();
    const QFontMetricsF fm(font);
    // A widget narrower than 40 would give a negative width.
    const double titleWidth = std::max(0.0, r.width() - 12 - 6 - chevronSize - 12);
    const QString shown = fm.elidedText(selectedTitle(), Qt::ElideMiddle, titleWidth);
    painter.setFont(font);
    painter.setPen(TaviSettingsMetrics::textPrimary().resolve(this));
    painter.drawText(QRectF(r.left() + 12, r.top(), titleWidth, r.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    const QRectF chevron(r.right() - 12 - chevronSize, r.center().y() - chevronSize / 2, chevronSize, chevronSize);
    TaviIcons::draw(painter, chevron, "chevron.up.chevron.down", TaviSettingsMetrics::textSecondary().resolve(this));
}

QMenu* TaviPickerBase::buildMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    const auto selected = selectedIndex();
    const QColor tint = TaviSettingsMetrics::textPrimary().resolve(this);
    for (std::size_t i = 0; i < titles_.size(); ++i) {
        QAction* action = menu->addAction(titles_[i]);
        // With a selected index of -1 no entry gets the check.
        if (static_cast<std::ptrdiff_t>(i) == selected) action->setIcon(TaviIcons::icon("checkmark", tint));
        // The picker is the connection's context, so a menu under another parent cannot call a
        // picker already destroyed.
        QObject::connect(action, &QAction::triggered, this, [this, i] { chooseIndex(i); });
    }
    return menu;
}

void TaviPickerBase::popUp() {
    QMenu* menu = buildMenu(this);
    // Each opening builds a new menu, so the check is current; without this, closed menus would
    // pile up as children of the picker.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(mapToGlobal(QPoint(0, height())));
}

void TaviPickerBase::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) popUp();
}

void TaviPickerBase::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) {
        popUp();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace tavi
