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

const std::vector<Medium>& table() {
    static const std::vector<Medium> media{
        {"unlockstatic.png", 240, 240, 1, 0, drawUnlockStatic},
        {"unlockanimation.mp4", 240, 240, 45, 30, drawUnlockAnimation},
        {"unsuccessfulunlockanimation.mp4", 240, 240, 45, 30, drawUnsuccessfulUnlockAnimation},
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
