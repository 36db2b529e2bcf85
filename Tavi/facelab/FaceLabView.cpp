/*
 * Lays out the lab's page once, then keeps it in step with the controller, the store, the camera
 * and the overlay. The build functions create widgets and wire their clicks to the controller; the
 * refresh functions read the current state and write it into those widgets. A click seldom touches
 * the page itself: it changes the model, and the subscriptions made in the constructor call the
 * refreshes that depend on it. Lists of varying length are emptied and built anew on each refresh,
 * so state that must survive, such as which identities are unfolded, is kept in the view and not
 * in the rows.
 */
#include "Tavi/facelab/FaceLabView.hpp"

#include <QDateTime>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "Tavi/facelab/FaceLabFormat.hpp"
#include "Tavi/facelab/FaceLabLivenessPanel.hpp"
#include "Tavi/facelab/FaceLabScoreChart.hpp"
#include "Tavi/facelab/FaceLabStyle.hpp"
#include "Tavi/facelab/FaceLabText.hpp"
#include "Tavi/kit/CameraPreviewView.hpp"
#include "Tavi/kit/TaviDateFormat.hpp"
#include "Tavi/kit/TaviIcons.hpp"
#include "Tavi/kit/TaviQtConversions.hpp"

namespace tavi {

using faceLabStyle::Text;
using faceLabStyle::text;

namespace {

// The slider works in thousandths over −1 to 1.
constexpr int sliderScale = 1000;

// The box takes over the layout, and with it the widgets already added, which get the box as their
// parent. The content must therefore be a fresh layout that no other widget owns.
QGroupBox* section(std::string_view title, QLayout* content) {
    auto* box = new QGroupBox(text(title));
    box->setLayout(content);
    return box;
}

// The side margins are fixed at 8; `inset` sets only the top and bottom ones, so the log can pass
// on its own spacing and still line up with the other sections.
QVBoxLayout* column(int spacing, int inset = 4) {
    auto* layout = new QVBoxLayout;
    layout->setSpacing(spacing);
    layout->setContentsMargins(8, inset, 8, inset);
    return layout;
}

QToolButton* trashButton() {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    const QIcon icon = TaviIcons::icon("trash", faceLabStyle::red());
    // Without the icon the button would be an empty square, so a character takes its place.
    if (icon.isNull()) {
        button->setText("🗑");
    } else {
        button->setIcon(icon);
    }
    button->setToolTip("Delete");
    return button;
}

// `createdAt` with the abbreviated date and short time; a sample's capture
// time alone in the standard time style.
QString dateText(std::chrono::system_clock::time_point time) {
    return TaviDateFormat::abbreviatedDateShortTime(TaviDateFormat::local(time));
}
QString timeText(std::chrono::system_clock::time_point time) {
    return TaviDateFormat::standardTime(TaviDateFormat::local(time));
}

// The camera preview over a faint background, clipped to a rounded
// rectangle; without a frame only the background shows.
class RoundedFrame : public QWidget {
public:
    // Adding the content to the layout makes it a child of this frame, so the mask set in
    // resizeEvent cuts it too. With zero margins it fills the frame completely and hides the
    // background whenever it is visible.
    explicit RoundedFrame(QWidget* content) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 13));  // black at 5 %
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    // Painting rounded corners would round only the background, because the child draws its own
    // rectangle on top. The mask clips both. It is given in the widget's own coordinates, so it
    // has to be computed again at every new size, with the same radius of 8 that paintEvent uses.
    void resizeEvent(QResizeEvent*) override {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
};

}  // namespace

