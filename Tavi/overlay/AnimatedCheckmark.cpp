/*
 * Draws a tick whose visible length follows the time since the widget was first shown. The first
 * show event stores the start time and starts a timer; each tick of it asks for a repaint, and
 * painting works out the progress afresh from the executor's clock. The timer therefore only sets
 * the frame rate, and a late or lost frame doesn't slow the drawing.
 */
#include "Tavi/overlay/AnimatedCheckmark.hpp"

#include <QLineF>
#include <QPainter>

#include "Tavi/overlay/TimingCurve.hpp"

namespace tavi {

namespace CheckmarkShape {

std::array<QPointF, 3> points(QSizeF s) {
    return {QPointF(0.16 * s.width(), 0.52 * s.height()), QPointF(0.40 * s.width(), 0.78 * s.height()),
            QPointF(0.86 * s.width(), 0.22 * s.height())};
}

QPainterPath trimmed(QSizeF size, double fraction) {
    QPainterPath path;
    if (fraction <= 0) return path;
    const auto p = points(size);
    const double first = QLineF(p[0], p[1]).length();
    const double second = QLineF(p[1], p[2]).length();
    // Measured along both strokes together. In a 100 x 100 box they are about 35.4 and 72.5 long,
    // so fraction 0.5 gives 53.9: the whole first stroke and 18.5 of the second.
    const double along = std::min(fraction, 1.0) * (first + second);
    path.moveTo(p[0]);
    if (along <= first) {
        // A box of zero size has strokes of zero length; the check avoids dividing by it.
        path.lineTo(first > 0 ? p[0] + (p[1] - p[0]) * (along / first) : p[1]);
    } else {
        path.lineTo(p[1]);
        path.lineTo(second > 0 ? p[1] + (p[2] - p[1]) * ((along - first) / second) : p[2]);
    }
    return path;
}

}  // namespace CheckmarkShape

double AnimatedCheckmark::progressAt(double seconds) {
    return TimingCurve::bezier(0.65, 0, 0.35, 1, drawSeconds).progress(seconds);
}

AnimatedCheckmark::AnimatedCheckmark(Executor& executor, QColor color, double lineWidth, QWidget* parent)
    : QWidget(parent), executor_(executor), color_(color), lineWidth_(lineWidth) {
    setAttribute(Qt::WA_TranslucentBackground);
    frames_.setInterval(16);
    QObject::connect(&frames_, &QTimer::timeout, this, [this] {
        // The repaint is requested before the stop, so the finished mark still gets its last
        // frame.
        update();
        if (progress() >= 1) frames_.stop();
    });
}

double AnimatedCheckmark::progress() const {
    if (!started_) return 0;
    return progressAt(std::chrono::duration<double>(executor_.now() - start_).count());
}

void AnimatedCheckmark::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Hiding and showing the widget again keeps the old start time.
    if (started_) return;  // once per view
    started_ = true;
    start_ = executor_.now();
    frames_.start();
}

void AnimatedCheckmark::paintEvent(QPaintEvent*) {
    const QPainterPath path = CheckmarkShape::trimmed(QSizeF(size()), progress());
    if (path.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color_, lineWidth_, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.drawPath(path);
}

}  // namespace tavi
