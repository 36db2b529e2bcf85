/*
 * Draws option cards and lays them out in settings rows with a title and subtitle beside them. A
 * card holds no selection of its own: it asks a callback at each paint, so the bound setting stays
 * the one source of truth and a change needs only a repaint. A click runs the action that the
 * picker gave the card, which writes the binding; where the binding can be observed, the picker
 * then repaints its cards. The rule for changing the trigger set and the timed overlay preview
 * stand apart from the widgets, so they work without a view.
 */
#include "Tavi/settings/SettingsOptionTiles.hpp"

#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

#include "Tavi/kit/TaviFonts.hpp"
#include "Tavi/kit/TaviIcons.hpp"
#include "Tavi/kit/TaviLabel.hpp"
#include "Tavi/overlay/ScanAnimationHostView.hpp"
#include "Tavi/settings/SettingsPalette.hpp"
#include "Tavi/settings/SettingsText.hpp"

namespace tavi {

namespace option_tiles {

// Works on a copy, so `current` is untouched and the caller decides whether to store the result.
// With only onWake in the set, a click on onWake finds size 1 and returns none; with two triggers
// the same click leaves one.
std::optional<UnlockTriggers> toggled(const UnlockTriggers& current, UnlockTrigger trigger) {
    UnlockTriggers next = current;
    if (next.contains(trigger)) {
        if (next.size() < 2) return std::nullopt;
        next.erase(trigger);
    } else {
        next.insert(trigger);
    }
    return next;
}

namespace {
// The callback is taken by value, so the coroutine's own frame keeps it alive during the wait,
// long after playPreview has returned.
Task<void> resolveLater(std::function<void(bool)> resolve) {
    // A cancelled wait resolves at once, as a finished one does.
    bool slept = co_await sleepFor(previewResolveDelay);
    (void)slept;
    // Calling an empty std::function throws, so an unset callback is skipped.
    if (resolve) resolve(true);
}
}  // namespace

// The preview starts within this call, while the resolve comes later from a task on the main
// executor. That task is given only the resolve callback, so it does not refer to `environment`
// while it waits.
void playPreview(SettingsEnvironment& environment, UnlockAnimationStyle style) {
    if (environment.overlay.preview) environment.overlay.preview(style);
    spawn(environment.mainExecutor, resolveLater(environment.overlay.resolve));
}

}  // namespace option_tiles

namespace {

// A pen is centred on its path, so the path moves in by half the width and its radius shrinks by
// the same amount; the outer edge of the stroke then lies on `frame`. For width 3.5 and radius 19,
// the path runs 1.75 inside with a radius of 17.25.
void roundedStroke(QPainter& p, const QRectF& frame, double radius, double width, const QColor& color) {
    const double half = width / 2;
    QPainterPath path;
    path.addRoundedRect(frame.adjusted(half, half, -half, -half), radius - half, radius - half);
    p.setPen(QPen(color, width));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// The unlock still the overlay shows, drawn at build time into the media
// folder; read anew at each draw, and nothing is drawn without it.
void drawUnlockStill(QPainter& p, const QRectF& frame) {
    const std::filesystem::path media = scanMediaDirectory();
    if (media.empty()) return;
    const QImage image(QString::fromStdString((media / std::string(scanMediaFileName(ScanMedia::idle))).string()));
    if (image.isNull()) return;
    // Gives the largest size that fits the frame without distortion: a 200 x 100 image in an 18 x
    // 18 frame is drawn 18 x 9, centred.
    const QSizeF fitted = QSizeF(image.size()).scaled(frame.size(), Qt::KeepAspectRatio);
    p.drawImage(QRectF(frame.center().x() - fitted.width() / 2, frame.center().y() - fitted.height() / 2,
                       fitted.width(), fitted.height()),
                image);
}

// The factor multiplies the alpha the palette colour already has, so a translucent colour grows
// fainter instead of being set to a fixed opacity.
QColor symbolInk(const QWidget* tile, bool selected) {
    QColor c = selected ? SettingsPalette::primaryText().resolve(tile) : SettingsPalette::secondaryText().resolve(tile);
    c.setAlphaF(c.alphaF() * (selected ? 0.55f : 0.7f));
    return c;
}

}  // namespace

// --- SettingsOptionTile

SettingsOptionTile::SettingsOptionTile(const QString& title, std::function<bool()> isSelected,
                                       std::function<void()> action, double previewHeight,
                                       std::optional<double> previewWidth, Preview preview, QWidget* parent)
    : QAbstractButton(parent),
      isSelected_(std::move(isSelected)),
      previewHeight_(previewHeight),
      previewWidth_(previewWidth),
      preview_(std::move(preview)) {
    // The title is kept as the button's text, which sizeHint() measures and paintEvent() draws.
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the tile, but a mouse click does not move the keyboard focus to it.
    setFocusPolicy(Qt::TabFocus);
    // With a preview width the tile keeps the width of its hint; without one it grows with the
    // layout, and cardRect() widens the card along with it.
    setSizePolicy(previewWidth_ ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The button is not made checkable: a click only runs the action, and the selected look
    // follows from isSelected_.
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

// Centres the card in the width left between the two ring margins. For a 112-point card in a tile
// 140 wide, the inner width is 128, so the card starts at 6 + 8 = 14.
QRectF SettingsOptionTile::cardRect() const {
    const double inner = width() - 2.0 * ringRoom;
    const double cardWidth = previewWidth_ ? *previewWidth_ : inner;
    return QRectF(ringRoom + (inner - cardWidth) / 2, ringRoom, cardWidth, previewHeight_);
}

// The width fits the card or the title, whichever is wider, with ring room on both sides. The
// height counts the ring room only above the card, because below it the ring lies within the
// 8-point gap to the title.
QSize SettingsOptionTile::sizeHint() const {
    const QFontMetricsF metrics(SettingsPalette::tileTitleFont());
    const double titleWidth = metrics.horizontalAdvance(text());
    const double card = previewWidth_.value_or(60);
    return QSize(static_cast<int>(std::ceil(std::max(card, titleWidth))) + 2 * ringRoom,
                 static_cast<int>(std::ceil(ringRoom + previewHeight_ + 8 + metrics.height())));
}

// Paints from back to front, and the order matters: the tint must lie under the preview, and the
// outlines over it so that their edges stay crisp.
void SettingsOptionTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(inheritedDim(this));
    const QRectF card = cardRect();
    const bool selected = isSelected();
    QPainterPath shape;
    shape.addRoundedRect(card, 13, 13);
    // A soft shadow under the card.
    for (int i = 4; i >= 1; --i) {
        // Four halos reach 2, 1.5, 1 and 0.5 points past the card, each with a quarter of the
        // shadow's alpha. They overlap most next to the card, so the shadow fades outwards. The
        // card's own shape is cut out, so no shadow shows through a translucent fill.
        QPainterPath halo;
        halo.addRoundedRect(card.adjusted(-i * 0.5, -i * 0.5, i * 0.5, i * 0.5), 13 + i * 0.5, 13 + i * 0.5);
        QColor shadow = SettingsPalette::tileShadow();
        shadow.setAlphaF(shadow.alphaF() / 4);
        p.fillPath(halo.subtracted(shape), shadow);
    }
    p.fillPath(shape, SettingsPalette::tileFill().resolve(this));
    if (selected) {
        QColor tint = SettingsPalette::accent();
        tint.setAlphaF(0.12f);
        p.fillPath(shape, tint);
    }
    // The clip holds the preview inside the rounded corners, and the restore drops the clip along
    // with whatever pen, brush or font the preview has set.
    p.save();
    p.setClipPath(shape);
    if (preview_) preview_(p, card, this);
    p.restore();
    roundedStroke(p, card.adjusted(-1, -1, 1, 1), 14, 1, SettingsPalette::tileOuterRing().resolve(this));
    roundedStroke(p, card, 13, 1, SettingsPalette::hairline().resolve(this));
    // The outer edge of the ring uses up ringRoom exactly; a wider ring would be cut off at the
    // widget's edge unless ringRoom grew with it.
    if (selected) roundedStroke(p, card.adjusted(-6, -6, 6, 6), 19, 3.5, SettingsPalette::accent());
    p.setFont(SettingsPalette::tileTitleFont());
    p.setPen(selected ? SettingsPalette::primaryText().resolve(this) : SettingsPalette::secondaryText().resolve(this));
    // The title is centred over the whole tile, not just the card, so a title wider than the card
    // still fits.
    p.drawText(QRectF(0, card.bottom() + 8, width(), height() - card.bottom() - 8), Qt::AlignHCenter | Qt::AlignTop,
               text());
}

// --- SettingsLabeledOptionRow

SettingsLabeledOptionRow::SettingsLabeledOptionRow(const QString& title, const std::optional<QString>& subtitle,
                                                   QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    // Tiles bring their own ring room, so the top and right margins give that much up: 14 - 6 = 8,
    // and the cards still sit 14 from the edge. The text column adds the 6 back at its top to line
    // up with them.
    row->setContentsMargins(14, 14 - SettingsOptionTile::ringRoom, 14 - SettingsOptionTile::ringRoom, 14);
    row->setSpacing(12);
    auto* left = new QVBoxLayout;
    left->setContentsMargins(0, SettingsOptionTile::ringRoom, 12, 0);
    left->setSpacing(2);
    title_ = new TaviLabel(title, SettingsPalette::bodyFont(), SettingsPalette::primaryText(), this);
    left->addWidget(title_);
    if (subtitle) {
        subtitle_ = new TaviLabel(*subtitle, TaviFonts::system(11), SettingsPalette::tertiaryText(), this);
        subtitle_->setMaximumWidth(260);
        left->addWidget(subtitle_);
    }
    left->addStretch(1);
    row->addLayout(left, 1);
    tilesLayout_ = new QHBoxLayout;
    // Comes to 15 - 12 = 3, which with the ring room of two neighbours leaves 15 points between
    // cards that fill their tiles.
    tilesLayout_->setSpacing(15 - 2 * SettingsOptionTile::ringRoom);
    row->addLayout(tilesLayout_, 0);
    row->setAlignment(tilesLayout_, Qt::AlignTop);
}

// Tiles appear in the order they are added. The row becomes their parent, so Qt deletes them with
// it and `tiles_` only borrows the pointers.
void SettingsLabeledOptionRow::addTile(SettingsOptionTile* tile) {
    tile->setParent(this);
    tilesLayout_->addWidget(tile, 0, Qt::AlignTop);
    tiles_.push_back(tile);
}

// Disabling the row disables its child tiles too, so they take no clicks. The labels get dimmed
// colours here, while the tiles apply their dimming when they paint.
void SettingsLabeledOptionRow::setPickerEnabled(bool enabled) {
    setEnabled(enabled);
    const double dim = enabled ? 1.0 : 0.4;
    setDim(this, dim);
    title_->setColor(dimmed(SettingsPalette::primaryText(), dim));
    if (subtitle_) subtitle_->setColor(dimmed(SettingsPalette::tertiaryText(), dim));
}

// --- the pickers

UnlockAnimationPicker::UnlockAnimationPicker(SettingsEnvironment& environment,
                                             TaviBinding<UnlockAnimationStyle> selection, QWidget* parent)
    : SettingsLabeledOptionRow(qtext(settingsText::styleTitle), qtext(settingsText::styleSubtitle), parent) {
    for (UnlockAnimationStyle style : {UnlockAnimationStyle::minimal, UnlockAnimationStyle::original}) {
        auto preview = [style](QPainter& p, const QRectF& card, const QWidget*) {
            p.setRenderHint(QPainter::Antialiasing);
            if (style == UnlockAnimationStyle::minimal) {
                // In the 112-point card the capsule is 88 wide and 28 high; a radius of 14 is half
                // its height, so its ends are half circles. The lock and the still each sit 10
                // points in from an end.
                const QRectF capsule(card.left() + 12, card.center().y() - 14, card.width() - 24, 28);
                QPainterPath path;
                path.addRoundedRect(capsule, 14, 14);
                p.fillPath(path, Qt::black);
                TaviIcons::draw(p, QRectF(capsule.left() + 10, capsule.center().y() - 6, 12, 12), "lock.fill",
                                Qt::white);
                drawUnlockStill(p, QRectF(capsule.right() - 10 - 18, capsule.center().y() - 9, 18, 18));
            } else {
                const QRectF square(card.center().x() - 25, card.center().y() - 25, 50, 50);
                QPainterPath path;
                path.addRoundedRect(square, 17, 17);
                p.fillPath(path, Qt::black);
                drawUnlockStill(p, square.adjusted(10, 10, -10, -10));
            }
        };
        // The style is stored before its preview plays. `environment` is captured by reference, so
        // it must outlive the picker.
        auto action = [&environment, selection, style] {
            selection.set(style);
            option_tiles::playPreview(environment, style);
        };
        addTile(new SettingsOptionTile(
            qtext(displayName(style)), [selection, style] { return selection.get() == style; }, action, 76, 112,
            preview));
    }
    // The observe function of a binding is optional. The subscription is kept in a member, so it
    // is held for as long as the picker lives.
    if (selection.observe) {
        observation_ = selection.observe([this] {
            for (auto* tile : tiles()) tile->update();
        });
    }
}

LivenessModePicker::LivenessModePicker(TaviBinding<LivenessMode> selection, QWidget* parent)
    : SettingsLabeledOptionRow(qtext(settingsText::strengthTitle), qtext(settingsText::strengthSubtitle), parent) {
    for (LivenessMode mode : {LivenessMode::light, LivenessMode::heavy}) {
        // The same test drives the tile's ring and the ink of its symbol, so both change in one
        // repaint.
        auto isSelected = [selection, mode] { return selection.get() == mode; };
        auto preview = [mode, isSelected](QPainter& p, const QRectF& card, const QWidget* tile) {
            TaviIcons::draw(p, QRectF(card.center().x() - 8, card.center().y() - 8, 16, 16),
                            mode == LivenessMode::light ? "sun.min.fill" : "sun.max.fill",
                            symbolInk(tile, isSelected()));
        };
        addTile(new SettingsOptionTile(
            qtext(displayName(mode)), isSelected, [selection, mode] { selection.set(mode); }, 44, 70, preview));
    }
    if (selection.observe) {
        observation_ = selection.observe([this] {
            for (auto* tile : tiles()) tile->update();
        });
    }
}

UnlockTriggerPicker::UnlockTriggerPicker(TaviBinding<UnlockTriggers> selection, QWidget* parent)
    : SettingsLabeledOptionRow(qtext(settingsText::triggersTitle), qtext(settingsText::triggersSubtitle), parent) {
    for (UnlockTrigger trigger : allUnlockTriggers) {
        // Tests membership rather than equality, so several tiles can be selected at once here.
        auto isSelected = [selection, trigger] { return selection.get().contains(trigger); };
        auto preview = [trigger, isSelected](QPainter& p, const QRectF& card, const QWidget* tile) {
            TaviIcons::draw(p, QRectF(card.center().x() - 8, card.center().y() - 8, 16, 16),
                            trigger == UnlockTrigger::onWake ? "moon.fill" : "lock.laptopcomputer",
                            symbolInk(tile, isSelected()));
        };
        auto action = [this, selection, trigger] {
            // A click on the last trigger left yields none, and then nothing is written. The
            // repaint below runs either way, also for a binding that cannot be observed.
            if (auto next = option_tiles::toggled(selection.get(), trigger)) selection.set(std::move(*next));
            for (auto* tile : tiles()) tile->update();
        };
        addTile(new SettingsOptionTile(qtext(displayName(trigger)), isSelected, action, 44, 70, preview));
    }
    if (selection.observe) {
        observation_ = selection.observe([this] {
            for (auto* tile : tiles()) tile->update();
        });
    }
}

}  // namespace tavi
