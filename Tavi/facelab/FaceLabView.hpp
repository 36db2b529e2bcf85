#pragma once

#include <QScrollArea>
#include <memory>
#include <set>
#include <vector>

#include "Tavi/base/Signal.hpp"
#include "Tavi/facelab/FaceLabController.hpp"

class QBoxLayout;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace tavi {

class CameraPreviewView;
class FaceLabDot;
class FaceLabLivenessPanel;
class FaceLabScoreChart;

// The Face Lab page: one scrolling column of a header, the embedder row, the
// session notice and eight sections (camera, detection, liveness, enroll,
// identities, recognize, calibration, log). It owns no data: it draws the
// controller's fields and calls its operations.
class FaceLabView : public QScrollArea {
public:
    explicit FaceLabView(std::shared_ptr<FaceLabController> controller, QWidget* parent = nullptr);
    ~FaceLabView() override;

    const std::shared_ptr<FaceLabController>& controller() const { return controller_; }
    FaceLabLivenessPanel* livenessPanel() const { return liveness_; }
    FaceLabScoreChart* scoreChart() const { return chart_; }

    // The overlay previews of the header: scanning, then after 1.5 s success
    // or failure; a failure's retry shows another 1.5 s scan and failure.
    void previewOverlay(bool success);
    // The camera status row's button.
    void toggleCamera();

private:
    QWidget* buildHeader();
    QWidget* buildEmbedderRow();
    QWidget* buildSessionNotice();
    QGroupBox* buildCameraSection();
    QGroupBox* buildDetectionSection();
    QGroupBox* buildEnrollSection();
    QGroupBox* buildIdentitiesSection();
    QGroupBox* buildRecognizeSection();
    QGroupBox* buildCalibrationSection();
    QGroupBox* buildLogSection();

    void refreshSession();
    void refreshCamera();
    void refreshDetection();
    void refreshIdentities();
    void refreshRecognize();
    void refreshCalibration();
    void refreshLog();
    void refreshFlowButtons();
    bool isOnboarding() const;

    std::shared_ptr<FaceLabController> controller_;
    std::vector<Subscription> subscriptions_;

    QPushButton* startOnboarding_ = nullptr;
    QWidget* sessionNotice_ = nullptr;
    QLabel* sessionError_ = nullptr;
    QPushButton* unlockButton_ = nullptr;
    FaceLabDot* cameraDot_ = nullptr;
    QLabel* cameraState_ = nullptr;
    QPushButton* cameraButton_ = nullptr;
    QLabel* cameraError_ = nullptr;
    CameraPreviewView* preview_ = nullptr;
    QLabel* facesDetected_ = nullptr;
    QLabel* captureQuality_ = nullptr;
    QLabel* alignment_ = nullptr;
    QLabel* embedding_ = nullptr;
    QLabel* pose_ = nullptr;
    QLabel* alignedImage_ = nullptr;
    FaceLabLivenessPanel* liveness_ = nullptr;
    QLineEdit* enrollName_ = nullptr;
    QPushButton* captureSample_ = nullptr;
    QVBoxLayout* compactRows_ = nullptr;
    QLabel* identityCount_ = nullptr;
    QPushButton* addIdentity_ = nullptr;
    QVBoxLayout* identityRows_ = nullptr;
    QPushButton* identify_ = nullptr;
    QLabel* thresholdLabel_ = nullptr;
    QSlider* thresholdSlider_ = nullptr;
    QVBoxLayout* verdict_ = nullptr;
    QPushButton* markGenuine_ = nullptr;
    QPushButton* markImpostor_ = nullptr;
    QPushButton* clearCalibration_ = nullptr;
    QWidget* calibrationDetail_ = nullptr;
    FaceLabScoreChart* chart_ = nullptr;
    QVBoxLayout* suggestion_ = nullptr;
    QVBoxLayout* logLines_ = nullptr;
    std::set<Uuid> openIdentities_;  // identity rows shown open
};

}  // namespace tavi
