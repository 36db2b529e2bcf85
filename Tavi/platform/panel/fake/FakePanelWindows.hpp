/*
 * Stands in for the window system in memory. Requests are counted or stored under the window id
 * without any check, and the two queries answer from public fields that a test can set.
 */
#pragma once

#include "Tavi/platform/panel/PanelWindows.hpp"

#include <map>

namespace tavi::platform {

// Keeps what was asked of each window.
class FakePanelWindows final : public PanelWindows {
public:
    void makeFloatingPanel(NativeWindowId window) override { ++panelRequests[window]; }
    void keepAbove(NativeWindowId window) override { ++keepAboveChecks[window]; }
    bool isManaged(NativeWindowId) override { return managed; }
    // The map keeps just the latest region for a window, while inputWrites goes up on each call,
    // so a repeated identical write still shows.
    void setInputRegion(NativeWindowId window, const std::optional<std::vector<PixelRect>>& region) override {
        inputRegions[window] = region;
        ++inputWrites;
    }
    void setVisibleRegion(NativeWindowId window, const std::optional<std::vector<PixelRect>>& region) override {
        visibleRegions[window] = region;
    }
    bool hasCompositor() override { return compositor; }

    bool compositor = true;
    bool managed = true;
    std::map<NativeWindowId, int> panelRequests;
    std::map<NativeWindowId, int> keepAboveChecks;
    // No entry means no call came; an entry holding nullopt means the whole window was asked for.
    std::map<NativeWindowId, std::optional<std::vector<PixelRect>>> inputRegions;
    std::map<NativeWindowId, std::optional<std::vector<PixelRect>>> visibleRegions;
    int inputWrites = 0;
};

}  // namespace tavi::platform
