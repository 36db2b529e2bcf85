/*
 * Paints a short burst of blurred light streaks flying across a widget. A fixed table of streaks
 * supplies look and timing; for each frame paintSweep turns the elapsed time into a progress, an
 * opacity and a point on a curve per streak, then stamps a cached sprite there on a small layer
 * that is scaled up over the canvas. The widget supplies only the clock: its first show records
 * the start time, and a chain of one-shot timers requests repaints until the slowest streak has
 * landed. Painting depends on elapsed time alone, so a late or dropped frame never slows the
 * motion.
 */
#include "Tavi/onboarding/EnrollmentDirectionSweep.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Tavi/kit/TaviTheme.hpp"
#include "Tavi/overlay/TimingCurve.hpp"

namespace tavi {

Point unitVector(EnrollmentSweepDirection direction) {
    // The square root of one half, so diagonals have length 1 like the straight directions and a
    // streak's travel is not stretched.
    constexpr double s = 0.7071067811865475;
    switch (direction) {
        case EnrollmentSweepDirection::left: return {-1, 0};
        case EnrollmentSweepDirection::right: return {1, 0};
        case EnrollmentSweepDirection::up: return {0, -1};
        case EnrollmentSweepDirection::down: return {0, 1};
        case EnrollmentSweepDirection::topLeft: return {-s, -s};
        case EnrollmentSweepDirection::topRight: return {s, -s};
        case EnrollmentSweepDirection::bottomLeft: return {-s, s};
        case EnrollmentSweepDirection::bottomRight: return {s, s};
    }
    return {0, 1};
}

std::span<const StreakSpec> StreakSpec::all() {
    // Built on first use and kept for the life of the program, so the returned span stays valid.
    static const std::vector<StreakSpec> specs = [] {
        constexpr double thickness[] = {310, 190, 105, 155, 72, 230, 88};
        constexpr double lengthFactor[] = {1.16, 0.94, 0.72, 0.86, 0.54, 1.04, 0.62};
        constexpr double blurBase[] = {1.35, 1.16, 0.96, 1.22, 0.82, 1.32, 1.02};
        constexpr double opacityBase[] = {0.58, 0.72, 0.8, 0.52, 0.66, 0.42, 0.48};
        constexpr double duration[] = {1.22, 1.08, 0.98, 1.16, 0.94, 1.28, 1.04};
        constexpr double delayBase[] = {0, 0.03, 0.06, 0.015, 0.08, 0.04, 0.065};
        constexpr double bow[] = {0.18, -0.14, 0.1, -0.22, 0.26, 0.08, -0.12};
        std::vector<StreakSpec> list;
        for (int j = 0; j < 42; ++j) {
            // The look tables repeat every 7 streaks and the vivid pattern every 6, so no pairing
            // of the two recurs within 42 streaks.
            const int m = j % 7;
            StreakSpec s;
            s.id = j;
            s.lateral = static_cast<double>(j) / 41.0 * 1.72 - 0.86;
            s.isVivid = j % 6 == 1 || j % 6 == 4;
            s.hasHighlight = s.isVivid || m == 2 || m == 4;
            s.thickness = thickness[m];
            s.lengthFactor = lengthFactor[m];
            s.duration = duration[m];
            s.bow = bow[m];
            // Every fourth streak is much sharper: streak 0 gets 1.1 * 1.35 = 1.485, streak 1 gets
            // 2.6 * 1.16 = 3.016.
            s.blurScale = (j % 4 == 0 ? 1.1 : 2.6) * blurBase[m];
            // Streaks dim towards the sides. A vivid one near the middle can exceed 1: streak 16
            // reaches about 1.07, which is why paintSweep caps the opacity it sets.
            s.peakOpacity = (s.isVivid ? 1.4 : 1.0) * (1 - 0.22 * std::abs(s.lateral)) * opacityBase[m];
            s.delay = delayBase[m] + (j % 4) * 0.008;
            s.fadeOutAt = 1;
            list.push_back(s);
        }
        return list;
    }();
    return specs;
}

SweepGeometry::SweepGeometry(const StreakSpec& spec, EnrollmentSweepDirection direction, Size canvas)
    : canvasSize(canvas) {
    const double w = canvas.width;
    const double h = canvas.height;
    const Point u = unitVector(direction);
    // The direction turned by a quarter, along which streaks are spread and bent.
    const Point p{-u.y, u.x};
    const double diagonal = std::sqrt(w * w + h * h);
    const double shortSide = std::min(w, h);
    const Point c{w / 2, h / 2};
    // The canvas size across the direction of travel: its height for a sweep to the right, its
    // width for one going down.
    const double crossExtent = h * std::abs(u.x) + w * std::abs(u.y);
    const double shift = spec.lateral * crossExtent * 0.46;
    // On an 800 x 600 canvas the diagonal is 1000, so a sweep to the right runs from x = -180 to x
    // = 900 before any sideways shift.
    start = {c.x - 0.58 * diagonal * u.x + shift * p.x, c.y - 0.58 * diagonal * u.y + shift * p.y};
    end = {c.x + 0.5 * diagonal * u.x + shift * p.x, c.y + 0.5 * diagonal * u.y + shift * p.y};
    const double bend = shortSide * spec.bow * 0.2;
    // The control point sits beside the midpoint; the curve itself bulges by half of bend, to the
    // side given by the sign of bow.
    control = {(start.x + end.x) / 2 + bend * p.x, (start.y + end.y) / 2 + bend * p.y};
    // The floor keeps streaks long on small canvases: with a short side of 600, a factor of 0.54
    // gives 178.2 and is raised to 180.
    length = std::max(180.0, spec.lengthFactor * shortSide * 0.55);
    rotationDrift = std::copysign(0.05, spec.bow);
}

Point SweepGeometry::position(double t) const {
    t = std::clamp(t, 0.0, 1.0);
    const double a = (1 - t) * (1 - t);
    const double b = 2 * (1 - t) * t;
    const double c = t * t;
    return {a * start.x + b * control.x + c * end.x, a * start.y + b * control.y + c * end.y};
}

double SweepGeometry::angle(double t) const {
    t = std::clamp(t, 0.0, 1.0);
    // The derivative of the curve in position, so the streak points along its path before the
    // drift is added.
    const double vx = 2 * (1 - t) * (control.x - start.x) + 2 * t * (end.x - control.x);
    const double vy = 2 * (1 - t) * (control.y - start.y) + 2 * t * (end.y - control.y);
    return std::atan2(vy, vx) + rotationDrift * t;
}

double opacityEnvelope(double t, double peak, double fadeOutAt) {
    if (t <= 0 || t >= fadeOutAt) return 0;
    if (t < 0.07) {
        const double s = t / 0.07;
        // Smoothstep, which starts and ends with zero slope: at t = 0.035, s is 0.5 and the
        // opacity is half the peak.
        return peak * s * s * (3 - 2 * s);
    }
    if (t > 0.7) {
        const double s = (t - 0.7) / std::max(0.001, fadeOutAt - 0.7);
        return peak * (1 - s * s * (3 - 2 * s));
    }
    return peak;
}

double streakProgress(const StreakSpec& spec, double elapsed) {
    const double into = elapsed - spec.delay;
    // Progress 0 and 1 both have zero opacity in opacityEnvelope, so a streak that is waiting or
    // has landed is not drawn.
    if (into <= 0) return 0;
    if (into >= spec.duration) return 1;
    return cubicBezierTiming(0.68, 0, 0.32, 1, into / spec.duration);
}

// ----- sprites

namespace {

// Sprite pixels per point: the blurs are tens of points wide, so a quarter
// of the resolution loses nothing visible and costs a sixteenth.
constexpr double spriteScale = 0.25;

// The blur radius as a Gaussian's spread.
double sigmaFor(double radius) { return radius / 2; }

struct Layer {
    QColor first;
    QColor second;
    double width;
    double height;
    double blurRadius;
    double opacity;
};

std::vector<Layer> layersOf(const StreakSpec& spec, double length) {
    const QColor azul = taviColor(TaviPalette::azul);
    const QColor claro = taviColor(TaviPalette::azulClaro);
    const QColor palido = taviColor(TaviPalette::azulPalido);
    const double t = spec.thickness;
    const bool vivid = spec.isVivid;
    // From the widest and faintest glow to the narrowest core; render paints them in this order,
    // so the core ends up on top. The highlight's blur stays at 6 whatever the streak's blurScale.
    std::vector<Layer> layers{
        {azul, claro, length, 2.35 * t, 78 * spec.blurScale, vivid ? 0.28 : 0.16},
        {vivid ? claro : azul, vivid ? palido : claro, length, t, 34 * spec.blurScale, vivid ? 0.48 : 0.3},
        {claro, palido, length, 0.42 * t, 14 * spec.blurScale, vivid ? 0.62 : 0.38},
    };
    if (spec.hasHighlight) layers.push_back({palido, Qt::white, 0.72 * length, 0.12 * t, 6, vivid ? 0.36 : 0.2});
    return layers;
}

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

// One capsule with its gradient, blurred, in an image of `pixels` centred on the capsule.
QImage renderLayer(const Layer& layer, QSize pixels) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the image before OpenCV
        // writes to the same pixels.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(pixels.width() / 2.0, pixels.height() / 2.0);
        p.scale(spriteScale, spriteScale);
        const QRectF box(-layer.width / 2, -layer.height / 2, layer.width, layer.height);
        // From the leading edge (ahead, +x) to the trailing one.
        QLinearGradient gradient(QPointF(box.right(), 0), QPointF(box.left(), 0));
        gradient.setColorAt(0, withAlpha(layer.first, 0));
        gradient.setColorAt(0.18, withAlpha(layer.first, 0.6));
        gradient.setColorAt(0.55, layer.second);
        gradient.setColorAt(0.82, withAlpha(layer.second, 0.85));
        gradient.setColorAt(1, withAlpha(layer.second, 0));
        const double radius = std::min(layer.width, layer.height) / 2;
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawRoundedRect(box, radius, radius);
    }
    const double sigma = sigmaFor(layer.blurRadius) * spriteScale;
    if (sigma > 0.3) {
        // Wraps the image's memory without a copy, so the blur lands in the image itself.
        // Premultiplied pixels keep transparent surroundings from darkening the blurred colours.
        cv::Mat mat(image.height(), image.width(), CV_8UC4, image.bits(),
                    static_cast<std::size_t>(image.bytesPerLine()));
        // The empty size lets OpenCV derive the kernel from sigma, and the constant border counts
        // everything outside the image as transparent.
        cv::GaussianBlur(mat, mat, cv::Size(0, 0), sigma, sigma, cv::BORDER_CONSTANT);
    }
    return image;
}

}  // namespace

