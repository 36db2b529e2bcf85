#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>
#include <optional>

#include "Tavi/kit/TaviTheme.hpp"

namespace tavi {

// Text drawn by the kit: a font, a dynamic or fixed colour, and either
// wrapping onto as many lines as the width needs or one line elided.
class TaviLabel : public QWidget {
public:
    TaviLabel(QString text, QFont font, TaviDynamicColor color, QWidget* parent = nullptr);
    TaviLabel(QString text, QFont font, QColor color, QWidget* parent = nullptr);

    void setText(QString text);
    const QString& text() const { return text_; }
    void setTextFont(QFont font);
    void setColor(TaviDynamicColor color);
    // Wrapping is the default; single-line text elides with `mode`.
    void setSingleLine(Qt::TextElideMode mode);
    void setAlignment(Qt::Alignment alignment);
    // Lets the text shrink to this fraction of its size before eliding.
    void setMinimumScaleFactor(double factor) { minimumScale_ = factor; }
    QColor resolvedColor() const;
    bool isSingleLine() const { return singleLine_; }
    // What a paint shows at the current width: the font, shrunk as far as the
    // minimum scale allows for a single line, and the text, elided when even
    // that is too wide.
    QFont drawnFont() const;
    QString shownText() const;
    int textFlags() const { return flags(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return !singleLine_; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int flags() const;

    QString text_;
    QFont font_;
    TaviDynamicColor dynamic_;
    std::optional<QColor> fixed_;
    bool singleLine_ = false;
    Qt::TextElideMode elide_ = Qt::ElideRight;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignTop;
    double minimumScale_ = 1.0;
};

}  // namespace tavi
