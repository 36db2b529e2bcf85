/*
 * Drives the Face Lab page, its liveness panel, its score chart and its lazy host as real Qt
 * widgets over the fixture's doubles, and checks the text formatting on its own. Screenshot tests
 * run real photos through the controller and render the page in both themes, and are skipped when
 * the shared models are absent. Page tests set controller, store or overlay state directly and
 * then read labels, buttons and meters. Two queues are involved: pump() runs the controller's
 * work, while processEvents() runs Qt's layout and widget events, and a change may need both
 * before the page shows it. The host tests check when a controller is made and when it is let go.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QToolButton>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <cstdlib>

#include "Tavi/facelab/FaceLabFormat.hpp"
#include "Tavi/facelab/FaceLabLivenessPanel.hpp"
#include "Tavi/facelab/FaceLabScoreChart.hpp"
#include "Tavi/kit/CameraPreviewView.hpp"
#include "Tavi/facelab/FaceLabView.hpp"
#include "Tavi/facelab/LazyFaceLabPage.hpp"
#include "tests/facelab/FaceLabFixture.hpp"
#include "tests/kit/TextFit.hpp"

// fontconfig keeps its configuration for the life of the process on purpose.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace tavi::test {
namespace {

// A plain image with no face, 640 wide and 480 high; cv::Mat takes rows before columns.
platform::Image grey() { return *platform::Image::fromMat(cv::Mat(480, 640, CV_8UC3, cv::Scalar(120, 120, 120))); }

// QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
// static. The application is made once, on the first call, and is not deleted, because Qt allows
// one at a time and all tests share it. The style is set first, so text widths and heights do not
// depend on the desktop theme.
QApplication& application() {
    static int argc = 1;
    static char name[] = "test_facelab";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        return new QApplication(argc, argv);
    }();
    return *app;
}

// setColor without a colour group sets the active, inactive and disabled groups alike. Roles not
// named here keep the values of a default palette.
QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x26, 0x26, 0x28));
    p.setColor(QPalette::WindowText, QColor(0xf2, 0xf2, 0xf2));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
    p.setColor(QPalette::AlternateBase, QColor(0x2c, 0x2c, 0x2e));
    p.setColor(QPalette::Text, QColor(0xf2, 0xf2, 0xf2));
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
    p.setColor(QPalette::ButtonText, QColor(0xf2, 0xf2, 0xf2));
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x7d, 0xf6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
    return p;
}

std::string screenshotDir() {
    const char* env = std::getenv("TAVI_SCREENSHOT_DIR");
    // The environment variable wins whenever it is set; otherwise the directory compiled in as a
    // macro is used.
    const std::string base = env ? env : TAVI_SCREENSHOT_DIR_DEFAULT;
    const std::string dir = base + "/facelab";
    QDir().mkpath(QString::fromStdString(dir));
    return dir;
}

// The Face Lab fills the settings window's debug tab, 500 wide; its page is
// shot a little narrower, so its texts fit with room to spare.
constexpr int tabWidth = 468;

// Renders the whole page (not only the scrolled part) at the tab's width into
// a PNG; the page fits the width without scrolling sideways and every text
// fits.
QImage shootPage(FaceLabView& view, const std::string& name) {
    QWidget* page = view.widget();
    view.resize(tabWidth, 640);
    view.show();
    // The layout must have run at the new width before the sizes below mean anything.
    QApplication::processEvents();
    // These checks use EXPECT because the function returns an image, and ASSERT compiles only in
    // functions that return void. It also means a page that is too wide is still saved, so the
    // picture shows the problem.
    EXPECT_LE(page->minimumSizeHint().width(), view.viewport()->width()) << name;
    EXPECT_EQ(page->width(), view.viewport()->width()) << name;
    // Wrapped labels grow taller as the page gets narrower, so the height is asked for at the
    // page's actual width. A plain size hint assumes the preferred width and could cut off the
    // bottom.
    const int height = page->layout()->hasHeightForWidth() ? page->layout()->totalHeightForWidth(page->width())
                                                          : page->sizeHint().height();
    // The page is enlarged inside the scroll area, because grab() paints a widget at its current
    // size.
    page->resize(page->width(), std::max(height, page->sizeHint().height()));
    QApplication::processEvents();
    expectTextsFit(view, name);
    QImage image = page->grab().toImage();
    EXPECT_TRUE(image.save(QString::fromStdString(screenshotDir() + "/" + name + ".png")));
    return image;
}

// Buttons match even when they are hidden, while other widgets must be visible within the root.
// The text has to match exactly, the first match wins, and null is returned when there is none, so
// a test that uses the result directly relies on the widget being there. Events are not processed
// here, unlike in showsText().
template <class W>
W* findByText(QWidget* root, const QString& text) {
    for (W* w : root->findChildren<W*>()) {
        if constexpr (std::is_base_of_v<QAbstractButton, W>) {
            if (w->text() == text) return w;
        } else {
            if (w->text() == text && w->isVisibleTo(root)) return w;
        }
    }
    return nullptr;
}

bool showsText(QWidget* root, const QString& text) {
    QApplication::processEvents();  // widgets added to a shown page appear on the next turn
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (l->isVisibleTo(root) && l->text() == text) return true;
    }
    return false;
}

// The application is created in the constructor because Qt aborts when a widget is made without
// one.
class FaceLabViewFixture : public FaceLabFixture {
protected:
    FaceLabViewFixture() { application(); }
    // Runs before the base destructor, so the view lets go of the controller before the fixture
    // resets its own pointer and drains the queues. Restoring the palette keeps a dark run from
    // colouring the next test.
    ~FaceLabViewFixture() override {
        view.reset();
        QApplication::processEvents();
        QApplication::setPalette(QApplication::style()->standardPalette());
    }
    std::unique_ptr<FaceLabView> view;
};

// ---- screenshots with live frames from the camera double ----

class FaceLabScreenshotTest : public FaceLabViewFixture {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the bench may use the shared photos
        // and models without further checks.
        if (!realVision().skipReason.empty()) GTEST_SKIP() << realVision().skipReason;
    }

    void showPhoto(const std::filesystem::path& photo) {
        frames->setFrames({cameraImage(photo)});
        playFrame();
    }

    // A bench that has seen real faces: two people enrolled, an identify, a
    // few tagged identifications and the liveness analysis a few frames in.
    void runBench() {
        make([] { return realVision().makePipeline(); }, realVision().analyzer, realVision().rectangles);
        // The session is unlocked before the first capture, because a locked one does not let
        // samples be saved.
        unlockSession();
        const auto photos = photosByPerson();
        // The source needs a frame before the camera starts.
        frames->setFrames({cameraImage(photos.begin()->second.front())});
        startCamera();
        int enrolled = 0;
        for (const auto& [person, files] : photos) {
            // The counter is compared before it is raised, so persons 0 and 1 are enrolled and the
            // third ends the loop. The map is sorted, so they are the same two on every run.
            if (enrolled++ == 2) break;
            controller->enrollName.set(person);
            for (std::size_t i = 0; i < 3; ++i) {
                showPhoto(files[i]);
                controller->captureSample();
            }
        }
        int probe = 0;
        for (const auto& [person, files] : photos) {
            // The seventh photo is not among the three enrolled ones, so the score comes from an
            // unseen picture. Every person therefore needs at least seven photos, and the first
            // needs eight for the liveness frames below.
            showPhoto(files[6]);
            controller->identify();
            // People come in the same order as above, so the first two probes are the enrolled
            // ones and count as genuine; everyone after them is an impostor.
            controller->recordCalibration(probe++ < 2);
        }
        controller->livenessMode.set(LivenessMode::light);
        // Four frames take the liveness count past the 3 that the test checks for.
        for (std::size_t i = 0; i < 4; ++i) showPhoto(photos.begin()->second[7]);
        controller->identify();
    }
};

TEST_F(FaceLabScreenshotTest, PageWithLiveFramesLivenessMidScanAndTheChart) {
    runBench();
    // The bench runs once and both themes draw the same controller state, so the two pictures
    // differ only in their colours. The palette is set before the view is built, and the view is
    // dropped at the end of each round before the palette changes again.
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        view = std::make_unique<FaceLabView>(controller);
        const QImage image = shootPage(*view, dark ? "page-live-dark" : "page-live-light");
        EXPECT_EQ(image.width(), view->widget()->width());
        // The window is only 640 high, so a height above 1500 shows that the whole page was drawn
        // and not just the visible part.
        EXPECT_GT(image.height(), 1500);

        // Live read-out.
        EXPECT_TRUE(showsText(view.get(), "Faces detected: 1"));
        EXPECT_TRUE(showsText(view.get(), "Alignment: 5-point"));
        EXPECT_TRUE(showsText(view.get(), "Embedding: 512 numbers"));
        EXPECT_TRUE(showsText(view.get(), "Running"));
        // Liveness mid-scan.
        EXPECT_TRUE(showsText(
            view.get(), QString::fromStdString(faceLabFormat::frameCount(controller->currentLiveness->frameCount))));
        EXPECT_GT(controller->currentLiveness->frameCount, 3);
        // The chart holds the tagged scores and the rule at the threshold.
        auto* chart = view->scoreChart();
        ASSERT_NE(chart, nullptr);
        // Each tagged sample lands in exactly one of the two series, so their counts add up to the
        // number of samples.
        EXPECT_EQ(chart->genuine()->count() + chart->impostor()->count(),
                  static_cast<int>(controller->calibrationSamples->size()));
        EXPECT_EQ(chart->rule()->at(0).x(), controller->threshold.get());
        EXPECT_TRUE(chart->isVisibleTo(view.get()));
        // The verdict line of the last identify names the enrolled person.
        EXPECT_TRUE(controller->bestMatch->has_value());
        view.reset();
    }
}

// ---- the page's rules on doubles ----

class FaceLabPageTest : public FaceLabViewFixture {
protected:
    // The analyzer double reports no faces and the camera is not started, so what the page shows
    // comes from state the tests set themselves. The session is still locked at this point; tests
    // that need identities unlock it.
    void SetUp() override {
        make([this] { return fallbackPipeline(); },
             std::make_shared<platform::FakeFaceAnalyzer>(std::vector<platform::FaceObservation>{}));
    }
    void showView() {
        view = std::make_unique<FaceLabView>(controller);
        view->resize(tabWidth, 640);
        view->show();
        QApplication::processEvents();
    }
};

TEST_F(FaceLabPageTest, ALockedSessionHidesTheIdentitiesAndTheirDeleteButtons) {
    unlockSession();
    OtherModelEmbedder embedder(10);
    // The sample goes straight into the store, without camera or pipeline. The vector's ten
    // numbers match the embedder's dimension.
    ASSERT_TRUE(store->addSample("Ana", std::vector<float>(10, 1.0f), embedder, std::nullopt, 0.9f));
    showView();
    EXPECT_FALSE(findByText<QLabel>(view.get(), QString::fromStdString(std::string(faceLabText::sessionLocked))));
    EXPECT_TRUE(showsText(view.get(), "Ana"));
    EXPECT_FALSE(view->findChildren<QToolButton*>().empty());
    shootPage(*view, "identities-unlocked");

    // Taking the key away locks the session. The pump delivers the change to the store, and
    // processEvents then lets the page rebuild.
    credentials->setSessionKey(std::nullopt);
    pump();
    QApplication::processEvents();
    EXPECT_TRUE(store->isLocked.get());
    EXPECT_TRUE(showsText(view.get(), QString::fromStdString(std::string(faceLabText::sessionLocked))));
    EXPECT_FALSE(showsText(view.get(), "Ana"));
    EXPECT_TRUE(showsText(view.get(), QString::fromStdString(std::string(faceLabText::unlockToView))));
    // The buttons may still exist as children of the page, so the check is for visibility and not
    // for absence.
    for (QToolButton* trash : view->findChildren<QToolButton*>()) EXPECT_FALSE(trash->isVisibleTo(view.get()));
    EXPECT_FALSE(findByText<QPushButton>(view.get(), "Capture Sample")->isEnabled());
    EXPECT_FALSE(findByText<QPushButton>(view.get(), "Add Identity")->isEnabled());
    shootPage(*view, "session-locked");
}

TEST_F(FaceLabPageTest, OpenIdentityRowsStayOpenAcrossRefreshes) {
    unlockSession();
    OtherModelEmbedder embedder(10);
    ASSERT_TRUE(store->addSample("Ana", std::vector<float>(10, 1.0f), embedder, std::nullopt, 0.9f));
    ASSERT_TRUE(store->addSample("Bo", std::vector<float>(10, 0.5f), embedder, std::nullopt, 0.8f));
    showView();
    // Looks the buttons up anew on every call, because a refresh replaces the rows and a pointer
    // kept from before would dangle.
    auto disclosures = [&] { return view->findChildren<QToolButton*>("disclosure"); };
    ASSERT_EQ(disclosures().size(), 2);
    disclosures()[0]->click();
    QApplication::processEvents();
    // A new sample of Bo rebuilds the rows; Ana's stays open, Bo's closed.
    ASSERT_TRUE(store->addSample("Bo", std::vector<float>(10, 0.4f), embedder, std::nullopt, 0.7f));
    pump();
    QApplication::processEvents();
    // processEvents() called outside an event loop leaves deferred deletions pending, so the old
    // rows could still be found and counted next to the new ones.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the old rows go
    ASSERT_EQ(disclosures().size(), 2);
    EXPECT_TRUE(disclosures()[0]->isChecked());
    EXPECT_EQ(disclosures()[0]->arrowType(), Qt::DownArrow);
    EXPECT_FALSE(disclosures()[1]->isChecked());
    // The sample number appears only inside an open row, so seeing it proves that the rebuilt row
    // shows its content and not just a checked arrow.
    EXPECT_TRUE(showsText(view.get(), QString::fromStdString(faceLabFormat::sampleNumber(0))));
    shootPage(*view, "identities-open");
    disclosures()[0]->click();
    QApplication::processEvents();
    EXPECT_FALSE(showsText(view.get(), QString::fromStdString(faceLabFormat::sampleNumber(0))));
}

TEST_F(FaceLabPageTest, CalibrationButtonsFollowTheRowRule) {
    showView();
    auto* genuine = findByText<QPushButton>(view.get(), "Mark Genuine (this is me)");
    auto* impostor = findByText<QPushButton>(view.get(), "Mark Impostor (not me)");
    auto* clear = findByText<QPushButton>(view.get(), "Clear");
    ASSERT_TRUE(genuine && impostor && clear);
    struct Case {
        bool results;
        bool samples;
        bool genuine, impostor, clear;
    };
    // The rule in the table: genuine needs a result or an earlier sample, impostor needs a result,
    // and clear needs a sample. With samples but no result, for example, only impostor is
    // disabled.
    const Case cases[] = {
        {false, false, false, false, false},
        {false, true, true, false, true},
        {true, false, true, true, false},
        {true, true, true, true, true},
    };
    for (const Case& c : cases) {
        controller->recognitionResults.set(
            c.results ? std::vector<RecognitionResult>{{Uuid::random(), "Ana", 0.7f, 0.8f, false}}
                      : std::vector<RecognitionResult>{});
        controller->calibrationSamples.set(c.samples ? std::vector<CalibrationSample>{{Uuid::random(), 0.55f, true}}
                                                     : std::vector<CalibrationSample>{});
        EXPECT_EQ(genuine->isEnabled(), c.genuine) << c.results << c.samples;
        EXPECT_EQ(impostor->isEnabled(), c.impostor) << c.results << c.samples;
        EXPECT_EQ(clear->isEnabled(), c.clear) << c.results << c.samples;
    }
    // Only genuine samples: the hint instead of a suggestion.
    EXPECT_TRUE(showsText(view.get(), QString::fromStdString(std::string(faceLabText::needBoth))));
    // The genuine score lies below the impostor score, so no threshold separates them and the
    // warning appears. The suggestion is the midpoint, (0.40 + 0.50) / 2 = 0.45.
    controller->calibrationSamples.set({{Uuid::random(), 0.40f, true}, {Uuid::random(), 0.50f, false}});
    EXPECT_TRUE(showsText(view.get(), "Suggested threshold: 0.450"));
    EXPECT_TRUE(showsText(view.get(), QString::fromStdString(std::string(faceLabText::overlapWarning))));
    findByText<QPushButton>(view.get(), "Use it")->click();
    QApplication::processEvents();
    // The suggestion is computed as a float. 0.45f widened to double is not the double 0.45, and
    // the gap is far larger than EXPECT_DOUBLE_EQ tolerates, so the expected value takes the same
    // route.
    EXPECT_DOUBLE_EQ(controller->threshold.get(), static_cast<double>(0.45f));
    EXPECT_TRUE(showsText(view.get(), "Threshold: 0.45"));
    EXPECT_EQ(view->scoreChart()->rule()->at(0).x(), static_cast<double>(0.45f));
    shootPage(*view, "calibration-overlap");
}

TEST_F(FaceLabPageTest, FlowButtonsWaitForTheOverlayAndItsCloseReloadsTheStore) {
    unlockSession();
    showView();
    auto* start = findByText<QPushButton>(view.get(), "Start Onboarding");
    auto* add = findByText<QPushButton>(view.get(), "Add Identity");
    EXPECT_TRUE(start->isEnabled());
    overlay->setPhase(NotchPhase::onboarding);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(add->isEnabled());

    // A flow saves an identity through a store of its own; closing the
    // overlay makes the page read the file again.
    auto other = FaceEnrollmentStore::make(credentials, faceStore, notifications, scheduler, scheduler.wallClock());
    OtherModelEmbedder embedder(10);
    ASSERT_TRUE(other->addSample("Flow", std::vector<float>(10, 1.0f), embedder, std::nullopt, 0.9f));
    // The page's store still holds its old list here, which proves that the identity found after
    // the close comes from the reload and not from a shared list.
    EXPECT_TRUE(store->identities->empty());
    overlay->setPhase(NotchPhase::closed);
    EXPECT_TRUE(start->isEnabled());
    ASSERT_EQ(store->identities->size(), 1u);
    EXPECT_TRUE(showsText(view.get(), "Flow"));
}

TEST_F(FaceLabPageTest, OverlayPreviewsResolveAfterTheirScan) {
    showView();
    view->previewOverlay(true);
    EXPECT_EQ(overlay->previews, 1);
    // A preview that succeeds passes no callback, so there is nothing to activate on its panel.
    EXPECT_FALSE(overlay->activate);
    // The two steps pin the scan time to the millisecond: nothing at 1499 ms, resolved at 1500 ms.
    scheduler.advance(1499ms);
    pump();
    EXPECT_TRUE(overlay->resolutions.empty());
    scheduler.advance(1ms);
    pump();
    EXPECT_EQ(overlay->resolutions, std::vector<bool>{true});

    view->previewOverlay(false);
    ASSERT_TRUE(overlay->activate);
    scheduler.advance(1500ms);
    pump();
    EXPECT_EQ(overlay->resolutions, (std::vector<bool>{true, false}));
    // Activating the failure panel starts another scan that fails again after the same 1500 ms,
    // which adds the third entry.
    overlay->activate();  // a hover over the failure panel
    scheduler.advance(1500ms);
    pump();
    EXPECT_EQ(overlay->resolutions, (std::vector<bool>{true, false, false}));
}

TEST_F(FaceLabPageTest, LivenessRowsShowTheirReadingsAgainstTheTuning) {
    showView();
    auto* panel = view->livenessPanel();
    ASSERT_NE(panel, nullptr);
    LivenessSnapshot snapshot;
    snapshot.decision = LivenessDecision::denied(LivenessCue::deviceDetected);
    // Each state holds a level and a confidence, then the count of frames, then whether the cue
    // fired. Here that reads as 90%, 3 of 3 frames, fired.
    snapshot.cueStates[LivenessCue::deviceDetected] = {{0.9f, 1.0f}, 3, true};
    snapshot.cueStates[LivenessCue::blink] = {{0.6f, 0.0f}, 0, false};
    // The level 1.8 lies past the end of the meter on purpose; the bar has to stop at the full
    // width.
    snapshot.cueStates[LivenessCue::glossGlare] = {{1.8f, 1.0f}, 1, false};
    snapshot.frameCount = 12;
    controller->currentLiveness.set(snapshot);
    controller->setCueEnabled(LivenessCue::blink, false);
    QApplication::processEvents();

    EXPECT_EQ(panel->verdictLabel()->text(), "Spoof — denied by Device detected");
    EXPECT_EQ(panel->row(LivenessCue::deviceDetected).fired->text(), "FIRED");
    EXPECT_EQ(panel->row(LivenessCue::deviceDetected).level->text(), "90%");
    EXPECT_EQ(panel->row(LivenessCue::deviceDetected).frames->text(), "3/3");
    // A reading without confidence shows "—" and a grey bar of its level.
    const auto& blink = panel->row(LivenessCue::blink);
    EXPECT_EQ(blink.level->text(), "—");
    // The level is a float, so 0.6 is slightly off once widened; the tolerance is wider than for
    // the ticks to leave room for that.
    EXPECT_NEAR(blink.meter->barWidth(), 0.6 * blink.meter->width(), 1e-3);
    EXPECT_FALSE(blink.enabled->isChecked());
    // The snapshot has no entry for this cue. Its row falls back to zero frames and a dash instead
    // of keeping an older reading.
    EXPECT_EQ(panel->row(LivenessCue::textureSpoof).frames->text(), "0/4");
    EXPECT_EQ(panel->row(LivenessCue::textureSpoof).level->text(), "—");
    // Ticks at the tuning's levels; a level past the end stays inside the meter.
    const auto& gloss = panel->row(LivenessCue::glossGlare);
    EXPECT_NEAR(gloss.meter->tickOffset(), 0.04 * gloss.meter->width(), 1e-6);
    EXPECT_DOUBLE_EQ(gloss.meter->barWidth(), gloss.meter->width());
    EXPECT_NEAR(panel->row(LivenessCue::passive).meter->tickOffset(),
                0.5 * panel->row(LivenessCue::passive).meter->width(), 1e-6);
    shootPage(*view, "liveness-denied");
}

TEST(FaceLabFormatTest, LivenessAndDetectionTexts) {
    EXPECT_EQ(faceLabFormat::verdict(LivenessDecision::confirmed()).text, "Live — auto-confirmed (Light mode)");
    EXPECT_EQ(faceLabFormat::verdict(LivenessDecision::confirmed(LivenessCue::blink)).text,
              "Live — confirmed by Blink");
    EXPECT_EQ(faceLabFormat::verdict(LivenessDecision::pending()).text, "Pending — nothing decided yet");

    // Only the left eye, the overlap and the glare are set; readings left empty print as a dash,
    // so the lines keep their shape.
    LivenessFrame frame;
    frame.leftEyeAspectRatio = 0.31;
    frame.deviceOverlapFraction = 0.5;
    // The crop size is cut and not rounded, so 211.9 prints as 211px, while 0.01234 is rounded to
    // four decimals.
    frame.glare = GlareSample{211.9, 0.01234f, 0.5f};
    const auto lines = faceLabFormat::frameDiagnostics(frame);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Left EAR: +0.310  Right EAR: —  Nose offset: —");
    EXPECT_EQ(lines[1], "Device overlap: 50%");
    EXPECT_EQ(lines[2], "Specular: 0.0123  Cluster: 0.50  Crop: 211px");
    frame.glare.reset();
    EXPECT_EQ(faceLabFormat::frameDiagnostics(frame)[2], "Specular: — (no native-resolution crop this frame)");
    EXPECT_EQ(faceLabFormat::frameDiagnostics(std::nullopt), std::vector<std::string>{"No liveness frame yet."});

    GeometryLivenessResult geometry;
    // The ratios are given out of order on purpose; the text lists them by name, so nose-eye comes
    // first and the yaw range last.
    geometry.diagnosticRatios = {{"yaw range (deg)", 14.0}, {"nose-mouth / faceH", 0.2}, {"nose-eye / faceH", 0.3}};
    auto g = faceLabFormat::geometryDiagnostics(geometry);
    ASSERT_EQ(g.size(), 5u);
    EXPECT_EQ(g[0], "Landmarks: 0   Pairs: 0   Rejected: 0");
    EXPECT_EQ(g[1], "Fit residual: —  Probe residual: —  Excess: —");
    EXPECT_EQ(g[3], "nose-eye / faceH +0.300  nose-mouth / faceH +0.200  yaw range (deg) +14.000");
    EXPECT_EQ(g[4], "Abstaining — not enough head rotation to tell a plane from a still 3D face.");
    // Any planar confidence above zero, even 0.01, means the geometry has taken a view, so the
    // abstaining line goes and five lines become four.
    geometry.planarConfidence = 0.01f;
    EXPECT_EQ(faceLabFormat::geometryDiagnostics(geometry).size(), 4u);

    FaceRecognitionResult result;
    result.quality = 0.873f;
    result.face.yaw = -0.123f;
    result.face.pitch = 0.05f;
    EXPECT_EQ(faceLabFormat::captureQuality(result), "Capture quality: 87%");
    EXPECT_EQ(faceLabFormat::pose(result), "Yaw: -0.12  Pitch: +0.05");
    result.face.pitch.reset();
    EXPECT_EQ(faceLabFormat::pose(result), "Yaw: -0.12  Pitch: —");
    // Without a quality there is no text at all, unlike the pose, which keeps its line and prints
    // a dash for a missing angle.
    result.quality.reset();
    EXPECT_FALSE(faceLabFormat::captureQuality(result));
}

TEST(FaceLabFormatTest, IdentityTexts) {
    EXPECT_EQ(faceLabFormat::sampleCount(1), "1 sample");
    EXPECT_EQ(faceLabFormat::sampleCount(0), "0 samples");
    // The index counts from zero and the text from one. Numbers are padded to two characters, so 1
    // and 10 line up.
    EXPECT_EQ(faceLabFormat::sampleNumber(0), " 1");
    EXPECT_EQ(faceLabFormat::sampleNumber(9), "10");
    FaceIdentity identity;
    // Three tagged samples with one pose repeated give 2 of 9 poses. The untagged sample added
    // below raises the sample count to 4 but adds no pose.
    for (const char* pose : {"center", "left", "center"}) {
        identity.samples.push_back(*FaceSample::make({1}, std::string(pose), {}, 0.4f));
    }
    // 0.399 is 39.9%, which rounds to the same 40% as the 0.4 samples, so equal texts do not mean
    // equal qualities.
    identity.samples.push_back(*FaceSample::make({1}, std::nullopt, {}, 0.399f));
    EXPECT_EQ(faceLabFormat::identitySummary(identity, "today"), "2/9 poses · 4 samples · enrolled today");
    EXPECT_EQ(faceLabFormat::sampleQuality(identity.samples[0]), "40%");
    EXPECT_EQ(faceLabFormat::sampleQuality(identity.samples[3]), "40%");
    EXPECT_EQ(faceLabFormat::lowQualityLine(1, 4), "1 of 4 samples are low quality");
    EXPECT_EQ(faceLabFormat::verdictLine(false, "Bo", 0.734f, -0.052f), "Closest: Bo — centroid 0.734, max -0.052");
    EXPECT_EQ(faceLabFormat::thresholdLabel(0.6), "Threshold: 0.60");
}

// ---- the page host ----

class LazyFaceLabPageTest : public FaceLabViewFixture {
protected:
    // The page calls this from a scheduler task, so it runs while the test is already pumping.
    // Passing false for settle keeps make() from starting a second pump inside the first. make()
    // also stores the result in the fixture, which is how startCamera() reaches the page's
    // controller.
    FaceLabController::Factory factory() {
        return [this] {
            ++made;
            return make([this] { return fallbackPipeline(); },
                        std::make_shared<platform::FakeFaceAnalyzer>(std::vector<platform::FaceObservation>{}), nullptr,
                        false);
        };
    }
    int made = 0;
};

TEST_F(LazyFaceLabPageTest, LeavingWhileLoadingMakesNoController) {
    LazyFaceLabPage page(factory(), scheduler);
    page.resize(780, 600);
    page.show();
    EXPECT_TRUE(page.isLoading());
    EXPECT_TRUE(showsText(&page, "Loading Face Lab…"));
    page.grab().toImage().save(QString::fromStdString(screenshotDir() + "/host-loading.png"));
    // Hiding comes before the first pump, so the load is still queued and has to be dropped rather
    // than finished for a page nobody sees.
    page.hide();
    pump();
    EXPECT_EQ(made, 0);
    EXPECT_EQ(page.controller(), nullptr);
}

TEST_F(LazyFaceLabPageTest, LeavingAfterLoadingStopsTheControllerAndTheNextVisitMakesANewOne) {
    frames->setFrames({grey()});
    LazyFaceLabPage page(factory(), scheduler);
    page.resize(780, 600);
    page.show();
    pump();
    ASSERT_EQ(made, 1);
    // This extra reference keeps the controller alive after the page lets go of it, so its camera
    // can still be inspected.
    std::shared_ptr<FaceLabController> first = page.controller();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(page.view(), nullptr);
    startCamera();
    // Leaves a mark on the first controller, so that the empty list after the second visit proves
    // a new one was made and nothing was carried over.
    first->calibrationSamples.set({{Uuid::random(), 0.5f, true}});
    EXPECT_TRUE(first->camera()->isRunning.get());

    page.hide();
    pump();
    EXPECT_EQ(page.controller(), nullptr);
    EXPECT_FALSE(first->camera()->isRunning.get());
    // The running flag drops before the source is closed. The close happens on the capture queue,
    // so the test waits for that queue before it looks at the source.
    first->camera()->waitForCaptureQueue();
    EXPECT_FALSE(frames->isOpen());
    first.reset();

    page.show();
    pump();
    ASSERT_EQ(made, 2);
    EXPECT_TRUE(page.controller()->calibrationSamples->empty());
    EXPECT_EQ(page.controller()->logLines->size(), 1u);  // only the embedder line
}

}  // namespace
}  // namespace tavi::test
