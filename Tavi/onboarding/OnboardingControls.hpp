#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tavi/base/Executor.hpp"
#include "Tavi/base/SecureBuffer.hpp"
#include "Tavi/base/Task.hpp"
#include "Tavi/kit/TaviOnboardingPanel.hpp"
#include "Tavi/recognition/CameraDeviceChoice.hpp"

class QMenu;

namespace tavi {

// The controls of the onboarding steps, drawn for the black panel, all
// capsules. They show the texts they are given unchanged and report the
// user's actions to the callbacks the step passed in.

// A capsule push button, `width` x 38: blue (primary) or dark grey
// (secondary). Disabled: 0.4 opacity, no clicks, no Return. The default
// button of a step answers Return.
class PillButton : public TaviPillButton {
public:
    enum class Style { primary, secondary };
    PillButton(const QString& title, Style style, int width, bool isEnabled, bool isDefault,
               std::function<void()> action, QWidget* parent = nullptr);
    Style style() const { return isPrimary() ? Style::primary : Style::secondary; }
    bool isDefault() const { return default_; }

private:
    bool default_;
};

// One permission: status dot, title and one-line detail, and the badge that
// starts the grant ("Set Up", or a dimmed "Granted" that does nothing).
class PermissionRow : public TaviPermissionRow {
public:
    static constexpr QSize badgeSize{84, 26};
    PermissionRow(const QString& title, const QString& detail, bool granted, std::function<void()> grant,
                  QWidget* parent = nullptr);
};

// The chosen camera in a capsule; a click opens the menu of "System default"
// and the cameras, in order. The label loses its middle when too long.
class CameraSelectionPill : public QWidget {
public:
    static constexpr QSize labelSize{220, 30};
    CameraSelectionPill(const QString& label, std::vector<CameraDevice> devices,
                        std::function<void(std::optional<std::string>)> onSelect, QWidget* parent = nullptr);
    const QString& label() const { return label_; }
    // The label as drawn in its 220-point area.
    QString shownLabel() const;
    // The menu as it opens (rebuilt from the devices each time).
    QMenu* menu();
    // Opens the menu under the capsule.
    void openMenu();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString label_;
    std::vector<CameraDevice> devices_;
    std::function<void(std::optional<std::string>)> onSelect_;
    QMenu* menu_ = nullptr;
};

// Once per field, 0.48 s (executor time) after the field appears: activates
// the application, makes the field's window key, puts the keyboard focus in
// the nearest text field and calls `onReady`. When the field has no window by
// then (it left the screen), it waits at most 8 x 0.05 s and then gives up
// without focusing anything.
class OnboardingFieldFirstResponder : public QWidget {
public:
    static constexpr Duration firstDelay = std::chrono::milliseconds(480);
    static constexpr Duration windowPoll = std::chrono::milliseconds(50);
    static constexpr int windowPolls = 8;
    // After asking for the keyboard: how often it asks again while its window
    // is not the active one.
    static constexpr int activationRetries = 10;

    OnboardingFieldFirstResponder(Executor& executor, std::function<void()> activateApplication,
                                  QWidget* parent = nullptr);
    // Schedules the routine once, when `enabled`; later calls do nothing.
    void updateFocus(bool enabled, std::function<void()> onReady);
    bool didSchedule() const { return didSchedule_; }

    // The first text field in `root`'s subtree, depth first in child order.
    static QLineEdit* findTextField(QWidget* root);

private:
    static Task<void> focusRoutine(Executor* executor, QPointer<QWidget> view, std::function<void()> activate,
                                   std::function<void()> onReady);

    Executor& executor_;
    std::function<void()> activateApplication_;
    bool didSchedule_ = false;
};

// A capsule text field (40 high): the placeholder in the panel's marker grey,
// white text, Return calls `onSubmit`; with `autofocus` it takes the keyboard
// focus by itself about half a second after it appears.
class PillTextField : public QWidget {
public:
    struct Options {
        QString placeholder;
        bool autofocus = false;
        std::function<void()> onSubmit;
        std::function<void(const QString&)> onEdit;  // every edit, with the new text
    };
    PillTextField(Executor& executor, std::function<void()> activateApplication, Options options,
                  QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    OnboardingFieldFirstResponder* focusView() const { return focus_; }
    bool isFocused() const { return field_->hasFocus(); }

protected:
    PillTextField(Executor& executor, std::function<void()> activateApplication, Options options, QLineEdit* field,
                  QWidget* parent);
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* field_;
    OnboardingFieldFirstResponder* focus_;
};

// The password field: never shows what is typed, offers no copy, cut, drag or
// context menu, and keeps no input-method state. Its text leaves only as a
// SecureBuffer, and is overwritten and cleared on submit, when the field goes
// away and on wipe().
class PillSecureField : public PillTextField {
public:
    PillSecureField(Executor& executor, std::function<void()> activateApplication, Options options,
                    QWidget* parent = nullptr);
    ~PillSecureField() override;
    bool isEmpty() const { return field()->text().isEmpty(); }
    // The text as UTF-8 in a SecureBuffer; the field is wiped.
    SecureBuffer take();
    // Overwrites the field's text storage and clears it.
    void wipe();
};

// Overwrites a line edit's own text storage in place, then empties it (and
// its undo history): nothing typed stays behind in freed memory.
void wipeLineEdit(QLineEdit& edit);

}  // namespace tavi
