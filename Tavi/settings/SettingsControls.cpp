/*
 * Supplies the building blocks of the settings pages: grouped rows, pills and buttons, the hold
 * button, the empty state and the stop sliders. Most of the controls paint themselves, resolving
 * palette colors against the widget at paint time, and share paintShape() for filled and bordered
 * capsules. Buttons pass clicks to a closure given at construction. Sliders work through a
 * binding: a move writes to it, then the position and the label are read back from it, so the
 * stored value decides what is shown. Size hints and paint code use the same paddings and have to
 * be changed together.
 */
#include "Tavi/settings/SettingsControls.hpp"

#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "Tavi/kit/TaviFonts.hpp"
#include "Tavi/kit/TaviIcons.hpp"
#include "Tavi/settings/SettingsPalette.hpp"
#include "Tavi/settings/SettingsText.hpp"

namespace tavi {

namespace {

// A capsule (or a rounded rectangle) filled, then stroked 1 point inside its edge.
void paintShape(QPainter& p, const QRectF& rect, double radius, const QColor& fill,
                const std::optional<QColor>& border) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    p.fillPath(path, fill);
    if (border) {
        QPainterPath inner;
        // The 1-wide pen is centred on its path, so half a point of inset keeps the stroke inside
        // rect. A capsule 28 high has radius 14 outside and 13.5 here; the max() keeps a radius
        // below 0.5 from turning negative.
        const QRectF in = rect.adjusted(0.5, 0.5, -0.5, -0.5);
        inner.addRoundedRect(in, std::max(0.0, radius - 0.5), std::max(0.0, radius - 0.5));
        p.setPen(QPen(*border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(inner);
    }
}

}  // namespace

// --- SettingsGroup

SettingsGroup::SettingsGroup(QWidget* parent) : QWidget(parent) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // The group paints a rounded shape, and this lets the parent show through at the corners
    // outside it.
    setAttribute(Qt::WA_TranslucentBackground);
}

void SettingsGroup::addDivider() { layout_->addWidget(new SettingsGroupDivider(this)); }

// The divider goes in front of the new row, so the first row has none above it and the last has
// none below. Calling addDivider() directly leaves empty_ untouched, so a row added next still
// counts as the first.
void SettingsGroup::addRow(QWidget* row, bool divider) {
    if (!empty_ && divider) addDivider();
    layout_->addWidget(row);
    empty_ = false;
}

void SettingsGroup::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintShape(p, QRectF(rect()), 16, SettingsPalette::groupFill().resolve(this),
               SettingsPalette::hairline().resolve(this));
}

SettingsGroupDivider::SettingsGroupDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SettingsGroupDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Inset by 14 on both sides to line up with the rows' side margins. A group narrower than 28
    // gives a width of 0 and no line.
    p.fillRect(QRect(14, 0, std::max(0, width() - 28), 1), SettingsPalette::hairline().resolve(this));
}

// --- SettingsInfoButton

SettingsInfoButton::SettingsInfoButton(QString text, QWidget* parent)
    : QAbstractButton(parent), text_(std::move(text)) {
    setAccessibleName(qtext(settingsText::moreInformation));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [this] { toggle(); });
}

// Null if the popover was never opened, and deleting null does nothing. Otherwise the popup leaves
// the child list here, before QObject deletes the remaining children.
SettingsInfoButton::~SettingsInfoButton() { delete popover_.data(); }

void SettingsInfoButton::toggle() {
    if (isPresented()) {
        popover_->hide();
        return;
    }
    // Built at the first opening and reused later, so text_ is read once. As a Qt::Popup it also
    // closes by itself on a click outside, which is why visibility is asked for and not tracked.
    if (!popover_) {
        auto* pop = new QWidget(this, Qt::Popup);
        pop->setAttribute(Qt::WA_TranslucentBackground, false);
        auto* layout = new QVBoxLayout(pop);
        layout->setContentsMargins(12, 12, 12, 12);
        auto* label = new TaviLabel(text_, TaviFonts::system(12), SettingsPalette::primaryText(), pop);
        label->setFixedWidth(220);
        layout->addWidget(label);
        popover_ = pop;
    }
    // The size must be settled before the move, because the position uses the popover's width. A
    // label of 220 and two margins of 12 make 244, so its left edge lands 122 left of the button's
    // centre.
    popover_->adjustSize();
    const QPoint below = mapToGlobal(QPoint(width() / 2, height()));
    popover_->move(below.x() - popover_->width() / 2, below.y());
    popover_->show();
}

void SettingsInfoButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    TaviIcons::draw(p, QRectF(1, 1, 12, 12), "info.circle.fill", SettingsPalette::tertiaryText().resolve(this));
}

// --- SettingsRowContent

SettingsRowContent::SettingsRowContent(const QString& title, const std::optional<QString>& subtitle,
                                       std::optional<double> subtitleMaxWidth, const std::optional<QString>& info,
                                       QWidget* trailing, QWidget* parent)
    : QWidget(parent), trailing_(trailing) {
    auto* row = new QHBoxLayout(this);
    // A row without a subtitle has no vertical margins and relies on the minimum height set at the
    // end; the stretches above and below the text keep it centred.
    row->setContentsMargins(14, subtitle ? 10 : 0, 14, subtitle ? 10 : 0);
    row->setSpacing(6);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addStretch(1);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(5);
    title_ = new TaviLabel(title, SettingsPalette::bodyFont(), SettingsPalette::primaryText(), this);
    titleLine->addWidget(title_);
    if (info) {
        info_ = new SettingsInfoButton(*info, this);
        titleLine->addWidget(info_, 0, Qt::AlignVCenter);
    }
    titleLine->addStretch(1);
    column->addLayout(titleLine);
    if (subtitle) {
        subtitle_ = new TaviLabel(*subtitle, TaviFonts::system(11), SettingsPalette::tertiaryText(), this);
        if (subtitleMaxWidth) subtitle_->setMaximumWidth(static_cast<int>(*subtitleMaxWidth));
        column->addWidget(subtitle_, 0, Qt::AlignLeft);
    }
    column->addStretch(1);
    row->addLayout(column, 1);
    row->addSpacing(8);
    // A row may have no trailing widget. One that is given may arrive without a parent, and
    // setParent() hands its ownership to the row.
    if (trailing_) {
        trailing_->setParent(this);
        row->addWidget(trailing_, 0, Qt::AlignVCenter | Qt::AlignRight);
    }
    // 44 for a title alone and 64 with a subtitle; these are minimums, so a subtitle that needs
    // more height can still grow the row.
    setMinimumHeight(44 + (subtitle ? 20 : 0));
}

// --- SettingsMenuPickerPill

SettingsMenuPickerPill::SettingsMenuPickerPill(std::function<QString()> label, std::function<void(QMenu&)> menuContent,
                                               QWidget* parent)
    : QAbstractButton(parent), label_(std::move(label)), menuContent_(std::move(menuContent)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // label_ is called here, in refresh(), and for each size hint and paint, so it has to be
    // callable from the start, cheap, and valid for as long as the pill lives.
    setAccessibleName(label_());
    connect(this, &QAbstractButton::clicked, this, [this] {
        auto menu = buildMenu();
        // exec() returns after the menu has closed and a chosen action has run, so the refresh
        // that follows picks up the new label.
        menu->exec(mapToGlobal(QPoint(0, height())));
        refresh();
    });
}

std::unique_ptr<QMenu> SettingsMenuPickerPill::buildMenu() {
    // A new menu for each opening lets menuContent_ describe the current choice. The caller owns
    // the result; without menuContent_ it is empty.
    auto menu = std::make_unique<QMenu>();
    if (menuContent_) menuContent_(*menu);
    return menu;
}

void SettingsMenuPickerPill::refresh() {
    setAccessibleName(label_());
    // The width depends on the label, so the layout has to ask for the size hint again; a repaint
    // alone would squeeze a longer text into the old width.
    updateGeometry();
    update();
}