// The order matters: first all sections are built, then the subscriptions are made, and last each
// refresh runs once. The callbacks and refreshes use the widget members without checking them, so
// a section must exist before anything that updates it can run. A new section needs its build call
// here, its subscriptions below and its first refresh at the end.
FaceLabView::FaceLabView(std::shared_ptr<FaceLabController> controller, QWidget* parent)
    : QScrollArea(parent), controller_(std::move(controller)) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the page's width constant when lists grow or shrink, so
    // wrapped texts don't reflow.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The page lives in a settings tab a few hundred points wide: it is laid
    // out for that width, long texts wrap, and nothing scrolls sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(16);
    stack->addWidget(buildHeader());
    stack->addWidget(buildEmbedderRow());
    stack->addWidget(buildSessionNotice());
    stack->addWidget(buildCameraSection());
    stack->addWidget(buildDetectionSection());
    // The panel gets the same shared controller. It is the one section not refreshed from here.
    liveness_ = new FaceLabLivenessPanel(controller_);
    auto* livenessLayout = new QVBoxLayout;
    livenessLayout->setContentsMargins(8, 0, 8, 0);
    livenessLayout->addWidget(liveness_);
    stack->addWidget(section(faceLabText::liveness, livenessLayout));
    stack->addWidget(buildEnrollSection());
    stack->addWidget(buildIdentitiesSection());
    stack->addWidget(buildRecognizeSection());
    stack->addWidget(buildCalibrationSection());
    stack->addWidget(buildLogSection());
    stack->addStretch(1);
    setWidget(page);

    FaceLabController& c = *controller_;
    CameraManager& camera = *c.camera();
    FaceEnrollmentStore& store = *c.store();
    // The callbacks capture `this`, so none of them may run once the view is gone; their handles
    // are kept in the view for that reason. The lock decides whether the notice shows, whether
    // identities are listed and whether enrolling is possible, hence the four refreshes.
    subscriptions_.push_back(store.isLocked.observe([this](bool) {
        refreshSession();
        refreshIdentities();
        refreshRecognize();
        refreshFlowButtons();
    }));
    subscriptions_.push_back(store.identities.observe([this](const auto&) {
        refreshIdentities();
        refreshRecognize();
    }));
    subscriptions_.push_back(c.sessionError.observe([this](const auto&) { refreshSession(); }));
    // The controller may have no such property, and then there is nothing to watch. Where there is
    // one, the Unlock button is updated as an unlock begins and ends.
    if (Property<bool>* inFlight = c.unlockInFlight()) {
        subscriptions_.push_back(inFlight->observe([this](bool) { refreshSession(); }));
    }
    subscriptions_.push_back(camera.isRunning.observe([this](bool) { refreshCamera(); }));
    subscriptions_.push_back(camera.errorMessage.observe([this](const auto&) { refreshCamera(); }));
    // Hiding the preview while there is no frame leaves the frame's faint background in its place.
    subscriptions_.push_back(camera.currentFrame.observe(
        [this](const std::optional<CameraFrame>& frame) { preview_->setVisible(frame.has_value()); }));
    subscriptions_.push_back(c.detectedFaces.observe([this](const auto& faces) {
        preview_->updateFaceBoxes(faces);
        refreshDetection();
    }));
    // A result feeds more than the Detection section: Capture Sample and Identify are enabled only
    // while there is one, so both of their refreshes run as well.
    subscriptions_.push_back(c.currentResult.observe([this](const auto&) {
        refreshDetection();
        refreshFlowButtons();
        refreshRecognize();
    }));
    // Typing sets enrollName, which comes straight back here. Writing the same text again would
    // send the cursor to the end in the middle of a word, so the field is touched only when the
    // model holds something else, for instance after the name was cleared elsewhere.
    subscriptions_.push_back(c.enrollName.observe([this](const std::string& name) {
        if (enrollName_->text().toStdString() != name) enrollName_->setText(QString::fromStdString(name));
    }));
    // The threshold is shown in two places: as slider and label under Recognize, and as the rule
    // in the calibration chart.
    subscriptions_.push_back(c.threshold.observe([this](double) {
        refreshRecognize();
        refreshCalibration();
    }));
    // Calibration depends on the results too, because its buttons are enabled according to whether
    // there are any.
    subscriptions_.push_back(c.recognitionResults.observe([this](const auto&) {
        refreshRecognize();
        refreshCalibration();
    }));
    subscriptions_.push_back(c.bestMatch.observe([this](const auto&) { refreshRecognize(); }));
    subscriptions_.push_back(c.calibrationSamples.observe([this](const auto&) { refreshCalibration(); }));
    subscriptions_.push_back(c.logLines.observe([this](const auto&) { refreshLog(); }));
    if (const auto& overlay = c.overlay()) {
        // The callback holds the store weakly, so the overlay's subscription does not keep it
        // alive; if it is gone, the reload is skipped.
        std::weak_ptr<FaceEnrollmentStore> weakStore = c.store();
        subscriptions_.push_back(overlay->observePhase([this, weakStore](NotchPhase phase) {
            // A flow started here may have saved an identity: read the store again.
            if (phase == NotchPhase::closed) {
                if (auto s = weakStore.lock()) s->reload();
            }
            // Both refreshes ask isOnboarding, which reads the overlay's phase and not the
            // argument. The identities are needed here even if the store did not change, because
            // each Recapture button gets its enabled state when its row is built.
            refreshFlowButtons();
            refreshIdentities();
        }));
    }

    // The sections were built with empty labels and no rows; this first pass fills them from the
    // current state without waiting for a change.
    refreshSession();
    refreshCamera();
    refreshDetection();
    refreshIdentities();
    refreshRecognize();
    refreshCalibration();
    refreshLog();
    refreshFlowButtons();
}

FaceLabView::~FaceLabView() = default;

// Without an overlay the answer is false, so the flow buttons are not held back on its account.
bool FaceLabView::isOnboarding() const {
    const auto& overlay = controller_->overlay();
    return overlay && overlay->phase() == NotchPhase::onboarding;
}

QWidget* FaceLabView::buildHeader() {
    // The title over its buttons: side by side they need more than the
    // settings tab's width.
    auto* header = new QWidget;
    auto* lines = new QVBoxLayout(header);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(8);
    auto* title = faceLabStyle::label(text(faceLabText::pageTitle), Text::headline);
    title->setWordWrap(true);
    lines->addWidget(title);
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    lines->addLayout(layout);
    auto* success = new QPushButton(text(faceLabText::previewSuccess));
    auto* failure = new QPushButton(text(faceLabText::previewFailure));
    // Kept as a member because refreshFlowButtons switches it off during onboarding; the two
    // preview buttons stay enabled and need no handle.
    startOnboarding_ = new QPushButton(text(faceLabText::startOnboarding));
    QObject::connect(success, &QPushButton::clicked, this, [this] { previewOverlay(true); });
    QObject::connect(failure, &QPushButton::clicked, this, [this] { previewOverlay(false); });
    // The click handler returns without waiting for the flow to finish. What the flow changes
    // reaches the page through the subscriptions.
    QObject::connect(startOnboarding_, &QPushButton::clicked, this,
                     [this] { spawn(controller_->mainExecutor(), controller_->startOnboarding()); });
    layout->addWidget(success);
    layout->addWidget(failure);
    layout->addWidget(startOnboarding_);
    return header;
}

