/*
 * Draws the session controls and switches between stacked layers with a cross-fade. The two
 * session widgets pass clicks to their models and rebuild their texts and enabled state in refresh
 * whenever an observed property changes. SettingsLayerStack enables and shows one layer; for an
 * animated change it takes pictures of the old and new layers, lets a Fade widget blend them, and
 * reveals the real layer in endFade. A fade still running is finished before the next change
 * begins.
 */
#include "Tavi/settings/SettingsSessionViews.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStackedLayout>
#include <QVariantAnimation>
#include <cmath>

#include "Tavi/kit/TaviFonts.hpp"
#include "Tavi/kit/TaviIcons.hpp"
#include "Tavi/settings/SettingsPalette.hpp"
#include "Tavi/settings/SettingsText.hpp"

namespace tavi {

// --- SessionLockButton

SessionLockButton::SessionLockButton(SettingsEnvironment& environment, QWidget* parent)
    : QAbstractButton(parent), model_(SessionLockButtonModel::make(environment)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] { model_->toggleSession(); });
    // One handler serves three flags, because label, symbol and enabled state depend on the
    // session, on this model's unlock and on an unlock begun elsewhere. The refresh at the end
    // sets the first text without waiting for a change.
    auto changed = [this](const bool&) { refresh(); };
    observations_.push_back(environment.credentialService->isSessionUnlocked.observe(changed));
    observations_.push_back(model_->isUnlocking.observe(changed));
    observations_.push_back(environment.unlockFlight.inFlight.observe(changed));
    refresh();
}

// The text is set first because the accessible name and sizeHint read it back. updateGeometry is
// needed since the fixed size policy takes the width from sizeHint, which changes with the label.
void SessionLockButton::refresh() {
    setText(qtext(model_->labelText()));
    setAccessibleName(text());
    setEnabled(model_->isEnabled());
    updateGeometry();
    update();
}

// Re-reads the session status each time the button is shown.
void SessionLockButton::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    model_->onAppear();
}

// Left padding 12, icon slot 14, gap 7, the text, right padding 12. A text 98.3 wide gives 143.3,
// rounded up to 144 so that the last letter is not cut. paintEvent repeats these numbers, so
// change both together.
QSize SessionLockButton::sizeHint() const {
    const QFontMetricsF metrics(SettingsPalette::sessionButtonFont());
    return QSize(static_cast<int>(std::ceil(12 + 14 + 7 + metrics.horizontalAdvance(text()) + 12)), 30);
}

void SessionLockButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, SettingsPalette::groupFill().resolve(this));
    QPainterPath inner;
    // The outline is inset by half its pen width to keep the whole line inside the widget. At
    // height 30 the fill has radius 15 and the outline 14.5.
    inner.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2 - 0.5, r.height() / 2 - 0.5);
    p.setPen(QPen(SettingsPalette::hairline().resolve(this), 1));
    p.drawPath(inner);
    const QColor ink = SettingsPalette::primaryText().resolve(this);
    // The icon is 13 wide in its slot of 14 and centred vertically: at height 30 it starts at 8.5.
    TaviIcons::draw(p, QRectF(12, (r.height() - 13) / 2, 13, 13), model_->symbolName(), ink);
    p.setFont(SettingsPalette::sessionButtonFont());
    p.setPen(ink);
    // The text starts at 33, after padding, slot and gap, and leaves 12 free on the right, which
    // matches the width asked for in sizeHint.
    p.drawText(QRectF(12 + 14 + 7, 0, r.width() - 33 - 12, r.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// --- SessionLockedState

SessionLockedState::SessionLockedState(SettingsEnvironment& environment, SessionUnlockAction unlock, QWidget* parent)
    : SettingsEmptyStateView("lock.fill", qtext(settingsText::sessionLocked), qtext(settingsText::unlockSessionButton),
                             true, std::nullopt, {}, parent),
      model_(SessionLockedStateModel::make(environment, std::move(unlock))) {
    // The button belongs to the base view; the model decides whether a click starts an unlock.
    QObject::connect(button(), &QAbstractButton::clicked, this, [this] { model_->performUnlock(); });
    observations_.push_back(model_->isUnlocking.observe([this](const bool&) { refresh(); }));
    observations_.push_back(model_->sessionError.observe([this](const auto&) { refresh(); }));
    observations_.push_back(environment.unlockFlight.inFlight.observe([this](const bool&) { refresh(); }));
    refresh();
}

// Without an error the caption is set to none, which removes the text of an earlier failure.
void SessionLockedState::refresh() {
    setButtonTitle(qtext(model_->buttonTitle()));
    setButtonEnabled(model_->isButtonEnabled());
    const auto& error = model_->sessionError.get();
    setCaption(error ? std::optional<QString>(QString::fromStdString(*error)) : std::nullopt);
}

// --- SettingsLayerStack

// The pictures of the outgoing and the incoming layer, cross-faded on top of
// the stack while the real layers wait.
class SettingsLayerStack::Fade : public QWidget {
public:
    Fade(QWidget* parent, QPixmap from, QPixmap to) : QWidget(parent), from_(std::move(from)), to_(std::move(to)) {
        // Mouse events pass through the pictures to what lies beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The animation is a child of the fade, so deleting the fade deletes it too.
        animation_ = new QVariantAnimation(this);
        animation_->setStartValue(0.0);
        animation_->setEndValue(1.0);
        animation_->setDuration(SettingsPalette::animationMs);
        animation_->setEasingCurve(SettingsPalette::animationCurve());
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            progress_ = v.toDouble();
            update();
        });
    }
    QVariantAnimation* animation() const { return animation_; }
    double progress() const { return progress_; }

protected:
    // The opacities add up to 1: at progress 0.25 the old picture is drawn at 0.75 and the new one
    // at 0.25.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(1.0 - progress_);
        p.drawPixmap(0, 0, from_);
        p.setOpacity(progress_);
        p.drawPixmap(0, 0, to_);
    }

