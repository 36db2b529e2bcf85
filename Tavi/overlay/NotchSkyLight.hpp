#pragma once

#include "Tavi/platform/windowspace/WindowSpaceLoader.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tavi {

// The overlay's window space above the lock screen: made and shown once,
// then the panel is added to it on every show while the screen is locked and
// taken out of it before every hide. Exists only when the library and all six
// of its entry points are there; on Linux it never does (see
// UnavailableWindowSpaceLoader), and the panel is shown as an ordinary window.
class NotchSkyLight {
public:
    // Looked up in this order; one missing means no space and no call at all.
    static constexpr std::array<std::string_view, 6> entryPoints{
        "SLSMainConnectionID",
        "SLSSpaceCreate",
        "SLSSpaceSetAbsoluteLevel",
        "SLSShowSpaces",
        "SLSSpaceAddWindowsAndRemoveFromSpaces",
        "SLSRemoveWindowsFromSpaces",
    };
    static constexpr std::int32_t spaceKind = 1;
    static constexpr std::int32_t absoluteLevel = 400;
    // Joins the overlay's space and leaves every other.
    static constexpr std::int32_t addMask = 7;

    // Opens the library, creates the space at its level and shows it; null
    // when the library or an entry point is missing.
    static std::unique_ptr<NotchSkyLight> load(platform::WindowSpaceLoader& loader);

    void addWindow(std::int64_t windowNumber);
    void removeWindow(std::int64_t windowNumber);

    std::int32_t connection() const { return connection_; }
    std::int32_t space() const { return space_; }

private:
    NotchSkyLight(std::unique_ptr<platform::WindowSpaceLibrary> library, std::int32_t connection, std::int32_t space)
        : library_(std::move(library)), connection_(connection), space_(space) {}

    std::unique_ptr<platform::WindowSpaceLibrary> library_;
    std::int32_t connection_;
    std::int32_t space_;
};

// Loads the space on first use and keeps the answer, present or absent, for
// the rest of the process.
class NotchSkyLightProvider {
public:
    explicit NotchSkyLightProvider(std::shared_ptr<platform::WindowSpaceLoader> loader) : loader_(std::move(loader)) {}

    NotchSkyLight* shared();

private:
    std::shared_ptr<platform::WindowSpaceLoader> loader_;
    bool loaded_ = false;
    std::unique_ptr<NotchSkyLight> space_;
};

}  // namespace tavi