SweepSprites::Sprite SweepSprites::render(const StreakSpec& spec, double length) {
    const auto layers = layersOf(spec, length);
    double width = 0;
    double height = 0;
    for (const auto& layer : layers) {
        // A Gaussian has all but faded at three sigma, so this margin keeps the glow from being
        // cut off: a blur radius of 78 needs 117 points per side.
        const double reach = 3 * sigmaFor(layer.blurRadius);
        width = std::max(width, layer.width + 2 * reach);
        height = std::max(height, layer.height + 2 * reach);
    }
    // Setting the lowest bit makes each count odd, giving the sprite a middle pixel: 76 becomes
    // 77. The layers share this size and so line up at the origin.
    const QSize pixels(static_cast<int>(std::ceil(width * spriteScale)) | 1,
                       static_cast<int>(std::ceil(height * spriteScale)) | 1);
    Sprite sprite;
    sprite.logicalSize = QSizeF(pixels.width() / spriteScale, pixels.height() / spriteScale);
    sprite.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    sprite.image.fill(Qt::transparent);
    QPainter p(&sprite.image);
    for (const auto& layer : layers) {
        p.setOpacity(layer.opacity);
        p.drawImage(0, 0, renderLayer(layer, pixels));
    }
    return sprite;
}

const SweepSprites::Sprite& SweepSprites::sprite(const StreakSpec& spec, double length) {
    // Each field that layersOf reads must be in this key, or different looks would share a sprite.
    // Direction is absent because length depends only on the canvas's short side.
    const Key key{spec.thickness, length, spec.blurScale, spec.isVivid, spec.hasHighlight};
    auto it = sprites_.find(key);
    if (it == sprites_.end()) it = sprites_.emplace(key, render(spec, length)).first;
    // Map entries do not move on later insertions, so the reference outlives further calls.
    return it->second;
}

