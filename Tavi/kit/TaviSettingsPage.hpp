#pragma once

#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace tavi {

// The rows of a section as one card: each row padded 14 x 8 and at least 44
// high, thin separators inset 14 from both edges between rows, the card filled
// with the row colour and bordered inside its 16-point rounded corners.
// Without rows nothing is drawn.
class TaviSectionRows : public QWidget {
public:
    explicit TaviSectionRows(QWidget* parent = nullptr);
    void addRow(QWidget* row);
    std::size_t rowCount() const { return rows_.size(); }
    // The row containers and the separators, in order (for layout checks).
    const std::vector<QWidget*>& rowFrames() const { return frames_; }
    const std::vector<QWidget*>& separators() const { return separators_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* layout_;
    std::vector<QWidget*> rows_;
    std::vector<QWidget*> frames_;
    std::vector<QWidget*> separators_;
};

// One titled block of a settings screen: header (13 medium, tertiary, 10 from
// the left, 8 above it when there is one), the rows' card, and a footer
// (12 points, secondary, wrapping, 10 from each side), 6 apart.
class TaviSection : public QWidget {
public:
    // Header and footer as text, shown as given; none leaves them out.
    TaviSection(std::optional<QString> header = std::nullopt, std::optional<QString> footer = std::nullopt,
                QWidget* parent = nullptr);
    // Header and footer as views (either may be null).
    TaviSection(QWidget* header, QWidget* footer, QWidget* parent = nullptr);

    void addRow(QWidget* row) { rows_->addRow(row); }
    TaviSectionRows* rows() const { return rows_; }
    QWidget* header() const { return header_; }
    QWidget* footer() const { return footer_; }

private:
    void build(QWidget* header, QWidget* footer);
    TaviSectionRows* rows_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* footer_ = nullptr;
};

// A scrolling, centred column at most 640 wide with 16 of padding on every
// side and 12 between blocks. Buttons inside take the kit's button look.
class TaviSettingsPage : public QScrollArea {
public:
    explicit TaviSettingsPage(QWidget* parent = nullptr);
    void addBlock(QWidget* block);
    // A page that scrolls itself takes the whole pane instead of a block:
    // no padding and no scroll bar of the pane's own, so the page's is the
    // only one. It replaces the blocks.
    void fillWith(QWidget* page);
    QWidget* column() const { return column_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitContentHeight();
    QWidget* column_;
    QVBoxLayout* columnLayout_;
    QWidget* filling_ = nullptr;
};

}  // namespace tavi
