/*
 * Builds the widget for each onboarding step, from intro to completion, through
 * makeOnboardingStepView(). Simple steps are plain OnboardingStepView shells filled by functions,
 * while enroll and password are subclasses because they override hooks of the base class. Control
 * runs one way round: buttons and fields call methods on the shared controller or set its
 * properties, the step observes those properties, and a refresh function copies the current values
 * back into the widgets. Each refresh reads the whole state it shows rather than the changed
 * value, so it may run in any order and any number of times. Animated parts take their time from
 * the main executor's clock and move on when the enroll step's tick() is called.
 */
#include "Tavi/onboarding/OnboardingStepViews.hpp"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Tavi/kit/CameraPreviewView.hpp"
#include "Tavi/kit/TaviFonts.hpp"
#include "Tavi/kit/TaviIcons.hpp"
#include "Tavi/kit/TaviLabel.hpp"
#include "Tavi/kit/TaviTheme.hpp"
#include "Tavi/onboarding/EnrollmentRingView.hpp"
#include "Tavi/onboarding/EnrollmentSweepWindowController.hpp"
#include "Tavi/onboarding/LoopingVideoView.hpp"
#include "Tavi/onboarding/OnboardingControls.hpp"
#include "Tavi/onboarding/OnboardingController.hpp"
#include "Tavi/onboarding/OnboardingLayout.hpp"
#include "Tavi/onboarding/OnboardingNames.hpp"
#include "Tavi/onboarding/OnboardingText.hpp"
#include "Tavi/overlay/AnimatedCheckmark.hpp"
#include "Tavi/overlay/ScanAnimationHostView.hpp"
#include "Tavi/kit/TaviQtConversions.hpp"

