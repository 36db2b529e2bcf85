#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <optional>

#include "Tavi/kit/TaviBinding.hpp"
#include "Tavi/kit/TaviLabel.hpp"

namespace tavi {

// A title with an optional subtitle (an empty subtitle counts as none); both
// wrap when the row is narrow. Texts are shown as given.
class TaviRowLabel : public QWidget {
public:
    TaviRowLabel(const QString& title, const std::optional<QString>& subtitle, QWidget* parent = nullptr);
    TaviLabel* title() const { return title_; }
    TaviLabel* subtitle() const { return subtitle_; }  // null without a subtitle

private:
    TaviLabel* title_;
    TaviLabel* subtitle_ = nullptr;
};

// A row label on the left and a control at its natural size on the right,
// 12 points apart on each side of a spacer of at least 8.
class TaviRowWithControl : public QWidget {
public:
    TaviRowWithControl(const QString& title, const std::optional<QString>& subtitle, QWidget* control,
                       QWidget* parent = nullptr);
    TaviRowLabel* label() const { return label_; }
    QWidget* control() const { return control_; }

private:
    TaviRowLabel* label_;
    QWidget* control_;
};

// The kit's switch at the small control size: a 32 x 18 track, the desktop's
// accent when on, a white knob. Flipping writes through the binding only.
class TaviToggle : public QAbstractButton {
public:
    explicit TaviToggle(TaviBinding<bool> isOn, QWidget* parent = nullptr);
    bool isOn() const { return binding_.get(); }
    QSize sizeHint() const override { return QSize(32, 18); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
    void checkStateSet() override;

private:
    TaviBinding<bool> binding_;
    Subscription observation_;
};

// A row whose control is a TaviToggle; one accessibility element that carries
// the title, the subtitle and the switch.
class TaviToggleRow : public TaviRowWithControl {
public:
    TaviToggleRow(const QString& title, const std::optional<QString>& subtitle, TaviBinding<bool> isOn,
                  QWidget* parent = nullptr);
    TaviToggle* toggle() const { return static_cast<TaviToggle*>(control()); }
};

}  // namespace tavi
