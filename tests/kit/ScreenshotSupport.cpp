/*
 * Puts the view built by the caller into a temporary host window, grabs it as an image and saves
 * it before any check runs. The host lives on the stack and becomes the view's parent, so the view
 * dies when `shoot` returns and `check` must not keep the pointer. The applied appearance outlives
 * the host, so `shoot` ends by applying system again.
 */
#include "tests/kit/ScreenshotSupport.hpp"

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>
#include <cstdlib>

#include "tests/kit/KitTestSupport.hpp"

namespace tavi::test {

QColor windowBackground(TaviAppearanceName appearance) {
    return appearance == TaviAppearanceName::dark ? QColor(0x28, 0x28, 0x28) : QColor(0xEC, 0xEC, 0xEC);
}

QImage shoot(const QString& name, TaviAppearanceName appearance, QSize size, const std::function<QWidget*()>& build,
             const std::function<void(const QImage&, QWidget*)>& check) {
    kitApplication();
    FixedDesktopPreferences desktop;
    // Comes before `build()`, so that colours a view resolves while being constructed already
    // belong to this appearance.
    TaviAppearances::apply(appearance == TaviAppearanceName::dark ? TaviAppearance::dark : TaviAppearance::light,
                           desktop);
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, windowBackground(appearance));
    host.setPalette(palette);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* view = build();
    layout->addWidget(view);
    host.resize(size);
    host.show();
    QCoreApplication::processEvents();
    QImage image = grabWidget(host);
    expectTextsFit(host, name.toStdString() + (appearance == TaviAppearanceName::dark ? " (dark)" : " (light)"));
    const QString file = QString::fromStdString(screenshotDir()) + "/" + name +
                         (appearance == TaviAppearanceName::dark ? "-dark.png" : "-light.png");
    image.save(file);
    if (check) check(image, view);
    host.hide();
    TaviAppearances::apply(TaviAppearance::system, desktop);
    return image;
}

QColor blend(const QColor& over, const QColor& under) {
    const double a = over.alphaF();
    // Mixes one channel on the 0 to 1 scale and rounds to 0 to 255. White at alpha 0.2 over 40
    // gives 51 + 32 = 83.
    auto mix = [a](double o, double u) { return static_cast<int>(std::lround((o * a + u * (1 - a)) * 255)); };
    return QColor(mix(over.redF(), under.redF()), mix(over.greenF(), under.greenF()), mix(over.blueF(), under.blueF()));
}

bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace tavi::test