QWidget* FaceLabView::buildEmbedderRow() {
    const FaceRecognitionPipeline& pipeline = *controller_->pipeline();
    // Read once while the page is built. There is no subscription for it, so the dot, the name and
    // the remark stay as they are for the life of this view.
    const bool fallback = pipeline.usingFallbackEmbedder().get();
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new FaceLabDot(8, fallback ? faceLabStyle::orange() : faceLabStyle::green()));
    layout->addWidget(faceLabStyle::label(
        text(faceLabText::embedderPrefix) + QString::fromStdString(pipeline.embedder().name()), Text::caption));
    if (fallback) {
        auto* remark = faceLabStyle::label(text(faceLabText::fallbackRemark), Text::caption, faceLabStyle::orange());
        remark->setWordWrap(true);
        // The remark takes the remaining width so that it can wrap; in the other case a stretch
        // fills that space and keeps the name at the left.
        layout->addWidget(remark, 1);
    } else {
        layout->addStretch(1);
    }
    return row;
}

// The error label sits inside the notice, so hiding the notice hides the error with it: an unlock
// error is visible only while the store is locked, even if the controller still holds one.
QWidget* FaceLabView::buildSessionNotice() {
    sessionNotice_ = new QWidget;
    auto* layout = new QVBoxLayout(sessionNotice_);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    row->addWidget(new FaceLabDot(8, faceLabStyle::red()));
    auto* locked = faceLabStyle::label(text(faceLabText::sessionLocked), Text::caption);
    locked->setWordWrap(true);
    row->addWidget(locked, 1);
    auto* unlock = new QPushButton(text(faceLabText::unlock));
    unlockButton_ = unlock;
    QObject::connect(unlock, &QPushButton::clicked, this,
                     [this] { spawn(controller_->mainExecutor(), controller_->unlockSession()); });
    row->addWidget(unlock);
    layout->addLayout(row);
    sessionError_ = faceLabStyle::label({}, Text::caption, faceLabStyle::red());
    sessionError_->setWordWrap(true);
    layout->addWidget(sessionError_);
    return sessionNotice_;
}

// The state label, dot, button and error start out blank and are filled by refreshCamera. The
// preview is different: it is built on the camera's frame property, and the face boxes are handed
// to it separately, once here and then on each change of detectedFaces.
QGroupBox* FaceLabView::buildCameraSection() {
    auto* layout = column(8);
    auto* status = new QHBoxLayout;
    cameraDot_ = new FaceLabDot(10, faceLabStyle::grey());
    cameraState_ = faceLabStyle::label({}, Text::body);
    cameraButton_ = new QPushButton;
    QObject::connect(cameraButton_, &QPushButton::clicked, this, [this] { toggleCamera(); });
    status->addWidget(cameraDot_);
    status->addWidget(cameraState_);
    status->addStretch(1);
    status->addWidget(cameraButton_);
    layout->addLayout(status);
    cameraError_ = faceLabStyle::label({}, Text::caption, faceLabStyle::red());
    cameraError_->setWordWrap(true);
    layout->addWidget(cameraError_);
    preview_ = new CameraPreviewView(controller_->camera()->currentFrame);
    preview_->updateFaceBoxes(controller_->detectedFaces.get());
    preview_->setVisible(controller_->camera()->currentFrame->has_value());
    auto* frame = new RoundedFrame(preview_);
    // The height belongs to the frame, not the preview, so the sections below don't jump when the
    // camera starts or stops.
    frame->setFixedHeight(300);
    layout->addWidget(frame);
    return section(faceLabText::cameraPreview, layout);
}

QGroupBox* FaceLabView::buildDetectionSection() {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(16);
    auto* left = new QVBoxLayout;
    left->setSpacing(6);
    facesDetected_ = faceLabStyle::label({}, Text::body);
    captureQuality_ = faceLabStyle::label({}, Text::body);
    alignment_ = faceLabStyle::label({}, Text::caption, faceLabStyle::secondary(this));
    embedding_ = faceLabStyle::label({}, Text::caption, faceLabStyle::secondary(this));
    pose_ = faceLabStyle::label({}, Text::caption, faceLabStyle::secondary(this), true);
    // All five wrap and share the left column, which gets the spare width; the picture column
    // keeps to what it needs. Long values therefore grow downwards and don't push the picture out
    // of the page.
    for (QLabel* l : {facesDetected_, captureQuality_, alignment_, embedding_, pose_}) {
        l->setWordWrap(true);
        left->addWidget(l);
    }
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->setSpacing(4);
    right->addWidget(faceLabStyle::label(text(faceLabText::alignedInput), Text::caption, faceLabStyle::secondary(this)),
                     0, Qt::AlignHCenter);
    alignedImage_ = new QLabel;
    alignedImage_->setFixedSize(96, 96);
    alignedImage_->setAlignment(Qt::AlignCenter);
    alignedImage_->setAccessibleName(text(faceLabText::alignedFace));
    right->addWidget(alignedImage_, 0, Qt::AlignHCenter);
    right->addStretch(1);
    row->addLayout(left, 1);
    row->addLayout(right);
    return section(faceLabText::detection, row);
}