SweepSprites& SweepSprites::shared() {
    static SweepSprites sprites;
    return sprites;
}

void paintSweep(QPainter& painter, EnrollmentSweepDirection direction, QSizeF canvas, double elapsed,
                SweepSprites& sprites) {
    if (canvas.isEmpty()) return;
    // The streaks are flattened into one layer first, so the overall opacity
    // applies to the whole and not to each overlap twice. The layer has the
    // sprites' own resolution: they are blitted about 1:1 and only the finished
    // layer is scaled up, once.
    const QSize pixels(static_cast<int>(std::ceil(canvas.width() * spriteScale)),
                       static_cast<int>(std::ceil(canvas.height() * spriteScale)));
    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.scale(spriteScale, spriteScale);
        const Size size{canvas.width(), canvas.height()};
        for (const StreakSpec& spec : StreakSpec::all()) {
            const double t = streakProgress(spec, elapsed);
            const double opacity = opacityEnvelope(t, spec.peakOpacity, spec.fadeOutAt);
            // Skipped before the sprite lookup, so an invisible streak costs no rendering.
            if (opacity <= 0) continue;
            const SweepGeometry geometry(spec, direction, size);
            const Point at = geometry.position(t);
            const auto& sprite = sprites.sprite(spec, geometry.length);
            p.save();
            p.translate(at.x, at.y);
            p.rotate(geometry.angle(t) * 180 / std::numbers::pi);
            p.setOpacity(std::min(1.0, opacity));
            const QSizeF s = sprite.logicalSize;
            // Drawn around the origin, which translate and rotate have put at the streak's
            // position and angle. The painter's scale of 0.25 cancels the factor 4 in logicalSize,
            // leaving sprite pixels at their own size.
            p.drawImage(QRectF(-s.width() / 2, -s.height() / 2, s.width(), s.height()), sprite.image);
            p.restore();
        }
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Multiplied in, so an opacity already set on the caller's painter still counts.
    painter.setOpacity(painter.opacity() * EnrollmentDirectionSweep::overallOpacity);
    painter.drawImage(QRectF(QPointF(0, 0), canvas), layer);
    painter.restore();
}