namespace tavi {

namespace {

using Controller = std::shared_ptr<OnboardingController>;
using Style = PillButton::Style;
namespace T = OnboardingText;

// Passed as the width of the pill buttons built here, so a pair of them takes 160 + 10 + 160 = 330
// points.
constexpr int pillWidth = 160;

// Converts to floating point and so keeps the fraction: 1500 ms becomes 1.5, where a cast to whole
// seconds would give 1.
double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// Text that wraps and keeps its full height at the width it gets.
TaviLabel* text(QWidget* parent, std::string_view s, const QFont& font, std::uint32_t colour) {
    return new TaviLabel(toQString(s), font, taviColor(colour), parent);
}

// Adds `widget` to `column` padded on its leading edge, top and bottom.
void addPadded(QBoxLayout* column, QWidget* widget, int leading, int top = 0, int bottom = 0) {
    // The margins sit on a nested layout, so they add to the column's own spacing and affect this
    // one widget, not its neighbours.
    auto* box = new QVBoxLayout;
    box->setContentsMargins(leading, top, 0, bottom);
    box->setSpacing(0);
    box->addWidget(widget);
    column->addLayout(box);
}

// The padded column every step but enroll and complete puts its content in.
QVBoxLayout* paddedColumn(QWidget* view, bool pill, int spacing) {
    auto* column = new QVBoxLayout(view);
    // The insets depend on `pill`, the flag that makeOnboardingStepView() hands on to the steps;
    // fractions are dropped by the casts, as Qt's layout margins are whole numbers.
    const OnboardingContentInsets insets = onboardingContentInsets(pill);
    column->setContentsMargins(static_cast<int>(insets.horizontal), static_cast<int>(insets.top),
                               static_cast<int>(insets.horizontal), static_cast<int>(insets.bottom));
    column->setSpacing(spacing);
    // Leading-aligned; vertically the column fills the frame (a flexible
    // space or a closing stretch of each step keeps the content at the top),
    // so wrapped texts get the height they need at their width rather than
    // the height of one line.
    column->setAlignment(Qt::AlignLeft);
    return column;
}

// A flexible gap of at least `minimum` points.
void addFlexibleSpace(QBoxLayout* layout, int minimum) {
    // Spacing gives the floor and stretch takes whatever is left. A box layout's own spacing still
    // counts once across this gap, so a column spaced by 8 with a minimum of 2 keeps at least 10
    // between the neighbours.
    layout->addSpacing(minimum);
    layout->addStretch(1);
}

// Two pill buttons side by side, 10 apart.
QWidget* buttonPair(QWidget* parent, PillButton* left, PillButton* right) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(left);
    layout->addWidget(right);
    // The size is read from the buttons now, so they must already have their final size when they
    // are passed in; a later change of either would not resize the row.
    row->setFixedSize(left->width() + 10 + right->width(), std::max(left->height(), right->height()));
    return row;
}

// The lambda holds its own shared pointer to the controller, so a click can rely on the controller
// for as long as the button exists.
PillButton* backButton(QWidget* parent, const Controller& c) {
    return new PillButton(
        toQString(T::back), Style::secondary, pillWidth, true, false, [c] { c->goBack(); }, parent);
}

PillButton* nextButton(QWidget* parent, const Controller& c) {
    return new PillButton(
        toQString(T::next), Style::primary, pillWidth, true, false, [c] { c->advance(); }, parent);
}

// An icon of the kit's symbol table at a point size.
class SymbolView : public QWidget {
public:
    // The symbol name is copied into a std::string, since a string_view could outlive the
    // characters it points to before a later paint. Mouse events pass through to whatever lies
    // beneath.
    SymbolView(std::string_view symbol, double points, QColor colour, QWidget* parent)
        : QWidget(parent), symbol_(symbol), colour_(colour) {
        // Rounded up so that a fractional size is not cropped: 36 stays 36, and 11.5 would become
        // 12.
        const int side = static_cast<int>(std::ceil(points));
        setFixedSize(side, side);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        TaviIcons::draw(p, QRectF(rect()), symbol_, colour_);
    }

private:
    std::string symbol_;
    QColor colour_;
};

// One of our clips playing in a loop with a 2 s rest, at its size.
LoopingVideoView* clipView(const OnboardingViewServices& services, QWidget* parent, int side,
                           const std::string& resourceName) {
    // An empty directory in the services means the default one, looked up afresh for each clip.
    const std::filesystem::path media =
        services.mediaDirectory.empty() ? scanMediaDirectory() : services.mediaDirectory;
    auto* view = new LoopingVideoView(services.mainExecutor, services.clips, media, parent);
    view->setObjectName(QString::fromStdString(resourceName));
    view->setFixedSize(side, side);
    view->load(resourceName, 2.0);
    return view;
}

// An empty step that the builder functions below fill with children, layouts and observations.
// Qt's parent ownership frees the children together with the step.
OnboardingStepView* shell(OnboardingStep step, QWidget* parent) { return new OnboardingStepView(step, parent); }

// MARK: intro, permissions, security notice

OnboardingStepView* introStep(const Controller& c, const OnboardingViewServices& services, bool pill, QWidget* parent) {
    // The row gets the stretch factor, so it fills the frame; inside it the text column takes the
    // spare width and the clip keeps its 106 points at the right.
    auto* view = shell(OnboardingStep::intro, parent);
    auto* outer = new QVBoxLayout(view);
    const OnboardingContentInsets insets = onboardingContentInsets(pill);
    outer->setContentsMargins(static_cast<int>(insets.horizontal), static_cast<int>(insets.top),
                              static_cast<int>(insets.horizontal), static_cast<int>(insets.bottom));
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    outer->addLayout(row, 1);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(4, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(text(view, T::productName, TaviTheme::Font::title(), TaviPalette::tintaPainel));
    column->addWidget(text(view, T::tagline, TaviTheme::Font::button(), TaviPalette::mudoPainel));
    addFlexibleSpace(column, 12);
    column->addWidget(nextButton(view, c), 0, Qt::AlignLeft);
    row->addLayout(column, 1);
    row->addSpacing(4);
    auto* logoColumn = new QVBoxLayout;
    logoColumn->setContentsMargins(0, 4, 0, 0);
    logoColumn->addWidget(clipView(services, view, 106, "logoanimation"));
    logoColumn->addStretch(1);
    row->addLayout(logoColumn);
    // The sweep runs once per controller, however often the intro is shown.
    if (!c->hasPlayedIntroSweep.get()) {
        // The flag is set before the sweep is started and also when there is no sweep service, so
        // building the intro again, for example after going back, does not start one.
        c->hasPlayedIntroSweep.set(true);
        if (services.sweep) services.sweep->show(EnrollmentSweepDirection::down);
    }
    return view;
}

OnboardingStepView* permissionsStep(const Controller& c, bool pill, QWidget* parent) {
    auto* view = shell(OnboardingStep::permissions, parent);
    auto* column = paddedColumn(view, pill, 10);
    addPadded(column, text(view, T::permissionsTitle, TaviTheme::Font::title(), TaviPalette::tintaPainel), 4);
    // The controller's detail text wins when it has one; otherwise the standard text is shown.
    // These closures serve both the rows' first values and each later refresh, so the two cannot
    // drift apart.
    auto typingDetail = [c] {
        return toQString(c->accessibilityDetail.get().value_or(std::string(T::typingPermissionDetail)));
    };
    auto cameraDetail = [c] {
        return toQString(c->cameraPermissionDetail.get().value_or(std::string(T::cameraPermissionDetail)));
    };
    // Any state other than `granted` counts as not granted here, which keeps the Next button
    // disabled.
    auto cameraGranted = [c] { return c->cameraPermission.get() == CameraPermissionState::granted; };
    auto* typing = new PermissionRow(
        toQString(T::typingPermission), typingDetail(), c->accessibilityGranted.get(),
        [c] { c->requestAccessibility(); }, view);
    typing->setObjectName("typing");
    auto* camera = new PermissionRow(
        toQString(T::cameraPermission), cameraDetail(), cameraGranted(), [c] { c->requestCamera(); }, view);
    camera->setObjectName("camera");
    column->addWidget(typing);
    column->addWidget(camera);
    auto* next = nextButton(view, c);
    column->addWidget(buttonPair(view, backButton(view, c), next));
    column->addStretch(1);
    // Captures plain pointers to child widgets, so it must not run once the step is destroyed.
    // That is why the observations that call it are stored in the step itself.
    auto refresh = [c, typing, camera, next, typingDetail, cameraDetail, cameraGranted] {
        typing->setGranted(c->accessibilityGranted.get());
        typing->setDetail(typingDetail());
        camera->setGranted(cameraGranted());
        camera->setDetail(cameraDetail());
        // Next needs both permissions. Either one can change while the step is on screen, so the
        // button follows both and is disabled again if a grant is withdrawn.
        next->setEnabled(c->accessibilityGranted.get() && cameraGranted());
        next->update();
    };
    // Sets Next's enabled state for the first time; without this call it would keep the state from
    // its construction until some permission changed.
    refresh();
    // Four properties feed the same refresh: the granted state and the detail text of each
    // permission. A new value read inside refresh() needs its own observation here, or the rows go
    // stale.
    view->observations.push_back(c->accessibilityGranted.observe([refresh](const bool&) { refresh(); }));
    view->observations.push_back(c->accessibilityDetail.observe([refresh](const auto&) { refresh(); }));
    view->observations.push_back(c->cameraPermission.observe([refresh](const auto&) { refresh(); }));
    view->observations.push_back(c->cameraPermissionDetail.observe([refresh](const auto&) { refresh(); }));
    return view;
}

OnboardingStepView* noticeStep(const Controller& c, const OnboardingViewServices& services, bool pill,
                               QWidget* parent) {
    auto* view = shell(OnboardingStep::securityNotice, parent);
    auto* column = paddedColumn(view, pill, 8);
    auto* icon = new SymbolView("exclamationmark.circle.fill", 40, taviColor(TaviPalette::tintaPainel), view);
    auto* iconRow = new QHBoxLayout;
    iconRow->setContentsMargins(4, 25, 0, 0);
    iconRow->addWidget(icon);
    iconRow->addStretch(1);
    column->addLayout(iconRow);
    addPadded(column, text(view, T::noticeTitle, TaviTheme::Font::title(), TaviPalette::tintaPainel), 4);
    addPadded(column, text(view, T::noticeDetail, TaviTheme::Font::passwordCaption(), TaviPalette::mudoPainel), 4, 0,
              10);
    PillButton* left = nullptr;
    // In the post-update mode the left button ends the application instead of going back. Both
    // modes share the right button, which advances.
    if (c->mode.isPostUpdateNotice) {
        // Copied out of the services so that the lambda does not depend on the reference passed to
        // this function, which may be gone by the time of a click.
        auto terminate = services.terminateApplication;
        left = new PillButton(
            toQString(T::noThanks), Style::secondary, pillWidth, true, false,
            [terminate] {
                // The callback is optional, and calling an empty std::function would throw.
                if (terminate) terminate();
            },
            view);
    } else {
        left = backButton(view, c);
    }
    auto* understand = new PillButton(
        toQString(T::understand), Style::primary, pillWidth, true, true, [c] { c->advance(); }, view);
    column->addWidget(buttonPair(view, left, understand));
    column->addStretch(1);
    return view;
}

// MARK: pre-setup, camera

OnboardingStepView* preSetupStep(const Controller& c, const OnboardingViewServices& services, bool pill,
                                 QWidget* parent) {
    auto* view = shell(OnboardingStep::preSetup, parent);
    auto* column = paddedColumn(view, pill, 2);
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(4, 10, 0, 0);
    texts->setSpacing(8);
    texts->addWidget(text(view, T::preSetupTitle, TaviTheme::Font::title(), TaviPalette::tintaPainel));
    texts->addWidget(text(view, T::preSetupDetail, TaviTheme::Font::button(), TaviPalette::mudoPainel));
    texts->addStretch(1);
    row->addLayout(texts, 1);
    // Aligned to the top so that the clip keeps its place when the text beside it wraps onto more
    // lines.
    row->addWidget(clipView(services, view, 120, "idleanimation"), 0, Qt::AlignTop);
    column->addLayout(row);
    // The column's own spacing of 2 adds to this minimum of 2, which makes a gap of at least 4.
    addFlexibleSpace(column, 4 - 2);
    column->addWidget(buttonPair(view, backButton(view, c), nextButton(view, c)));
    return view;
}

OnboardingStepView* selectCameraStep(const Controller& c, bool pill, QWidget* parent) {
    // Cameras plugged in since the last time appear.
    c->refreshCameraDevices();
    auto* view = shell(OnboardingStep::selectCamera, parent);
    auto* column = paddedColumn(view, pill, 8);
    addPadded(column, text(view, T::selectCameraTitle, TaviTheme::Font::title(), TaviPalette::tintaPainel), 4, 14);
    addPadded(column, text(view, T::selectCameraDetail, TaviTheme::Font::passwordCaption(), TaviPalette::mudoPainel),
              4);
    addFlexibleSpace(column, 2);
    // A fixed place in the column for the pill: it can be replaced inside the holder without
    // disturbing the order of the items around it.
    auto* holder = new QWidget(view);
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(holder);
    // The label is worked out from the choice: the pill is made again after
    // each choice and whenever the list changes.
    auto rebuild = std::make_shared<std::function<void()>>();
    *rebuild = [c, holder, holderLayout, weakRebuild = std::weak_ptr(rebuild)] {
        // Empties the holder first. takeAt() only detaches an item from the layout, so the widget
        // and the item each have to be disposed of separately.
        while (QLayoutItem* item = holderLayout->takeAt(0)) {
            // Possibly in the old pill's own menu action: it goes later.
            if (QWidget* old = item->widget()) {
                old->hide();
                old->setParent(nullptr);
                old->deleteLater();
            }
            // Deletes the layout item, not the widget it wrapped; the widget is still waiting for
            // its deleteLater().
            delete item;
        }
        // Runs from inside the pill that the rebuild replaces, which is why the old pill must
        // survive until control is back in the event loop.
        auto onSelect = [c, weakRebuild](std::optional<std::string> id) {
            c->selectCamera(std::move(id));
            // Held weakly because the function would otherwise own itself through its own capture
            // and never be freed. If it is already gone, the choice is still passed to the
            // controller and just the redraw is skipped.
            if (auto again = weakRebuild.lock()) (*again)();
        };
        holderLayout->addWidget(
            new CameraSelectionPill(toQString(c->selectedCameraLabel()), c->cameraDevices.get(), onSelect, holder));
    };
    (*rebuild)();
    // This capture is the strong reference that keeps the rebuild function alive after the step
    // has been built; the other references to it are weak.
    view->observations.push_back(c->cameraDevices.observe([rebuild](const auto&) { (*rebuild)(); }));
    addFlexibleSpace(column, 4);
    column->addWidget(buttonPair(view, backButton(view, c), nextButton(view, c)));
    return view;
}

// MARK: enroll

constexpr double guidanceMinimumScale = 0.8;
// Used both for measuring in guidanceScale() and for cutting in draw(), so the two agree on when a
// text is too long. The height of the guidance area in EnrollStepView assumes the same two lines.
constexpr int guidanceMaximumLines = 2;

// The guidance's font at `scale` of its size.
QFont guidanceFont(double scale) {
    QFont font = TaviTheme::Font::instruction();
    // A QFont is sized either in pixels or in points, and pixelSize() is -1 for one sized in
    // points. The unit in use is the one scaled; pixels are rounded and kept at 1 or more, as Qt
    // rejects a pixel size of zero.
    if (font.pixelSize() > 0) {
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * scale))));
    } else {
        font.setPointSizeF(font.pointSizeF() * scale);
    }
    return font;
}

