/*
 * Puts a window into a window space of its own through a library opened at run time. The provider
 * makes that space on the first request and hands the same pointer, or null, to later callers. The
 * window controller then adds its native window on show and takes it out on hide.
 */
#include "Tavi/overlay/NotchSkyLight.hpp"

namespace tavi {

std::unique_ptr<NotchSkyLight> NotchSkyLight::load(platform::WindowSpaceLoader& loader) {
    auto library = loader.open();
    if (!library) return nullptr;
    // All names are checked before the first call, so a library with one missing leaves no
    // half-made space behind.
    for (std::string_view name : entryPoints) {
        if (!library->hasEntryPoint(name)) return nullptr;
    }
    const std::int32_t connection = library->mainConnectionID();
    const std::int32_t space = library->spaceCreate(connection, spaceKind, nullptr);
    (void)library->spaceSetAbsoluteLevel(connection, space, absoluteLevel);
    const std::array<std::int32_t, 1> spaces{space};
    (void)library->showSpaces(connection, spaces);
    return std::unique_ptr<NotchSkyLight>(new NotchSkyLight(std::move(library), connection, space));
}

void NotchSkyLight::addWindow(std::int64_t windowNumber) {
    const std::array<std::int64_t, 1> windows{windowNumber};
    (void)library_->addWindowsAndRemoveFromSpaces(connection_, space_, windows, addMask);
}

void NotchSkyLight::removeWindow(std::int64_t windowNumber) {
    const std::array<std::int64_t, 1> windows{windowNumber};
    const std::array<std::int32_t, 1> spaces{space_};
    (void)library_->removeWindowsFromSpaces(connection_, windows, spaces);
}

NotchSkyLight* NotchSkyLightProvider::shared() {
    if (!loaded_) {
        // Set before loading, so a failed load is remembered too and not tried again.
        loaded_ = true;
        if (loader_) space_ = NotchSkyLight::load(*loader_);
    }
    return space_.get();
}

}  // namespace tavi
