#pragma once

#include <QWidget>
#include <map>
#include <memory>
#include <vector>

#include "Tavi/base/Signal.hpp"
#include "Tavi/facelab/FaceLabController.hpp"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QVBoxLayout;
class QPushButton;

namespace tavi {

class FaceLabDot;

// One cue's reading against its threshold: a track, a bar of level × width
// (kept within the meter) and a thin tick at the threshold.
class FaceLabMeter : public QWidget {
public:
    explicit FaceLabMeter(QWidget* parent = nullptr);
    void set(double level, bool hasReading, bool confirmCue, double threshold);
    double barWidth() const;
    double tickOffset() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double level_ = 0;
    bool hasReading_ = false;
    bool confirmCue_ = false;
    double threshold_ = 0;
};

// The "Liveness" section: verdict, mode, one row per cue with its switch and
// meter, the last frame's signals, the flat-versus-3D diagnostics and a reset.
class FaceLabLivenessPanel : public QWidget {
public:
    explicit FaceLabLivenessPanel(std::shared_ptr<FaceLabController> controller, QWidget* parent = nullptr);

    struct CueRow {
        QWidget* row = nullptr;
        QCheckBox* enabled = nullptr;
        FaceLabMeter* meter = nullptr;
        QLabel* level = nullptr;
        QLabel* frames = nullptr;
        QLabel* fired = nullptr;
    };
    const CueRow& row(LivenessCue cue) const { return rows_.at(cue); }
    QLabel* verdictLabel() const { return verdict_; }

private:
    QWidget* buildGroup(bool deny);
    void refresh();
    void refreshDiagnostics();

    std::shared_ptr<FaceLabController> controller_;
    std::vector<Subscription> subscriptions_;
    FaceLabDot* verdictDot_ = nullptr;
    QLabel* verdict_ = nullptr;
    QLabel* frameCount_ = nullptr;
    QPushButton* light_ = nullptr;
    QPushButton* heavy_ = nullptr;
    QLabel* modeExplanation_ = nullptr;
    std::map<LivenessCue, CueRow> rows_;
    QVBoxLayout* frameLines_ = nullptr;
    QVBoxLayout* geometryLines_ = nullptr;
};

}  // namespace tavi
