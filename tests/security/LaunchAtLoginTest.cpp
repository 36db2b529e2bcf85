/*
 * Checks that switching launch at login on or off calls the platform only when the item's current
 * status calls for it, and that a platform error is passed on. A fake login item counts the calls
 * and can be told to fail.
 */
#include "Tavi/platform/loginitem/fake/FakeLoginItem.hpp"
#include "Tavi/security/LaunchAtLogin.hpp"

#include <gtest/gtest.h>

namespace tavi {
namespace {

using platform::LoginItemStatus;

// The two directions differ for an item awaiting approval: enabling registers it again, while
// disabling makes no call.
TEST(LaunchAtLogin, RegistersOrUnregistersOnlyWhenTheStatusAsks) {
    const struct {
        const char* name;
        LoginItemStatus status;
        bool enable;
        std::size_t registers;
        std::size_t unregisters;
    } cases[] = {
        {"enable when not registered", LoginItemStatus::notRegistered, true, 1, 0},
        {"enable when enabled", LoginItemStatus::enabled, true, 0, 0},
        {"enable when approval is required", LoginItemStatus::requiresApproval, true, 1, 0},
        {"disable when enabled", LoginItemStatus::enabled, false, 0, 1},
        {"disable when approval is required", LoginItemStatus::requiresApproval, false, 0, 0},
        {"disable when not found", LoginItemStatus::notFound, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::FakeLoginItem item;
        item.setStatus(c.status);
        EXPECT_TRUE(setLaunchAtLogin(item, c.enable).has_value());
        EXPECT_EQ(item.registerCalls, c.registers);
        EXPECT_EQ(item.unregisterCalls, c.unregisters);
    }
}

TEST(LaunchAtLogin, EnablingTwiceMakesOneCall) {
    platform::FakeLoginItem item;
    ASSERT_TRUE(setLaunchAtLogin(item, true).has_value());
    // The first call left the item enabled, so this one finds nothing to do and still succeeds.
    ASSERT_TRUE(setLaunchAtLogin(item, true).has_value());
    EXPECT_EQ(item.registerCalls, 1u);
}

TEST(LaunchAtLogin, APlatformErrorComesBackUnchanged) {
    platform::FakeLoginItem item;
    item.registerError = platform::LoginItemError{"disk full"};
    auto result = setLaunchAtLogin(item, true);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(description(result.error()), "disk full");
    // A failed registration must not leave the item looking registered.
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);

    // Disabling an enabled item does call unregister, so this status is needed for the error to be
    // met.
    item.setStatus(LoginItemStatus::enabled);
    item.unregisterError = platform::LoginItemError{"read-only folder"};
    result = setLaunchAtLogin(item, false);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().detail, "read-only folder");
}

}  // namespace
}  // namespace tavi
