/*
 * Checks how camera access is judged from trying a node, with plain files in a temporary folder in
 * place of devices.
 */
#include "Tavi/platform/camera/linux/NodeCameraAccess.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/TestSupport.hpp"

namespace tavi::platform {
namespace {

CameraDeviceInfo at(std::filesystem::path node) {
    CameraDeviceInfo device;
    device.node = std::move(node);
    return device;
}

// On real nodes: a file we may open, one we may not, and none at all.
TEST(NodeCameraAccess, OpensTheNodeAndReadsARefusalAsDenied) {
    test::TempDir dir;
    std::ofstream(dir / "video0") << "";
    NodeCameraAccess access;
    EXPECT_EQ(access.check(at(dir / "video0")).state, CameraAccessState::granted);
    const auto missing = access.check(at(dir / "video9"));
    EXPECT_EQ(missing.state, CameraAccessState::noCamera);
    // An empty path counts as no camera, the same as a missing node.
    EXPECT_EQ(access.check(at({})).state, CameraAccessState::noCamera);

    ASSERT_EQ(::chmod((dir / "video0").c_str(), 0), 0);
    // Root bypasses file permissions, so mode 0 would not refuse it; the checks above have already
    // run by this point.
    if (::geteuid() == 0) GTEST_SKIP() << "root opens any node; the refusal cannot be seen";
    const auto refused = access.check(at(dir / "video0"));
    EXPECT_EQ(refused.state, CameraAccessState::denied);
    EXPECT_EQ(refused.detail, "Permission denied");
}

}  // namespace
}  // namespace tavi::platform
