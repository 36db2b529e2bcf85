/*
 * Checks where the application keeps its data, configuration and models, and how it prepares the
 * data folder. XdgAppPaths gets its environment as plain strings, so the path rules are tested
 * without touching real variables, while FakeAppPaths puts the same operations under a temporary
 * folder. ensureApplicationSupportDirectory is judged by permissions, log records and its error,
 * and findModel by which of two search folders wins.
 */
#include "Tavi/platform/paths/AppPaths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "Tavi/base/Logger.hpp"
#include "Tavi/platform/paths/linux/XdgAppPaths.hpp"
#include "Tavi/platform/paths/fake/FakeAppPaths.hpp"
#include "tests/support/TestSupport.hpp"

namespace tavi {
namespace {

namespace fs = std::filesystem;

TEST(XdgAppPaths, FollowsXdgVariablesWithHomeFallbacks) {
    struct Case {
        const char* name;
        platform::XdgAppPaths::Environment env;
        fs::path support, config;
        std::vector<fs::path> models;
    };
    // The strings stand for home, data, config, models folder and install prefix, in this order.
    // An empty one counts as unset: without a models folder or a prefix, its entry drops out of
    // the search list instead of becoming a path built on nothing. With "/data" the support folder
    // is /data/Tavi, and its Models folder comes after an explicit models folder and before the
    // installed one.
    const Case cases[] = {
        {"variables set",
         {"/home/ana", "/data", "/conf", "/opt/models", "/usr"},
         "/data/Tavi",
         "/conf/tavi",
         {"/opt/models", "/data/Tavi/Models", "/usr/share/tavi/Models"}},
        {"variables unset",
         {"/home/ana", "", "", "", "/usr/local"},
         "/home/ana/.local/share/Tavi",
         "/home/ana/.config/tavi",
         {"/home/ana/.local/share/Tavi/Models", "/usr/local/share/tavi/Models"}},
        {"relative XDG paths are ignored",
         {"/home/ana", "data", "conf", "", ""},
         "/home/ana/.local/share/Tavi",
         "/home/ana/.config/tavi",
         {"/home/ana/.local/share/Tavi/Models"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::XdgAppPaths paths(c.env);
        EXPECT_EQ(paths.applicationSupportDirectory(), c.support);
        EXPECT_EQ(paths.configDirectory(), c.config);
        EXPECT_EQ(paths.modelSearchDirectories(), c.models);
    }
}

TEST(AppPaths, ApplicationSupportFolderIsCreatedPrivate) {
    test::TempDir tmp;
    // Not even the home folder exists yet, so the call has to create four levels.
    platform::XdgAppPaths paths({(tmp / "home").string(), "", "", "", ""});
    auto dir = paths.ensureApplicationSupportDirectory();
    ASSERT_TRUE(dir.has_value()) << dir.error().message;
    EXPECT_EQ(*dir, tmp / "home/.local/share/Tavi");
    // Missing parents are made private too.
    for (const auto& p : {tmp / "home", tmp / "home/.local", tmp / "home/.local/share", *dir}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(test::permissionsOf(p), 0700u);
    }
    // A second call finds it as it is.
    EXPECT_TRUE(paths.ensureApplicationSupportDirectory().has_value());
}

TEST(AppPaths, WideFolderIsTightenedAndLogged) {
    test::TempDir tmp;
    platform::FakeAppPaths paths(tmp.path());
    // The mode given to a new folder depends on the process's umask, so chmod sets 0755 explicitly
    // to have something to tighten.
    fs::create_directories(paths.applicationSupportDirectory());
    ::chmod(paths.applicationSupportDirectory().c_str(), 0755);
    // Capturing starts after the preparation, so the single record expected below comes from the
    // call under test.
    ScopedLogCapture capture;
    ASSERT_TRUE(paths.ensureApplicationSupportDirectory().has_value());
    EXPECT_EQ(test::permissionsOf(paths.applicationSupportDirectory()), 0700u);
    // Stops before the first record is read if there is none.
    ASSERT_EQ(capture.sink().records().size(), 1u);
    EXPECT_EQ(capture.sink().records()[0].category, "storage");
}

TEST(AppPaths, FileInThePlaceOfTheFolderIsAnError) {
    test::TempDir tmp;
    platform::FakeAppPaths paths(tmp.path());
    // Creates just the parent, which leaves the folder's own name free for the file.
    fs::create_directories(paths.applicationSupportDirectory().parent_path());
    std::ofstream(paths.applicationSupportDirectory()) << "x";
    ScopedLogCapture capture;
    auto dir = paths.ensureApplicationSupportDirectory();
    ASSERT_FALSE(dir.has_value());
    EXPECT_NE(dir.error().message.find("not a folder"), std::string::npos) << dir.error().message;
    // The file that is in the way must survive; the call reports it and does not replace it.
    EXPECT_TRUE(fs::is_regular_file(paths.applicationSupportDirectory()));
    // The log line repeats the returned message, so the cause can be found even if a caller drops
    // the error.
    EXPECT_TRUE(
        capture.sink().contains("application support folder unavailable: " + dir.error().message, LogLevel::error));
}

TEST(AppPaths, FindModelSearchesInOrder) {
    test::TempDir tmp;
    platform::FakeAppPaths paths(tmp.path());
    const auto dirs = paths.modelSearchDirectories();
    ASSERT_EQ(dirs.size(), 2u);
    // With both folders present, the result depends on their contents: a file found just in the
    // second is still found, and one found in both is taken from the first.
    for (const auto& d : dirs) fs::create_directories(d);
    std::ofstream(dirs[1] / "ArcFace.onnx") << "late";
    std::ofstream(dirs[1] / "w600k_mbf.onnx") << "late";
    std::ofstream(dirs[0] / "w600k_mbf.onnx") << "early";
    fs::create_directories(dirs[0] / "MiniFASNetV2.onnx");  // a folder is no model

    EXPECT_EQ(paths.findModel("ArcFace.onnx"), dirs[1] / "ArcFace.onnx");
    EXPECT_EQ(paths.findModel("w600k_mbf.onnx"), dirs[0] / "w600k_mbf.onnx");
    EXPECT_EQ(paths.findModel("MiniFASNetV2.onnx"), std::nullopt);
    EXPECT_EQ(paths.findModel("missing.onnx"), std::nullopt);
    // A name that contains a path is refused. So is an empty one, which joined to a search folder
    // would name the folder itself.
    EXPECT_EQ(paths.findModel("../Models/ArcFace.onnx"), std::nullopt);
    EXPECT_EQ(paths.findModel(""), std::nullopt);
}

}  // namespace
}  // namespace tavi
