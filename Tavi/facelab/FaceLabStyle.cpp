/*
 * Turns text styles and colour roles into Qt fonts, colours and labels, empties layouts before a
 * rebuild, and paints a round dot. Fonts and text colours are read from the application font and
 * the palette at the time of the call, so a label keeps what it was given until it is set again.
 * Labels are made without a parent and belong to the caller until a widget's layout takes them.
 */
#include "Tavi/facelab/FaceLabStyle.hpp"
#include "Tavi/kit/TaviQtConversions.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QLayoutItem>
#include <QPainter>

namespace tavi {

namespace faceLabStyle {

QFont font(Text style, bool monospaced, QFont::Weight weight) {
    QFont base = QApplication::font();
    // A font sized in pixels reports −1 points, so 10 stands in. From a base of 10, caption
    // becomes 8 and caption2 7.5.
    const double size = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
    QFont f = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : base;
    switch (style) {
        case Text::body: f.setPointSizeF(size); break;
        case Text::caption: f.setPointSizeF(size * 0.8); break;
        case Text::caption2: f.setPointSizeF(size * 0.75); break;
        case Text::headline:
            f.setPointSizeF(size);
            // Lifts lighter weights to DemiBold but leaves Bold as it is.
            weight = std::max(weight, QFont::DemiBold);
            break;
    }
    f.setWeight(weight);
    return f;
}

QColor green() { return QColor(0x2d, 0xa4, 0x4e); }
QColor orange() { return QColor(0xe8, 0x89, 0x0c); }
QColor red() { return QColor(0xd9, 0x30, 0x25); }
QColor blue() { return QColor(0x1a, 0x73, 0xe8); }
QColor grey() { return QColor(0x8e, 0x8e, 0x93); }

namespace {
QColor textWithAlpha(const QWidget* widget, double alpha) {
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}
}  // namespace

QColor primary(const QWidget* widget) { return textWithAlpha(widget, 1.0); }
QColor secondary(const QWidget* widget) { return textWithAlpha(widget, 0.6); }
QColor tertiary(const QWidget* widget) { return textWithAlpha(widget, 0.35); }
QColor accent(const QWidget* widget) {
    return (widget ? widget->palette() : QApplication::palette()).color(QPalette::Highlight);
}

QString text(std::string_view utf8) { return toQString(utf8); }

void setColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText,
                     color.isValid() ? color : QApplication::palette().color(QPalette::WindowText));
    label->setPalette(palette);
}

QLabel* label(const QString& text, Text style, QColor color, bool monospaced, QFont::Weight weight) {
    auto* l = new QLabel(text);
    l->setFont(font(style, monospaced, weight));
    // Names and log lines must show literally; by default Qt would render markup in them.
    l->setTextFormat(Qt::PlainText);
    if (color.isValid()) setColor(l, color);
    return l;
}

void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The widget lives on until the event loop deletes it; hidden, it can't show beside
            // its replacement.
            w->hide();
            w->deleteLater();
        } else if (QLayout* child = item->layout()) {
            clear(child);
        }
        // Deleting a widget's item leaves the widget alone. For a nested layout the item is the
        // layout itself, already emptied.
        delete item;
    }
}

}  // namespace faceLabStyle

FaceLabDot::FaceLabDot(int diameter, QColor color, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedSize(diameter, diameter);
}

void FaceLabDot::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void FaceLabDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(rect());
}

}  // namespace tavi
