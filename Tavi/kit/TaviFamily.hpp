#pragma once

#include <QIcon>
#include <QImage>
#include <QString>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Tavi/base/Executor.hpp"
#include "Tavi/base/Property.hpp"
#include "Tavi/kit/TaviKitDefaults.hpp"
#include "Tavi/kit/TaviPimbo.hpp"
#include "Tavi/kit/TaviTheme.hpp"

namespace tavi {

// How long a celebration lasts and the delay per icon of the family row.
namespace TaviFamilyGreeting {
inline constexpr Duration duration = std::chrono::seconds(4);
inline constexpr Duration stagger = std::chrono::milliseconds(70);
}  // namespace TaviFamilyGreeting

// A family product's animation rhythm, a named spring.
enum class TaviRhythm { elastic, decisive, serene, crisp };
namespace TaviRhythms {
inline constexpr std::array<TaviRhythm, 4> allCases{TaviRhythm::elastic, TaviRhythm::decisive, TaviRhythm::serene,
                                                    TaviRhythm::crisp};
std::string_view rawValue(TaviRhythm rhythm);
std::optional<TaviRhythm> fromRawValue(std::string_view raw);
TaviSpring spring(TaviRhythm rhythm);
TaviSpring enter(TaviRhythm rhythm);
TaviSpring exit(TaviRhythm rhythm);  // the rhythm's response, damping 1.0
// The running application's rhythm (its row's), crisp when it has none.
TaviRhythm current(const std::optional<std::string>& mainIdentifier);
}  // namespace TaviRhythms

struct TaviFamilyApp {
    enum class Platform { mac, iphone };
    std::string id;
    std::string bundleID;  // the desktop-file id on this platform
    std::optional<std::string> iphoneBundleID;
    std::vector<Platform> platforms;
    TaviRhythm rhythm;
    friend bool operator==(const TaviFamilyApp&, const TaviFamilyApp&) = default;
};

std::optional<TaviFamilyApp::Platform> taviPlatformFromRawValue(std::string_view raw);

// An installed sibling: its row and its desktop file.
struct TaviFamilySibling {
    TaviFamilyApp app;
    std::filesystem::path url;
    const std::string& id() const { return app.id; }
    // The desktop file's Name, else the file name without ".desktop".
    QString displayName() const;
    friend bool operator==(const TaviFamilySibling&, const TaviFamilySibling&) = default;
};

namespace TaviFamily {
// The seven rows, this application first.
const std::vector<TaviFamilyApp>& apps();
std::optional<TaviFamilyApp> app(const std::optional<std::string>& bundleID);
using Locate = std::function<std::optional<std::filesystem::path>(const std::string& bundleID)>;
// The installed sibling desktop applications in table order, without the
// excluded id; nothing is cached.
std::vector<TaviFamilySibling> siblings(const std::optional<std::string>& excluding, const Locate& locate);
// The application's own id (QGuiApplication::desktopFileName()); none when unset.
std::optional<std::string> mainIdentifier();
// Siblings found through the installed desktop files.
std::vector<TaviFamilySibling> installedSiblings();
// Opens a sibling through its desktop file (no shell); a failure is silent.
void open(const TaviFamilySibling& sibling);
}  // namespace TaviFamily

enum class TaviFamilyLevel { alone, together, glowing, complete };
namespace TaviFamilyLevels {
// Rows running on the desktop, minus this one: 5.
int macSiblingsMax();
TaviFamilyLevel fromSiblings(int count);
PimboMood mood(TaviFamilyLevel level);
bool glow(TaviFamilyLevel level);
bool hat(TaviFamilyLevel level);
}  // namespace TaviFamilyLevels

// Five taps with no gap over 1 s complete the gesture; the count then starts again.
struct TaviSecretTaps {
    int count = 0;
    std::optional<MonoTime> last;
    bool tap(MonoTime now);
};

// The application's icon answering the hidden gesture: five quick taps call
// `onOptionSecret` when Alt (the Option key's place) or Control is held on the
// fifth and one is given, else play a 4-second celebration in the
// application's rhythm. Control answers too because many window managers
// (openbox, xfwm4, KDE Plasma 5) keep Alt+click for moving windows, so that
// click never reaches the program. The mascot sits on the icon's top-trailing
// corner while the preference is on or during a celebration.
class TaviSecretIcon : public QWidget {
public:
    using SiblingSource = std::function<std::vector<TaviFamilySibling>()>;
    TaviSecretIcon(Executor& executor, QImage image, double size, Property<bool>& celebrating,
                   std::function<void()> onOptionSecret, TaviKitDefaults& defaults, SiblingSource siblings,
                   const TaviDesktopPreferences& desktop = TaviDesktopPreferences::portal(), QWidget* parent = nullptr);
    ~TaviSecretIcon() override;

    // A tap at `now` with the modifiers held at that moment.
    void handleTap(MonoTime now, Qt::KeyboardModifiers modifiers);
    TaviFamilyLevel level() const { return level_; }
    const TaviSecretTaps& taps() const { return taps_; }
    // The mascot on the icon, or null while it is not shown.
    PimboView* mascot() const { return mascot_; }
    // Mascots replaced and still playing their way out.
    std::vector<PimboView*> leavingMascots() const;
    bool lastCelebrationAnimated() const { return lastAnimated_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // `transition`: the mascot was inserted by a change (it plays its entrance).
    void refreshMascot(bool transition);

    Executor& executor_;
    QImage image_;
    double size_;
    Property<bool>& celebrating_;
    std::function<void()> onOptionSecret_;
    TaviKitDefaults& defaults_;
    SiblingSource siblings_;
    const TaviDesktopPreferences& desktop_;
    TaviSecretTaps taps_;
    TaviFamilyLevel level_ = TaviFamilyLevel::alone;
    PimboView* mascot_ = nullptr;
    std::vector<TimerHandle> leaving_;
    TimerHandle reset_;
    bool lastAnimated_ = false;
    Subscription celebratingObservation_;
    Subscription defaultsObservation_;
};

// The installed siblings as a row of clickable icons, 6 apart; a celebration
// pops a green dot onto each, one after another, 70 ms apart.
class TaviFamilyRow : public QWidget {
public:
    TaviFamilyRow(Executor& executor, Property<bool>& celebrating, double iconSize,
                  TaviSecretIcon::SiblingSource siblings,
                  const TaviDesktopPreferences& desktop = TaviDesktopPreferences::portal(), QWidget* parent = nullptr);
    ~TaviFamilyRow() override;
    const std::vector<TaviFamilySibling>& siblings() const { return siblings_; }
    // The glow dot's scale and opacity of the icon at `position` now.
    std::pair<double, double> dotState(std::size_t position) const;
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void reload();
    QRectF iconRect(std::size_t position) const;

    Executor& executor_;
    Property<bool>& celebrating_;
    double iconSize_;
    TaviSecretIcon::SiblingSource source_;
    const TaviDesktopPreferences& desktop_;
    std::vector<TaviFamilySibling> siblings_;
    std::vector<QIcon> icons_;
    MonoTime changedAt_{};
    bool target_ = false;
    bool animate_ = true;
    QTimer frameTimer_;
    Subscription observation_;
};

}  // namespace tavi