// Counts lines by laying the text out in a box of the given width and dividing the height by the
// line spacing. With a spacing of 20, a height of 39.6 gives 1.98 and rounds to 2. The 10000 is
// just a height far beyond what the text needs.
int guidanceLines(const QString& text, const QFont& font, int width) {
    const QFontMetricsF metrics(font);
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, width, 10000), Qt::AlignHCenter | Qt::TextWordWrap, text);
    return static_cast<int>(std::round(bounds.height() / metrics.lineSpacing()));
}

// The largest scale down to the minimum at which `text` takes at most two lines.
double guidanceScale(const QString& text, int width) {
    // Tries 1.0, 0.975, 0.95 and so on down to 0.8. Repeated subtraction gathers rounding error,
    // so the tolerance of 1e-9 makes sure that 0.8 itself is still tried.
    for (double scale = 1.0; scale > guidanceMinimumScale - 1e-9; scale -= 0.025) {
        if (guidanceLines(text, guidanceFont(scale), width) <= guidanceMaximumLines) return scale;
    }
    // Even the smallest size needs more than two lines; draw() then cuts the second one with an
    // ellipsis.
    return guidanceMinimumScale;
}

// The guidance under the ring: centred, at most two lines, shrinking to 0.8
// of its size before it is cut; a new text cross-fades with the old one.
class GuidanceLine : public QWidget {
public:
    GuidanceLine(Executor& executor, QWidget* parent) : QWidget(parent), executor_(executor) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    const QString& text() const { return text_; }
    double fontScale() const { return scale_; }
    QColor colour() const { return colour_; }