QSize SettingsMenuPickerPill::sizeHint() const {
    const QFontMetricsF metrics(TaviFonts::system(13));
    // Left padding 12, the text, a gap of 6, the 10-wide chevron and right padding 12. A text of
    // 60.2 gives 100.2, rounded up to 101 so that it does not get elided for a fraction.
    return QSize(static_cast<int>(std::ceil(12 + metrics.horizontalAdvance(label_()) + 6 + 10 + 12)), 28);
}

void SettingsMenuPickerPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(inheritedDim(this));
    const QRectF r(rect());
    paintShape(p, r, r.height() / 2, SettingsPalette::menuPillFill().resolve(this),
               SettingsPalette::hairline().resolve(this));
    p.setFont(TaviFonts::system(13));
    p.setPen(SettingsPalette::primaryText().resolve(this));
    // The same parts as in sizeHint(), taken away again: a pill 101 wide leaves 61 for the text.
    // If the layout makes the pill narrower, the middle of the label is elided.
    const QRectF text(12, 0, r.width() - 12 - 6 - 10 - 12, r.height());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(p.font()).elidedText(label_(), Qt::ElideMiddle, static_cast<int>(text.width())));
    TaviIcons::draw(p, QRectF(r.width() - 12 - 10, (r.height() - 10) / 2, 10, 10), "chevron.up.chevron.down",
                    SettingsPalette::secondaryText().resolve(this));
}

// --- SettingsCapsuleButton

SettingsCapsuleButton::SettingsCapsuleButton(const QString& title, Look look, std::function<void()> action,
                                             QWidget* parent)
    : QAbstractButton(parent), look_(look) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Not connected for an empty action, since calling an empty std::function throws.
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

// An enabled button ignores the override. When disabled, a set disabledOpacity_ wins; otherwise a
// pill fades to 0.5 and the other looks to 0.4.
double SettingsCapsuleButton::drawnOpacity() const {
    if (isEnabled()) return 1.0;
    if (disabledOpacity_) return *disabledOpacity_;
    return look_ == Look::pill ? 0.5 : 0.4;
}

namespace {
QMargins paddingOf(SettingsCapsuleButton::Look look) {
    switch (look) {
        case SettingsCapsuleButton::Look::accent: return QMargins(16, 7, 16, 7);
        default: return QMargins(14, 6, 14, 6);
    }
}
QFont fontOf(SettingsCapsuleButton::Look look) {
    return TaviFonts::system(
        12, look == SettingsCapsuleButton::Look::pill ? TaviFontWeight::medium : TaviFontWeight::semibold);
}
}  // namespace

QSize SettingsCapsuleButton::sizeHint() const {
    const QFontMetricsF metrics(fontOf(look_));
    const QMargins pad = paddingOf(look_);
    // text() is read on each call, so code that changes the title should follow with
    // updateGeometry(), as setButtonTitle() below does.
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + pad.left() + pad.right(),
                 static_cast<int>(std::ceil(metrics.height())) + pad.top() + pad.bottom());
}

void SettingsCapsuleButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    // drawnOpacity() depends on the enabled state, so a change has to reach the screen. The base
    // handler runs first to keep the standard button behavior.
    if (event->type() == QEvent::EnabledChange) update();
}

void SettingsCapsuleButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The three factors multiply: an enabled button held down where inheritedDim() gives 0.45 is
    // drawn at 1.0 * 0.45 * 0.8 = 0.36.
    p.setOpacity(drawnOpacity() * inheritedDim(this) * (isDown() ? 0.8 : 1.0));
    const QRectF r(rect());
    // White suits the solid fills; the pill has a light control fill and replaces it with the
    // primary text color.
    QColor textColor = Qt::white;
    switch (look_) {
        case Look::accent:
        case Look::compactAccent:
        case Look::action: paintShape(p, r, r.height() / 2, SettingsPalette::accent(), std::nullopt); break;
        case Look::destructiveAction: {
            QColor red(255, 59, 48);
            red.setAlphaF(0.85f);
            paintShape(p, r, r.height() / 2, red, std::nullopt);
            break;
        }
        case Look::pill:
            paintShape(p, r, r.height() / 2, SettingsPalette::controlFill().resolve(this),
                       SettingsPalette::hairline().resolve(this));
            textColor = SettingsPalette::primaryText().resolve(this);
            break;
    }
    p.setFont(fontOf(look_));
    p.setPen(textColor);
    p.drawText(r, Qt::AlignCenter, text());
}

