#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tavi/base/Executor.hpp"
#include "Tavi/base/Signal.hpp"
#include "Tavi/kit/TaviBinding.hpp"
#include "Tavi/kit/TaviLabel.hpp"
#include "Tavi/settings/HoldToConfirm.hpp"

class QMenu;
class QSlider;
class QTimer;
class QVBoxLayout;

namespace tavi {

// A rounded card (radius 16) filled with the group colour and bordered with a
// hairline; the rows bring their own insets.
class SettingsGroup : public QWidget {
public:
    explicit SettingsGroup(QWidget* parent = nullptr);
    // Adds a row; with `divider`, a hairline divider goes before it when the
    // card already has rows.
    void addRow(QWidget* row, bool divider = true);
    void addDivider();
    QVBoxLayout* content() const { return layout_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* layout_;
    bool empty_ = true;
};

// A 1-point hairline inset 14 from both sides.
class SettingsGroupDivider : public QWidget {
public:
    explicit SettingsGroupDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The info symbol; a click opens (or closes) a 220-wide popover with the text.
class SettingsInfoButton : public QAbstractButton {
public:
    explicit SettingsInfoButton(QString text, QWidget* parent = nullptr);
    ~SettingsInfoButton() override;
    bool isPresented() const { return popover_ && popover_->isVisible(); }
    QWidget* popover() const { return popover_; }
    QSize sizeHint() const override { return QSize(14, 14); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void toggle();
    QString text_;
    QPointer<QWidget> popover_;
};

// Title (with the info button when `info` is given) and an optional subtitle
// on the left, the trailing control on the right: 14 at each side, at least
// 44 high, 10 above and below when there is a subtitle.
class SettingsRowContent : public QWidget {
public:
    SettingsRowContent(const QString& title, const std::optional<QString>& subtitle = std::nullopt,
                       std::optional<double> subtitleMaxWidth = std::nullopt,
                       const std::optional<QString>& info = std::nullopt, QWidget* trailing = nullptr,
                       QWidget* parent = nullptr);
    TaviLabel* title() const { return title_; }
    TaviLabel* subtitle() const { return subtitle_; }
    SettingsInfoButton* infoButton() const { return info_; }
    QWidget* trailing() const { return trailing_; }

private:
    TaviLabel* title_;
    TaviLabel* subtitle_ = nullptr;
    SettingsInfoButton* info_ = nullptr;
    QWidget* trailing_;
};

// A capsule menu button: label and an up-down chevron, 28 high, at its ideal
// size. `menuContent` fills the menu each time it opens.
class SettingsMenuPickerPill : public QAbstractButton {
public:
    SettingsMenuPickerPill(std::function<QString()> label, std::function<void(QMenu&)> menuContent,
                           QWidget* parent = nullptr);
    QString label() const { return label_(); }
    // The menu as it would open.
    std::unique_ptr<QMenu> buildMenu();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Re-reads the label.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<QString()> label_;
    std::function<void(QMenu&)> menuContent_;
};

// The capsule text buttons of the settings window.
class SettingsCapsuleButton : public QAbstractButton {
public:
    enum class Look { accent, compactAccent, action, destructiveAction, pill };
    SettingsCapsuleButton(const QString& title, Look look, std::function<void()> action, QWidget* parent = nullptr);
    Look look() const { return look_; }
    // 0.4 while disabled (0.5 for a disabled pill button unless set
    // otherwise), else 1.
    double drawnOpacity() const;
    void setDisabledOpacity(double opacity) {
        disabledOpacity_ = opacity;
        update();
    }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Look look_;
    std::optional<double> disabledOpacity_;
};

// The accent capsule: normal (16 x 7 padding) or compact (14 x 6).
class SettingsPrimaryButton : public SettingsCapsuleButton {
public:
    SettingsPrimaryButton(const QString& title, bool compact, std::function<void()> action, QWidget* parent = nullptr)
        : SettingsCapsuleButton(title, compact ? Look::compactAccent : Look::accent, std::move(action), parent) {}
};

// The outlined capsule of the identity card and the Recognition page.
class PillActionButton : public SettingsCapsuleButton {
public:
    PillActionButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr)
        : SettingsCapsuleButton(title, Look::pill, std::move(action), parent) {}
};

// A 28-point circle with a symbol.
class PillIconButton : public QAbstractButton {
public:
    PillIconButton(std::string systemImage, std::function<void()> action, QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(28, 28); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
};

// A row with a title, an optional subtitle and a small action capsule
// (accent, or red at 85 % when destructive).
class SettingsActionRowContent : public SettingsRowContent {
public:
    SettingsActionRowContent(const QString& title, const std::optional<QString>& subtitle, const QString& buttonTitle,
                             bool isDestructive, bool isEnabled, std::function<void()> action,
                             QWidget* parent = nullptr);
    SettingsCapsuleButton* button() const { return static_cast<SettingsCapsuleButton*>(trailing()); }
};

// A capsule that runs its action only after a hold; a red fill grows while held.
class HoldToConfirmButton : public QWidget {
public:
    HoldToConfirmButton(const QString& title, Executor& executor, Duration holdDuration, std::function<void()> action,
                        QWidget* parent = nullptr);
    ~HoldToConfirmButton() override;
    HoldToConfirm& hold() { return hold_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString title_;
    HoldToConfirm hold_;
    QTimer* frames_;
    QPointF pressedAt_;
};

// Small explanatory text: 12 points, secondary, wrapping.
class SettingsCaption : public TaviLabel {
public:
    explicit SettingsCaption(const QString& text, QWidget* parent = nullptr);
};

// A heading over a group: 13 medium, tertiary, 10 in from the left, 8 above.
class SettingsSectionTitle : public QWidget {
public:
    explicit SettingsSectionTitle(const QString& text, QWidget* parent = nullptr);
    TaviLabel* label() const { return label_; }

private:
    TaviLabel* label_;
};

// The panel standing in for a page's content: a symbol, a message, one primary
// button and an optional caption, centred in at least 340 points of height.
class SettingsEmptyStateView : public QWidget {
public:
    SettingsEmptyStateView(const std::string& icon, const QString& message, const QString& buttonTitle,
                           bool isButtonEnabled, const std::optional<QString>& caption, std::function<void()> action,
                           QWidget* parent = nullptr);
    SettingsPrimaryButton* button() const { return button_; }
    SettingsCaption* caption() const { return caption_; }
    TaviLabel* message() const { return message_; }
    void setButtonTitle(const QString& title);
    void setButtonEnabled(bool enabled);
    void setCaption(const std::optional<QString>& caption);

private:
    SettingsPrimaryButton* button_;
    TaviLabel* message_;
    SettingsCaption* caption_;
};

// A slider over stops 0 ... max(stopCount - 1, 1), reading and writing a
// double stop index through a binding.
class SettingsStopSlider : public QWidget {
public:
    SettingsStopSlider(TaviBinding<double> index, int stopCount, QWidget* parent = nullptr);
    QSlider* slider() const { return slider_; }
    int upperBound() const;
    void refresh();
    std::function<void()> onChange;  // after the binding was written or changed outside

private:
    TaviBinding<double> index_;
    QSlider* slider_;
    Subscription observation_;
    bool updating_ = false;
};

// Title with the value spelled out at the right, then the slider.
class SettingsSteppedSliderRowContent : public QWidget {
public:
    SettingsSteppedSliderRowContent(const QString& title, std::function<QString()> valueLabel,
                                    TaviBinding<double> index, int stopCount, QWidget* parent = nullptr);
    SettingsStopSlider* slider() const { return slider_; }
    TaviLabel* valueLabel() const { return value_; }

private:
    std::function<QString()> valueText_;
    SettingsStopSlider* slider_;
    TaviLabel* value_;
};

// Title above the slider, one label under each stop.
class SettingsOptionSliderRowContent : public QWidget {
public:
    SettingsOptionSliderRowContent(const QString& title, const std::vector<QString>& stepLabels,
                                   TaviBinding<double> index, int stopCount, QWidget* parent = nullptr);
    SettingsStopSlider* slider() const { return slider_; }
    const std::vector<TaviLabel*>& stepLabels() const { return labels_; }

private:
    SettingsStopSlider* slider_;
    std::vector<TaviLabel*> labels_;
};

}  // namespace tavi