    // Needs the widget's final width, because the scale is worked out here and not again on a
    // resize. Just one previous text is kept, so a third one arriving during a fade drops the
    // oldest. The name hides QWidget::show() for callers holding a GuidanceLine.
    void show(const QString& text, QColor colour) {
        // EnrollStepView::follow() calls this on each change it observes, mostly with the same
        // text; without the check the fade would restart each time and the line would flicker.
        if (text == text_ && colour == colour_) return;
        old_ = text_;
        oldColour_ = colour_;
        oldScale_ = scale_;
        text_ = text;
        colour_ = colour;
        scale_ = guidanceScale(text, width());
        // A fresh value rather than a new target, so the fade starts at 0 even if the previous one
        // had not finished.
        fade_ = AnimatedValue(0);
        fade_.set(1, TimingCurve::easeInOut(0.2), executor_.now());
        update();
    }
    // Fades the line as a whole, independently of the cross-fade between texts. Comparing with the
    // target rather than the current value lets repeated calls pass without restarting a fade
    // under way.
    void setVisibleAmount(double target) {
        if (target == visible_.target()) return;
        visible_.set(target, TimingCurve::easeInOut(target > 0 ? 0.3 : 0.35), executor_.now());
        update();
    }
    bool isAnimating() const { return fade_.isAnimating(executor_.now()) || visible_.isAnimating(executor_.now()); }
    double opacity() const { return visible_.value(executor_.now()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        const MonoTime now = executor_.now();
        const double visible = visible_.value(now);
        const double fade = fade_.value(now);
        // The two opacities add up to the line's own: a quarter of the way through, with the line
        // fully visible, the old text is drawn at 0.75 and the new one at 0.25. After the fade the
        // old text is no longer drawn.
        if (!old_.isEmpty() && fade < 1) draw(p, old_, oldColour_, oldScale_, visible * (1 - fade));
        draw(p, text_, colour_, scale_, visible * fade);
    }

private:
    void draw(QPainter& p, const QString& text, QColor colour, double scale, double opacity) const {
        if (opacity <= 0 || text.isEmpty()) return;
        const QFont font = guidanceFont(scale);
        const QFontMetricsF metrics(font);
        // Lay out at most two lines, the second cut with an ellipsis.
        QTextLayout layout(text, font);
        QTextOption option(Qt::AlignHCenter);
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        std::vector<QString> shown;
        layout.beginLayout();
        // createLine() returns an invalid line once the text is used up, so a short text ends the
        // loop after one pass.
        for (int i = 0; i < guidanceMaximumLines; ++i) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(width());
            QString part = text.mid(line.textStart(), line.textLength());
            // Text remains after the last line allowed. The whole remainder is elided to the
            // width, starting where this line starts, so that the ellipsis marks what was left
            // out; the line alone would just stop at a word.
            if (i == guidanceMaximumLines - 1 && line.textStart() + line.textLength() < text.size()) {
                part = metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width());
            }
            // A wrapped line can include the space it broke at, which would push the centred text
            // off to one side.
            shown.push_back(part.trimmed());
        }
        layout.endLayout();
        p.setOpacity(opacity);
        p.setFont(font);
        p.setPen(colour);
        // Scaled text has a smaller spacing, and the bottom edge stays put: in a height of 40, two
        // lines of 16 start at 8 and a single one starts at 24.
        const double lineHeight = metrics.lineSpacing();
        // Bottom-aligned: one line sits where the second of two would.
        double y = height() - lineHeight * static_cast<double>(shown.size());
        for (const QString& part : shown) {
            p.drawText(QRectF(0, y, width(), lineHeight), Qt::AlignHCenter | Qt::AlignVCenter, part);
            y += lineHeight;
        }
    }

    Executor& executor_;
    QString text_, old_;
    QColor colour_ = Qt::white, oldColour_ = Qt::white;
    double scale_ = 1, oldScale_ = 1;
    // Starts finished, so no fade is pending before the first text, while the line as a whole
    // starts invisible until setVisibleAmount() raises it.
    AnimatedValue fade_{1};
    AnimatedValue visible_{0};
};

