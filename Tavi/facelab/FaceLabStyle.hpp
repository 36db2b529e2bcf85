#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QLayout>
#include <QString>
#include <QWidget>
#include <string_view>

namespace tavi {

// The Face Lab draws with the desktop's own palette and fonts (not the
// settings window's): text styles are sizes relative to the desktop font,
// colours the palette's plus a few fixed signal colours.
namespace faceLabStyle {

enum class Text { body, caption, caption2, headline };

QFont font(Text style, bool monospaced = false, QFont::Weight weight = QFont::Normal);

QColor green();
QColor orange();
QColor red();
QColor blue();
QColor grey();
// Text colours of the palette `of` the widget: primary, secondary, tertiary.
QColor primary(const QWidget* widget);
QColor secondary(const QWidget* widget);
QColor tertiary(const QWidget* widget);
QColor accent(const QWidget* widget);

QString text(std::string_view utf8);

// A label in a text style and colour (an invalid colour keeps the palette's).
QLabel* label(const QString& text, Text style, QColor color = {}, bool monospaced = false,
              QFont::Weight weight = QFont::Normal);
void setColor(QLabel* label, const QColor& color);

// Removes every item of the layout, deleting its widgets later (a button
// being clicked may be among them) and its nested layouts now.
void clear(QLayout* layout);

}  // namespace faceLabStyle

// A filled circle of one colour.
class FaceLabDot : public QWidget {
public:
    FaceLabDot(int diameter, QColor color, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

}  // namespace tavi
