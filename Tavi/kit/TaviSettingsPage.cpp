/*
 * Lays out a settings page: a scroll area with a centred column of blocks, and sections whose rows
 * share one painted card. addRow wraps each row in a padded frame that the card is painted behind.
 * addBlock appends to the column, and the page then recomputes its content's minimum height, as it
 * does on every resize, so that wrapped text gets its room. fillWith hands the whole viewport to a
 * single widget instead, and from then on no height is computed.
 */
#include "Tavi/kit/TaviSettingsPage.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Tavi/kit/TaviFonts.hpp"
#include "Tavi/kit/TaviLabel.hpp"
#include "Tavi/kit/TaviSettingsMetrics.hpp"

namespace tavi {

namespace {

// A line between two rows. The widget spans the card's full width and paints only the inset part:
// at 400 wide the line starts at 14 and is 372 long.
class Separator : public QWidget {
public:
    explicit Separator(QWidget* parent) : QWidget(parent) {
        setFixedHeight(static_cast<int>(TaviSettingsMetrics::rowBorderWidth));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const int inset = static_cast<int>(TaviSettingsMetrics::rowHorizontalInset);
        painter.fillRect(QRect(inset, 0, width() - 2 * inset, height()),
                         TaviSettingsMetrics::rowBorder().resolve(this));
    }
};

// Asks for the full column width; the page's layout bounds it by what is there.
class Column : public QWidget {
public:
    explicit Column(QWidget* parent) : QWidget(parent) {}
    // The page adds the column with a horizontal alignment, and an aligned item gets no more width
    // than its hint. This hint is what lets the column reach 640.
    QSize sizeHint() const override {
        return QSize(static_cast<int>(TaviSettingsMetrics::pageMaxWidth), QWidget::sizeHint().height());
    }
};

}  // namespace

TaviSectionRows::TaviSectionRows(QWidget* parent) : QWidget(parent) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    setAttribute(Qt::WA_TranslucentBackground);
    // Hidden until the first row arrives, so an empty section leaves no gap in its layout.
    hide();
}

// The row becomes a child of its new frame; the three lists hold plain pointers and own nothing.
void TaviSectionRows::addRow(QWidget* row) {
    // A separator goes ahead of each row but the first, so three rows have two.
    if (!rows_.empty()) {
        auto* separator = new Separator(this);
        separators_.push_back(separator);
        layout_->addWidget(separator);
    }
    auto* frame = new QWidget(this);
    auto* frameLayout = new QHBoxLayout(frame);
    const int inset = static_cast<int>(TaviSettingsMetrics::rowHorizontalInset);
    frameLayout->setContentsMargins(inset, 8, inset, 8);
    frameLayout->addWidget(row, 1, Qt::AlignVCenter);  // full width, centred vertically
    // The minimum includes the 8 above and below, which leaves 28 for the row; a taller row makes
    // its frame grow.
    frame->setMinimumHeight(static_cast<int>(TaviSettingsMetrics::rowHeight));
    layout_->addWidget(frame);
    rows_.push_back(row);
    frames_.push_back(frame);
    show();
}

