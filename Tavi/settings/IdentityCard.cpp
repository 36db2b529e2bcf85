/*
 * Builds the card for one enrolled face and paints its two custom parts, the name pill and the
 * strip of quality ticks. The constructor lays out everything once from the identity it is given;
 * the texts, colors and tick sizes come from the identity_card functions. After that the enabled
 * binding is what changes the look: applyDimming() reads it, fades the name and details, and
 * repaints the switch. Recapture and delete leave through the closures handed to the two buttons.
 */
#include "Tavi/settings/IdentityCard.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Tavi/kit/TaviDateFormat.hpp"
#include "Tavi/kit/TaviFonts.hpp"
#include "Tavi/settings/IdentityCardModel.hpp"
#include "Tavi/settings/SettingsPalette.hpp"
#include "Tavi/settings/SettingsText.hpp"

namespace tavi {

namespace {

QColor colorOf(identity_card::TickColor color, const QWidget* widget) {
    switch (color) {
        case identity_card::TickColor::empty: return SettingsPalette::tickEmpty().resolve(widget);
        case identity_card::TickColor::low: return SettingsPalette::qualityLow();
        case identity_card::TickColor::warning: return SettingsPalette::warning();
        case identity_card::TickColor::good: return SettingsPalette::qualityGood();
    }
    // Reached only by a value outside the enumerators; the result is then an invalid QColor.
    return {};
}

// The name in a bordered capsule.
class NamePill : public QWidget {
public:
    explicit NamePill(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(inheritedDim(this));
        const QRectF r(rect());
        QPainterPath capsule;
        capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
        p.fillPath(capsule, SettingsPalette::controlFill().resolve(this));
        QPainterPath inner;
        // The 1-wide pen is centred on its path, so the path is inset by 0.5 to keep the whole
        // stroke inside the widget. The radius shrinks by the same 0.5, which keeps the two curves
        // parallel.
        inner.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2 - 0.5, r.height() / 2 - 0.5);
        p.setPen(QPen(SettingsPalette::hairline().resolve(this), 1));
        p.drawPath(inner);
    }
};

}  // namespace

// --- QualityTickStrip

QualityTickStrip::QualityTickStrip(std::vector<FaceSample> samples, QWidget* parent)
    : QWidget(parent), samples_(std::move(samples)) {
    setAccessibleName(qtext(settingsText::tickStripLabel(static_cast<std::int64_t>(samples_.size()))));
    // The samples are fixed at construction, so the size can be fixed here too.
    setFixedSize(sizeHint());
}

QSize QualityTickStrip::sizeHint() const {
    // Rounded up so that the last tick is not cut: 10 samples need 9 * 10 - 5.5 = 84.5 and get 85.
    return QSize(static_cast<int>(std::ceil(identity_card::stripWidth(samples_.size()))),
                 static_cast<int>(identity_card::stripHeight));
}

std::vector<QRectF> QualityTickStrip::tickRects() const {
    std::vector<QRectF> rects;
    // The ticks share one width, and tick i starts at i * (width + 5.5). With 30 samples the strip
    // is held to 250, the 29 gaps take 159.5, and each tick gets 90.5 / 30, about 3.02, so the
    // last one ends at 250.
    const double width = identity_card::drawnTickWidth(samples_.size());
    for (std::size_t i = 0; i < samples_.size(); ++i) {
        const double x = static_cast<double>(i) * (width + identity_card::tickSpacing);
        rects.emplace_back(x, 0, width, identity_card::stripHeight);
    }
    return rects;
}

void QualityTickStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(inheritedDim(this));
    const auto rects = tickRects();
    for (std::size_t i = 0; i < rects.size(); ++i) {
        // Crowded strips leave ticks of zero width. Their rectangles stay in the list, so index i
        // still names the same sample in both vectors.
        if (rects[i].width() <= 0) continue;
        QPainterPath tick;
        const double radius = rects[i].width() / 2;
        tick.addRoundedRect(rects[i], radius, radius);
        p.fillPath(tick, colorOf(identity_card::tickColor(samples_[i].quality()), this));
    }
}

// --- IdentityCard

QString IdentityCard::dateText(std::chrono::system_clock::time_point date) {
    return TaviDateFormat::abbreviatedDateShortTime(TaviDateFormat::local(date));
}