// --- PillIconButton

PillIconButton::PillIconButton(std::string systemImage, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(systemImage)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(28, 28);
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void PillIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(inheritedDim(this));
    // Radius 14 on the fixed 28 by 28 square makes a circle, and the 12-wide icon at 8 is centred
    // in it, as 8 + 12 + 8 = 28.
    paintShape(p, QRectF(rect()), 14, SettingsPalette::controlFill().resolve(this),
               SettingsPalette::hairline().resolve(this));
    TaviIcons::draw(p, QRectF(8, 8, 12, 12), symbol_, SettingsPalette::primaryText().resolve(this));
}

// --- SettingsActionRowContent

SettingsActionRowContent::SettingsActionRowContent(const QString& title, const std::optional<QString>& subtitle,
                                                   const QString& buttonTitle, bool isDestructive, bool isEnabled,
                                                   std::function<void()> action, QWidget* parent)
    : SettingsRowContent(title, subtitle, std::nullopt, std::nullopt,
                         new SettingsCapsuleButton(buttonTitle,
                                                   isDestructive ? SettingsCapsuleButton::Look::destructiveAction
                                                                 : SettingsCapsuleButton::Look::action,
                                                   std::move(action)),
                         parent) {
    // The base constructor has already taken the new button as its trailing widget, so it can be
    // reached here.
    button()->setEnabled(isEnabled);
}

// --- HoldToConfirmButton

HoldToConfirmButton::HoldToConfirmButton(const QString& title, Executor& executor, Duration holdDuration,
                                         std::function<void()> action, QWidget* parent)
    : QWidget(parent), title_(title), hold_(executor, holdDuration, std::move(action)), frames_(new QTimer(this)) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(title);
    frames_->setInterval(16);
    // This timer just repaints, about 60 times a second; hold_ keeps its own time and decides when
    // the action runs. Repainting before the check makes sure that the final state, full or
    // drained, is drawn before the frames stop.
    connect(frames_, &QTimer::timeout, this, [this] {
        update();
        if (!hold_.isAnimating()) frames_->stop();
    });
}

// Destroying hold_ cancels its pending timer, so a button removed during a hold does not run the
// action.
HoldToConfirmButton::~HoldToConfirmButton() = default;

QSize HoldToConfirmButton::sizeHint() const {
    const QFontMetricsF metrics(TaviFonts::system(12, TaviFontWeight::semibold));
    // Padding of 14 on the left and right and 6 above and below, as for the smaller capsule
    // buttons.
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(title_))) + 28,
                 static_cast<int>(std::ceil(metrics.height())) + 12);
}

void HoldToConfirmButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    // The clip is set before the fills, so the plain rectangle of the progress takes on the
    // capsule's round ends. At a fill of 0.25 a button 120 wide has its left 30 covered, and the
    // title is drawn last to stay on top.
    p.setClipPath(capsule);
    p.fillRect(r, SettingsPalette::controlFill().resolve(this));
    p.fillRect(QRectF(0, 0, r.width() * hold_.fillProgress(), r.height()), SettingsPalette::destructive());
    p.setFont(TaviFonts::system(12, TaviFontWeight::semibold));
    p.setPen(SettingsPalette::primaryText().resolve(this));
    p.drawText(r, Qt::AlignCenter, title_);
}

void HoldToConfirmButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Moves are measured from this point and not from the previous event, so slow drifting adds up
    // to the limit as well.
    pressedAt_ = event->position();
    hold_.press();
    frames_->start();
}

void HoldToConfirmButton::mouseMoveEvent(QMouseEvent* event) {
    const QPointF d = event->position() - pressedAt_;
    // Straight-line distance: 6 across and 8 down is exactly 10 and keeps the hold, 7 and 8 is
    // about 10.6 and ends it. Outside a hold moved() does nothing, so later moves cannot restart a
    // drain.
    hold_.moved(std::hypot(d.x(), d.y()));
    frames_->start();
}