private:
    QPixmap from_;
    QPixmap to_;
    QVariantAnimation* animation_;
    double progress_ = 0;
};

// StackAll gives all layers the same area instead of managing just the current one; which of them
// is visible is decided in show.
SettingsLayerStack::SettingsLayerStack(QWidget* parent) : QWidget(parent) {
    layout_ = new QStackedLayout(this);
    layout_->setStackingMode(QStackedLayout::StackAll);
    layout_->setContentsMargins(0, 0, 0, 0);
}

// Disabling and hiding come after addWidget, because the layout may show a widget it takes in. The
// returned index is the position in layers_, and a new layer stays hidden until show is called
// with it.
int SettingsLayerStack::addLayer(QWidget* layer) {
    layout_->addWidget(layer);
    layer->setEnabled(false);
    layer->setVisible(false);
    layers_.push_back(layer);
    return static_cast<int>(layers_.size()) - 1;
}

double SettingsLayerStack::layerOpacity(int index) const {
    if (fade_) {
        if (index == shown_) return fade_->progress();
        return layers_.at(static_cast<std::size_t>(index))->isVisible() ? 1.0 - fade_->progress() : 0.0;
    }
    return index == shown_ ? 1.0 : 0.0;
}

void SettingsLayerStack::show(int index, bool animated) {
    if (index == shown_) return;
    const int previous = shown_;
    // Set before the running fade is ended, because endFade reveals the layer shown_ names. In the
    // old order the layer being left would be revealed.
    shown_ = index;
    finishAnimations();
    QPixmap from;
    // A fade needs an old layer, a visible stack and a size that is not empty. The first show
    // starts from -1 and therefore switches at once.
    const bool animate = animated && previous >= 0 && isVisible() && width() > 0 && height() > 0;
    if (animate) {
        from = QPixmap(size());
        from.fill(Qt::transparent);
        // Taken before the loop below disables and hides the old layer, so the picture has its
        // enabled look.
        layers_[static_cast<std::size_t>(previous)]->render(&from);
    }
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        QWidget* layer = layers_[i];
        const bool showing = static_cast<int>(i) == index;
        layer->setEnabled(showing);
        layer->setVisible(showing);
    }
    // A negative index has just hidden all layers, and there is nothing to fade in.
    if (!animate || index < 0) return;
    QWidget* incoming = layers_[static_cast<std::size_t>(index)];
    // Gives the new layer its final geometry now; otherwise its picture could be taken at an
    // outdated size.
    layout_->activate();
    QPixmap to(size());
    to.fill(Qt::transparent);
    incoming->render(&to);
    incoming->setVisible(false);  // the fade draws it until it ends
    fade_ = new Fade(this, std::move(from), std::move(to));
    fade_->setGeometry(rect());
    fade_->raise();
    fade_->QWidget::show();
    connect(fade_->animation(), &QVariantAnimation::finished, this, [this] { endFade(); });
    fade_->animation()->start();
}

// Runs when the animation finishes or is cut short, and does nothing without a fade. The pointer
// is cleared first so that isFading is already false. The fade is deleted later because this may
// run inside a signal of its own animation.
void SettingsLayerStack::endFade() {
    if (!fade_) return;
    Fade* fade = fade_;
    fade_ = nullptr;
    fade->hide();
    fade->deleteLater();
    if (shown_ >= 0) layers_[static_cast<std::size_t>(shown_)]->setVisible(true);
}

// An animation stopped before its end does not send finished, so endFade is called directly.
void SettingsLayerStack::finishAnimations() {
    if (fade_) fade_->animation()->stop();
    endFade();
}

// --- SettingsSessionRow

SettingsSessionRow::SettingsSessionRow(SettingsEnvironment& environment, QWidget* parent) : SettingsGroup(parent) {
    // The pointer is kept so that button() can still hand it out after the row content has
    // received it.
    button_ = new SessionLockButton(environment);
    addRow(new SettingsRowContent(qtext(settingsText::sessionRowTitle), qtext(settingsText::sessionRowSubtitle),
                                  std::nullopt, std::nullopt, button_));
}

}  // namespace tavi
