/*
 * Writes, reads back and removes the desktop entry that starts the program at login, in a
 * temporary folder instead of the user's own configuration. ScopedEnvironment redirects variables
 * of the process for the length of a scope, and defaultConfigHome and environmentOfThisRun are
 * called inside that scope because their answers depend on it. Registration is judged by the file
 * on disk as well as by status, while entryText is tested without a file for its quoting and its
 * refusals.
 */
#include "Tavi/platform/loginitem/linux/AutostartLoginItem.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tavi::platform {
namespace {

// Gives an empty string for a file that cannot be opened, so a missing entry shows up as a failed
// comparison, not as an exception.
std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv runs, because setenv may invalidate the pointer
        // that getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        // A variable that was set but empty is put back as empty; one that was absent is removed
        // again. Nested objects for the same name unwind correctly because they are destroyed in
        // reverse order.
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Not copied, so the name must outlive the object; the tests pass string literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(AutostartLoginItem, TheEntryAppearsAndDisappearsInTheConfigFolder) {
    test::TempDir config;
    ScopedEnvironment xdg("XDG_CONFIG_HOME", config.path().string());
    const auto home = AutostartLoginItem::defaultConfigHome();
    // Stops the test here if there is no folder, since the optional is dereferenced next.
    ASSERT_EQ(home, config.path());

    AutostartLoginItem item(*home, "/usr/bin/tavi");
    const auto entry = config / "autostart" / "com.corvane.tavi.desktop";
    EXPECT_EQ(item.entryPath(), entry);
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);

    ASSERT_TRUE(item.registerItem().has_value());
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    // The whole file is compared, so an added, missing or reordered key fails here too.
    EXPECT_EQ(contents(entry),
              "[Desktop Entry]\nType=Application\nName=Tavi Unlock\nExec=\"/usr/bin/tavi\"\nNoDisplay=true\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(test::permissionsOf(entry), 0644u);

    ASSERT_TRUE(item.unregisterItem().has_value());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    EXPECT_TRUE(item.unregisterItem().has_value()) << "removing a missing entry is no error";
}

TEST(AutostartLoginItem, AHiddenEntryIsNotEnabled) {
    test::TempDir config;
    // An output stream does not create folders, so the entry's folder has to exist first. The
    // temporary stream closes at the end of its statement, before status reads the file.
    std::filesystem::create_directories(config / "autostart");
    std::ofstream(config / "autostart" / "com.corvane.tavi.desktop") << "[Desktop Entry]\nHidden=true\n";
    AutostartLoginItem item(config.path(), "/usr/bin/tavi");
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
}

TEST(AutostartLoginItem, TheConfigFolderFallsBackToHome) {
    // A relative value counts as no value, so the answer is built from HOME plus .config.
    ScopedEnvironment xdg("XDG_CONFIG_HOME", "relative/is/ignored");
    ScopedEnvironment home("HOME", "/home/someone");
    EXPECT_EQ(AutostartLoginItem::defaultConfigHome(), std::filesystem::path("/home/someone/.config"));
}

// Two layers of escaping meet in an Exec line: the quoted argument escapes a backslash, dollar,
// backtick or quote with one backslash, then the desktop file's string rules double each
// backslash. So one backslash in the path becomes four in the file, and a dollar gets two in
// front. A percent sign is doubled instead, as it would otherwise begin a field code. The C++
// literals below double the backslashes once more.
TEST(AutostartLoginItem, ThePathIsQuotedSoNothingInItIsAnArgumentOrFieldCode) {
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/opt/Tavi Unlock/tavi", "Exec=\"/opt/Tavi Unlock/tavi\""},
        {"/opt/100%/tavi", "Exec=\"/opt/100%%/tavi\""},
        {"/opt/$HOME`x`/\"q\"/tavi", "Exec=\"/opt/\\\\$HOME\\\\`x\\\\`/\\\\\"q\\\\\"/tavi\""},
        {"/opt/back\\slash/tavi", "Exec=\"/opt/back\\\\\\\\slash/tavi\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto text = AutostartLoginItem::entryText(c.path);
        ASSERT_TRUE(text.has_value());
        // The added newline makes the match reach the end of the line, so nothing may follow the
        // closing quote.
        EXPECT_NE(text->find(std::string(c.exec) + "\n"), std::string::npos) << *text;
    }
    EXPECT_FALSE(AutostartLoginItem::entryText("relative/tavi").has_value());
    // A line break would end the Exec value and start a new line in the entry, so such a path is
    // refused, not escaped.
    EXPECT_FALSE(AutostartLoginItem::entryText("/opt/line\nbreak").has_value());
}

