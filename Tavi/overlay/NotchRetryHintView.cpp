/*
 * Paints two small overlay widgets, a hint capsule below the panel and a key prompt inside it, and
 * runs their animations. Each widget's timer only asks for repaints about every 16 ms; hover
 * blend, bounce and pulse are computed from the executor's clock when painting, so a late tick
 * drops a frame without slowing the motion. Showing a widget restarts its clock, and the timers
 * stop themselves once nothing moves.
 */
#include "Tavi/overlay/NotchRetryHintView.hpp"

#include <QAccessible>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "Tavi/kit/TaviFonts.hpp"
#include "Tavi/kit/TaviIcons.hpp"
#include "Tavi/kit/TaviTheme.hpp"
#include "Tavi/overlay/OverlayText.hpp"
#include "Tavi/kit/TaviQtConversions.hpp"

namespace tavi {
namespace {

constexpr double kSpacing = 7;
constexpr double kPadX = 14;
constexpr double kPadY = 8;

QFont textFont() { return TaviFonts::system(12, TaviFontWeight::medium); }
// A symbol drawn at a font size takes about the font's cap-to-descender height.
double iconSide(double points) { return std::round(points * 1.15); }

// Blends each channel linearly, alpha included: halfway between 0.2 and 0.6 gives 0.4. The clamp
// keeps the result between the two colours.
QColor mix(const QColor& a, const QColor& b, double f) {
    f = std::clamp(f, 0.0, 1.0);
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * f, a.greenF() + (b.greenF() - a.greenF()) * f,
                            a.blueF() + (b.blueF() - a.blueF()) * f, a.alphaF() + (b.alphaF() - a.alphaF()) * f);
}

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

NotchRetryHintView::NotchRetryHintView(Executor& executor, RetryHint hint, std::function<void()> onHover,
                                       const TaviDesktopPreferences& desktop, QWidget* parent)
    : QWidget(parent), executor_(executor), hint_(hint), onHover_(std::move(onHover)), desktop_(desktop) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    frames_.setInterval(16);
    QObject::connect(&frames_, &QTimer::timeout, this, [this] {
        update();
        // The repaint is requested before this check, so the frame that ends the hover animation
        // is still drawn. A bouncing icon keeps the timer running.
        if (!bounces_ && !hover_.isAnimating(executor_.now())) frames_.stop();
    });
    refreshAccessibility();
}

// Swaps the hint without restarting the bounce clock, which still counts from when the view was
// shown. If the new hint does not bounce, the timer is left to stop at its next idle tick.
void NotchRetryHintView::setHint(RetryHint hint) {
    if (hint == hint_) return;
    hint_ = hint;
    bounces_ = hint_.kind() == RetryHint::Case::hover && !TaviMotion::reduceMotion(desktop_);
    // A hidden view needs no frames; showEvent starts the timer later.
    if (bounces_ && isVisible()) frames_.start();
    refreshAccessibility();
    updateGeometry();
    resize(sizeHint());
    update();
}

void NotchRetryHintView::refreshAccessibility() {
    setAccessibleName(QString::fromUtf8(OverlayText::retryHint(hint_).data(),
                                        static_cast<qsizetype>(OverlayText::retryHint(hint_).size())));
    // Only the hover hint acts, so only it is announced as a button.
    setAccessibleDescription(hint_.kind() == RetryHint::Case::hover ? QStringLiteral("button") : QString());
}

// Must measure with the same font, paddings and icon side that paintEvent uses, or the line no
// longer fits. The icon side is 13 * 1.15 = 14.95, rounded to 15, so an icon adds 22 with its
// spacing.
QSize NotchRetryHintView::sizeHint() const {
    const QFontMetricsF metrics(textFont());
    const auto text = OverlayText::retryHint(hint_);
    double width = metrics.horizontalAdvance(toQString(text));
    double height = metrics.height();
    if (!retryHintSymbol(hint_).empty()) {
        width += iconSide(13) + kSpacing;
        height = std::max(height, iconSide(13));
    }
    return QSize(static_cast<int>(std::ceil(width + 2 * kPadX)), static_cast<int>(std::ceil(height + 2 * kPadY)));
}

void NotchRetryHintView::setOpacity(double opacity) {
    // Clamping before the comparison means that 1.2 on a fully opaque capsule causes no repaint.
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == opacity_) return;
    opacity_ = opacity;
    update();
}

void NotchRetryHintView::pointerHover(bool entered) {
    if (hint_.kind() != RetryHint::Case::hover) return;  // other hints ignore the pointer
    // A repeated enter or leave is dropped, so the callback runs once per entry.
    if (entered == isHovering_) return;
    isHovering_ = entered;
    hover_.set(entered ? 1 : 0, TimingCurve::easeOut(hoverSeconds), executor_.now());
    frames_.start();
    update();
    // Called last, when the hover state and animation are already updated.
    if (entered && onHover_) onHover_();
}

void NotchRetryHintView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    pointerHover(true);
}

void NotchRetryHintView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    pointerHover(false);
}

void NotchRetryHintView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    shownAt_ = executor_.now();
    // Read again at each showing, so a changed motion preference takes effect the next time the
    // view appears.
    bounces_ = hint_.kind() == RetryHint::Case::hover && !TaviMotion::reduceMotion(desktop_);
    if (bounces_) frames_.start();
}

