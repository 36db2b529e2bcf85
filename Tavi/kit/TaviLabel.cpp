/*
 * Draws one text in one font and colour and reports its size to Qt's layouts. Changes that affect
 * the size call updateGeometry(), and those that affect only the look call update(). Painting asks
 * drawnFont() and shownText(), which fit a single line to the current width by shrinking first and
 * eliding second. heightForWidth() measures with the same flags() as the paint, so wrapped lines
 * break alike in both.
 */
#include "Tavi/kit/TaviLabel.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace tavi {

TaviLabel::TaviLabel(QString text, QFont font, TaviDynamicColor color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(std::move(font)), dynamic_(std::move(color)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(text_);
}

TaviLabel::TaviLabel(QString text, QFont font, QColor color, QWidget* parent)
    : TaviLabel(std::move(text), std::move(font), TaviDynamicColor{color, color}, parent) {
    // Takes precedence over the dynamic pair in resolvedColor() until setColor() clears it.
    fixed_ = color;
}

void TaviLabel::setText(QString text) {
    text_ = std::move(text);
    setAccessibleName(text_);
    updateGeometry();
    update();
}

void TaviLabel::setTextFont(QFont font) {
    font_ = std::move(font);
    updateGeometry();
    update();
}

void TaviLabel::setColor(TaviDynamicColor color) {
    dynamic_ = std::move(color);
    fixed_.reset();
    update();
}

void TaviLabel::setSingleLine(Qt::TextElideMode mode) {
    singleLine_ = true;
    elide_ = mode;
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    updateGeometry();
}

void TaviLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

QColor TaviLabel::resolvedColor() const { return fixed_ ? *fixed_ : dynamic_.resolve(this); }

int TaviLabel::flags() const {
    return static_cast<int>(alignment_) | (singleLine_ ? Qt::TextSingleLine : Qt::TextWordWrap);
}

QSize TaviLabel::sizeHint() const {
    const QFontMetricsF fm(font_);
    // The huge rectangle leaves the text unconstrained, so even a wrapping label asks for the
    // width of its whole text on one line. Rounding up keeps the last glyph from being cut.
    const QRectF natural = fm.boundingRect(QRectF(0, 0, 100000, 100000), Qt::TextSingleLine, text_);
    return QSize(static_cast<int>(std::ceil(natural.width())), static_cast<int>(std::ceil(fm.height())));
}

QSize TaviLabel::minimumSizeHint() const {
    const QFontMetricsF fm(font_);
    if (singleLine_) {
        return QSize(static_cast<int>(std::ceil(fm.horizontalAdvance(QStringLiteral("\u2026")))),
                     static_cast<int>(std::ceil(fm.height())));
    }
    return QSize(0, static_cast<int>(std::ceil(fm.height())));
}

int TaviLabel::heightForWidth(int width) const {
    // Laid out with a width limit, the text wraps at the limit even where the
    // layout asks for the height at a wider width.
    width = std::min(width, maximumWidth());
    const QFontMetricsF fm(font_);
    const QRectF r = fm.boundingRect(QRectF(0, 0, std::max(width, 1), 100000), flags(), text_);
    // Empty text still takes one line's height.
    return std::max(static_cast<int>(std::ceil(r.height())), static_cast<int>(std::ceil(fm.height())));
}

QFont TaviLabel::drawnFont() const {
    QFont font = font_;
    if (singleLine_ && minimumScale_ < 1.0 && font.pixelSize() > 0) {
        const double natural = QFontMetricsF(font).horizontalAdvance(text_);
        if (natural > width()) {
            // With a natural width of 200, a widget 150 wide and a minimum of 0.8, the ratio 0.75
            // is raised to 0.8: 20 pixels become 16, and shownText() elides what still does not
            // fit.
            const double scale = std::max(minimumScale_, width() / natural);
            font.setPixelSize(std::max(1, static_cast<int>(std::floor(font.pixelSize() * scale))));
        }
    }
    return font;
}

QString TaviLabel::shownText() const {
    if (!singleLine_) return text_;
    return QFontMetricsF(drawnFont()).elidedText(text_, elide_, width());
}

void TaviLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(drawnFont());
    painter.setPen(resolvedColor());
    painter.drawText(rect(), flags(), shownText());
}

}  // namespace tavi