// ----- the view

EnrollmentDirectionSweep::EnrollmentDirectionSweep(EnrollmentSweepDirection direction, Executor& mainExecutor,
                                                   QWidget* parent)
    : QWidget(parent), direction_(direction), executor_(mainExecutor) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

EnrollmentDirectionSweep::~EnrollmentDirectionSweep() {
    *alive_ = false;
    // The flag is cleared first, so a callback that runs despite the cancel returns before
    // touching the widget.
    frame_.cancel();
}

namespace {
// When the last streak has landed.
double sweepEnd() {
    // With the present table this is streak 19: a delay of 0.064 plus 1.28, or 1.344 seconds.
    double end = 0;
    for (const auto& spec : StreakSpec::all()) end = std::max(end, spec.delay + spec.duration);
    return end;
}
}  // namespace

std::optional<double> EnrollmentDirectionSweep::elapsed() const {
    if (!startedAt_) return std::nullopt;
    return std::chrono::duration<double>(executor_.now() - *startedAt_).count();
}

bool EnrollmentDirectionSweep::isRunning() const {
    const auto e = elapsed();
    return e && *e < sweepEnd();
}

void EnrollmentDirectionSweep::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show starts the sweep; hiding and showing the widget again does not replay
    // it.
    if (!startedAt_) start();
}

void EnrollmentDirectionSweep::start() {
    startedAt_ = executor_.now();
    update();
    scheduleFrame();
}

void EnrollmentDirectionSweep::scheduleFrame() {
    std::weak_ptr<bool> alive = alive_;
    frame_ = executor_.postAfter(frameInterval, [this, alive] {
        const auto living = alive.lock();
        if (!living || !*living) return;
        // The repaint comes before the check, so one last frame after the end wipes whatever the
        // previous one left on screen.
        update();
        if (isRunning()) scheduleFrame();
    });
}

void EnrollmentDirectionSweep::paintEvent(QPaintEvent*) {
    const auto e = elapsed();
    if (!e) return;
    QPainter p(this);
    paintSweep(p, direction_, QSizeF(size()), *e, SweepSprites::shared());
}

}  // namespace tavi