QGroupBox* FaceLabView::buildEnrollSection() {
    auto* layout = column(8);
    auto* row = new QHBoxLayout;
    enrollName_ = new QLineEdit;
    enrollName_->setPlaceholderText(text(faceLabText::name));
    // textEdited fires only for the user's typing, unlike textChanged, so the setText in the
    // enrollName subscription does not echo back into the model.
    QObject::connect(enrollName_, &QLineEdit::textEdited, this,
                     [this](const QString& name) { controller_->enrollName.set(name.toStdString()); });
    captureSample_ = new QPushButton(text(faceLabText::captureSample));
    QObject::connect(captureSample_, &QPushButton::clicked, this, [this] { controller_->captureSample(); });
    row->addWidget(enrollName_, 1);
    row->addWidget(captureSample_);
    layout->addLayout(row);
    // Left empty here. refreshIdentities fills these rows together with those of the Identities
    // section, from the same list.
    compactRows_ = new QVBoxLayout;
    compactRows_->setSpacing(4);
    layout->addLayout(compactRows_);
    return section(faceLabText::enroll, layout);
}

QGroupBox* FaceLabView::buildIdentitiesSection() {
    auto* layout = column(10);
    auto* row = new QHBoxLayout;
    identityCount_ = faceLabStyle::label({}, Text::caption, faceLabStyle::secondary(this));
    addIdentity_ = new QPushButton(text(faceLabText::addIdentity));
    QObject::connect(addIdentity_, &QPushButton::clicked, this, [this] { controller_->addIdentity(); });
    row->addWidget(identityCount_);
    row->addStretch(1);
    row->addWidget(addIdentity_);
    layout->addLayout(row);
    identityRows_ = new QVBoxLayout;
    identityRows_->setSpacing(10);
    layout->addLayout(identityRows_);
    return section(faceLabText::identities, layout);
}

QGroupBox* FaceLabView::buildRecognizeSection() {
    auto* layout = column(8);
    auto* row = new QHBoxLayout;
    identify_ = new QPushButton(text(faceLabText::identify));
    QObject::connect(identify_, &QPushButton::clicked, this, [this] { controller_->identify(); });
    thresholdLabel_ = faceLabStyle::label({}, Text::caption);
    thresholdSlider_ = new QSlider(Qt::Horizontal);
    // Whole steps from −1000 to 1000, so one step is 0.001 of similarity.
    thresholdSlider_->setRange(-sliderScale, sliderScale);
    thresholdSlider_->setFixedWidth(160);
    // Example: a threshold of 0.4375 gives 437.5, which rounds to 438. If the slider reports 438,
    // that is the same position and 0.4375 stays; without the test it would turn into 0.438. A
    // move to 450 differs and sets 0.45.
    QObject::connect(thresholdSlider_, &QSlider::valueChanged, this, [this](int value) {
        // Only a move of the user's writes back: a value set from the model stays exact.
        if (std::lround(controller_->threshold.get() * sliderScale) == value) return;
        controller_->threshold.set(static_cast<double>(value) / sliderScale);
    });
    row->addWidget(identify_);
    row->addStretch(1);
    row->addWidget(thresholdLabel_);
    row->addWidget(thresholdSlider_);
    layout->addLayout(row);
    // Holds the verdict line and the result list; refreshRecognize empties and refills it.
    verdict_ = new QVBoxLayout;
    verdict_->setSpacing(4);
    layout->addLayout(verdict_);
    return section(faceLabText::recognize, layout);
}

QGroupBox* FaceLabView::buildCalibrationSection() {
    auto* layout = column(8);
    auto* explanation =
        faceLabStyle::label(text(faceLabText::calibrationExplanation), Text::caption, faceLabStyle::secondary(this));
    explanation->setWordWrap(true);
    layout->addWidget(explanation);
    auto* row = new QHBoxLayout;
    markGenuine_ = new QPushButton(text(faceLabText::markGenuine));
    markImpostor_ = new QPushButton(text(faceLabText::markImpostor));
    clearCalibration_ = new QPushButton(text(faceLabText::clear));
    QObject::connect(markGenuine_, &QPushButton::clicked, this, [this] { controller_->recordCalibration(true); });
    QObject::connect(markImpostor_, &QPushButton::clicked, this, [this] { controller_->recordCalibration(false); });
    QObject::connect(clearCalibration_, &QPushButton::clicked, this, [this] { controller_->clearCalibration(); });
    row->addWidget(markGenuine_);
    row->addWidget(markImpostor_);
    row->addStretch(1);
    layout->addLayout(row);
    // "Clear" goes under the two marks: the three side by side need more
    // than the settings tab's width.
    auto* clearRow = new QHBoxLayout;
    clearRow->addStretch(1);
    clearRow->addWidget(clearCalibration_);
    layout->addLayout(clearRow);
    // Chart and suggestion share one container, so a single setVisible removes both, with their
    // spacing, while there are no samples.
    calibrationDetail_ = new QWidget;
    auto* detail = new QVBoxLayout(calibrationDetail_);
    detail->setContentsMargins(0, 0, 0, 0);
    detail->setSpacing(8);
    chart_ = new FaceLabScoreChart;
    detail->addWidget(chart_);
    suggestion_ = new QVBoxLayout;
    detail->addLayout(suggestion_);
    layout->addWidget(calibrationDetail_);
    return section(faceLabText::calibration, layout);
}