// "chevron.up.2" bouncing upwards, with a soft shadow.
class TooFarChevron : public QWidget {
public:
    TooFarChevron(Executor& executor, QWidget* parent) : QWidget(parent), executor_(executor), start_(executor.now()) {
        setFixedSize(52, 60);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setAmount(double target) {
        if (target == amount_.target()) return;
        amount_.set(target, TimingCurve::easeInOut(0.2), executor_.now());
        // Restarts the bounce from its lowest point when the chevron comes back from being hidden.
        // If it is still fading out, the bounce carries on, so it does not jump.
        if (target > 0 && !isVisible()) start_ = executor_.now();
    }
    double amount() const { return amount_.value(executor_.now()); }
    // True for as long as any of it can be seen, not just during the fade, because the bounce
    // depends on the clock and needs new frames even at a steady opacity. The second condition
    // covers the first moment, when the opacity is still 0.
    bool isAnimating() const { return amount() > 0 || amount_.isAnimating(executor_.now()); }

protected:
    void paintEvent(QPaintEvent*) override {
        const double opacity = amount();
        if (opacity <= 0) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(opacity);
        // One bounce a second: up 6 points and back, then a rest.
        const double t = std::fmod(seconds(executor_.now() - start_), 1.0);
        // Half a sine wave over the first half second: 6 points at t = 0.25, back to 0 at 0.5,
        // then still until the next second. At the peak the icon's top is at 14 - 6 = 8, inside
        // the widget's 60 points.
        const double lift = t < 0.5 ? 6 * std::sin(t / 0.5 * 3.14159265358979) : 0;
        const QRectF icon(10, 14 - lift, 32, 32);
        // The shadow is the same icon in black, one point lower, and must be drawn first to lie
        // beneath the white one.
        TaviIcons::draw(p, icon.translated(0, 1), "chevron.up.2", QColor(0, 0, 0, static_cast<int>(0.45 * 255)));
        TaviIcons::draw(p, icon, "chevron.up.2", Qt::white);
    }

private:
    Executor& executor_;
    MonoTime start_;
    AnimatedValue amount_{0};
};

// Fades the preview: the panel behind it is black, so a black disc over it
// with the missing opacity draws the same as a translucent preview.
class PreviewShade : public QWidget {
public:
    explicit PreviewShade(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
    // Takes the opacity the preview should appear to have, not that of the black disc: 1 draws
    // nothing and 0 covers the preview fully.
    void setOpacity(double opacity) {
        if (opacity == opacity_) return;
        opacity_ = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (opacity_ >= 1) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(0, 0, 0, static_cast<float>(std::clamp(1 - opacity_, 0.0, 1.0))));
        // One point larger on each side than the widget, so that the disc's softened edge does not
        // let a thin rim of the preview show through.
        p.drawEllipse(QRectF(rect()).adjusted(-1, -1, 1, 1));
    }

private:
    double opacity_ = 1;
};

// The camera step: a 240-point stack of ring, preview, shade, chevron and checkmark, with the
// guidance below and a close button in the corner. Changes in the controller arrive in follow(),
// which sets targets and visibility; tick() then carries the animations from frame to frame. A
// capture error replaces the stack and the guidance with one label.
class EnrollStepView : public OnboardingStepView {
public:
    EnrollStepView(const Controller& c, const OnboardingViewServices& services, bool pill, QWidget* parent)
        : OnboardingStepView(OnboardingStep::enroll, parent), controller_(c), executor_(services.mainExecutor) {
        const Size size = onboardingContentSize(OnboardingStep::enroll, pill);
        const int w = static_cast<int>(size.width);
        const int h = static_cast<int>(size.height);
        const int top = pill ? 30 : 40;
        top_ = top;
        // Siblings created later are painted on top, so the order here matters: ring, preview,
        // shade over the preview, chevron. The checkmark is added later still and covers them all.
        stack_ = new QWidget(this);
        stack_->setObjectName("ringStack");
        stack_->setGeometry((w - 240) / 2, top, 240, 240);
        ring_ = new EnrollmentRingView(c, executor_, stack_);
        ring_->setGeometry(0, 0, 240, 240);
        preview_ = new CameraPreviewView(c->camera()->currentFrame, stack_);
        // Centred with whole numbers: (240 - 185) / 2 gives 27, so the spare 55 points split into
        // 27 and 28.
        preview_->setGeometry((240 - 185) / 2, (240 - 185) / 2, 185, 185);
        // Cuts the square preview widget to a disc. A mask has hard edges, which remain even under
        // the shade, so tick() hides the widget once it has faded out.
        preview_->setMask(QRegion(0, 0, 185, 185, QRegion::Ellipse));
        shade_ = new PreviewShade(stack_);
        shade_->setGeometry(preview_->geometry());
        // Starts at the current state without an animation, so a step built while the preview is
        // already on does not fade it in.
        previewAmount_ = AnimatedValue(c->cameraPreviewVisible.get() ? 1 : 0);
        chevron_ = new TooFarChevron(executor_, stack_);
        chevron_->setObjectName("tooFar");
        chevron_->move((240 - chevron_->width()) / 2, (240 - chevron_->height()) / 2);
        guidance_ = new GuidanceLine(executor_, this);
        guidance_->setObjectName("guidance");
        // Room for two lines at full size, the largest the guidance can get. It ends 30 above the
        // bottom and is placed before follow() runs, since the text is fitted to this width.
        const int guidanceHeight =
            2 * static_cast<int>(std::ceil(QFontMetricsF(TaviTheme::Font::instruction()).lineSpacing()));
        guidance_->setGeometry(20, h - 30 - guidanceHeight, w - 40, guidanceHeight);
        captureError_ = new TaviLabel({}, guidanceFont(1), taviColor(TaviPalette::negado), this);
        captureError_->setObjectName("captureError");
        captureError_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        captureError_->setAttribute(Qt::WA_TransparentForMouseEvents);
        captureError_->hide();
        close_ = new EnrollmentCloseButton(this);
        close_->setGeometry(w - 18 - 28, 18, 28, 28);
        QObject::connect(close_, &QAbstractButton::clicked, close_, [c] { c->goBack(); });

        // Generic in its argument because the observed properties have different types; the value
        // itself is ignored, and follow() reads everything from the controller.
        auto refresh = [this](const auto&) { follow(); };
        for (auto* p : {&c->faceDetected, &c->isTooFar, &c->enrollmentComplete, &c->cameraPreviewVisible,
                        &c->showCheckmark, &c->guideVisible}) {
            observations.push_back(p->observe(refresh));
        }
        observations.push_back(c->excessiveTurn.observe(refresh));
        observations.push_back(c->captureError.observe(refresh));
        observations.push_back(c->capture.observe(refresh));
        observations.push_back(c->capturedPoses.observe(refresh));
        // Brings the widgets in line with the state that existed before the observers were added.
        // follow() touches nearly all the children, so new ones must be created above this line.
        follow();
    }

