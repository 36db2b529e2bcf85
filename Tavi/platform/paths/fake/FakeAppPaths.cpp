/*
 * Derives the folders from root_ by joining names alone. Nothing is created on disk, so a test
 * makes the folders it needs.
 */
#include "Tavi/platform/paths/fake/FakeAppPaths.hpp"

namespace tavi::platform {
namespace fs = std::filesystem;

fs::path FakeAppPaths::applicationSupportDirectory() const { return root_ / "data" / "Tavi"; }

fs::path FakeAppPaths::configDirectory() const { return root_ / "config" / "tavi"; }

std::vector<fs::path> FakeAppPaths::modelSearchDirectories() const {
    return {root_ / "models", applicationSupportDirectory() / "Models"};
}

}  // namespace tavi::platform
