#pragma once

#include "Tavi/platform/windowspace/WindowSpaceLoader.hpp"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tavi::platform {

// A window-space library whose entry points record their calls as texts
// ("open", "lookup SLSShowSpaces", "showSpaces 7 [42]", ...) into one shared log.
class FakeWindowSpaceLoader final : public WindowSpaceLoader {
public:
    std::unique_ptr<WindowSpaceLibrary> open() override;

    // The library cannot be opened.
    bool unavailable = false;
    // Entry points the library lacks.
    std::set<std::string, std::less<>> missing;
    std::int32_t connection = 7;
    std::int32_t space = 42;

    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    // Run after each call is logged (to look at the caller's state then).
    std::shared_ptr<std::function<void(const std::string&)>> onCall =
        std::make_shared<std::function<void(const std::string&)>>();
};

}  // namespace tavi::platform