// A run given its models folder (scripts/run from a checkout) starts at login
// with the same folder.
TEST(AutostartLoginItem, TheEntryCarriesTheModelsFolderOfThisRun) {
    test::TempDir config;
    {
        // A variable that is set but empty counts as no models folder. The inner scope ends before
        // the same variable is set again below.
        ScopedEnvironment models("TAVI_MODELS_DIR", "");
        EXPECT_TRUE(AutostartLoginItem::environmentOfThisRun().empty());
    }
    ScopedEnvironment models("TAVI_MODELS_DIR", "/work/shared/../shared/models");
    AutostartLoginItem item(config.path(), "/work/build/release/Tavi/app/tavi",
                            AutostartLoginItem::environmentOfThisRun());
    ASSERT_TRUE(item.registerItem().has_value());
    // The path is normalised on the way: /work/shared/../shared/models is stored as
    // /work/shared/models. The whole assignment is one quoted argument of env, followed by the
    // program.
    EXPECT_NE(contents(item.entryPath())
                  .find("\nExec=/usr/bin/env \"TAVI_MODELS_DIR=/work/shared/models\" "
                        "\"/work/build/release/Tavi/app/tavi\"\n"),
              std::string::npos)
        << contents(item.entryPath());
    {
        // A relative folder is made absolute from the current directory, because the program may
        // be started from a different one at login.
        ScopedEnvironment relative("TAVI_MODELS_DIR", "models");
        const auto environment = AutostartLoginItem::environmentOfThisRun();
        ASSERT_EQ(environment.size(), 1u);
        EXPECT_EQ(environment[0].second, (std::filesystem::current_path() / "models").string());
    }

    const struct {
        const char* name;
        const char* value;
        const char* exec;  // none: refused
    } cases[] = {
        {"TAVI_MODELS_DIR", "/home/a b/$M%",
         "Exec=/usr/bin/env \"TAVI_MODELS_DIR=/home/a b/\\\\$M%%\" \"/usr/bin/tavi\""},
        {"TAVI_MODELS_DIR", "/x\ny", nullptr},
        {"TAVI MODELS", "/x", nullptr},
        {"1X", "/x", nullptr},
        {"", "/x", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Refused here are a value with a line break and names that are no valid variable names:
        // one with a space, one starting with a digit and an empty one.
        auto text = AutostartLoginItem::entryText("/usr/bin/tavi", {{c.name, c.value}});
        if (!c.exec) {
            EXPECT_FALSE(text.has_value());
            continue;
        }
        ASSERT_TRUE(text.has_value()) << description(text.error());
        EXPECT_NE(text->find(std::string(c.exec) + "\n"), std::string::npos) << *text;
    }
}

TEST(AutostartLoginItem, AFailedRegistrationSaysWhyAndLeavesNothing) {
    test::TempDir config;
    // A plain file blocks the creation of the folder even for root, whom permission bits would not
    // stop.
    std::ofstream(config / "autostart") << "a file where the folder should be";
    AutostartLoginItem item(config.path(), "/usr/bin/tavi");
    auto result = item.registerItem();
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(description(result.error()).find("autostart"), std::string::npos) << description(result.error());
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
}

}  // namespace
}  // namespace tavi::platform