QGroupBox* FaceLabView::buildLogSection() {
    auto* area = new QScrollArea;
    // The inner widget follows the area's width, which together with the missing horizontal bar
    // makes long log lines wrap. The log scrolls by itself inside its fixed height and does not
    // lengthen the page.
    area->setWidgetResizable(true);
    area->setFixedHeight(120);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFrameShape(QFrame::NoFrame);
    auto* lines = new QWidget;
    logLines_ = new QVBoxLayout(lines);
    logLines_->setSpacing(2);
    logLines_->setContentsMargins(0, 0, 0, 0);
    // Keeps a few lines together at the top; otherwise they would be spread over the full height.
    logLines_->setAlignment(Qt::AlignTop);
    area->setWidget(lines);
    auto* layout = column(0);
    layout->addWidget(area);
    return section(faceLabText::logTitle, layout);
}

void FaceLabView::previewOverlay(bool success) {
    // The qualification is needed: inside the class the plain name finds this member function,
    // which takes a single bool, and hides the free function.
    tavi::previewOverlay(controller_->overlay(), controller_->mainExecutor(), success);
}

// Acts on the state at the moment of the click. Nothing on the button changes here; its text
// follows when isRunning does, so a start that fails leaves it at "Start".
void FaceLabView::toggleCamera() {
    if (controller_->camera()->isRunning.get()) {
        controller_->stop();
    } else {
        spawn(controller_->mainExecutor(), controller_->startCamera());
    }
}

void FaceLabView::refreshSession() {
    sessionNotice_->setVisible(controller_->store()->isLocked.get());
    // One unlock prompt at a time, with the settings window's pages.
    unlockButton_->setEnabled(!controller_->isUnlockPromptOpen());
    // Here as in refreshCamera, the label is hidden as well as emptied when there is no error, so
    // it takes up no line.
    const auto& error = controller_->sessionError.get();
    sessionError_->setVisible(error.has_value());
    sessionError_->setText(error ? QString::fromStdString(*error) : QString());
}

void FaceLabView::refreshCamera() {
    const CameraManager& camera = *controller_->camera();
    const bool running = camera.isRunning.get();
    cameraDot_->setColor(running ? faceLabStyle::green() : faceLabStyle::grey());
    cameraState_->setText(text(running ? faceLabText::running : faceLabText::stopped));
    cameraButton_->setText(text(running ? faceLabText::stop : faceLabText::start));
    const auto& error = camera.errorMessage.get();
    cameraError_->setVisible(error.has_value());
    cameraError_->setText(error ? QString::fromStdString(*error) : QString());
}

// Runs both for a change in the faces and for a change in the result, and the two can differ:
// faces may be counted while there is no result. The count is therefore always written, while the
// detail lines and the picture depend on the result.
void FaceLabView::refreshDetection() {
    const auto& result = controller_->currentResult.get();
    facesDetected_->setText(text(faceLabFormat::facesDetected(controller_->detectedFaces->size())));
    if (const auto quality = faceLabFormat::captureQuality(result)) {
        captureQuality_->setText(text(*quality));
        // The same label serves both cases, so each branch must set the colour; otherwise the
        // dimmed look of a missing value would stick to the next real one.
        faceLabStyle::setColor(captureQuality_, faceLabStyle::primary(this));
    } else {
        captureQuality_->setText("Capture quality: " + text(faceLabText::absent));
        faceLabStyle::setColor(captureQuality_, faceLabStyle::secondary(this));
    }
    for (QLabel* l : {alignment_, embedding_, pose_}) l->setVisible(result.has_value());
    if (result) {
        alignment_->setText(text(faceLabFormat::alignment(*result)));
        embedding_->setText(text(faceLabFormat::embedding(*result)));
        pose_->setText(text(faceLabFormat::pose(*result)));
        const QImage image = toQImage(result->alignedImage);
        QPixmap pixmap(96, 96);
        // A new pixmap has undefined content. Clearing it keeps the corners and any border around
        // the picture see-through.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        // Fits the picture into the square without distorting it, then centres it. An image of 50
        // by 100 becomes 48 by 96, placed at x = (96 − 48) / 2 = 24 and y = 0. The rounded clip
        // follows this rectangle, not the square, so a narrow picture has round corners too.
        const QSize fitted = image.size().scaled(96, 96, Qt::KeepAspectRatio);
        const QRectF target((96 - fitted.width()) / 2.0, (96 - fitted.height()) / 2.0, fitted.width(), fitted.height());
        clip.addRoundedRect(target, 6, 6);
        painter.setClipPath(clip);
        painter.drawImage(target, image);
        // Painting has to end before the pixmap is handed to the label, since a pixmap must not be
        // shared while a painter is active on it.
        painter.end();
        alignedImage_->setPixmap(pixmap);
        alignedImage_->setText({});
    } else {
        // The placeholder has the same 96 by 96 size and corner radius as a real picture, so
        // nothing moves when a face comes or goes.
        QPixmap pixmap(96, 96);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = faceLabStyle::grey();
        fill.setAlphaF(0.15f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(0, 0, 96, 96), 6, 6);
        painter.setPen(faceLabStyle::secondary(this));
        painter.setFont(faceLabStyle::font(Text::caption2));
        painter.drawText(QRectF(0, 0, 96, 96), Qt::AlignCenter, text(faceLabText::noFace));
        painter.end();
        alignedImage_->setPixmap(pixmap);
    }
}

