#pragma once

#include <QAbstractButton>
#include <QKeySequence>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "Tavi/kit/TaviDefaultsSuites.hpp"
#include "Tavi/kit/TaviKitText.hpp"

namespace tavi {

class TaviLabel;

// The remembered "onboarding completed" flag under a host-chosen key, in the
// standard defaults or a suite (a suite that cannot be opened falls back to
// the standard defaults). Nothing is kept in memory.
class TaviOnboardingState {
public:
    TaviOnboardingState(std::string key, std::optional<std::string> suiteName, TaviDefaultsSuites& suites)
        : key_(std::move(key)), suiteName_(std::move(suiteName)), suites_(suites) {}
    bool isCompleted() const;
    bool shouldShow() const { return !isCompleted(); }
    void markCompleted();
    void reset();

private:
    std::string key_;
    std::optional<std::string> suiteName_;
    TaviDefaultsSuites& suites_;
};

// One floating panel hanging from the top edge of the display, centred, above
// normal windows, holding the host's content in the dark chrome.
class TaviOnboardingPanelController {
public:
    TaviOnboardingPanelController() = default;
    ~TaviOnboardingPanelController();
    TaviOnboardingPanelController(const TaviOnboardingPanelController&) = delete;
    TaviOnboardingPanelController& operator=(const TaviOnboardingPanelController&) = delete;

    bool isVisible() const;
    // Replaces any panel with a new one of content size `size` holding `content`.
    void show(QSize size, QWidget* content);
    void close();
    QWidget* panel() const { return panel_; }

    // The top-left corner that centres the panel on `screen` with its top on
    // the screen's top edge (Qt's coordinates grow downwards).
    static QPoint origin(QSize size, const QRect& screen);
    // The screen the panel goes on: the primary screen, else the first, else
    // a 1440 x 900 area at the origin. No Linux screen has a camera notch.
    static QRect targetScreenFrame();

private:
    QPointer<QWidget> panel_;
};

// Black, with square top corners and 24-point bottom corners; the content is
// padded 24 left and right, 20 at the top and 24 at the bottom, top-leading,
// and always drawn dark.
class TaviOnboardingPanelChrome : public QWidget {
public:
    TaviOnboardingPanelChrome(QSize size, QWidget* content, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A 160 x 38 capsule: the accent for the primary button (Return), the surface
// colour otherwise (Escape). The title is shown as given. A disabled pill is
// drawn at 0.4 opacity and answers neither clicks nor its key.
class TaviPillButton : public QAbstractButton {
public:
    static constexpr QSize pillSize{160, 38};  // every pill
    static constexpr double disabledOpacity = 0.4;
    TaviPillButton(const QString& title, bool isPrimary, std::function<void()> action, QWidget* parent = nullptr);
    // Any width, and `key` (none: no key) instead of Return or Escape.
    TaviPillButton(const QString& title, bool isPrimary, int width, const QKeySequence& key,
                   std::function<void()> action, QWidget* parent = nullptr);
    bool isPrimary() const { return primary_; }
    QSize sizeHint() const override { return size(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool primary_;
};

// A permission: status mark, title and detail, and the grant button (Set Up,
// or a dimmed disabled Granted).
class TaviPermissionRow : public QWidget {
public:
    TaviPermissionRow(const QString& title, const QString& detail, bool granted, TaviLanguage language,
                      std::function<void()> grant, QWidget* parent = nullptr);
    QAbstractButton* grantButton() const { return button_; }
    bool granted() const { return granted_; }
    void setGranted(bool granted);
    void setDetail(const QString& detail);
    // A badge of a fixed width (the default fits its text, at least 60).
    void setBadgeWidth(int width);
    // Whether the status dot carries a tick or an exclamation mark (the default) or is plain.
    void setStatusGlyphs(bool shown);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int minimumRowHeight = 44;
    // Space above and below the texts when they need more than one line each.
    static constexpr int textInset = 4;
    void updateBadge();

    bool granted_;
    TaviLanguage language_;
    std::optional<int> badgeWidth_;
    bool glyphs_ = true;
    QAbstractButton* button_;
    TaviLabel* detail_;
};

// One 6-point dot per step, 6 apart; the current one in the primary text colour.
class TaviStepDots : public QWidget {
public:
    TaviStepDots(int count, int current, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int count_;
    int current_;
};

}  // namespace tavi
