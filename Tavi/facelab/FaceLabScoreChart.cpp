/*
 * Plots calibration samples as dots on two rows, genuine above impostor, against their centroid
 * similarity, with a dashed vertical line at the threshold. The constructor creates the series and
 * axes once; setSamples and setThreshold then only swap the points inside them. Axis colours come
 * from the widget's palette and are set again whenever it changes.
 */
#include "Tavi/facelab/FaceLabScoreChart.hpp"

#include <QEvent>
#include <QGraphicsLayout>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>

#include "Tavi/facelab/FaceLabStyle.hpp"
#include "Tavi/facelab/FaceLabText.hpp"

namespace tavi {

namespace {
// The two categories sit in the middle of their bands of the y axis.
constexpr double impostorRow = 0.5;
constexpr double genuineRow = 1.5;
}  // namespace

// Made before the view so the view never creates (and then abandons) a chart of its own.
FaceLabScoreChart::FaceLabScoreChart(QWidget* parent) : QChartView(new QChart, parent) {
    QChart* chart = this->chart();
    chart->legend()->hide();
    chart->setBackgroundVisible(false);
    chart->setMargins(QMargins(0, 0, 0, 0));
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setAnimationOptions(QChart::NoAnimation);

    genuine_ = new QScatterSeries;
    genuine_->setName(faceLabStyle::text(faceLabText::genuine));
    impostor_ = new QScatterSeries;
    impostor_->setName(faceLabStyle::text(faceLabText::impostor));
    for (auto [series, color] :
         {std::pair{genuine_, faceLabStyle::green()}, std::pair{impostor_, faceLabStyle::red()}}) {
        series->setMarkerShape(QScatterSeries::MarkerShapeCircle);
        series->setMarkerSize(7);
        series->setColor(color);
        series->setBorderColor(color);
        chart->addSeries(series);
    }
    rule_ = new QLineSeries;
    rule_->setName("Threshold");
    QPen pen(faceLabStyle::blue());
    pen.setWidthF(2);
    pen.setDashPattern({2, 2});  // in pen widths: 4 points drawn, 4 left out
    rule_->setPen(pen);
    // The chart takes ownership of every series added to it, so the members are plain pointers
    // that stay valid as long as the chart does.
    chart->addSeries(rule_);

    auto* x = new QValueAxis;
    x->setRange(-1, 1);
    // Five ticks over -1 to 1 fall at -1, -0.5, 0, 0.5 and 1, which one decimal shows exactly.
    x->setTickCount(5);
    x->setLabelFormat("%.1f");
    x->setLabelsFont(faceLabStyle::font(faceLabStyle::Text::caption2));
    auto* y = new QCategoryAxis;
    y->setRange(0, 2);
    // The number is the upper end of a category, and each one starts where the previous ended:
    // impostor covers 0 to 1 and genuine 1 to 2. They must be appended in rising order and agree
    // with the row constants above.
    y->append(faceLabStyle::text(faceLabText::impostor), 1);
    y->append(faceLabStyle::text(faceLabText::genuine), 2);
    y->setLabelsPosition(QCategoryAxis::AxisLabelsPositionCenter);
    y->setLabelsFont(faceLabStyle::font(faceLabStyle::Text::caption2));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // Runs after all series and both axes are in the chart, as attachAxis needs both sides to
    // belong to it. A series left unattached would not follow these ranges.
    for (QAbstractSeries* series : chart->series()) {
        series->attachAxis(x);
        series->attachAxis(y);
    }
    // Has to come after the axes are added, because it colours whatever axes the chart holds at
    // that moment.
    applyPalette();
    setRenderHint(QPainter::Antialiasing);
    setFrameShape(QFrame::NoFrame);
    setStyleSheet("background: transparent");
    setFixedHeight(100);
}

// Colours set on the axes are fixed values that do not follow the palette, so a switch between
// light and dark has to apply them again.
void FaceLabScoreChart::changeEvent(QEvent* event) {
    QChartView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyPalette();
}

void FaceLabScoreChart::applyPalette() {
    QColor grid = faceLabStyle::primary(this);
    grid.setAlphaF(0.12f);
    QColor line = faceLabStyle::primary(this);
    line.setAlphaF(0.3f);
    for (QAbstractAxis* axis : chart()->axes()) {
        axis->setLabelsColor(faceLabStyle::secondary(this));
        axis->setGridLineColor(grid);
        axis->setLinePenColor(line);
    }
}

// Sorts the samples into two lists and replaces each series in one go, so points from an earlier
// call disappear and an empty input clears the chart.
void FaceLabScoreChart::setSamples(const std::vector<CalibrationSample>& samples) {
    QList<QPointF> genuine;
    QList<QPointF> impostor;
    for (const CalibrationSample& s : samples) {
        (s.isGenuine ? genuine : impostor)
            .append(QPointF(s.centroidSimilarity, s.isGenuine ? genuineRow : impostorRow));
    }
    genuine_->replace(genuine);
    impostor_->replace(impostor);
}

void FaceLabScoreChart::setThreshold(double threshold) {
    // Two points at the same x, from 0 to 2, span the full height of the y axis. A threshold
    // outside -1 to 1 falls beyond the visible range.
    rule_->replace(QList<QPointF>{QPointF(threshold, 0), QPointF(threshold, 2)});
}

}  // namespace tavi