// Three different conditions: onboarding can start while the session is locked, adding an identity
// needs it unlocked and no onboarding under way, and capturing needs it unlocked and a current
// result. Recapture is missing here because its buttons are rebuilt by refreshIdentities.
void FaceLabView::refreshFlowButtons() {
    const bool onboarding = isOnboarding();
    const bool locked = controller_->store()->isLocked.get();
    startOnboarding_->setEnabled(!onboarding);
    addIdentity_->setEnabled(!locked && !onboarding);
    captureSample_->setEnabled(controller_->currentResult->has_value() && !locked);
}

// Rebuilds the rows of two sections from one list: a compact row under Enroll and a full card
// under Identities for each identity. Everything is thrown away and made again, so each event that
// affects a row, including a change of the overlay's phase, must lead here.
void FaceLabView::refreshIdentities() {
    const FaceEnrollmentStore& store = *controller_->store();
    const bool locked = store.isLocked.get();
    // While the session is locked the identities are neither listed nor deletable.
    const std::vector<FaceIdentity> identities = locked ? std::vector<FaceIdentity>{} : store.identities.get();
    const bool onboarding = isOnboarding();

    faceLabStyle::clear(compactRows_);
    faceLabStyle::clear(identityRows_);
    // Drops the ids of identities that no longer exist. While locked, the local list is empty for
    // another reason, and pruning against it would forget every open row; skipping it lets them
    // come back open after an unlock.
    if (!locked) std::erase_if(openIdentities_, [&](const Uuid& id) {
        return std::none_of(identities.begin(), identities.end(), [&](const FaceIdentity& i) { return i.id == id; });
    });
    identityCount_->setText(text(faceLabFormat::enrolledCount(identities.size())));
    // Covers both the locked session and an empty store. The count above reads the same local
    // list, so it is written for zero identities while locked.
    if (identities.empty()) {
        const std::string_view compact = locked ? faceLabText::unlockToView : faceLabText::noIdentities;
        const std::string_view full = locked ? faceLabText::unlockToView : faceLabText::noIdentitiesGuided;
        compactRows_->addWidget(faceLabStyle::label(text(compact), Text::caption, faceLabStyle::secondary(this)));
        identityRows_->addWidget(faceLabStyle::label(text(full), Text::caption, faceLabStyle::secondary(this)));
        return;
    }
    // The button handlers hold the controller weakly, so a row does not prolong its life, and a
    // click after it is gone does nothing. Each handler also keeps its own copy of the identity,
    // because the list it came from ends with this function.
    std::weak_ptr<FaceLabController> weakController = controller_;
    for (const FaceIdentity& identity : identities) {
        const bool stale = controller_->isStale(identity);
        // Compact row of the Enroll section.
        auto* compact = new QHBoxLayout;
        compact->addWidget(faceLabStyle::label(QString::fromStdString(identity.name), Text::body));
        compact->addWidget(faceLabStyle::label(text(faceLabFormat::sampleCount(identity.samples.size())), Text::caption,
                                               faceLabStyle::secondary(this)));
        if (stale) {
            compact->addWidget(faceLabStyle::label(text(faceLabText::stale), Text::caption2, faceLabStyle::orange(),
                                                   false, QFont::Bold));
        }
        compact->addStretch(1);
        auto* trash = trashButton();
        QObject::connect(trash, &QToolButton::clicked, this, [weakController, identity] {
            if (auto c = weakController.lock()) c->deleteIdentity(identity);
        });
        compact->addWidget(trash);
        compactRows_->addLayout(compact);

        // Full row of the Identities section.
        auto* card = new QWidget;
        auto* cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(0, 0, 0, 0);
        cardLayout->setSpacing(2);
        auto* header = new QHBoxLayout;
        header->setSpacing(6);
        auto* disclosure = new QToolButton;
        disclosure->setObjectName(QStringLiteral("disclosure"));
        disclosure->setArrowType(Qt::RightArrow);
        disclosure->setAutoRaise(true);
        disclosure->setCheckable(true);
        header->addWidget(disclosure);
        header->addWidget(
            faceLabStyle::label(QString::fromStdString(identity.name), Text::body, {}, false, QFont::Bold));
        if (stale) {
            header->addWidget(faceLabStyle::label(text(faceLabText::stale), Text::caption2, faceLabStyle::orange(),
                                                  false, QFont::Bold));
        }
        header->addStretch(1);
        auto* recapture = new QPushButton(text(faceLabText::recapture));
        // Fixed at the time the row is built; the overlay's phase subscription rebuilds the rows
        // when this has to change.
        recapture->setEnabled(!onboarding);
        QObject::connect(recapture, &QPushButton::clicked, this, [weakController, identity] {
            if (auto c = weakController.lock()) c->recapture(identity);
        });
        header->addWidget(recapture);
        auto* rowTrash = trashButton();
        QObject::connect(rowTrash, &QToolButton::clicked, this, [weakController, identity] {
            if (auto c = weakController.lock()) c->deleteIdentity(identity);
        });
        header->addWidget(rowTrash);
        cardLayout->addLayout(header);
        auto* summary =
            faceLabStyle::label(text(faceLabFormat::identitySummary(
                                    identity, dateText(identity.createdAt).toStdString())),
                                Text::caption, faceLabStyle::secondary(this));
        summary->setContentsMargins(28, 0, 0, 0);
        summary->setWordWrap(true);
        cardLayout->addWidget(summary);
        const std::int64_t low = FaceLabController::lowQualitySampleCount(identity);
        // No line at all for zero low-quality samples, rather than one that says so.
        if (low >= 1) {
            auto* lowLine = faceLabStyle::label(text(faceLabFormat::lowQualityLine(low, identity.samples.size())),
                                                Text::caption, faceLabStyle::orange());
            lowLine->setContentsMargins(28, 0, 0, 0);
            cardLayout->addWidget(lowLine);
        }
        auto* samples = new QWidget;
        auto* sampleLayout = new QVBoxLayout(samples);
        sampleLayout->setContentsMargins(28, 4, 0, 0);
        sampleLayout->setSpacing(2);
        for (std::size_t i = 0; i < identity.samples.size(); ++i) {
            const FaceSample& sample = identity.samples[i];
            auto* line = new QHBoxLayout;
            line->setSpacing(8);
            line->addWidget(faceLabStyle::label(text(faceLabFormat::sampleNumber(i)), Text::caption,
                                                faceLabStyle::tertiary(this), true));
            auto* pose = faceLabStyle::label(
                sample.pose() ? QString::fromStdString(*sample.pose()) : text(faceLabText::untagged), Text::caption, {},
                true);
            // Each sample line is a layout of its own, so nothing aligns them with one another.
            // The fixed widths here and for the quality below are what make the values stand in
            // columns.
            pose->setFixedWidth(90);
            line->addWidget(pose);
            // A sample without a quality is not counted as low, and neither is one exactly at the
            // bar; only values below it turn orange.
            const bool lowQuality = sample.quality() && *sample.quality() < FaceLabController::lowQualityBar;
            auto* quality = faceLabStyle::label(text(faceLabFormat::sampleQuality(sample)), Text::caption,
                                                lowQuality ? faceLabStyle::orange() : QColor(), true);
            quality->setFixedWidth(44);
            quality->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            line->addWidget(quality);
            line->addWidget(faceLabStyle::label(timeText(sample.capturedAt()),
                                                Text::caption, faceLabStyle::secondary(this), true));
            line->addStretch(1);
            sampleLayout->addLayout(line);
        }
        // A row stays open across refreshes until it is closed or its identity goes.
        const bool open = openIdentities_.contains(identity.id);
        // The button is set before the handler is connected, so restoring the state does not run
        // the handler.
        disclosure->setChecked(open);
        disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        samples->setVisible(open);
        // The connection has `samples` as its context and ends when that widget is destroyed. The
        // handler updates the open set along with the row, since the row itself will be replaced
        // by the next refresh.
        QObject::connect(disclosure, &QToolButton::toggled, samples, [this, id = identity.id, disclosure, samples](bool now) {
            disclosure->setArrowType(now ? Qt::DownArrow : Qt::RightArrow);
            samples->setVisible(now);
            if (now) {
                openIdentities_.insert(id);
            } else {
                openIdentities_.erase(id);
            }
        });
        cardLayout->addWidget(samples);
        identityRows_->addWidget(card);
    }
}