void HoldToConfirmButton::mouseReleaseEvent(QMouseEvent*) {
    hold_.release();
    // The frames stop once the action is confirmed, so they have to be started again here for the
    // drain to be seen.
    frames_->start();
}

// --- captions and titles

SettingsCaption::SettingsCaption(const QString& text, QWidget* parent)
    : TaviLabel(text, TaviFonts::system(12), SettingsPalette::secondaryText(), parent) {}

SettingsSectionTitle::SettingsSectionTitle(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 8, 0, 0);
    label_ = new TaviLabel(text, SettingsPalette::sectionTitleFont(), SettingsPalette::tertiaryText(), this);
    layout->addWidget(label_, 1);
}

// --- SettingsEmptyStateView

SettingsEmptyStateView::SettingsEmptyStateView(const std::string& icon, const QString& message,
                                               const QString& buttonTitle, bool isButtonEnabled,
                                               const std::optional<QString>& caption, std::function<void()> action,
                                               QWidget* parent)
    : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(12);
    // This stretch and the one at the end share the spare height, which keeps the content centred
    // vertically.
    outer->addStretch(1);
    // Local because nothing else draws this symbol: a 34-wide icon with 3 of space on each side of
    // a fixed 40 by 40 square.
    class Symbol : public QWidget {
    public:
        Symbol(std::string name, QWidget* parent) : QWidget(parent), name_(std::move(name)) { setFixedSize(40, 40); }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            TaviIcons::draw(p, QRectF(3, 3, 34, 34), name_, SettingsPalette::tertiaryText().resolve(this));
        }

    private:
        std::string name_;
    };
    outer->addWidget(new Symbol(icon, this), 0, Qt::AlignHCenter);
    message_ = new TaviLabel(message, SettingsPalette::bodyFont(), SettingsPalette::secondaryText(), this);
    message_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    outer->addWidget(message_, 0, Qt::AlignHCenter);
    button_ = new SettingsPrimaryButton(buttonTitle, false, std::move(action), this);
    button_->setEnabled(isButtonEnabled);
    outer->addWidget(button_, 0, Qt::AlignHCenter);
    // Created even without a caption and then hidden, so setCaption() can show one later without
    // touching the layout or checking for null.
    caption_ = new SettingsCaption(caption.value_or(QString()), this);
    caption_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    caption_->setVisible(caption.has_value());
    outer->addWidget(caption_);
    outer->addStretch(1);
    setMinimumHeight(340);
}

void SettingsEmptyStateView::setButtonTitle(const QString& title) {
    button_->setText(title);
    // The button's size follows its title, so the layout has to be told to measure it again.
    button_->updateGeometry();
}

void SettingsEmptyStateView::setButtonEnabled(bool enabled) { button_->setEnabled(enabled); }

void SettingsEmptyStateView::setCaption(const std::optional<QString>& caption) {
    caption_->setText(caption.value_or(QString()));
    caption_->setVisible(caption.has_value());
}

// --- sliders

SettingsStopSlider::SettingsStopSlider(TaviBinding<double> index, int stopCount, QWidget* parent)
    : QWidget(parent), index_(std::move(index)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    slider_ = new QSlider(Qt::Horizontal, this);
    // Positions count from 0, so 4 stops give 0 to 3. With a stopCount of 1 or less the upper
    // bound is still 1, so the range is not empty.
    slider_->setRange(0, std::max(stopCount - 1, 1));
    slider_->setSingleStep(1);
    slider_->setPageStep(1);
    layout->addWidget(slider_);
    // Placed before the connection, so showing the initial value does not write it back through
    // the binding.
    refresh();
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        if (updating_) return;
        // The binding is written first and read back by refresh(), so a value it refuses or
        // adjusts moves the handle to what is really stored. onChange comes last and sees the new
        // value. If the binding also notifies its observer, onChange can run twice for one move,
        // so it has to tolerate repeats.
        index_.set(static_cast<double>(value));
        refresh();
        if (onChange) onChange();
    });
    if (index_.observe) {
        // Covers changes made elsewhere, which move the handle and update the labels without
        // writing to the binding.
        observation_ = index_.observe([this] {
            refresh();
            if (onChange) onChange();
        });
    }
}

