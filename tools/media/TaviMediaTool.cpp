// Draws the application's scan picture and clips with QPainter and writes
// them as PNG and MP4 (MPEG-4 part 2, "mp4v": what Debian's OpenCV can both
// write and read back). Usage: tavi_media_tool <folder> <file name>...
//
// Each medium is one row of the table at the bottom: a file name, a size, a
// frame count and rate, and a function that draws frame `t` (0 to 1). A still
// is a medium of one frame written as PNG.
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {

using Draw = std::function<void(QPainter&, QSizeF, double)>;

struct Medium {
    std::string file;
    int width;
    int height;
    int frames;  // 1 for a still
    double fps;
    Draw draw;
};

const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kBlue(0x34, 0x99, 0xFF);
const QColor kGreen(0x30, 0xD1, 0x58);
const QColor kRed(0xFF, 0x45, 0x3A);

double clamp01(double x) { return x < 0 ? 0 : (x > 1 ? 1 : x); }
double easeInOut(double x) {
    x = clamp01(x);
    return x < 0.5 ? 4 * x * x * x : 1 - std::pow(-2 * x + 2, 3) / 2;
}
// The part of [from, to] that `t` has covered, 0 to 1.
double span(double t, double from, double to) { return clamp01((t - from) / (to - from)); }
QColor mix(const QColor& a, const QColor& b, double f) {
    f = clamp01(f);
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * f, a.greenF() + (b.greenF() - a.greenF()) * f,
                            a.blueF() + (b.blueF() - a.blueF()) * f);
}

// Four corner brackets around the face area, the face outline inside them.
void drawFrame(QPainter& p, QSizeF size, const QColor& brackets, const QColor& face, double faceOpacity) {
    const double s = std::min(size.width(), size.height());
    const QRectF box(size.width() / 2 - s * 0.38, size.height() / 2 - s * 0.38, s * 0.76, s * 0.76);
    const double arm = s * 0.16;
    QPen pen(brackets, s * 0.045, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double r = s * 0.07;
    auto corner = [&](QPointF c, double dx, double dy) {
        QPainterPath path;
        path.moveTo(c + QPointF(0, dy * arm));
        path.lineTo(c + QPointF(0, dy * r));
        path.quadTo(c, c + QPointF(dx * r, 0));
        path.lineTo(c + QPointF(dx * arm, 0));
        p.drawPath(path);
    };
    corner(box.topLeft(), 1, 1);
    corner(box.topRight(), -1, 1);
    corner(box.bottomLeft(), 1, -1);
    corner(box.bottomRight(), -1, -1);

    p.setOpacity(faceOpacity);
    QPen facePen(face, s * 0.03, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(facePen);
    const QPointF c = box.center();
    p.drawEllipse(QRectF(c.x() - s * 0.17, c.y() - s * 0.22, s * 0.34, s * 0.44));  // head
    p.setBrush(face);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(c.x() - s * 0.065, c.y() - s * 0.04), s * 0.022, s * 0.022);  // eyes
    p.drawEllipse(QPointF(c.x() + s * 0.065, c.y() - s * 0.04), s * 0.022, s * 0.022);
    p.setPen(facePen);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(c.x() - s * 0.07, c.y() + s * 0.02, s * 0.14, s * 0.09), 200 * 16, 140 * 16);  // mouth
    p.setOpacity(1);
}