void FaceLabView::refreshRecognize() {
    const FaceLabController& c = *controller_;
    // Identifying needs a current result to compare and at least one identity to compare it with.
    identify_->setEnabled(c.currentResult->has_value() && !c.store()->identities->empty());
    thresholdLabel_->setText(text(faceLabFormat::thresholdLabel(c.threshold.get())));
    {
        // The slider follows the model here, so its valueChanged must not fire and write back. A
        // threshold of −0.25 moves it to −250. The slider clamps values beyond ±1 to its ends, and
        // with signals blocked the model keeps its own value.
        const QSignalBlocker blocker(thresholdSlider_);
        thresholdSlider_->setValue(static_cast<int>(std::lround(c.threshold.get() * sliderScale)));
    }
    faceLabStyle::clear(verdict_);
    const auto& results = c.recognitionResults.get();
    const auto& best = c.bestMatch.get();
    // Neither a match nor a result: the area stays empty, with no red verdict, because nothing was
    // compared.
    if (!best && results.empty()) return;
    // Without a match the first result is named instead, so the user sees the similarity that was
    // not enough. The early return above guarantees that front() has an element.
    const RecognitionResult& shown = best ? *best : results.front();
    auto* line = new QHBoxLayout;
    line->addWidget(new FaceLabDot(10, best ? faceLabStyle::green() : faceLabStyle::red()));
    auto* verdict = faceLabStyle::label(
        text(faceLabFormat::verdictLine(best.has_value(), shown.name, shown.centroidSimilarity,
                                        shown.maxSampleSimilarity)),
        Text::body);
    verdict->setWordWrap(true);
    line->addWidget(verdict, 1);
    line->addWidget(faceLabStyle::label(text(best ? faceLabText::match : faceLabText::noMatch), Text::caption,
                                        best ? faceLabStyle::green() : faceLabStyle::red(), false, QFont::Bold));
    line->addStretch(1);
    verdict_->addLayout(line);
    // A best match can be present with an empty list; then the verdict stands alone, without a
    // divider under it.
    if (results.empty()) return;
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    verdict_->addWidget(divider);
    for (const RecognitionResult& r : results) {
        auto* row = new QHBoxLayout;
        row->addWidget(faceLabStyle::label(QString::fromStdString(r.name), Text::caption));
        // A stale result stays in the list with its similarities and is only tagged.
        if (r.isStale) {
            row->addWidget(faceLabStyle::label(text(faceLabText::stale), Text::caption2, faceLabStyle::orange(), false,
                                               QFont::Bold));
        }
        row->addStretch(1);
        row->addWidget(faceLabStyle::label("centroid " + text(faceLabFormat::printf1("%.3f", r.centroidSimilarity)),
                                           Text::caption, faceLabStyle::secondary(this)));
        row->addWidget(faceLabStyle::label("max " + text(faceLabFormat::printf1("%.3f", r.maxSampleSimilarity)),
                                           Text::caption, faceLabStyle::secondary(this)));
        verdict_->addLayout(row);
    }
}

