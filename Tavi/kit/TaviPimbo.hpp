#pragma once

#include <QImage>
#include <QMarginsF>
#include <QRegion>
#include <QRectF>
#include <QSizeF>
#include <QTimer>
#include <QWidget>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "Tavi/base/Executor.hpp"
#include "Tavi/kit/TaviDesktopPreferences.hpp"
#include "Tavi/kit/TaviTheme.hpp"

class QPainter;

namespace tavi {

// The family mascot's moods, in order.
enum class PimboMood { idle, thinking, working, waiting, done, happy, surprised, music, looking, sleeping, waving };

namespace PimboMoods {
inline constexpr std::array<PimboMood, 11> allCases{PimboMood::idle,      PimboMood::thinking, PimboMood::working,
                                                    PimboMood::waiting,   PimboMood::done,     PimboMood::happy,
                                                    PimboMood::surprised, PimboMood::music,    PimboMood::looking,
                                                    PimboMood::sleeping,  PimboMood::waving};
std::string_view rawValue(PimboMood mood);
std::optional<PimboMood> fromRawValue(std::string_view raw);
// The moods with a looping motion of their own.
bool loops(PimboMood mood);
}  // namespace PimboMoods

// What the drawing is asked to show.
struct PimboLook {
    PimboMood mood = PimboMood::idle;
    double size = 16;
    bool resident = false;  // no white halo
    bool glow = false;      // green glow behind, breathing
    bool hat = false;       // party hat instead of the antenna
    bool reduceMotion = false;
};

// The three animated values of a figure, each from 0 (false pose) to 1 (true
// pose); a spring may carry `hop` past 1 for a moment.
struct PimboPose {
    double phase = 0;
    double blink = 0;
    double hop = 0;
};

// The mascot drawn from vector shapes (no image), centred in `frame`.
namespace PimboPainter {
void paint(QPainter& painter, const QRectF& frame, const PimboLook& look, const PimboPose& pose);
// The space a mascot of `size` takes: 1.75 x 1.42 times the size.
QSizeF frameFor(double size);
// How far beyond that frame it may draw: its glow (2.3 x 1.7 times the size),
// and in a hop the party hat or the antenna above.
QMarginsF overflowFor(double size);
}  // namespace PimboPainter

// Drives a figure's pose in executor time: the mood's looping swing, the one
// hop of cheerful moods, and the blink loop at random 2.5-5.5 s intervals.
// Reduce Motion (taken when the figure appears) stops the swing and the hop,
// not the blinking. Plain C++ on the executor, so it runs under the manual
// scheduler in tests.
class PimboAnimator {
public:
    // `random` gives numbers uniform in [0, 1]; by default a seeded engine.
    PimboAnimator(Executor& executor, PimboLook look, std::function<double()> random = {});
    ~PimboAnimator();
    PimboAnimator(const PimboAnimator&) = delete;
    PimboAnimator& operator=(const PimboAnimator&) = delete;

    void appear();
    void disappear();
    PimboPose pose() const;
    const PimboLook& look() const { return look_; }
    bool blinkLoopRunning() const;

    // Blink loops running in the process now.
    static int liveBlinkLoops();

    struct State;  // shared with the animator's timers, which hold it weakly

private:
    Executor& executor_;
    PimboLook look_;
    std::shared_ptr<State> state_;
};

// The mascot as a widget. The host gives the mood and size; the view animates
// by itself. Changing the mood replaces the figure (the pose starts again).
class PimboView : public QWidget {
public:
    PimboView(Executor& executor, PimboMood mood, double size = 16, bool resident = false, bool glow = false,
              bool hat = false, const TaviDesktopPreferences& desktop = TaviDesktopPreferences::portal(),
              QWidget* parent = nullptr);
    ~PimboView() override;

    void setMood(PimboMood mood);
    void setGlow(bool glow);
    void setHat(bool hat);
    // A drop shadow under the figure (the cameo and the secret icon use one).
    void setShadow(QColor color, double radius, QPointF offset);
    // Plays an entrance from now: fading in while growing from `fromScale`
    // about `anchor` (a unit point of the figure's frame: (0, 1) is
    // bottom-leading) with `spring`; none shows the figure at once (Reduce Motion).
    void enter(QPointF anchor, double fromScale, std::optional<TaviSpring> spring);
    // The same entrance with an ease-in-out curve of `seconds`.
    void enter(QPointF anchor, double fromScale, double easeInOutSeconds);
    // The way back: fading out while shrinking to `toScale` about `anchor`;
    // none (Reduce Motion) leaves at once. The host deletes the view once it
    // has left.
    void leave(QPointF anchor, double toScale, std::optional<TaviSpring> spring);
    void leave(QPointF anchor, double toScale, double easeInOutSeconds);
    bool isLeaving() const { return transition_.leaving; }
    bool hasLeft() const;
    // The transition's scale and opacity now.
    std::pair<double, double> entranceState() const;
    const PimboAnimator& animator() const { return *animator_; }
    // The view is the figure's frame grown by everything it may draw beyond
    // it; this is where the frame lies in the view. Hosts place the figure by it.
    QRectF figureFrame() const;
    // Where the figure is drawn now, transition included, in the view's
    // pixels: what covers more than half of a pixel (its soft halo and its
    // shadow do not). A window without a compositor takes this shape.
    QRegion drawnRegion() const;
    QSize sizeHint() const override;

    static int liveBlinkLoops() { return PimboAnimator::liveBlinkLoops(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    void paintFigure(QPainter& painter, bool withShadow) const;

    Executor& executor_;
    const TaviDesktopPreferences& desktop_;
    PimboLook look_;
    std::unique_ptr<PimboAnimator> animator_;
    QTimer frameTimer_;
    std::optional<QColor> shadowColor_;
    // An entrance or a leave: progress from 0 to 1 after some seconds.
    struct Transition {
        bool leaving = false;
        std::function<double(double)> progress;  // none: done
        double seconds = 0;                      // how long it takes
        MonoTime start{};
        QPointF anchor;
        double scale = 1.0;  // the scale it grows from or shrinks to
    };
    void startTransition(bool leaving, QPointF anchor, double scale, std::function<double(double)> progress,
                         double seconds);
    Transition transition_;
    double shadowRadius_ = 0;
    QPointF shadowOffset_;
};

}  // namespace tavi
