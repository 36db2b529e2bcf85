#pragma once

#include <QtCharts/QChartView>
#include <vector>

#include "Tavi/facelab/FaceLabController.hpp"

class QLineSeries;
class QScatterSeries;

namespace tavi {

// The calibration chart: one point per tagged identification (x its centroid
// similarity, y "Genuine" or "Impostor"), green and red, and a dashed blue
// rule at the threshold, over a fixed similarity scale from −1 to 1.
class FaceLabScoreChart : public QChartView {
public:
    explicit FaceLabScoreChart(QWidget* parent = nullptr);
    void setSamples(const std::vector<CalibrationSample>& samples);
    void setThreshold(double threshold);

    QScatterSeries* genuine() const { return genuine_; }
    QScatterSeries* impostor() const { return impostor_; }
    QLineSeries* rule() const { return rule_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    // Axis labels and grid in the palette's text colours.
    void applyPalette();

    QScatterSeries* genuine_ = nullptr;
    QScatterSeries* impostor_ = nullptr;
    QLineSeries* rule_ = nullptr;
};

}  // namespace tavi
