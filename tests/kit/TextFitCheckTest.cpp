/*
 * Tests the text check itself on labels whose outcome is known. Each case puts one text into a new
 * host of its own, the host is shown, and cutTexts must then return exactly one entry or none. The
 * cases come in near pairs, fitting and not fitting, so that a check which reports too much fails
 * as surely as one which misses something.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Tavi/kit/TaviFonts.hpp"
#include "Tavi/kit/TaviLabel.hpp"
#include "tests/kit/KitTestSupport.hpp"
#include "tests/kit/ScreenshotSupport.hpp"

namespace tavi {
namespace {

// Long enough to wrap at a width of 120 and to be elided at 200 on a single line.
const QString sentence = QStringLiteral("Wayland doesn't let apps type into the lock screen of this desktop.");

// One label placed by hand in a 300 x 200 host; `cut` tells whether the check
// must report it.
struct Case {
    const char* name;
    // Builds the widget under the host, which deletes it as its parent. The returned pointer is
    // not needed by the loop below.
    std::function<QWidget*(QWidget* host)> place;
    bool cut;
};

TaviLabel* kitLabel(QWidget* parent, const QString& text) {
    return new TaviLabel(text, TaviFonts::system(13), QColor(Qt::black), parent);
}

TEST(TextFitCheck, FindsEveryWayATextIsCut) {
    test::kitApplication();
    const std::vector<Case> cases{
        {"wrapped label at its own height", [](QWidget* host) {
             auto* l = kitLabel(host, sentence);
             l->setGeometry(0, 0, 120, l->heightForWidth(120));
             return l;
         }, false},
        {"wrapped label one line short", [](QWidget* host) {
             auto* l = kitLabel(host, sentence);
             l->setGeometry(0, 0, 120, l->heightForWidth(120) - l->fontMetrics().height());
             return l;
         }, true},
        {"wrapped label lower than one line of its font", [](QWidget* host) {
             auto* l = kitLabel(host, "Set");
             // 8 pixels is less than one line at size 13, so even a short word that needs no
             // wrapping is cut.
             l->setGeometry(0, 0, 120, 8);
             return l;
         }, true},
        {"single line that fits", [](QWidget* host) {
             auto* l = kitLabel(host, "Camera");
             l->setSingleLine(Qt::ElideRight);
             l->setGeometry(0, 0, 200, 20);
             return l;
         }, false},
        {"single line elided", [](QWidget* host) {
             auto* l = kitLabel(host, sentence);
             l->setSingleLine(Qt::ElideRight);
             l->setGeometry(0, 0, 200, 20);
             return l;
         }, true},
        {"single line that shrinks enough to fit", [](QWidget* host) {
             auto* l = kitLabel(host, "Allow Tavi Unlock");
             l->setSingleLine(Qt::ElideRight);
             l->setMinimumScaleFactor(0.5);
             const int natural = l->sizeHint().width();
             // Three quarters of the natural width calls for a scale of about 0.75, well above the
             // allowed 0.5, so the label can shrink its font instead of eliding.
             l->setGeometry(0, 0, natural * 3 / 4, 20);
             return l;
         }, false},
        {"Qt label cut without an ellipsis", [](QWidget* host) {
             auto* l = new QLabel("Skin, sway and open eyes", host);
             // QLabel cuts its text without changing it, so only the measured width can show the
             // fault.
             l->setGeometry(0, 0, 60, 20);
             return l;
         }, true},
        {"Qt label wrapping into too little height", [](QWidget* host) {
             auto* l = new QLabel(sentence, host);
             l->setWordWrap(true);
             l->setGeometry(0, 0, 100, 20);
             return l;
         }, true},
        {"button narrower than its title", [](QWidget* host) {
             auto* b = new QPushButton("Start Onboarding", host);
             // The height is what the button asks for, which leaves the width as the only fault.
             b->setGeometry(0, 0, 30, b->sizeHint().height());
             return b;
         }, true},
        {"label fitting itself but clipped by its parent", [](QWidget* host) {
             auto* box = new QWidget(host);
             box->setGeometry(0, 0, 300, 30);
             auto* l = kitLabel(box, sentence);
             // The label has all the height it needs, but it starts 10 down in a box 30 high, so
             // only 20 pixels of it can show. This case reaches the ancestor test.
             l->setGeometry(0, 10, 120, l->heightForWidth(120));
             return l;
         }, true},
        {"label below a scroll area's fold", [](QWidget* host) {
             auto* scroll = new QScrollArea(host);
             scroll->setGeometry(0, 0, 300, 100);
             auto* content = new QWidget;
             content->resize(280, 600);
             auto* l = kitLabel(content, sentence);
             // At y 500 the label lies far below the 100 pixel high scroll area, yet scrolling
             // reaches it, so it must not be reported.
             l->setGeometry(0, 500, 280, l->heightForWidth(280));
             scroll->setWidget(content);
             return l;
         }, false},
        {"hidden label", [](QWidget* host) {
             auto* l = kitLabel(host, sentence);
             // At 20 x 5 this label would be reported if it were visible, so the case passes only
             // because hidden widgets are skipped.
             l->setGeometry(0, 0, 20, 5);
             l->hide();
             return l;
         }, false},
    };
    for (const auto& c : cases) {
        QWidget host;
        host.resize(300, 200);
        c.place(&host);
        host.show();
        const auto cut = test::cutTexts(host);
        // The exact count also catches a text reported twice. On failure the first entry is
        // printed with the case name.
        EXPECT_EQ(cut.size(), c.cut ? 1u : 0u) << c.name << (cut.empty() ? "" : ": " + cut.front());
    }
}

}  // namespace
}  // namespace tavi
