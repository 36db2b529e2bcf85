/*
 * Turns symbol names into coloured pictures. file() looks a name up in the table and gives a
 * resource path, render() rasterises that SVG, and image() uses the result as a stencil, replacing
 * its colours with the requested one. icon() and draw() both go through image(), while the two
 * application pictures come straight from render() and keep their own colours. No picture is
 * cached here, so repeated calls load and draw the SVG again.
 */
#include "Tavi/kit/TaviIcons.hpp"
#include "Tavi/kit/TaviQtConversions.hpp"

#include <QPainter>
#include <QSvgRenderer>
#include <array>
#include <cmath>
#include <utility>

namespace tavi::TaviIcons {

namespace {

// Symbol name -> file under resources/icons.
constexpr std::array<std::pair<std::string_view, std::string_view>, 35> table{{
    {"checkmark", "checkmark"},
    {"exclamationmark", "exclamationmark"},
    {"exclamationmark.triangle.fill", "exclamationmark-triangle-fill"},
    {"exclamationmark.circle.fill", "exclamationmark-circle-fill"},
    {"chevron.up.chevron.down", "chevron-up-chevron-down"},
    {"chevron.up.2", "chevron-up-2"},
    {"globe", "globe"},
    {"questionmark.circle", "questionmark-circle"},
    {"hand.raised", "hand-raised"},
    {"doc.text", "doc-text"},
    {"arrow.up.right", "arrow-up-right"},
    {"gearshape.fill", "gearshape-fill"},
    {"person.crop.square", "person-crop-square"},
    {"lock.fill", "lock-fill"},
    {"lock.open.fill", "lock-open-fill"},
    {"video.fill", "video-fill"},
    {"sparkle", "sparkle"},
    {"info.circle.fill", "info-circle-fill"},
    {"flask", "flask"},
    {"camera", "camera"},
    {"eye", "eye"},
    {"keyboard", "keyboard"},
    {"xmark", "xmark"},
    {"eyeglasses", "eyeglasses"},
    {"trash", "trash"},
    {"plus", "plus"},
    {"sun.min.fill", "sun-min-fill"},
    {"sun.max.fill", "sun-max-fill"},
    {"moon.fill", "moon-fill"},
    {"lock.laptopcomputer", "lock-laptopcomputer"},
    {"faceid", "faceid"},
    {"touchid", "touchid"},
    {"ellipsis.rectangle", "ellipsis-rectangle"},
    {"cursorarrow.rays", "cursorarrow-rays"},
    {"arrow.up.left.and.arrow.down.right", "arrow-up-left-and-arrow-down-right"},
}};

QImage render(const QString& path, int side) {
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QSvgRenderer renderer(path);
    // An SVG that fails to load leaves the picture fully transparent but of the requested size, so
    // callers need no separate error path.
    if (!renderer.isValid()) return out;
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, side, side));
    return out;
}

}  // namespace

std::optional<QString> file(std::string_view symbolName) {
    for (const auto& [name, fileName] : table) {
        if (name == symbolName) {
            return QStringLiteral(":/tavi/icons/") + toQString(fileName) + QStringLiteral(".svg");
        }
    }
    return std::nullopt;
}

QImage image(std::string_view symbolName, double pixels, const QColor& color, double devicePixelRatio) {
    // Counted in device pixels: 16 at a ratio of 2 gives a side of 32. The minimum of 1 keeps the
    // image from being null.
    const int side = std::max(1, static_cast<int>(std::lround(pixels * devicePixelRatio)));
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    out.setDevicePixelRatio(devicePixelRatio);
    const auto path = file(symbolName);
    if (!path) return out;
    const QImage drawn = render(*path, side);
    // Coverage is what is drawn in black: white parts cut out of the shape.
    const QRgb target = color.rgba();
    for (int y = 0; y < side; ++y) {
        const QRgb* src = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
        QRgb* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const int alpha = qAlpha(src[x]);
            if (alpha == 0) continue;
            // Darkness has to be read from the straight colour. Half-transparent white is stored
            // premultiplied as mid-grey and would otherwise count as partly drawn.
            const QRgb straight = qUnpremultiply(src[x]);
            const int darkness = 255 - qGray(straight);
            // Opaque black gives 255 * 255 / 255 = 255 and white gives 0. The colour's own alpha
            // then scales that: 255 with a target alpha of 128 ends as 128.
            const int coverage = alpha * darkness / 255 * qAlpha(target) / 255;
            dst[x] = qPremultiply(qRgba(qRed(target), qGreen(target), qBlue(target), coverage));
        }
    }
    return out;
}

QImage tinted(const QImage& shape, const QColor& color) {
    QImage image = shape.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // SourceIn keeps the fill only where the picture already has alpha, so the shape survives, its
    // alpha multiplied by the colour's, and its old colours vanish.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

QIcon icon(std::string_view symbolName, const QColor& color) {
    QIcon result;
    // Several sizes are rasterised from the SVG so that QIcon can pick a close one instead of
    // stretching a single picture.
    for (int side : {16, 20, 24, 32, 48}) {
        QImage img = image(symbolName, side, color);
        img.setDevicePixelRatio(1);
        result.addPixmap(QPixmap::fromImage(img));
    }
    return result;
}

void draw(QPainter& painter, const QRectF& rect, std::string_view symbolName, const QColor& color) {
    const double side = std::min(rect.width(), rect.height());
    if (side <= 0) return;
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Rendered at twice the size or more even on a ratio 1 screen: a side of 20 is drawn from a
    // 40-pixel image, which the smooth transform scales down.
    const QImage img = image(symbolName, side, color, std::max(dpr, 2.0));
    const QRectF target(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, img);
    painter.restore();
}

QImage genericAppIcon(double pixels) {
    const int side = std::max(1, static_cast<int>(std::lround(pixels)));
    return render(QStringLiteral(":/tavi/icons/app-generic.svg"), side);
}

QImage appIcon(double pixels) {
    const int side = std::max(1, static_cast<int>(std::lround(pixels)));
    return render(QStringLiteral(":/tavi/icons/app-icon.svg"), side);
}

}  // namespace tavi::TaviIcons
