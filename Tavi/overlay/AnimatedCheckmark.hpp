#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <QTimer>
#include <QWidget>
#include <array>

#include "Tavi/base/Executor.hpp"

namespace tavi {

// The tick's three points in a w x h box (from the box's own top-left).
namespace CheckmarkShape {
std::array<QPointF, 3> points(QSizeF size);
// The part of the tick from its start to `fraction` of its length (0 draws nothing).
QPainterPath trimmed(QSizeF size, double fraction);
}  // namespace CheckmarkShape

// A check mark that draws itself once, stroke by stroke, when it first comes
// on screen: 0.28 s on the timing curve (0.65, 0) (0.35, 1). Progress runs in
// executor time and is never reset, so the mark stays drawn until the view goes.
class AnimatedCheckmark : public QWidget {
public:
    static constexpr double drawSeconds = 0.28;
    // The share of the mark drawn `seconds` after it appeared.
    static double progressAt(double seconds);

    AnimatedCheckmark(Executor& executor, QColor color, double lineWidth, QWidget* parent = nullptr);
    double progress() const;
    QColor color() const { return color_; }
    double lineWidth() const { return lineWidth_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Executor& executor_;
    QColor color_;
    double lineWidth_;
    bool started_ = false;
    MonoTime start_{};
    QTimer frames_;
};

}  // namespace tavi