void FaceLabView::refreshCalibration() {
    const FaceLabController& c = *controller_;
    const bool noResults = c.recognitionResults->empty();
    const bool noSamples = c.calibrationSamples->empty();
    // With neither results nor samples the whole row is off. After an Identify with nothing
    // recorded yet, both marks are on and Clear stays off until there is a sample to clear.
    const bool rowEnabled = !(noResults && noSamples);
    markGenuine_->setEnabled(rowEnabled);
    markImpostor_->setEnabled(rowEnabled && !noResults);
    clearCalibration_->setEnabled(rowEnabled && !noSamples);

    calibrationDetail_->setVisible(!noSamples);
    // The chart is given the list even when it is empty and hidden, so points from before a Clear
    // don't reappear with the next sample.
    chart_->setSamples(c.calibrationSamples.get());
    chart_->setThreshold(c.threshold.get());
    faceLabStyle::clear(suggestion_);
    if (noSamples) return;
    if (const auto suggested = c.suggestedThreshold()) {
        auto* row = new QHBoxLayout;
        row->addWidget(faceLabStyle::label(text(faceLabFormat::suggestion(*suggested)), Text::caption));
        auto* use = new QPushButton(text(faceLabText::useIt));
        // Converted and copied into the handler, because the optional it comes from ends with this
        // block.
        const double value = static_cast<double>(*suggested);
        std::weak_ptr<FaceLabController> weakController = controller_;
        // Setting the threshold makes its subscription call this function again, which clears the
        // row holding the very button being clicked. This works because faceLabStyle::clear only
        // schedules widgets for deletion. The same change also moves the slider and the rule in
        // the chart.
        QObject::connect(use, &QPushButton::clicked, this, [weakController, value] {
            if (auto controller = weakController.lock()) controller->threshold.set(value);
        });
        row->addWidget(use);
        if (c.distributionsOverlap()) {
            auto* warning = faceLabStyle::label(text(faceLabText::overlapWarning), Text::caption, faceLabStyle::orange());
            warning->setWordWrap(true);
            // The warning gets the remaining width so that it can wrap; without one, a stretch
            // keeps the suggestion and its button together at the left.
            row->addWidget(warning, 1);
        } else {
            row->addStretch(1);
        }
        suggestion_->addLayout(row);
    } else {
        suggestion_->addWidget(
            faceLabStyle::label(text(faceLabText::needBoth), Text::caption, faceLabStyle::secondary(this)));
    }
}

// Replaces all lines on each change, in the order of logLines, so the work grows with the length
// of the log. A text selection made with the mouse is lost when a new line arrives, because its
// label is replaced.
void FaceLabView::refreshLog() {
    faceLabStyle::clear(logLines_);
    for (const std::string& line : controller_->logLines.get()) {
        auto* l = faceLabStyle::label(QString::fromStdString(line), Text::caption, faceLabStyle::secondary(this), true);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setWordWrap(true);
        logLines_->addWidget(l);
    }
}

}  // namespace tavi