    // Applies the animated values for this moment and returns whether another frame is needed. The
    // preview, the chevron and the guidance are the three sources; once none is moving it returns
    // false.
    bool tick() override {
        const MonoTime now = executor_.now();
        const double preview = previewAmount_.value(now);
        shade_->setOpacity(preview);
        // Fully faded: gone, so not even its edge shows.
        preview_->setVisible(preview > 0);
        // Hidden again only after the fade-out has ended, which is also what lets the next
        // appearance start its bounce afresh.
        chevron_->setVisible(chevron_->amount() > 0 || chevron_->isAnimating());
        chevron_->update();
        guidance_->update();
        return previewAmount_.isAnimating(now) || chevron_->isAnimating() || guidance_->isAnimating();
    }

    GuidanceLine* guidance() const { return guidance_; }

protected:
    // Why the capture cannot go on takes the ring's place, which has nothing
    // to show then: the panel keeps its size, and with it fits the overlay's
    // window. Only a text taller than that room makes the step grow.
    int extraHeight(QSize frame) const override {
        if (captureError_->isHidden()) return 0;
        // The height the error needs with its margins, less what the frame has. With a top of 40,
        // a text of 300 and a frame of 340 the result is 30; it is negative when the text fits
        // with room to spare.
        return top_ + errorHeight(frame.width()) + 30 - frame.height();
    }
    void resizeEvent(QResizeEvent*) override { placeError(); }

private:
    // The 40 is the margin of 20 on each side and must match the x and width used in placeError(),
    // or the text would wrap differently from how it was measured.
    int errorHeight(int width) const { return captureError_->heightForWidth(width - 40); }
    // Centred between the top padding and the bottom one.
    void placeError() {
        const int h = errorHeight(width());
        // For a height of 400 and a top of 40 the room is 330; an error 60 high then gets (330 -
        // 60) / 2 = 135 above it and starts at 175. If the text is taller than the room, the
        // maximum with 0 keeps it from rising above the top padding.
        const int room = height() - 30 - top_;
        captureError_->setGeometry(20, top_ + std::max(0, (room - h) / 2), width() - 40, h);
    }

    // Works out the whole display from the controller's current state and is safe to repeat:
    // targets are compared before an animation is started, and the checkmark is made only when
    // there is none.
    void follow() {
        const auto& c = *controller_;
        const MonoTime now = executor_.now();
        const double preview = c.cameraPreviewVisible.get() ? 1 : 0;
        if (preview != previewAmount_.target()) previewAmount_.set(preview, TimingCurve::easeInOut(0.4), now);
        // The chevron needs all three: a face too far away, a visible preview and no checkmark. It
        // therefore never covers the checkmark or bounces over an empty ring, apart from its short
        // fade-out.
        chevron_->setAmount(c.isTooFar.get() && c.cameraPreviewVisible.get() && !c.showCheckmark.get() ? 1 : 0);
        // The pointer doubles as the state: null means no checkmark is shown. A new widget is made
        // for each appearance, and it needs its own show(), since children added to a visible
        // parent start hidden.
        if (c.showCheckmark.get() && !checkmark_) {
            checkmark_ = new AnimatedCheckmark(executor_, taviColor(TaviPalette::azul), 8, stack_);
            checkmark_->setGeometry((240 - 70) / 2, (240 - 59) / 2 + 2, 70, 59);
            checkmark_->show();
        } else if (!c.showCheckmark.get() && checkmark_) {
            checkmark_->deleteLater();
            checkmark_ = nullptr;
        }
        // A capture that cannot go on says why, whole, in the guidance's font.
        if (const auto& error = c.captureError.get()) {
            captureError_->setText(toQString(*error));
            captureError_->show();
            // Hiding the stack takes the ring, the preview, the chevron and the checkmark with it,
            // so none of them needs its own handling here.
            stack_->hide();
            guidance_->setVisibleAmount(0);
        } else {
            captureError_->hide();
            stack_->show();
            guidance_->show(toQString(c.guidanceText()), taviColor(TaviPalette::tintaPainel));
            guidance_->setVisibleAmount(c.guideVisible.get() ? 1 : 0);
        }
        // Comes after the label's text and visibility are set, because extraHeight() reads both,
        // and before placeError(), which centres the label in the height the step then has.
        refit();
        placeError();
        close_->setVisible(!c.enrollmentComplete.get() && !c.showCheckmark.get());
        // Applies the new state at once instead of waiting for the next frame; wantsFrames, if
        // set, then asks for more so that the animations started above can run.
        tick();
        if (wantsFrames) wantsFrames();
    }