void TaviSectionRows::paintEvent(QPaintEvent*) {
    if (rows_.empty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = TaviSettingsMetrics::rowRadius;
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(card, TaviSettingsMetrics::rowColor().resolve(this));
    painter.setClipPath(card);
    // Stroked along the inside of the edge, then clipped to the card.
    QPen pen(TaviSettingsMetrics::rowBorder().resolve(this), TaviSettingsMetrics::rowBorderWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Moving in by half the 1-wide pen puts the whole stroke inside the edge, and the radius
    // shrinks by the same half, from 16 to 15.5, to stay parallel to the card.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
}

// A text that is present but empty still makes a label; only an absent one leaves the header or
// footer out.
TaviSection::TaviSection(std::optional<QString> header, std::optional<QString> footer, QWidget* parent)
    : QWidget(parent) {
    QWidget* headerView = nullptr;
    QWidget* footerView = nullptr;
    if (header) {
        auto* label =
            new TaviLabel(*header, TaviSettingsMetrics::sectionTitleFont(), TaviSettingsMetrics::textTertiary());
        label->setAccessibleDescription(QStringLiteral("heading"));
        headerView = label;
    }
    if (footer) {
        footerView = new TaviLabel(*footer, TaviFonts::system(12), TaviSettingsMetrics::textSecondary());
    }
    build(headerView, footerView);
}

TaviSection::TaviSection(QWidget* header, QWidget* footer, QWidget* parent) : QWidget(parent) { build(header, footer); }

// Each given view is wrapped in a container that carries its margins, so header() and footer()
// return the container, not the view passed in, and null when there was none.
void TaviSection::build(QWidget* header, QWidget* footer) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    const int inset = static_cast<int>(TaviSettingsMetrics::sectionTitleHorizontalInset);
    if (header) {
        header_ = new QWidget(this);
        auto* h = new QVBoxLayout(header_);
        h->setContentsMargins(inset, 8, 0, 0);
        h->addWidget(header);
        layout->addWidget(header_);
    }
    rows_ = new TaviSectionRows(this);
    layout->addWidget(rows_);
    if (footer) {
        footer_ = new QWidget(this);
        auto* f = new QVBoxLayout(footer_);
        f->setContentsMargins(inset, 0, inset, 0);
        f->addWidget(footer);
        layout->addWidget(footer_);
    }
}

TaviSettingsPage::TaviSettingsPage(QWidget* parent) : QScrollArea(parent) {
    // The content follows the viewport's size but never goes below its minimum height, so it is
    // that minimum which makes the page scroll.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget;
    content->setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QHBoxLayout(content);
    const int pad = static_cast<int>(TaviSettingsMetrics::contentHorizontalPadding);
    outer->setContentsMargins(pad, 16, pad, 16);
    outer->setSpacing(0);
    column_ = new Column(content);
    column_->setMaximumWidth(static_cast<int>(TaviSettingsMetrics::pageMaxWidth));
    column_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setContentsMargins(0, 0, 0, 0);
    columnLayout_->setSpacing(static_cast<int>(TaviSettingsMetrics::rowSpacing));
    // This stretch stays last and takes the spare height, which keeps the blocks at the top.
    columnLayout_->addStretch(1);
    outer->addWidget(column_, 1, Qt::AlignHCenter);
    // setWidget turns the content's autoFillBackground on, so it can only be switched off after
    // this call.
    setWidget(content);
    // The page has no background of its own: the window's shows through.
    content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
}

void TaviSettingsPage::addBlock(QWidget* block) {
    // Inserts just before the trailing stretch: with two blocks the count is 3 and the new one
    // goes to index 2.
    columnLayout_->insertWidget(columnLayout_->count() - 1, block);
    fitContentHeight();
}

// Deletes the blocks added so far, so pointers to them must not be used afterwards, and the page
// passed in must not be one of them.
void TaviSettingsPage::fillWith(QWidget* page) {
    filling_ = page;
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The stretch is taken out here too; its widget() is null, and deleting null does nothing.
    while (QLayoutItem* item = columnLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    columnLayout_->addWidget(page, 1);
    column_->setMaximumWidth(QWIDGETSIZE_MAX);
    // Without an alignment the column is no longer held to its size hint and fills the full width.
    widget()->layout()->setAlignment(column_, {});
    widget()->layout()->setContentsMargins(0, 0, 0, 0);
    // Drops the minimum left by fitContentHeight, which would keep the content taller than the
    // viewport.
    widget()->setMinimumHeight(0);
}

void TaviSettingsPage::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // A new width wraps the texts differently and so changes the height needed.
    fitContentHeight();
}

// Wrapped texts need the height their width gives them: the page scrolls
// rather than squeezing its rows.
void TaviSettingsPage::fitContentHeight() {
    QWidget* content = widget();
    if (!content || filling_) return;
    const int pad = static_cast<int>(TaviSettingsMetrics::contentHorizontalPadding);
    // The width the column really gets: a viewport of 500 leaves 468, and one of 900 is capped at
    // 640. A very narrow viewport could go below zero, hence the floor of 1 in the next step.
    const int width = std::min(static_cast<int>(TaviSettingsMetrics::pageMaxWidth), viewport()->width() - 2 * pad);
    int column = column_->heightForWidth(std::max(width, 1));
    // A negative result means that nothing in the column depends on width, so the plain size hint
    // serves.
    if (column < 0) column = column_->sizeHint().height();
    // The 32 is the content's top and bottom margin of 16 each.
    content->setMinimumHeight(column + 32);
}

}  // namespace tavi