// A soft horizontal line sweeping down the frame at `at` (0 top, 1 bottom).
void drawScanLine(QPainter& p, QSizeF size, double at, double opacity) {
    const double s = std::min(size.width(), size.height());
    const double y = size.height() / 2 - s * 0.34 + at * s * 0.68;
    QLinearGradient glow(0, y - s * 0.08, 0, y);
    QColor clear = kBlue;
    clear.setAlphaF(0);
    QColor soft = kBlue;
    soft.setAlphaF(0.35 * opacity);
    glow.setColorAt(0, clear);
    glow.setColorAt(1, soft);
    p.fillRect(QRectF(size.width() / 2 - s * 0.33, y - s * 0.08, s * 0.66, s * 0.08), glow);
    QColor line = kBlue;
    line.setAlphaF(opacity);
    p.setPen(QPen(line, s * 0.018, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(size.width() / 2 - s * 0.33, y), QPointF(size.width() / 2 + s * 0.33, y));
}

// A badge in the lower right: a disc with a tick or a cross drawn up to `drawn`.
void drawBadge(QPainter& p, QSizeF size, const QColor& color, bool tick, double grow, double drawn) {
    if (grow <= 0) return;
    const double s = std::min(size.width(), size.height());
    const QPointF c(size.width() / 2 + s * 0.27, size.height() / 2 + s * 0.27);
    const double r = s * 0.15 * grow;
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(c, r, r);
    if (drawn <= 0) return;
    QPainterPath mark;
    if (tick) {
        const QPointF a = c + QPointF(-r * 0.45, 0.0), b = c + QPointF(-r * 0.1, r * 0.35),
                      e = c + QPointF(r * 0.5, -r * 0.35);
        const double first = QLineF(a, b).length(), second = QLineF(b, e).length();
        const double along = drawn * (first + second);
        mark.moveTo(a);
        if (along <= first) {
            mark.lineTo(a + (b - a) * (along / first));
        } else {
            mark.lineTo(b);
            mark.lineTo(b + (e - b) * ((along - first) / second));
        }
    } else {
        const double k = r * 0.38;
        const double one = clamp01(drawn * 2), two = clamp01(drawn * 2 - 1);
        mark.moveTo(c + QPointF(-k, -k));
        mark.lineTo(c + QPointF(-k + 2 * k * one, -k + 2 * k * one));
        if (two > 0) {
            mark.moveTo(c + QPointF(k, -k));
            mark.lineTo(c + QPointF(k - 2 * k * two, -k + 2 * k * two));
        }
    }
    p.setPen(QPen(Qt::black, s * 0.035, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(mark);
}

// The still: the face in its frame, waiting.
void drawUnlockStatic(QPainter& p, QSizeF size, double) { drawFrame(p, size, kWhite, kWhite, 0.85); }

// Success: one sweep of the scan line, the frame turns green, a tick draws itself.
void drawUnlockAnimation(QPainter& p, QSizeF size, double t) {
    const double sweep = span(t, 0.0, 0.45);
    const double turn = span(t, 0.42, 0.6);
    drawFrame(p, size, mix(kWhite, kGreen, turn), mix(kWhite, kGreen, turn), 0.85);
    if (t < 0.5) drawScanLine(p, size, easeInOut(sweep), 1 - span(t, 0.4, 0.5));
    drawBadge(p, size, kGreen, true, easeInOut(span(t, 0.55, 0.7)), easeInOut(span(t, 0.68, 0.88)));
}

// Failure: one sweep, the frame turns red and shakes, a cross draws itself.
void drawUnsuccessfulUnlockAnimation(QPainter& p, QSizeF size, double t) {
    const double sweep = span(t, 0.0, 0.45);
    const double turn = span(t, 0.42, 0.6);
    const double shake = span(t, 0.5, 0.8);
    const double dx = shake > 0 && shake < 1 ? std::sin(shake * 6 * M_PI) * (1 - shake) * size.width() * 0.04 : 0;
    p.save();
    p.translate(dx, 0);
    drawFrame(p, size, mix(kWhite, kRed, turn), mix(kWhite, kRed, turn), 0.85);
    p.restore();
    if (t < 0.5) drawScanLine(p, size, easeInOut(sweep), 1 - span(t, 0.4, 0.5));
    drawBadge(p, size, kRed, false, easeInOut(span(t, 0.55, 0.7)), easeInOut(span(t, 0.68, 0.9)));
}

// The product logo: the four corners of a face frame swing in, the face
// inside smiles, and one scan line passes over it.
void drawLogoAnimation(QPainter& p, QSizeF size, double t) {
    const double s = std::min(size.width(), size.height());
    const QPointF c(size.width() / 2, size.height() / 2);
    const QColor claro(0x7F, 0xC2, 0xFF);
    const double in = easeInOut(span(t, 0.0, 0.4));
    const double half = s * (0.22 + 0.16 * in);  // the corners travel outward
    const double arm = s * 0.15 * easeInOut(span(t, 0.1, 0.45));
    QPen pen(mix(claro, kBlue, span(t, 0.3, 0.6)), s * 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.setOpacity(span(t, 0.0, 0.15));
    const double r = s * 0.08;
    for (int sx : {-1, 1}) {
        for (int sy : {-1, 1}) {
            const QPointF corner(c.x() + sx * half, c.y() + sy * half);
            QPainterPath path;
            path.moveTo(corner.x(), corner.y() - sy * (r + arm));
            path.lineTo(corner.x(), corner.y() - sy * r);
            path.quadTo(corner, QPointF(corner.x() - sx * r, corner.y()));
            path.lineTo(corner.x() - sx * (r + arm), corner.y());
            p.drawPath(path);
        }
    }
    p.setOpacity(1);
    // The face: eyes pop in, then the smile draws from left to right.
    const double eyes = easeInOut(span(t, 0.35, 0.55));
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    for (int sx : {-1, 1}) {
        const QPointF eye(c.x() + sx * s * 0.1, c.y() - s * 0.07);
        p.drawEllipse(eye, s * 0.032 * eyes, s * 0.05 * eyes);
    }
    const double smile = easeInOut(span(t, 0.45, 0.7));
    if (smile > 0) {
        p.setPen(QPen(kWhite, s * 0.045, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        const QRectF arc(c.x() - s * 0.14, c.y() - s * 0.06, s * 0.28, s * 0.22);
        p.drawArc(arc, 200 * 16, static_cast<int>(140 * 16 * smile));
    }
    // One pass of the scan line, fading at both ends.
    const double pass = span(t, 0.62, 0.9);
    if (pass > 0 && pass < 1) {
        const double y = c.y() - half + 2 * half * easeInOut(pass);
        QLinearGradient glow(QPointF(0, y - s * 0.05), QPointF(0, y + s * 0.05));
        QColor edge = claro;
        edge.setAlphaF(0);
        glow.setColorAt(0, edge);
        glow.setColorAt(0.5, claro);
        glow.setColorAt(1, edge);
        p.setOpacity(std::sin(pass * M_PI));
        p.fillRect(QRectF(c.x() - half + s * 0.04, y - s * 0.05, 2 * half - s * 0.08, s * 0.1), glow);
        p.setOpacity(1);
    }
}

// The unlock glyph: a padlock whose shackle lifts and swings open while the
// body turns blue, then a short burst of light.
void drawIdleAnimation(QPainter& p, QSizeF size, double t) {
    const double s = std::min(size.width(), size.height());
    const QPointF c(size.width() / 2, size.height() / 2 + s * 0.08);
    // The lock a little smaller than the frame, so the burst clears its corners.
    p.save();
    p.translate(size.width() / 2, size.height() / 2);
    p.scale(0.85, 0.85);
    p.translate(-size.width() / 2, -size.height() / 2);
    const double turn = easeInOut(span(t, 0.35, 0.6));
    const QRectF body(c.x() - s * 0.22, c.y() - s * 0.08, s * 0.44, s * 0.34);
    // Shackle: lifted, then pivoted about its right leg.
    p.save();
    const double lift = s * 0.07 * easeInOut(span(t, 0.2, 0.4));
    const QPointF pivot(c.x() + s * 0.13, c.y() - s * 0.08);
    p.translate(pivot.x(), pivot.y() - lift);
    p.rotate(-35 * easeInOut(span(t, 0.35, 0.55)));
    p.translate(-pivot.x(), -pivot.y());
    QPainterPath shackle;
    const double w = s * 0.13;
    shackle.moveTo(c.x() - w, c.y() - s * 0.06);
    shackle.lineTo(c.x() - w, c.y() - s * 0.2);
    shackle.arcTo(QRectF(c.x() - w, c.y() - s * 0.2 - w, 2 * w, 2 * w), 180, -180);
    shackle.lineTo(c.x() + w, c.y() - s * 0.06);
    p.setPen(QPen(mix(kWhite, kBlue, turn), s * 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shackle);
    p.restore();
    p.setPen(Qt::NoPen);
    p.setBrush(mix(kWhite, kBlue, turn));
    p.drawRoundedRect(body, s * 0.07, s * 0.07);
    // The keyhole, cut in the panel's black.
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(c.x(), c.y() + s * 0.05), s * 0.035, s * 0.035);
    p.drawRoundedRect(QRectF(c.x() - s * 0.015, c.y() + s * 0.05, s * 0.03, s * 0.08), s * 0.015, s * 0.015);
    p.restore();
    // Rays as it opens.
    const double burst = span(t, 0.55, 0.85);
    if (burst > 0 && burst < 1) {
        p.setPen(QPen(QColor(0x7F, 0xC2, 0xFF), s * 0.025, Qt::SolidLine, Qt::RoundCap));
        p.setOpacity(std::sin(burst * M_PI));
        const QPointF from(size.width() / 2, size.height() / 2);
        for (int k = 0; k < 8; ++k) {
            const double a = k * M_PI / 4 + M_PI / 8;
            const double r0 = s * (0.37 + 0.03 * burst);
            const double r1 = r0 + s * 0.05;
            p.drawLine(QPointF(from.x() + r0 * std::cos(a), from.y() + r0 * std::sin(a)),
                       QPointF(from.x() + r1 * std::cos(a), from.y() + r1 * std::sin(a)));
        }
        p.setOpacity(1);
    }
}

const std::vector<Medium>& table() {
    static const std::vector<Medium> media{
        {"unlockstatic.png", 240, 240, 1, 0, drawUnlockStatic},
        {"unlockanimation.mp4", 240, 240, 45, 30, drawUnlockAnimation},
        {"unsuccessfulunlockanimation.mp4", 240, 240, 45, 30, drawUnsuccessfulUnlockAnimation},
        {"logoanimation.mp4", 212, 212, 60, 30, drawLogoAnimation},
        {"idleanimation.mp4", 240, 240, 54, 30, drawIdleAnimation},
    };
    return media;
}

QImage render(const Medium& medium, int frame, bool opaque) {
    QImage image(medium.width, medium.height, QImage::Format_ARGB32_Premultiplied);
    image.fill(opaque ? QColor(Qt::black) : QColor(Qt::transparent));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double t = medium.frames > 1 ? static_cast<double>(frame) / (medium.frames - 1) : 1.0;
    medium.draw(p, QSizeF(medium.width, medium.height), t);
    p.end();
    return image;
}

bool write(const Medium& medium, const std::string& folder) {
    const std::string path = folder + "/" + medium.file;
    if (medium.frames == 1) {
        // The still keeps its transparency: the panel's black shows through.
        return render(medium, 0, false).save(QString::fromStdString(path), "PNG");
    }
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), medium.fps,
                           cv::Size(medium.width, medium.height));
    if (!writer.isOpened()) return false;
    for (int i = 0; i < medium.frames; ++i) {
        const QImage frame = render(medium, i, true).convertToFormat(QImage::Format_RGB888);
        cv::Mat rgb(frame.height(), frame.width(), CV_8UC3, const_cast<uchar*>(frame.constBits()),
                    static_cast<std::size_t>(frame.bytesPerLine()));
        cv::Mat bgr;
        cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
        writer.write(bgr);
    }
    writer.release();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <folder> <file name>...\n", argv[0]);
        return 2;
    }
    QGuiApplication app(argc, argv);
    const std::string folder = argv[1];
    int failures = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string name = argv[i];
        const Medium* found = nullptr;
        for (const auto& m : table()) {
            if (m.file == name) found = &m;
        }
        if (!found) {
            std::fprintf(stderr, "tavi_media_tool: no medium named %s\n", name.c_str());
            ++failures;
        } else if (!write(*found, folder)) {
            std::fprintf(stderr, "tavi_media_tool: cannot write %s/%s\n", folder.c_str(), name.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