    Controller controller_;
    Executor& executor_;
    int top_ = 0;  // the ring's distance from the top
    QWidget* stack_;
    EnrollmentRingView* ring_;
    CameraPreviewView* preview_;
    PreviewShade* shade_;
    AnimatedValue previewAmount_;
    TooFarChevron* chevron_;
    AnimatedCheckmark* checkmark_ = nullptr;
    GuidanceLine* guidance_;
    TaviLabel* captureError_;
    EnrollmentCloseButton* close_;
};

// MARK: name, password, alternate, complete

OnboardingStepView* nameStep(const Controller& c, const OnboardingViewServices& services, bool pill, QWidget* parent) {
    auto* view = shell(OnboardingStep::name, parent);
    auto* column = paddedColumn(view, pill, 8);
    addPadded(column, text(view, T::nameTitle, TaviTheme::Font::title(), TaviPalette::tintaPainel), 4);
    addPadded(column, text(view, T::nameDetail, TaviTheme::Font::passwordCaption(), TaviPalette::mudoPainel), 4);
    addFlexibleSpace(column, 2);
    // Edits go straight into pendingName, which keeps the typed name in the controller rather than
    // in this widget; building the step again fills the field from there.
    PillTextField::Options options;
    options.placeholder = toQString(T::namePlaceholder);
    options.autofocus = true;
    options.onSubmit = [c] { c->submitName(); };
    options.onEdit = [c](const QString& typed) { c->pendingName.set(typed.toStdString()); };
    auto* field = new PillTextField(services.mainExecutor, services.activateApplication, std::move(options), view);
    field->field()->setText(toQString(c->pendingName.get()));
    column->addWidget(field);
    auto* error = text(view, "", TaviTheme::Font::rowDetail(), TaviPalette::negado);
    error->setObjectName("error");
    column->addWidget(error);
    // Registers the label whose height the step has to make room for. It is hidden while there is
    // no error.
    view->growsWith(error);
    auto* primary = new PillButton(
        toQString(c->namePrimaryButtonTitle()), Style::primary, pillWidth, false, true, [c] { c->submitName(); }, view);
    column->addWidget(buttonPair(view, backButton(view, c), primary));
    auto refresh = [c, view, field, error, primary] {
        const QString name = toQString(c->pendingName.get());
        // Typing comes back here by way of onEdit and the pendingName observer. The field already
        // holds that text then, so it is left alone; it is rewritten only when the name was
        // changed elsewhere.
        if (field->field()->text() != name) field->field()->setText(name);
        error->setText(toQString(c->nameError.get().value_or("")));
        error->setVisible(c->nameError.get().has_value());
        // Follows the changes to the label, so that the step is fitted to the error as it is shown
        // now.
        view->refit();
        // A name of nothing but spaces trims to an empty one and keeps the button disabled.
        primary->setEnabled(!trimmedName(c->pendingName.get()).empty());
        primary->update();
    };
    refresh();
    view->observations.push_back(c->pendingName.observe([refresh](const auto&) { refresh(); }));
    view->observations.push_back(c->nameError.observe([refresh](const auto&) { refresh(); }));
    return view;
}

// Takes its arguments by value so that the coroutine owns them while it is suspended. The
// controller is held weakly, so a save under way does not by itself keep it alive. The result is
// dropped because the step learns the outcome from isSavingPassword and passwordError.
Task<void> submitTyped(std::weak_ptr<OnboardingController> controller, SecureBuffer password) {
    bool stored = co_await OnboardingController::submitPassword(std::move(controller), std::move(password));
    (void)stored;
}

// The password step. It is a class of its own because it has to wipe the field on leaving and
// because its field, button and controller refer to one another. The typed text stays in the
// secure field until send() takes it out; it is not copied into a controller property as the name
// is.
class PasswordStepView : public OnboardingStepView {
public:
    PasswordStepView(const Controller& c, const OnboardingViewServices& services, bool pill, QWidget* parent)
        : OnboardingStepView(OnboardingStep::password, parent), controller_(c), executor_(services.mainExecutor) {
        auto* column = paddedColumn(this, pill, 8);
        addPadded(column, text(this, T::passwordTitle, TaviTheme::Font::title(), TaviPalette::tintaPainel), 4);
        addPadded(column, text(this, T::passwordDetail, TaviTheme::Font::passwordCaption(), TaviPalette::mudoPainel),
                  4);
        addFlexibleSpace(column, 2);
        PillTextField::Options options;
        options.placeholder = toQString(T::passwordPlaceholder);
        options.autofocus = true;
        options.onSubmit = [this] { submit(); };
        // The typed text is ignored on purpose: refresh() only asks the field whether it is empty,
        // so no further copy is made here.
        options.onEdit = [this](const QString&) { refresh(); };
        field_ = new PillSecureField(services.mainExecutor, services.activateApplication, std::move(options), this);
        column->addWidget(field_);
        error_ = text(this, "", TaviTheme::Font::rowDetail(), TaviPalette::negado);
        error_->setObjectName("error");
        column->addWidget(error_);
        growsWith(error_);
        confirm_ = new PillButton(
            toQString(T::confirm), Style::primary, pillWidth, false, true, [this] { send(); }, this);
        column->addWidget(buttonPair(this, backButton(this, c), confirm_));
        observations.push_back(c->isSavingPassword.observe([this](const bool&) { refresh(); }));
        observations.push_back(c->passwordError.observe([this](const auto&) { refresh(); }));
        // The first refresh needs the field, the error label and the button, so it comes last,
        // when all three exist.
        refresh();
    }

    // Called when the step is left, so that a password typed but not sent does not stay in the
    // field.
    void leave() override { field_->wipe(); }

private:
    // Return in the field: nothing without a password or while one is being saved.
    void submit() {
        // Return does not pass through the button, so its disabled state gives no protection here.
        // These are the same two conditions under which refresh() enables the button.
        if (field_->isEmpty() || controller_->isSavingPassword.get()) return;
        send();
    }
    void send() {
        // The password is moved from the field into the coroutine's own buffer, with no copy left
        // in this class.
        spawn(executor_, submitTyped(controller_, field_->take()));
        refresh();
    }
    // The single place that derives the button and the error from the state. While a save runs the
    // button shows the saving text and is disabled, which stops a second save from being started
    // with a click.
    void refresh() {
        const bool saving = controller_->isSavingPassword.get();
        confirm_->setText(toQString(saving ? T::saving : T::confirm));
        confirm_->setEnabled(!field_->isEmpty() && !saving);
        confirm_->update();
        const auto& error = controller_->passwordError.get();
        error_->setText(toQString(error.value_or("")));
        error_->setVisible(error.has_value());
        refit();
    }

