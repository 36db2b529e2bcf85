// The onboarding's step transition: making one blurred picture of a step
// (done once per whole-point radius and transition), and drawing one frame
// from pictures already blurred (done 60 times a second while a step changes).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "Tavi/onboarding/OnboardingNotchView.hpp"

namespace {

QImage stepPicture(QColor colour) {
    QImage image(380, 260, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter p(&image);
    p.fillRect(QRect(28, 50, 160, 38), colour);
    p.fillRect(QRect(198, 200, 160, 38), Qt::white);
    return image;
}

void BM_BlurStepPicture(benchmark::State& state) {
    const QImage picture = stepPicture(Qt::blue);
    const auto radius = static_cast<double>(state.range(0));
    for (auto _ : state) {
        QImage blurred = tavi::onboardingBlurred(picture, radius);
        benchmark::DoNotOptimize(blurred.constBits());
    }
}
BENCHMARK(BM_BlurStepPicture)->Arg(1)->Arg(6)->Arg(12);

void BM_DrawTransitionFrame(benchmark::State& state) {
    const QImage outgoing = tavi::onboardingBlurred(stepPicture(Qt::blue), 6);
    const QImage incoming = tavi::onboardingBlurred(stepPicture(Qt::gray), 6);
    QImage target(380, 260, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&target);
        painter.fillRect(target.rect(), Qt::black);
        painter.setOpacity(0.5);
        painter.drawImage(QPointF(0, -130), outgoing);
        painter.drawImage(QPointF(0, 130), incoming);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_DrawTransitionFrame);

}  // namespace
