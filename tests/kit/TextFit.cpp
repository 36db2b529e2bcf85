/*
 * Walks a widget tree and lists the texts that do not show whole. For each widget, collect asks
 * place for the text's rectangle and for a fault within the label itself; only when there is none
 * does it ask clipper whether an ancestor cuts the rectangle, so a widget adds at most one entry.
 * Everything is read from the current geometry, so the tree has to be laid out before the call.
 */
#include "tests/kit/TextFit.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QFontMetricsF>
#include <QLabel>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <optional>

#include "Tavi/kit/TaviLabel.hpp"

namespace tavi::test {

namespace {

// Half a point of slack for rounding between layout (whole points) and text
// measures (fractions).
constexpr double slack = 0.5;

// The object name, if set, goes between class and text, to tell apart labels of one class.
std::string describe(const QWidget& label, const QString& text) {
    std::string name = dynamic_cast<const TaviLabel*>(&label) ? "TaviLabel" : label.metaObject()->className();
    if (!label.objectName().isEmpty()) name += " \"" + label.objectName().toStdString() + "\"";
    return name + " \"" + text.toStdString() + "\"";
}

// Rounds up, so a need of 59.2 x 16 reads as "60x16" and is not understated.
std::string size(double width, double height) {
    return std::to_string(static_cast<int>(std::ceil(width))) + "x" + std::to_string(static_cast<int>(std::ceil(height)));
}

// Where the text of a label lies (in its own coordinates) and what it lacks,
// if anything, inside the label itself.
struct TextPlace {
    QString text;
    QRectF drawn;  // the rectangle the text covers
    std::string fault;
};

// Gives nothing for widgets without text and for kinds it does not know; collect then goes on to
// their children. An empty fault means the text fits its own label, not yet that it can be seen.
std::optional<TextPlace> place(const QWidget& widget) {
    if (const auto* label = dynamic_cast<const TaviLabel*>(&widget)) {
        if (label->text().isEmpty()) return std::nullopt;
        const QFontMetricsF metrics(label->drawnFont());
        const QRectF area(label->rect());
        // Measures the text as shown, at the font it is drawn with, so a label that has shrunk its
        // font to fit is judged at the smaller size.
        TextPlace p{label->text(), metrics.boundingRect(area, label->textFlags(), label->shownText()), {}};
        // Elision is tested first, since a shortened text fits its label and would pass the size
        // test below.
        if (label->shownText() != label->text()) {
            p.fault = "is elided to \"" + label->shownText().toStdString() + "\"";
        } else if (p.drawn.height() > area.height() + slack || p.drawn.width() > area.width() + slack) {
            p.fault = "needs " + size(p.drawn.width(), p.drawn.height()) + " at its font, has " +
                      size(area.width(), area.height());
        }
        return p;
    }
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        // Rich text is left out: font metrics would measure its tags as if they were letters.
        if (label->text().isEmpty() || Qt::mightBeRichText(label->text())) return std::nullopt;
        const QFontMetricsF metrics(label->font());
        QRectF area(label->contentsRect());
        const int margin = label->margin();
        // QLabel keeps its margin inside the contents rectangle, so it is taken off each side to
        // get the space left for text.
        area.adjust(margin, margin, -margin, -margin);
        const int flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        TextPlace p{label->text(), metrics.boundingRect(area, flags, label->text()), {}};
        // With the slack, a text 20.4 high in a label of 20 passes and one of 20.6 is reported.
        if (p.drawn.height() > area.height() + slack || p.drawn.width() > area.width() + slack) {
            p.fault = "needs " + size(p.drawn.width(), p.drawn.height()) + " at its font, has " +
                      size(area.width(), area.height());
        }
        return p;
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        // Buttons draw their titles themselves; their size hint is what the
        // title and its padding need.
        if (button->text().isEmpty()) return std::nullopt;
        const QSize needed = button->sizeHint();
        // The whole button stands for its text, so an ancestor that cuts only the padding is
        // reported too.
        TextPlace p{button->text(), QRectF(button->rect()), {}};
        if (button->width() < needed.width() || button->height() < needed.height()) {
            p.fault = "needs " + size(needed.width(), needed.height()) + ", has " +
                      size(button->width(), button->height());
        }
        return p;
    }
    return std::nullopt;
}

// The ancestor of `widget` (up to `root`) that cuts off part of `drawn`, if
// any. A scroll area's viewport cuts only sideways.
const QWidget* clipper(const QWidget& widget, QRectF drawn, const QWidget& root) {
    const QWidget* child = &widget;
    // Stops once the root has been tested as a parent; what lies above the root plays no part.
    for (const QWidget* parent = widget.parentWidget(); child != &root && parent; parent = parent->parentWidget()) {
        // The rectangle is in the child's coordinates. Adding the child's position turns it into
        // the parent's, and this is repeated at each level.
        drawn.translate(child->pos());
        // The content of a scroll area sits in its viewport, which is itself a child of the scroll
        // area, so the scroll area is looked for one level above the parent.
        const auto* scroll = parent->parentWidget() ? qobject_cast<const QAbstractScrollArea*>(parent->parentWidget())
                                                    : nullptr;
        const bool scrolls = scroll && scroll->viewport() == parent;
        // A text at y 500 in a viewport 100 high is moved to y 0 and limited to 100 in height, so
        // only its left and right edges can fail here. Ancestors further out are then tested with
        // that part.
        if (scrolls) {
            // Scrolling brings any part of the text into the viewport's height.
            drawn.setRect(drawn.x(), 0, drawn.width(), std::min(drawn.height(), static_cast<double>(parent->height())));
        }
        const QRectF kept = drawn.intersected(QRectF(parent->rect()));
        // A text wholly outside the parent leaves an empty intersection and is reported as well.
        if (kept.width() + slack < drawn.width() || kept.height() + slack < drawn.height()) return parent;
        child = parent;
    }
    return nullptr;
}

void collect(QWidget& widget, QWidget& root, std::vector<std::string>& cut) {
    if (const auto p = place(widget)) {
        if (!p->fault.empty()) {
            cut.push_back(describe(widget, p->text) + " " + p->fault);
        } else if (const QWidget* by = clipper(widget, p->drawn, root)) {
            cut.push_back(describe(widget, p->text) + " is clipped by its ancestor " + by->metaObject()->className() +
                          (by->objectName().isEmpty() ? "" : " \"" + by->objectName().toStdString() + "\"") +
                          " of " + size(by->width(), by->height()));
        }
    }
    // children() also holds layouts and other objects that are not widgets, for which the cast
    // gives null.
    for (QObject* object : widget.children()) {
        auto* child = qobject_cast<QWidget*>(object);
        // Child windows such as dialogs are not drawn inside the root and are skipped. isVisibleTo
        // ignores whether the root itself is shown, so a root that was never shown can be checked;
        // a hidden child is skipped with all it contains.
        if (child && !child->isWindow() && child->isVisibleTo(&root)) collect(*child, root, cut);
    }
}

}  // namespace

std::vector<std::string> cutTexts(QWidget& root) {
    std::vector<std::string> cut;
    collect(root, root, cut);
    return cut;
}

void expectTextsFit(QWidget& root, const std::string& where) {
    // ADD_FAILURE does not end the test, so one run reports every cut text.
    for (const auto& text : cutTexts(root)) ADD_FAILURE() << where << ": " << text;
}

}  // namespace tavi::test