    Controller controller_;
    Executor& executor_;
    PillSecureField* field_;
    TaviLabel* error_;
    PillButton* confirm_;
};

// Offers a second enrolment after the password. Both ways out are buttons that call the
// controller; two optional messages, an error and a notice, can be shown at the same time, each
// hidden while it has no text.
OnboardingStepView* alternateStep(const Controller& c, bool pill, QWidget* parent) {
    auto* view = shell(OnboardingStep::alternate, parent);
    auto* column = paddedColumn(view, pill, 8);
    auto* iconRow = new QHBoxLayout;
    iconRow->setContentsMargins(4, 22, 0, 0);
    iconRow->addWidget(new SymbolView("eyeglasses", 36, taviColor(TaviPalette::tintaPainel), view));
    iconRow->addStretch(1);
    column->addLayout(iconRow);
    addPadded(column, text(view, T::alternateTitle, TaviTheme::Font::title(), TaviPalette::tintaPainel), 4);
    addPadded(column, text(view, T::alternateDetail, TaviTheme::Font::passwordCaption(), TaviPalette::mudoPainel), 4);
    auto* error = text(view, "", TaviTheme::Font::rowDetail(), TaviPalette::negado);
    error->setObjectName("error");
    addPadded(column, error, 4);
    // Said when the password was stored but could not be checked.
    auto* notice = text(view, "", TaviTheme::Font::rowDetail(), TaviPalette::detalhePainel);
    notice->setObjectName("notice");
    addPadded(column, notice, 4);
    // Both labels are registered, so the step can grow for either one or for both together.
    view->growsWith(error);
    view->growsWith(notice);
    addFlexibleSpace(column, 4);
    column->addWidget(buttonPair(
        view,
        new PillButton(
            toQString(T::notNow), Style::secondary, pillWidth, true, false, [c] { c->finishWithoutAlternate(); }, view),
        new PillButton(
            toQString(T::enrollOtherLook), Style::primary, pillWidth, true, true, [c] { c->beginAlternateLook(); },
            view)));
    auto refresh = [c, view, error, notice] {
        error->setText(toQString(c->alternateError.get().value_or("")));
        error->setVisible(c->alternateError.get().has_value());
        notice->setText(toQString(c->passwordNotice.get().value_or("")));
        notice->setVisible(c->passwordNotice.get().has_value());
        view->refit();
    };
    refresh();
    view->observations.push_back(c->alternateError.observe([refresh](const auto&) { refresh(); }));
    view->observations.push_back(c->passwordNotice.observe([refresh](const auto&) { refresh(); }));
    return view;
}

// Takes no controller: the step has no buttons and observes nothing, so it does not change once it
// is built.
OnboardingStepView* completeStep(const OnboardingViewServices& services, bool pill, QWidget* parent) {
    auto* view = shell(OnboardingStep::complete, parent);
    auto* row = new QHBoxLayout(view);
    // Uses just the horizontal inset, on both sides; the vertical margins are fixed at 18 above
    // and 0 below, unlike the padded column of the other steps.
    const int h = static_cast<int>(onboardingContentInsets(pill).horizontal);
    row->setContentsMargins(h, 18, h, 0);
    row->setSpacing(12);
    row->addWidget(text(view, T::allSet, TaviTheme::Font::title(), TaviPalette::tintaPainel), 0, Qt::AlignVCenter);
    row->addStretch(1);
    auto* check = new AnimatedCheckmark(services.mainExecutor, taviColor(TaviPalette::tintaPainel), 5, view);
    check->setFixedSize(20, 15);
    row->addWidget(check, 0, Qt::AlignVCenter);
    return view;
}

}  // namespace

// Has an accessible name because it draws a symbol and has no text for a screen reader to use. It
// does not accept keyboard focus, so clicking it does not take the focus from another widget.
EnrollmentCloseButton::EnrollmentCloseButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(28, 28);
    setAccessibleName(toQString(OnboardingText::close));
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
}

void EnrollmentCloseButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    // The opacity depends on hovering_, so a change of it has to ask for a repaint.
    update();
    QAbstractButton::enterEvent(event);
}

void EnrollmentCloseButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void EnrollmentCloseButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(hovering_ ? 1.0 : 0.8);
    // The 11-point symbol, centred in the 28-point frame.
    const double side = 11;
    // Half the spare space is (28 - 11) / 2 = 8.5, so the rectangle is in floating point; whole
    // numbers would put the symbol half a point off centre.
    TaviIcons::draw(p, QRectF((width() - side) / 2, (height() - side) / 2, side, side), "xmark", Qt::white);
}

// The entry point: builds a new widget on each call, owned by `parent` through Qt, or by the
// caller if `parent` is null. Building can have effects of its own: the intro may start the sweep,
// and the camera step refreshes the device list.
OnboardingStepView* makeOnboardingStepView(OnboardingStep step, const std::shared_ptr<OnboardingController>& c,
                                           const OnboardingViewServices& services, bool pill, QWidget* parent) {
    switch (step) {
        case OnboardingStep::intro: return introStep(c, services, pill, parent);
        case OnboardingStep::permissions: return permissionsStep(c, pill, parent);
        case OnboardingStep::securityNotice: return noticeStep(c, services, pill, parent);
        case OnboardingStep::preSetup: return preSetupStep(c, services, pill, parent);
        case OnboardingStep::selectCamera: return selectCameraStep(c, pill, parent);
        case OnboardingStep::enroll: return new EnrollStepView(c, services, pill, parent);
        case OnboardingStep::name: return nameStep(c, services, pill, parent);
        case OnboardingStep::password: return new PasswordStepView(c, services, pill, parent);
        case OnboardingStep::alternate: return alternateStep(c, pill, parent);
        case OnboardingStep::complete: return completeStep(services, pill, parent);
    }
    // Reached only for a value outside the cases above; it gives an empty step rather than a null
    // pointer, so callers need no check.
    return shell(step, parent);
}

}  // namespace tavi
