/*
 * Draws the liveness section and keeps it in step with the controller. The constructor builds the
 * widgets once, with buildGroup filling rows_ for the deny and then the confirm cues, and
 * subscribes to the controller's values. From then on data flows one way: a click changes the
 * controller, its observers call refresh or refreshDiagnostics, and those read the controller
 * afresh and rewrite the widgets. refresh updates the existing rows in place, while
 * refreshDiagnostics throws its labels away and makes new ones.
 */
#include "Tavi/facelab/FaceLabLivenessPanel.hpp"

#include "Tavi/liveness/LivenessCue.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Tavi/facelab/FaceLabFormat.hpp"
#include "Tavi/facelab/FaceLabStyle.hpp"
#include "Tavi/facelab/FaceLabText.hpp"

namespace tavi {

using faceLabStyle::Text;
using faceLabStyle::text;

FaceLabMeter::FaceLabMeter(QWidget* parent) : QWidget(parent) {
    setFixedHeight(8);
    setMinimumWidth(40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Stores the four values and asks Qt for a repaint. update() only schedules it, so several calls
// in one pass of the event loop can end in a single paintEvent.
void FaceLabMeter::set(double level, bool hasReading, bool confirmCue, double threshold) {
    level_ = level;
    hasReading_ = hasReading;
    confirmCue_ = confirmCue;
    threshold_ = threshold;
    update();
}

double FaceLabMeter::barWidth() const { return meterBarWidth(level_, width()); }

double FaceLabMeter::tickOffset() const {
    // The tick stays inside the meter whatever the tuning says.
    return std::clamp(threshold_ * width(), 0.0, std::max(0.0, width() - 1.0));
}

// The order of painting matters: track first, bar over it, tick last, so the threshold stays
// visible when the bar has passed it.
void FaceLabMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor track = faceLabStyle::grey();
    track.setAlphaF(0.15f);
    painter.setBrush(track);
    painter.drawRoundedRect(QRectF(rect()), 2, 2);

    const double bar = barWidth();
    if (bar > 0) {
        QColor fill =
            hasReading_ ? (confirmCue_ ? faceLabStyle::accent(this) : faceLabStyle::orange()) : faceLabStyle::grey();
        if (!hasReading_) fill.setAlphaF(0.3f);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(0, 0, bar, height()), 2, 2);
    }
    QColor tick = faceLabStyle::primary(this);
    tick.setAlphaF(0.45f);
    painter.setBrush(tick);
    painter.drawRect(QRectF(tickOffset(), 0, 1, height()));
}

FaceLabLivenessPanel::FaceLabLivenessPanel(std::shared_ptr<FaceLabController> controller, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
    // The layout is installed on the panel itself, so widgets and layouts added below become part
    // of its Qt object tree and are destroyed with it. That is why they are created without a
    // parent and never deleted here.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(12);

    // Verdict.
    auto* verdictRow = new QHBoxLayout;
    verdictRow->setSpacing(10);
    verdictDot_ = new FaceLabDot(10, faceLabStyle::secondary(this));
    verdict_ = faceLabStyle::label({}, Text::body, {}, true);
    frameCount_ = faceLabStyle::label({}, Text::caption, faceLabStyle::secondary(this));
    verdictRow->addWidget(verdictDot_);
    verdictRow->addWidget(verdict_);
    verdictRow->addStretch(1);
    verdictRow->addWidget(frameCount_);
    column->addLayout(verdictRow);

    // Mode picker: two segments.
    auto* modeRow = new QHBoxLayout;
    modeRow->setSpacing(0);
    modeRow->addWidget(faceLabStyle::label(text(faceLabText::mode), Text::body));
    modeRow->addSpacing(8);
    auto* segments = new QWidget;
    segments->setFixedWidth(220);
    auto* segmentLayout = new QHBoxLayout(segments);
    segmentLayout->setContentsMargins(0, 0, 0, 0);
    segmentLayout->setSpacing(0);
    // The group makes the two buttons behave as one switch: checking one unchecks the other, and a
    // click on the checked one leaves it checked.
    auto* group = new QButtonGroup(this);
    light_ = new QPushButton(text(displayName(LivenessMode::light)));
    heavy_ = new QPushButton(text(displayName(LivenessMode::heavy)));
    for (QPushButton* b : {light_, heavy_}) {
        b->setCheckable(true);
        group->addButton(b);
        segmentLayout->addWidget(b, 1);
    }
    group->setExclusive(true);
    // Uses clicked and not toggled, because refresh calls setChecked on these buttons. A
    // programmatic change emits no clicked, so showing the mode never writes it back to the
    // controller.
    QObject::connect(light_, &QPushButton::clicked, this,
                     [this] { controller_->livenessMode.set(LivenessMode::light); });
    QObject::connect(heavy_, &QPushButton::clicked, this,
                     [this] { controller_->livenessMode.set(LivenessMode::heavy); });
    modeRow->addWidget(segments);
    modeRow->addStretch(1);
    column->addLayout(modeRow);
    modeExplanation_ = faceLabStyle::label({}, Text::caption2, faceLabStyle::secondary(this));
    modeExplanation_->setWordWrap(true);
    column->addWidget(modeExplanation_);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    // Both groups have to be built before the first refresh at the end of the constructor, which
    // walks rows_ to fill in the cues.
    column->addWidget(buildGroup(true));
    column->addWidget(buildGroup(false));

    // Diagnostics of the last frame and of the window's geometry.
    frameLines_ = new QVBoxLayout;
    frameLines_->setSpacing(2);
    frameLines_->setContentsMargins(0, 4, 0, 0);
    column->addLayout(frameLines_);
    auto* geometry = new QVBoxLayout;
    geometry->setSpacing(6);
    geometry->setContentsMargins(0, 4, 0, 0);
    geometry->addWidget(faceLabStyle::label(text(faceLabText::geometryTitle), Text::caption,
                                            faceLabStyle::secondary(this), false, QFont::DemiBold));
    geometryLines_ = new QVBoxLayout;
    geometryLines_->setSpacing(6);
    geometry->addLayout(geometryLines_);
    column->addLayout(geometry);

    // Reset.
    auto* resetRow = new QHBoxLayout;
    auto* reset = new QPushButton(text(faceLabText::resetCues));
    QObject::connect(reset, &QPushButton::clicked, this, [this] { controller_->resetLiveness(); });
    resetRow->addWidget(reset);
    resetRow->addWidget(
        faceLabStyle::label(text(faceLabText::resetExplanation), Text::caption2, faceLabStyle::secondary(this)));
    resetRow->addStretch(1);
    column->addLayout(resetRow);

    // The parameter is generic because the four values observed with it have different types. Its
    // content is ignored: refresh reads everything it needs from the controller, so it does not
    // matter which value changed.
    auto redraw = [this](const auto&) { refresh(); };
    subscriptions_.push_back(controller_->currentLiveness.observe(redraw));
    subscriptions_.push_back(controller_->livenessMode.observe(redraw));
    subscriptions_.push_back(controller_->enabledLivenessCues.observe(redraw));
    subscriptions_.push_back(controller_->livenessTuning.observe(redraw));
    subscriptions_.push_back(controller_->lastLivenessFrame.observe([this](const auto&) { refreshDiagnostics(); }));
    subscriptions_.push_back(controller_->currentGeometry.observe([this](const auto&) { refreshDiagnostics(); }));
    // Fills the panel once from the current values, so the labels made empty above have their text
    // without waiting for a change.
    refresh();
    refreshDiagnostics();
}

// Builds one titled block with a row for each cue of the wanted role and records those rows in
// rows_. The returned box has no parent yet; the constructor's addWidget gives it one.
QWidget* FaceLabLivenessPanel::buildGroup(bool deny) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(faceLabStyle::label(text(deny ? faceLabText::denyTitle : faceLabText::confirmTitle),
                                          Text::caption, {}, false, QFont::DemiBold));
    for (LivenessCue cue : allLivenessCues) {
        // Comparing the two booleans lets one loop serve both groups. A cue whose role is anything
        // but deny lands in the confirm group.
        if ((role(cue) == LivenessCueRole::deny) != deny) continue;
        CueRow row;
        row.row = new QWidget;
        // The row widget takes ownership of the effect. refresh fetches it again through
        // graphicsEffect() to fade the row, so it has to stay an opacity effect.
        row.row->setGraphicsEffect(new QGraphicsOpacityEffect(row.row));
        auto* line = new QHBoxLayout(row.row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        row.enabled = new QCheckBox;
        row.enabled->setToolTip(text(explanation(cue)));
        QObject::connect(row.enabled, &QCheckBox::toggled, this,
                         [this, cue](bool on) { controller_->setCueEnabled(cue, on); });
        // A title longer than its 110-point column wraps onto a second line.
        auto* title = faceLabStyle::label(text(tavi::title(cue)), Text::caption);
        title->setFixedWidth(110);
        title->setWordWrap(true);
        // The meter takes the remaining width of the line. The title and the labels for level,
        // frames and firing have fixed widths, so the meters of all rows start and end at the same
        // place.
        row.meter = new FaceLabMeter;
        row.level = faceLabStyle::label({}, Text::caption, faceLabStyle::primary(this), true);
        row.level->setFixedWidth(36);
        row.level->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row.frames = faceLabStyle::label({}, Text::caption2, faceLabStyle::secondary(this), true);
        row.frames->setFixedWidth(40);
        row.frames->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row.fired = faceLabStyle::label({}, Text::caption2, deny ? faceLabStyle::red() : faceLabStyle::green(), false,
                                        QFont::Bold);
        row.fired->setFixedWidth(44);
        line->addWidget(row.enabled);
        line->addWidget(title);
        line->addWidget(row.meter, 1);
        line->addWidget(row.level);
        line->addWidget(row.frames);
        line->addWidget(row.fired);
        layout->addWidget(row.row);
        // Stores a copy of the pointers, not of the widgets, which stay owned by the Qt tree. With
        // the cue as key, refresh can find its state and switch without searching the layout.
        rows_[cue] = row;
    }
    auto* note = faceLabStyle::label(text(deny ? faceLabText::denyExplanation : faceLabText::confirmExplanation),
                                     Text::caption2, faceLabStyle::secondary(this));
    note->setWordWrap(true);
    note->setContentsMargins(0, 2, 0, 0);
    layout->addWidget(note);
    return box;
}

// Rewrites the verdict, the mode and every cue row from the controller's current values. It needs
// rows_ and the labels to exist, and may run any number of times, since it only sets properties
// and adds no widgets.
void FaceLabLivenessPanel::refresh() {
    const LivenessSnapshot& snapshot = controller_->currentLiveness.get();
    const auto verdict = faceLabFormat::verdict(snapshot.decision);
    verdict_->setText(text(verdict.text));
    verdictDot_->setColor(verdict.tone == faceLabFormat::Tone::green ? faceLabStyle::green()
                          : verdict.tone == faceLabFormat::Tone::red ? faceLabStyle::red()
                                                                     : faceLabStyle::secondary(this));
    frameCount_->setText(text(faceLabFormat::frameCount(snapshot.frameCount)));

    const LivenessMode mode = controller_->livenessMode.get();
    light_->setChecked(mode == LivenessMode::light);
    heavy_->setChecked(mode == LivenessMode::heavy);
    modeExplanation_->setText(
        text(mode == LivenessMode::heavy ? faceLabText::heavyExplanation : faceLabText::lightExplanation));

    const LivenessTuning& tuning = controller_->livenessTuning.get();
    const auto& enabled = controller_->enabledLivenessCues.get();
    for (auto& [cue, row] : rows_) {
        // A cue missing from the snapshot keeps this freshly made state, so its row does not go on
        // showing an earlier reading.
        LivenessCueState state;
        if (auto it = snapshot.cueStates.find(cue); it != snapshot.cueStates.end()) state = it->second;
        const bool on = enabled.contains(cue);
        const bool hasReading = state.reading.confidence > 0;
        {
            // Without the blocker, setChecked would emit toggled and send the value just read back
            // to the controller through setCueEnabled. The braces end the block right after the
            // call, so the user's own clicks still get through.
            const QSignalBlocker blocker(row.enabled);
            row.enabled->setChecked(on);
        }
        // A cue that is switched off is drawn faded.
        auto* fade = static_cast<QGraphicsOpacityEffect*>(row.row->graphicsEffect());
        // The cast above is unchecked and relies on buildGroup having given every row this type of
        // effect. Fading changes only the drawing, so the checkbox still works and the cue can be
        // switched on again.
        fade->setOpacity(on ? 1.0 : 0.45);
        // The threshold handed over is the level from the current tuning, so a change of tuning
        // moves the tick even when no new frame arrives.
        row.meter->set(state.reading.level, hasReading, role(cue) == LivenessCueRole::confirm,
                       static_cast<double>(countingLevel(cue, tuning)));
        row.level->setText(text(faceLabFormat::cueLevel(state.reading)));
        row.frames->setText(text(faceLabFormat::cueFrames(state.framesCounted, framesToFire(cue, tuning))));
        // An empty text clears an earlier mark, and the label's fixed width keeps the row from
        // shifting when the mark appears or goes.
        row.fired->setText(state.hasFired ? text(faceLabText::fired) : QString());
    }
}

// Rebuilds both lists because their length varies: one or three lines for the frame, three to five
// for the geometry. Clearing first is what keeps old lines from piling up with each new frame.
void FaceLabLivenessPanel::refreshDiagnostics() {
    faceLabStyle::clear(frameLines_);
    for (const std::string& line : faceLabFormat::frameDiagnostics(controller_->lastLivenessFrame.get())) {
        frameLines_->addWidget(faceLabStyle::label(text(line), Text::caption2, faceLabStyle::secondary(this), true));
    }
    faceLabStyle::clear(geometryLines_);
    for (const std::string& line : faceLabFormat::geometryDiagnostics(controller_->currentGeometry.get())) {
        auto* l = faceLabStyle::label(text(line), Text::caption2, faceLabStyle::secondary(this), true);
        // The line of joined ratios grows with the number of entries, so these labels wrap instead
        // of forcing the panel wider.
        l->setWordWrap(true);
        geometryLines_->addWidget(l);
    }
}

}  // namespace tavi
