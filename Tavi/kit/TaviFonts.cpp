/*
 * Builds the kit's fonts: system() asks family() for the face, then adds the pixel size and
 * weight.
 */
#include "Tavi/kit/TaviFonts.hpp"

#include <QFontDatabase>
#include <QGuiApplication>
#include <cmath>

namespace tavi::TaviFonts {

QString family() {
    // Chosen on the first call and kept, so a font installed while the process runs goes
    // unnoticed.
    static const QString chosen = [] {
        const QString inter = QStringLiteral("Inter");
        if (QFontDatabase::families().contains(inter)) return inter;
        return QGuiApplication::font().family();
    }();
    return chosen;
}

QFont system(double points, TaviFontWeight weight) {
    QFont font(family());
    // Qt takes whole pixel sizes above zero: 12.5 becomes 13 and 0.3 is raised to 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(points))));
    switch (weight) {
        case TaviFontWeight::regular: font.setWeight(QFont::Normal); break;
        case TaviFontWeight::medium: font.setWeight(QFont::Medium); break;
        case TaviFontWeight::semibold: font.setWeight(QFont::DemiBold); break;
        case TaviFontWeight::bold: font.setWeight(QFont::Bold); break;
        case TaviFontWeight::heavy: font.setWeight(QFont::ExtraBold); break;
    }
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

}  // namespace tavi::TaviFonts