IdentityCard::IdentityCard(const FaceIdentity& identity, bool isStale, bool canStartFlow, TaviBinding<bool> isEnabled,
                           Actions actions, std::chrono::system_clock::time_point now, QWidget* parent)
    : SettingsGroup(parent), isEnabled_(std::move(isEnabled)) {
    // The whole card is a single row of the group, so the group puts no divider inside it.
    auto* body = new QWidget(this);
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(14, 12, 14, 12);
    stack->setSpacing(16);

    // Header: the name pill and the switch.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    namePill_ = new NamePill(body);
    auto* pillLayout = new QHBoxLayout(namePill_);
    pillLayout->setContentsMargins(14, 7, 14, 7);
    name_ = new TaviLabel(QString::fromStdString(identity.name), SettingsPalette::bodyFont(),
                          SettingsPalette::primaryText(), namePill_);
    name_->setSingleLine(Qt::ElideRight);
    name_->setMinimumWidth(24);  // a long name is cut with an ellipsis, not the card widened
    // Maximum lets the pill shrink below its hint but not grow past it; the stretch that follows
    // takes the spare width and pushes the switch to the right edge.
    namePill_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    pillLayout->addWidget(name_);
    header->addSpacing(-2);
    header->addWidget(namePill_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addSpacing(8);
    // isEnabled_ is not moved here, because dimmedOpacity() and the observer below still need it.
    toggle_ = new TaviToggle(isEnabled_, body);
    header->addWidget(toggle_, 0, Qt::AlignVCenter);
    stack->addLayout(header);

    // Details: enrolled line, quality line, ticks and buttons.
    details_ = new QWidget(body);
    auto* detailLayout = new QVBoxLayout(details_);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(6);
    // Judged with the same now as the enrolled line, so the warning color and the wording for a
    // new face agree. The choice is made once; a card that stays open past the age limit keeps it.
    const bool isNew = identity_card::isNew(identity, now);
    // Kept in a member at full strength, since applyDimming() derives the shown color from it
    // again on each change.
    enrolledColor_ = isNew ? SettingsPalette::dynamicColor(SettingsPalette::warning(), SettingsPalette::warning())
                           : SettingsPalette::tertiaryText();
    enrolled_ = new TaviLabel(
        QString::fromStdString(identity_card::enrolledLine(identity, now, dateText(identity.createdAt).toStdString())),
        TaviFonts::system(12), enrolledColor_, details_);
    detailLayout->addWidget(enrolled_);
    quality_ = new TaviLabel(QString::fromStdString(identity_card::qualityLine(identity.samples)),
                             TaviFonts::system(12), SettingsPalette::tertiaryText(), details_);
    detailLayout->addWidget(quality_);
    auto* actionsRow = new QHBoxLayout;
    actionsRow->setSpacing(8);
    actionsRow->addSpacing(2);
    actionsRow->addWidget(new QualityTickStrip(identity.samples, details_), 0, Qt::AlignVCenter);
    actionsRow->addStretch(1);
    actionsRow->addSpacing(12);
    recapture_ = new PillActionButton(qtext(settingsText::recapture), std::move(actions.recapture), details_);
    recapture_->setDisabledOpacity(0.4);
    // Set once from the constructor argument; a change in whether a flow can start needs a new
    // card or a call through recaptureButton().
    recapture_->setEnabled(canStartFlow);
    actionsRow->addWidget(recapture_, 0, Qt::AlignVCenter);
    delete_ = new PillIconButton("trash", std::move(actions.remove), details_);
    delete_->setToolTip(QString::fromStdString(settingsText::deleteTooltip(identity.name)));
    // The button shows just an icon, so the tooltip also serves as the name that assistive
    // technology reads.
    delete_->setAccessibleName(delete_->toolTip());
    actionsRow->addWidget(delete_, 0, Qt::AlignVCenter);
    detailLayout->addLayout(actionsRow);
    stack->addWidget(details_);

    // Without a stale identity stale_ stays null, so callers of staleNotice() must check it. The
    // notice hangs on body and not on details_, and applyDimming() leaves it out, so it keeps full
    // strength on a disabled card.
    if (isStale) {
        stale_ =
            new TaviLabel(qtext(settingsText::staleNotice), TaviFonts::system(11),
                          SettingsPalette::dynamicColor(SettingsPalette::warning(), SettingsPalette::warning()), body);
        stack->addWidget(stale_);
    }
    addRow(body);
    // Must come after the labels and the switch exist, as applyDimming() uses them without null
    // checks. The call also gives a card that starts disabled its faded look, with no change
    // notice needed.
    applyDimming();
    // A binding may come without observe; the card then keeps the look it was built with. The
    // callback captures this, so the subscription is held as a member of the card.
    if (isEnabled_.observe) observation_ = isEnabled_.observe([this] { applyDimming(); });
}

double IdentityCard::dimmedOpacity() const { return isEnabled_.get() ? 1.0 : 0.45; }

// Each color starts from its undimmed source, so repeated calls while disabled stay at 0.45 and do
// not multiply it. The two setDim() calls cover the pill and the details, whose painting asks
// inheritedDim(), while the labels get their faded color directly.
void IdentityCard::applyDimming() {
    const double dim = dimmedOpacity();
    setDim(namePill_, dim);
    setDim(details_, dim);
    name_->setColor(dimmed(SettingsPalette::primaryText(), dim));
    enrolled_->setColor(dimmed(enrolledColor_, dim));
    quality_->setColor(dimmed(SettingsPalette::tertiaryText(), dim));
    toggle_->update();
}

}  // namespace tavi