int SettingsStopSlider::upperBound() const { return slider_->maximum(); }

void SettingsStopSlider::refresh() {
    // The getter returns whole stops only; anything else shows at the nearest end.
    const double value = index_.get ? index_.get() : 0.0;
    // With a maximum of 3, a value of 1.6 shows at 2 and a value of 7 at 3. NaN and both
    // infinities show at 0, and the check comes before the cast because converting NaN to int is
    // undefined.
    const int position =
        std::isfinite(value)
            ? static_cast<int>(std::clamp(std::round(value), 0.0, static_cast<double>(slider_->maximum())))
            : 0;
    // setValue() emits valueChanged before it returns; the flag makes the handler ignore that
    // signal, so showing a value does not store it again.
    updating_ = true;
    slider_->setValue(position);
    updating_ = false;
}

SettingsSteppedSliderRowContent::SettingsSteppedSliderRowContent(const QString& title,
                                                                 std::function<QString()> valueLabel,
                                                                 TaviBinding<double> index, int stopCount,
                                                                 QWidget* parent)
    : QWidget(parent), valueText_(std::move(valueLabel)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(2);
    auto* header = new QHBoxLayout;
    header->addWidget(new TaviLabel(title, SettingsPalette::bodyFont(), SettingsPalette::primaryText(), this), 1);
    header->addSpacing(8);
    // valueText_ is called at once for the starting text, so it must be callable and its source
    // ready before the row is built.
    value_ = new TaviLabel(valueText_(), SettingsPalette::bodyFont(), SettingsPalette::secondaryText(), this);
    value_->setSingleLine(Qt::ElideNone);
    header->addWidget(value_);
    column->addLayout(header);
    column->addSpacing(8);
    slider_ = new SettingsStopSlider(std::move(index), stopCount, this);
    // The slider calls this after the binding has changed, so valueText_() returns the new text.
    // Its width may differ, hence the updateGeometry().
    slider_->onChange = [this] {
        value_->setText(valueText_());
        value_->updateGeometry();
    };
    column->addWidget(slider_);
}

SettingsOptionSliderRowContent::SettingsOptionSliderRowContent(const QString& title,
                                                               const std::vector<QString>& stepLabels,
                                                               TaviBinding<double> index, int stopCount,
                                                               QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);
    column->addWidget(new TaviLabel(title, SettingsPalette::bodyFont(), SettingsPalette::primaryText(), this));
    auto* inner = new QVBoxLayout;
    inner->setSpacing(2);
    slider_ = new SettingsStopSlider(std::move(index), stopCount, this);
    inner->addWidget(slider_);
    auto* strip = new QHBoxLayout;
    strip->setSpacing(6);
    // The labels are laid out separately from the slider, so the caller must pass as many of them
    // as there are stops for the two to match.
    for (std::size_t i = 0; i < stepLabels.size(); ++i) {
        auto* label = new TaviLabel(stepLabels[i], TaviFonts::system(13), SettingsPalette::tertiaryText(), this);
        label->setSingleLine(Qt::ElideRight);
        // The outer labels hug the ends of the slider and those between are centred. A single
        // label counts as the first and goes left.
        const Qt::Alignment align = i == 0                       ? Qt::AlignLeft
                                    : i + 1 == stepLabels.size() ? Qt::AlignRight
                                                                 : Qt::AlignHCenter;
        label->setAlignment(align | Qt::AlignVCenter);
        // Ignored together with an equal stretch gives the labels equal widths whatever their
        // text: 4 labels across 418 with three gaps of 6 get 100 each. A text that does not fit is
        // elided and does not push its neighbors.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        strip->addWidget(label, 1);
        labels_.push_back(label);
    }
    inner->addLayout(strip);
    column->addLayout(inner);
}

}  // namespace tavi
