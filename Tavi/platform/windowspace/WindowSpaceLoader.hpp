#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace tavi::platform {

// A window-server library that can give windows a space of their own above
// the lock screen, reached through six entry points looked up by name. The
// integer results are the library's own and carry no meaning we rely on.
class WindowSpaceLibrary {
public:
    virtual ~WindowSpaceLibrary() = default;

    // Whether the library has the entry point `name`.
    virtual bool hasEntryPoint(std::string_view name) const = 0;

    virtual std::int32_t mainConnectionID() = 0;
    virtual std::int32_t spaceCreate(std::int32_t connection, std::int32_t kind, const void* options) = 0;
    virtual std::int32_t spaceSetAbsoluteLevel(std::int32_t connection, std::int32_t space, std::int32_t level) = 0;
    virtual std::int32_t showSpaces(std::int32_t connection, std::span<const std::int32_t> spaces) = 0;
    virtual std::int32_t addWindowsAndRemoveFromSpaces(std::int32_t connection, std::int32_t space,
                                                       std::span<const std::int64_t> windows, std::int32_t mask) = 0;
    virtual std::int32_t removeWindowsFromSpaces(std::int32_t connection, std::span<const std::int64_t> windows,
                                                 std::span<const std::int32_t> spaces) = 0;
};

// Opens the window-space library of the desktop, where there is one.
class WindowSpaceLoader {
public:
    virtual ~WindowSpaceLoader() = default;

    // The library with its symbols bound; null when the desktop has none or
    // it cannot be opened. The library stays loaded for the process.
    virtual std::unique_ptr<WindowSpaceLibrary> open() = 0;
};

}  // namespace tavi::platform
