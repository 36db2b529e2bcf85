/*
 * Checks which settings program is chosen from a search path and which arguments it is started
 * with. The test fills a temporary directory with stub programs and passes the launcher a callback
 * that records each start, so no program runs. Removing a stub between calls shows that the search
 * is made again on each open.
 */
#include "Tavi/platform/desktop/linux/ExecSystemSettingsLauncher.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/TestSupport.hpp"

namespace tavi::platform {
namespace {

// Sets the mode explicitly because a file written through a stream gets no execute permission.
void program(const std::filesystem::path& path, mode_t mode = 0755) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(ExecSystemSettingsLauncher, StartsTheFirstKnownSettingsProgramWithFixedArguments) {
    test::TempDir dir;
    program(dir / "b" / "systemsettings");
    program(dir / "c" / "gnome-control-center");
    program(dir / "a" / "xfce4-settings-manager", 0644);  // not executable
    struct Started {
        std::filesystem::path program;
        std::vector<std::string> argv;
    };
    std::vector<Started> started;
    // Directory b comes before c, yet c's gnome-control-center is started first: the launcher's
    // own order of programs decides, not the order of directories.
    const std::string path =
        "relative/c:" + (dir / "a").string() + ":" + (dir / "b").string() + ":" + (dir / "c").string();
    ExecSystemSettingsLauncher launcher(path, [&](const std::filesystem::path& p, const std::vector<std::string>& a) {
        started.push_back({p, a});
        return true;
    });

    EXPECT_TRUE(launcher.open(SettingsPane::camera));
    EXPECT_TRUE(launcher.open(SettingsPane::keyboard));
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].program, dir / "c" / "gnome-control-center");
    EXPECT_EQ(started[0].argv, (std::vector<std::string>{"gnome-control-center", "camera"}));
    EXPECT_EQ(started[1].argv, (std::vector<std::string>{"gnome-control-center"}));

    std::filesystem::remove(dir / "c" / "gnome-control-center");
    EXPECT_TRUE(launcher.open(SettingsPane::camera));
    // systemsettings gets no pane argument, even for the camera.
    EXPECT_EQ(started.back().argv, (std::vector<std::string>{"systemsettings"}));

    ExecSystemSettingsLauncher none((dir / "a").string(), [&](const auto&, const auto&) { return true; });
    EXPECT_FALSE(none.open(SettingsPane::camera));
    // Joined to directory a, this name would reach the real program in b, so names with a path in
    // them must be refused.
    EXPECT_FALSE(ExecSystemSettingsLauncher::findProgram("../b/systemsettings", (dir / "a").string()));
    EXPECT_FALSE(ExecSystemSettingsLauncher::findProgram("", (dir / "b").string()));
}

}  // namespace
}  // namespace tavi::platform
