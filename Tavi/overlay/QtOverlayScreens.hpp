#pragma once

#include "Tavi/overlay/OverlayScreens.hpp"

#include <memory>
#include <vector>

class QObject;
class QScreen;

namespace tavi {

// A screen as Qt reports it: on X11 its name is the RandR output's and its
// maker, model and serial come from the monitor's EDID. No Linux screen has a
// camera notch.
OverlayScreen describeScreen(const QScreen& screen);

// The desktop's screens from QGuiApplication, on the GUI thread. Needs a
// QGuiApplication for its whole life.
class QtOverlayScreens final : public OverlayScreens {
public:
    QtOverlayScreens();
    ~QtOverlayScreens() override;

    std::vector<OverlayScreen> screens() const override;
    std::optional<OverlayScreen> mainScreen() const override;
    Subscription observeChanges(std::function<void()> handler) override;

private:
    void watch(QScreen* screen);

    std::unique_ptr<QObject> context_;  // owns the Qt connections
    Signal<> changed_;
};

}  // namespace tavi