void NotchRetryHintView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    frames_.stop();
}

// Gives the icon's vertical shift, negative being up. One cycle lasts 0.5 + 1.2 = 1.7 s: the hops
// fill the first 0.5 s and the icon rests for the remainder.
double NotchRetryHintView::bounceOffset() const {
    if (!bounces_) return 0;
    const double cycle = bounceSeconds + bounceDelay;
    const double t = std::fmod(std::max(0.0, seconds(executor_.now() - shownAt_)), cycle);
    if (t >= bounceSeconds) return 0;
    // Up and back down, with a smaller second hop.
    const double x = t / bounceSeconds;
    // The first hop peaks at -3 after 0.15 s (x = 0.3) and the second at -1 after 0.4 s (x = 0.8).
    // Both sines are zero at x = 0.6, so the hops join without a jump.
    return x < 0.6 ? -3.0 * std::sin(M_PI * x / 0.6) : -1.0 * std::sin(M_PI * (x - 0.6) / 0.4);
}

void NotchRetryHintView::paintEvent(QPaintEvent*) {
    // Zero opacity skips only the painting; the widget itself is not hidden by it.
    if (opacity_ <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity_);
    const double h = hoverAmount();
    const QRectF bounds = QRectF(rect());
    const double radius = bounds.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(mix(taviColor(TaviPalette::painel), taviColor(TaviPalette::superficieElevada), h));
    p.drawRoundedRect(bounds, radius, radius);
    // The border is stroked inside the capsule.
    p.setBrush(Qt::NoBrush);
    // A 1 wide pen straddles its path, hence the inset of 0.5 on each side and the radius reduced
    // to match.
    p.setPen(QPen(taviColor(TaviPalette::mudoPainel, 0.35), 1));
    p.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);

    const auto text = OverlayText::retryHint(hint_);
    const QString line = toQString(text);
    const QFontMetricsF metrics(textFont());
    double x = kPadX;
    const auto symbol = retryHintSymbol(hint_);
    if (!symbol.empty()) {
        const double side = iconSide(13);
        // Only the icon moves with the bounce. The capsule leaves at least 8 above it, so the 3
        // high hop stays inside.
        const QRectF icon(x, (bounds.height() - side) / 2 + bounceOffset(), side, side);
        TaviIcons::draw(p, icon, symbol, taviColor(TaviPalette::tintaPainel));
        x += side + kSpacing;
    }
    p.setFont(textFont());
    p.setPen(mix(taviColor(TaviPalette::detalhePainel), taviColor(TaviPalette::tintaPainel), h));
    p.drawText(QRectF(x, 0, bounds.width() - x, bounds.height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               line);
}

NotchKeyPromptView::NotchKeyPromptView(Executor& executor, const TaviDesktopPreferences& desktop, QWidget* parent)
    : QWidget(parent), executor_(executor), desktop_(desktop) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Pointer events pass through to the widget underneath, so the prompt does not interrupt
    // hovering there.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(toQString(OverlayText::pressKey));
    frames_.setInterval(16);
    QObject::connect(&frames_, &QTimer::timeout, this, [this] {
        update();
        // Three pulses of 0.6 s end after 1.8 s. The last requested repaint falls after that point
        // and leaves the keyboard at full opacity.
        if (seconds(executor_.now() - pulseStart_) > pulseCount * pulseSeconds) frames_.stop();
    });
}

void NotchKeyPromptView::setEdgeInset(double inset) {
    if (inset == edgeInset_) return;
    edgeInset_ = inset;
    update();
}

void NotchKeyPromptView::setOpacity(double opacity) {
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == opacity_) return;
    opacity_ = opacity;
    update();
}

void NotchKeyPromptView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each showing pulses once, unless Reduce Motion is on.
    pulseTrigger_ = false;
    // Returning with the trigger still false keeps the keyboard steady at full opacity.
    if (TaviMotion::reduceMotion(desktop_)) return;
    pulseTrigger_ = true;
    pulseStart_ = executor_.now();
    frames_.start();
}

// Each pulse dips from 1 to 0.4 and back along half a sine: at 0.3 s, x is 0.5 and the result is 1
// - 0.6 = 0.4. Outside the pulses it is 1.
double NotchKeyPromptView::keyboardOpacity() const {
    if (!pulseTrigger_) return 1;
    const double t = seconds(executor_.now() - pulseStart_);
    if (t < 0 || t >= pulseCount * pulseSeconds) return 1;
    const double x = std::fmod(t, pulseSeconds) / pulseSeconds;
    return 1 - 0.6 * std::sin(M_PI * x);
}

void NotchKeyPromptView::paintEvent(QPaintEvent*) {
    if (opacity_ <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity_);
    const double side = iconSide(13);
    const double y = (height() - side) / 2;
    const QColor white = taviColor(TaviPalette::tintaPainel);
    TaviIcons::draw(p, QRectF(edgeInset_, y, side, side), "lock.fill", white);
    // QPainter replaces its opacity rather than multiplying it, so the overlay's fade has to be
    // included again. The lock is drawn before this and does not pulse.
    p.setOpacity(opacity_ * keyboardOpacity());
    TaviIcons::draw(p, QRectF(width() - edgeInset_ - side, y, side, side), "keyboard", white);
}

}  // namespace tavi
