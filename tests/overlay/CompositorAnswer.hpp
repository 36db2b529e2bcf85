#pragma once

#include "Tavi/platform/panel/PanelWindows.hpp"

namespace tavi::test {

// The real panel calls, except that it answers the compositor question as told:
// the window's own behaviour on the server is then tested either way.
class CompositorAnswer final : public platform::PanelWindows {
public:
    CompositorAnswer(platform::PanelWindows& real, bool compositor) : real_(real), compositor_(compositor) {}
    void makeFloatingPanel(platform::NativeWindowId w) override { real_.makeFloatingPanel(w); }
    void keepAbove(platform::NativeWindowId w) override { real_.keepAbove(w); }
    bool isManaged(platform::NativeWindowId w) override { return real_.isManaged(w); }
    void setInputRegion(platform::NativeWindowId w,
                        const std::optional<std::vector<platform::PixelRect>>& region) override {
        real_.setInputRegion(w, region);
    }
    void setVisibleRegion(platform::NativeWindowId w,
                          const std::optional<std::vector<platform::PixelRect>>& region) override {
        real_.setVisibleRegion(w, region);
    }
    bool hasCompositor() override { return compositor_; }

private:
    platform::PanelWindows& real_;
    bool compositor_;
};

}  // namespace tavi::test
