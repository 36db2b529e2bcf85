#pragma once

#include <filesystem>
#include <utility>
#include <vector>

#include "Tavi/platform/paths/AppPaths.hpp"

namespace tavi::platform {

// Test double: everything below one root folder (root/data/Tavi,
// root/config/tavi, root/models then root/data/Tavi/Models).
class FakeAppPaths final : public AppPaths {
public:
    explicit FakeAppPaths(std::filesystem::path root) : root_(std::move(root)) {}

    std::filesystem::path applicationSupportDirectory() const override;
    std::filesystem::path configDirectory() const override;
    std::vector<std::filesystem::path> modelSearchDirectories() const override;

private:
    std::filesystem::path root_;
};

}  // namespace tavi::platform
