/*
 * Builds settings rows, with a title and optional subtitle on the left and a control on the right,
 * and paints an on/off switch. The switch's value lives in its binding, which is read for every
 * painting and written on a click; the button's own checked state is a copy refreshed from it.
 * TaviToggleRow puts such a switch into a row and gives both the same accessible name.
 */
#include "Tavi/kit/TaviSettingsRows.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Tavi/kit/TaviAppearance.hpp"
#include "Tavi/kit/TaviSettingsMetrics.hpp"

namespace tavi {

TaviRowLabel::TaviRowLabel(const QString& title, const std::optional<QString>& subtitle, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    title_ = new TaviLabel(title, TaviRow::titleFont(), TaviSettingsMetrics::textPrimary(), this);
    layout->addWidget(title_);
    // An empty subtitle counts as none, so the title stays vertically centred without a blank
    // second line.
    if (subtitle && !subtitle->isEmpty()) {
        subtitle_ = new TaviLabel(*subtitle, TaviRow::subtitleFont(), TaviSettingsMetrics::textTertiary(), this);
        layout->addWidget(subtitle_);
    }
}

// The control must not be null: it is used at once, becomes a child of the row and keeps its own
// size while the label stretches.
TaviRowWithControl::TaviRowWithControl(const QString& title, const std::optional<QString>& subtitle, QWidget* control,
                                       QWidget* parent)
    : QWidget(parent), control_(control) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(static_cast<int>(TaviSettingsMetrics::rowSpacing));
    label_ = new TaviRowLabel(title, subtitle, this);
    layout->addWidget(label_, 1, Qt::AlignVCenter);
    // The spacer (at least 8) with the row's spacing on each side of it; the
    // label takes what is left.
    auto* spacer = new QWidget(this);
    // With the layout's spacing of 12 on each side, label and control end up 32 apart.
    spacer->setFixedWidth(8);
    spacer->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(spacer);
    control_->setParent(this);
    control_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(control_, 0, Qt::AlignVCenter);
}

TaviToggle::TaviToggle(TaviBinding<bool> isOn, QWidget* parent) : QAbstractButton(parent), binding_(std::move(isOn)) {
    setCheckable(true);
    setChecked(binding_.get());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    // A binding may come without observe; outside changes then show only when the switch is next
    // painted or clicked.
    if (binding_.observe) {
        observation_ = binding_.observe([this] {
            // Signals are blocked so that a change from outside does not come back as a toggled
            // signal.
            const QSignalBlocker block(this);
            QAbstractButton::setChecked(binding_.get());
            update();
        });
    }
}

// Qt calls this on a click. The binding is flipped first and then read back, so the checked state
// shows what the binding holds, even if it did not take the new value.
void TaviToggle::nextCheckState() {
    binding_.set(!binding_.get());
    const QSignalBlocker block(this);
    QAbstractButton::setChecked(binding_.get());
}

void TaviToggle::checkStateSet() { update(); }

void TaviToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool on = binding_.get();
    const bool dark = TaviAppearances::drawingAppearance(this) == TaviAppearanceName::dark;
    const QRectF track(0.5, 0.5, 31, 17);
    QColor fill =
        on ? TaviTheme::controlAccent() : (dark ? QColor::fromRgbF(1, 1, 1, 0.25f) : QColor::fromRgbF(0, 0, 0, 0.12f));
    // Disabled, the track keeps half its opacity: 0.12 becomes 0.06.
    if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.5f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, 8.5, 8.5);
    const double knob = 15;
    // The knob keeps 1 from the track's end: its left edge is at 31.5 - 1 - 15 = 15.5 when on and
    // at 1.5 when off.
    const double x = on ? track.right() - 1 - knob : track.left() + 1;
    const QRectF knobRect(x, track.top() + 1, knob, knob);
    // The shadow is drawn first and half a point lower, so the white knob covers all but its lower
    // rim.
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.15f));
    painter.drawEllipse(knobRect.translated(0, 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knobRect);
}

TaviToggleRow::TaviToggleRow(const QString& title, const std::optional<QString>& subtitle, TaviBinding<bool> isOn,
                             QWidget* parent)
    : TaviRowWithControl(title, subtitle, new TaviToggle(std::move(isOn)), parent) {
    QString name = title;
    // Title and subtitle are read as one name, such as "Sounds, Play on arrival".
    if (subtitle && !subtitle->isEmpty()) name += QStringLiteral(", ") + *subtitle;
    toggle()->setAccessibleName(name);
    setAccessibleName(name);
}

}  // namespace tavi
