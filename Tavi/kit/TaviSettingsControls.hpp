#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "Tavi/kit/TaviBinding.hpp"

class QMenu;

namespace tavi {

// The control sizes a kit button can be drawn at.
enum class TaviControlSize { mini, small, regular, large };

// The control size in force for a widget: its own or its nearest ancestor's
// (set with setTaviControlSize), else regular, as an environment value.
TaviControlSize taviControlSize(const QWidget* widget);
void setTaviControlSize(QWidget* widget, TaviControlSize size);

// The kit's button look: a capsule with the label in 12-point semibold. Small
// and mini sizes give the neutral look (primary text on the neutral fill,
// 10 x 4 padding); every other size the accent fill with white text (14 x 6).
// Disabled buttons are drawn at 40 %, pressed ones at 75 %.
class TaviButton : public QAbstractButton {
public:
    explicit TaviButton(const QString& title, std::function<void()> action = {}, QWidget* parent = nullptr);
    static bool isNeutral(TaviControlSize size) {
        return size == TaviControlSize::small || size == TaviControlSize::mini;
    }
    bool isNeutralLook() const { return isNeutral(taviControlSize(this)); }
    double drawnOpacity() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};

// A compact pop-up menu choosing one of a short list of titled options: the
// selected title (elided in the middle) and an up-down chevron in a 28-point
// capsule. Titles are shown as given.
class TaviPickerBase : public QWidget {
public:
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The title of the first option equal to the selection; empty when none is.
    QString selectedTitle() const;
    const std::vector<QString>& titles() const { return titles_; }
    // Builds the menu as it would open (the selected entry carries a check).
    QMenu* buildMenu(QWidget* parent);
    // As if the user chose the entry at `index`.
    void choose(std::size_t index) { chooseIndex(index); }

protected:
    TaviPickerBase(std::vector<QString> titles, QWidget* parent);
    virtual std::ptrdiff_t selectedIndex() const = 0;
    virtual void chooseIndex(std::size_t index) = 0;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void popUp();

    std::vector<QString> titles_;
    Subscription observation_;
};

template <class T>
class TaviPicker final : public TaviPickerBase {
public:
    struct Option {
        T value;
        QString title;
    };
    TaviPicker(TaviBinding<T> selection, std::vector<Option> options, QWidget* parent = nullptr)
        : TaviPickerBase(titlesOf(options), parent), selection_(std::move(selection)), options_(std::move(options)) {
        if (selection_.observe) {
            observation_ = selection_.observe([this] {
                updateGeometry();
                update();
            });
        }
    }

protected:
    std::ptrdiff_t selectedIndex() const override {
        const T current = selection_.get();
        for (std::size_t i = 0; i < options_.size(); ++i) {
            if (options_[i].value == current) return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }
    void chooseIndex(std::size_t index) override {
        if (index >= options_.size()) return;
        selection_.set(options_[index].value);
        updateGeometry();
        update();
    }

private:
    static std::vector<QString> titlesOf(const std::vector<Option>& options) {
        std::vector<QString> out;
        for (const auto& o : options) out.push_back(o.title);
        return out;
    }
    TaviBinding<T> selection_;
    std::vector<Option> options_;
};

}  // namespace tavi
