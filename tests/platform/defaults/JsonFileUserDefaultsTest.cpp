/*
 * Exercises a settings store kept in a single JSON file, each test working in its own temporary
 * folder. Many tests open a second store on the same path, because only that shows what reached
 * the disk and not just what the first store holds in memory. Two kinds of load failure are kept
 * apart: corrupt contents are moved aside and the store starts afresh, while a file that cannot be
 * read stays in place and writes are refused. Tests that provoke failures also capture the log,
 * and some check its records. Process-wide limits and folder permissions are changed only around
 * the writes they should affect.
 */
#include "Tavi/platform/defaults/linux/JsonFileUserDefaults.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <limits>
#include <sstream>

#include "Tavi/base/Logger.hpp"
#include "tests/support/TestSupport.hpp"

namespace tavi {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so comparing with earlier, non-empty contents
// also notices that a file has vanished.
std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary that is flushed and closed at the end of the statement, so a store
    // created next sees the full text.
    std::ofstream(p, std::ios::binary) << text;
}

// Directory order is unspecified, so the names are sorted before comparison. Hidden files are
// listed too, which lets leftover temporaries show up.
std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(JsonFileUserDefaults, EveryKindSurvivesAReload) {
    test::TempDir tmp;
    const fs::path file = tmp / "config/tavi/defaults.json";
    {
        platform::JsonFileUserDefaults d(file);
        EXPECT_FALSE(d.loadError().has_value());
        ASSERT_TRUE(d.setBool("b", true));
        // This is -(2^53 + 1), which a double cannot hold; a detour through floating point would
        // give -9007199254740992.
        ASSERT_TRUE(d.setInteger("i", -9007199254740993));
        // Widened to double this float is 0.6299999952316284, so the short form expected at the
        // end of the test requires writing it as a float.
        ASSERT_TRUE(d.setFloat("f", 0.63f));
        // JSON has no number for NaN or infinity, so these values need a representation of their
        // own in the file.
        ASSERT_TRUE(d.setFloat("nan", std::numeric_limits<float>::quiet_NaN()));
        ASSERT_TRUE(d.setFloat("inf", -std::numeric_limits<float>::infinity()));
        ASSERT_TRUE(d.setDouble("d", 0.1));
        // A whole number stored as a double must come back as a double, not turn into an integer
        // because it has no fraction.
        ASSERT_TRUE(d.setDouble("whole", 2.0));
        ASSERT_TRUE(d.setString("s", "caf\xC3\xA9 \"quoted\"\n"));
        // The empty string in the middle must survive as an element, and the empty list below must
        // stay distinct from a missing key.
        ASSERT_TRUE(d.setStringList("l", {"onWake", "", "onLock"}));
        ASSERT_TRUE(d.setStringList("empty", {}));
        ASSERT_TRUE(d.setData("y", {0x00, 0xFF, 0x10, 0x20, 0x7F}));
        ASSERT_TRUE(d.setData("y0", {}));
        ASSERT_TRUE(d.setString("gone", "x"));
        ASSERT_TRUE(d.removeObject("gone"));
    }
    // The first store is gone by now, so everything read here comes from the file.
    platform::JsonFileUserDefaults d(file);
    EXPECT_FALSE(d.loadError().has_value());
    EXPECT_EQ(d.object("b"),
              std::optional<platform::DefaultsValue>(platform::DefaultsValue(std::in_place_type<bool>, true)));
    EXPECT_EQ(d.storedType("i"), platform::DefaultsType::integer);
    EXPECT_EQ(d.integerValue("i"), -9007199254740993);
    EXPECT_EQ(d.storedType("f"), platform::DefaultsType::float32);
    EXPECT_EQ(d.floatValue("f"), 0.63f);
    // NaN is unequal even to itself, so it cannot be checked with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(*d.floatValue("nan")));
    EXPECT_EQ(d.floatValue("inf"), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(d.storedType("d"), platform::DefaultsType::float64);
    EXPECT_EQ(d.doubleValue("d"), 0.1);
    EXPECT_EQ(d.storedType("whole"), platform::DefaultsType::float64);
    EXPECT_EQ(d.stringValue("s"), "caf\xC3\xA9 \"quoted\"\n");
    EXPECT_EQ(d.stringListValue("l"), (std::vector<std::string>{"onWake", "", "onLock"}));
    EXPECT_EQ(d.stringListValue("empty"), std::vector<std::string>{});
    EXPECT_EQ(d.dataValue("y"), (platform::DefaultsBytes{0x00, 0xFF, 0x10, 0x20, 0x7F}));
    EXPECT_EQ(d.dataValue("y0"), platform::DefaultsBytes{});
    EXPECT_FALSE(d.contains("gone"));

    // Floats are written in their shortest form.
    EXPECT_NE(readText(file).find("\"value\": 0.63"), std::string::npos) << readText(file);
}

TEST(JsonFileUserDefaults, CreatesAPrivateFolderAndFileAndLeavesNoTemporaries) {
    test::TempDir tmp;
    const fs::path dir = tmp / "config/tavi";
    platform::JsonFileUserDefaults d(dir / "defaults.json");
    EXPECT_FALSE(fs::exists(dir)) << "reading alone creates nothing";
    // Two writes cover both creating the file and replacing an existing one, and neither may leave
    // a temporary behind.
    ASSERT_TRUE(d.setBool("x", true));
    ASSERT_TRUE(d.setBool("x", false));
    EXPECT_EQ(test::permissionsOf(dir), 0700u);
    EXPECT_EQ(test::permissionsOf(dir / "defaults.json"), 0600u);
    EXPECT_EQ(entries(dir), std::vector<fs::path>{"defaults.json"});
}

TEST(JsonFileUserDefaults, CorruptFileIsMovedAsideAndNeverOverwritten) {
    struct Case {
        const char* name;
        std::string contents;
    };
    // The first case breaks off in the middle of a word, as a half-written file would. From the
    // third on the text is valid JSON of the wrong shape, and a single bad entry makes the whole
    // file count as corrupt.
    const Case cases[] = {
        {"not JSON", "{\"VeskSettings.matchThreshold\": {\"type\": \"float\", \"val"},
        {"empty file", ""},
        {"not an object", "[1, 2]"},
        {"unknown kind", R"({"k": {"type": "date", "value": 1}})"},
        {"value of another kind", R"({"k": {"type": "float", "value": "abc"}})"},
        {"fractional integer", R"({"k": {"type": "int", "value": 1.5}})"},
        {"list holding a number", R"({"k": {"type": "stringList", "value": ["onWake", 3]}})"},
        {"bad base64", R"({"k": {"type": "bytes", "value": "@@@="}})"},
        {"entry without value", R"({"k": {"type": "bool"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        const fs::path file = tmp / "defaults.json";
        writeText(file, c.contents);

        // The capture must exist before the store, because the file is loaded and the problem
        // logged during construction.
        ScopedLogCapture capture;
        platform::JsonFileUserDefaults d(file);
        ASSERT_TRUE(d.loadError().has_value());
        EXPECT_EQ(d.loadError()->code, platform::DefaultsError::Code::corrupt);
        ASSERT_TRUE(d.setAsideFile().has_value());
        EXPECT_EQ(readText(*d.setAsideFile()), c.contents);
        // With a start position of 0, rfind works as a prefix test; what follows the prefix is
        // left open.
        EXPECT_EQ(d.setAsideFile()->filename().string().rfind("defaults.json.corrupt-", 0), 0u);
        EXPECT_FALSE(d.contains("k"));

        auto records = capture.sink().records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, LogLevel::error);
        EXPECT_EQ(records[0].category, "settings");

        // Starting fresh: a write makes a new file and the set-aside copy stays.
        ASSERT_TRUE(d.setBool("fresh", true));
        // Reads through a new store, so the value has to be in the new file and not just in
        // memory.
        EXPECT_EQ(platform::JsonFileUserDefaults(file).boolValue("fresh"), true);
        EXPECT_EQ(readText(*d.setAsideFile()), c.contents);
    }
}

TEST(JsonFileUserDefaults, TwoCorruptFilesInOneSecondBothSurvive) {
    test::TempDir tmp;
    const fs::path file = tmp / "defaults.json";
    writeText(file, "first");
    ScopedLogCapture capture;
    platform::JsonFileUserDefaults a(file);
    // The first store has moved its file away, so this creates a new one at the same path. Both
    // loads normally fall within one second, so a time in whole seconds would not be enough to
    // keep the set-aside names apart.
    writeText(file, "second");
    platform::JsonFileUserDefaults b(file);
    ASSERT_TRUE(a.setAsideFile() && b.setAsideFile());
    EXPECT_NE(*a.setAsideFile(), *b.setAsideFile());
    EXPECT_EQ(readText(*a.setAsideFile()), "first");
    EXPECT_EQ(readText(*b.setAsideFile()), "second");
}

TEST(JsonFileUserDefaults, UnreadableFileIsLeftAloneAndWritesAreRefused) {
    test::TempDir tmp;
    const fs::path file = tmp / "defaults.json";
    // A folder where the file should be: unreadable as a file, even for root.
    fs::create_directories(file / "inside");
    ScopedLogCapture capture;
    platform::JsonFileUserDefaults d(file);
    ASSERT_TRUE(d.loadError().has_value());
    EXPECT_EQ(d.loadError()->code, platform::DefaultsError::Code::unreadable);
    // Unlike corrupt contents, an unreadable file is not moved, since what it holds is unknown.
    EXPECT_FALSE(d.setAsideFile().has_value());

    auto written = d.setBool("x", true);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, platform::DefaultsError::Code::writeFailed);
    // This differs from a failed save after a good load, where the new value is dropped again.
    EXPECT_EQ(d.boolValue("x"), true) << "the value still holds for this run";
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    EXPECT_EQ(entries(tmp.path()), std::vector<fs::path>{"defaults.json"});
    EXPECT_FALSE(capture.sink().records().empty());
}

// A FIFO where the file should be once blocked the app at start for ever.
TEST(JsonFileUserDefaults, FifoInPlaceOfTheFileIsUnreadableWithoutBlocking) {
    test::TempDir tmp;
    const fs::path file = tmp / "defaults.json";
    // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a blocking
    // open would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    ScopedLogCapture capture;
    platform::JsonFileUserDefaults d(file);
    ASSERT_TRUE(d.loadError().has_value());
    EXPECT_EQ(d.loadError()->code, platform::DefaultsError::Code::unreadable);
    EXPECT_FALSE(d.setBool("x", true).has_value());
    // The refused write must not have put a regular file in the FIFO's place.
    EXPECT_TRUE(fs::is_fifo(file));
}

TEST(JsonFileUserDefaults, UnreadableByPermissionKeepsTheFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file; permission case needs an ordinary user";
    test::TempDir tmp;
    const fs::path file = tmp / "defaults.json";
    writeText(file, R"({"k": {"type": "bool", "value": true}})");
    ::chmod(file.c_str(), 0);
    ScopedLogCapture capture;
    platform::JsonFileUserDefaults d(file);
    EXPECT_EQ(d.loadError()->code, platform::DefaultsError::Code::unreadable);
    EXPECT_FALSE(d.setBool("x", true).has_value());
    ::chmod(file.c_str(), 0600);
    // Replacing a file by renaming needs permission on the folder only, so mode 0 alone would not
    // protect the old entry. Finding it again shows that the write was really refused.
    EXPECT_EQ(platform::JsonFileUserDefaults(file).boolValue("k"), true);
}

// Saving that fails for any reason leaves the previous file as it was.
TEST(JsonFileUserDefaults, FailedSaveKeepsTheOldFile) {
    test::TempDir tmp;
    const fs::path file = tmp / "defaults.json";
    {
        platform::JsonFileUserDefaults d(file);
        ASSERT_TRUE(d.setString("kept", "yes"));
    }
    const std::string before = readText(file);

    ScopedLogCapture capture;
    platform::JsonFileUserDefaults d(file);

    // The kernel refuses to grow any file: the temporary file cannot be written.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Exceeding the size limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write fails with EFBIG instead, the "File too large" expected below.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = old;
    // Only the soft limit drops. The hard limit stays, so an ordinary user can raise the soft one
    // again.
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    // The limit holds for the whole process, test output to a file included, so it is lifted
    // straight after this call and before anything is checked.
    auto written = d.setString("new", "value");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, platform::DefaultsError::Code::writeFailed);
    EXPECT_NE(written.error().message.find("File too large"), std::string::npos) << written.error().message;
    EXPECT_EQ(readText(file), before);
    EXPECT_EQ(entries(tmp.path()), std::vector<fs::path>{"defaults.json"}) << "no temporary file left behind";
    // The failure is logged exactly once, with the same text the caller receives.
    EXPECT_EQ(capture.sink().messages("settings"), std::vector<std::string>{written.error().message});

    // What could not be saved is not kept either: a restart would lose it.
    EXPECT_EQ(d.stringValue("new"), std::nullopt);
    EXPECT_EQ(d.stringValue("kept"), "yes");

    // A failed change of a stored value, and a failed removal, keep the old value.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    std::signal(SIGXFSZ, SIG_IGN);
    // Changing and removing are tried on a key that is already on disk, so both must restore the
    // old value in memory.
    EXPECT_FALSE(d.setString("kept", "changed").has_value());
    EXPECT_FALSE(d.removeObject("kept").has_value());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(d.stringValue("kept"), "yes");

    // Once the cause is gone the next write saves.
    ASSERT_TRUE(d.setBool("later", true));
    platform::JsonFileUserDefaults reread(file);
    // A refused value left in memory would have slipped into the file with the later save; its
    // absence here rules that out.
    EXPECT_EQ(reread.stringValue("new"), std::nullopt);
    EXPECT_EQ(reread.stringValue("kept"), "yes");
    EXPECT_EQ(reread.boolValue("later"), true);
}

TEST(JsonFileUserDefaults, FolderThatCannotBeMadeGivesAClearError) {
    test::TempDir tmp;
    // A regular file in the middle of the path stops folders from being made below it, even for
    // root, so this test needs no skip.
    writeText(tmp / "blocker", "a file, not a folder");
    ScopedLogCapture capture;
    platform::JsonFileUserDefaults d(tmp / "blocker/tavi/defaults.json");
    auto written = d.setBool("x", true);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, platform::DefaultsError::Code::writeFailed);
    // The message has to name the path, or the user could not tell what is in the way.
    EXPECT_NE(written.error().message.find("blocker"), std::string::npos) << written.error().message;
    EXPECT_EQ(readText(tmp / "blocker"), "a file, not a folder");
}

TEST(JsonFileUserDefaults, ReadOnlyFolderKeepsTheOldFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder; permission case needs an ordinary user";
    test::TempDir tmp;
    const fs::path dir = tmp / "tavi";
    const fs::path file = dir / "defaults.json";
    {
        platform::JsonFileUserDefaults d(file);
        ASSERT_TRUE(d.setString("kept", "yes"));
    }
    const std::string before = readText(file);
    ::chmod(dir.c_str(), 0500);
    ScopedLogCapture capture;
    platform::JsonFileUserDefaults d(file);
    // Mode 0500 forbids new entries in the folder, so no temporary file can be created there.
    // Write permission is given back right afterwards so that the folder can be cleaned up.
    EXPECT_FALSE(d.setString("new", "value").has_value());
    ::chmod(dir.c_str(), 0700);
    EXPECT_EQ(readText(file), before);
}

TEST(JsonFileUserDefaults, TextThatIsNotUtf8IsRefused) {
    test::TempDir tmp;
    platform::JsonFileUserDefaults d(tmp / "defaults.json");
    // The bytes 0xFF and 0xFE never occur in UTF-8. The value is refused before it is stored, so
    // the key does not exist afterwards.
    auto bad = d.setString("k", "\xFF\xFE");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().code, platform::DefaultsError::Code::invalidValue);
    EXPECT_FALSE(d.contains("k"));
    // 0xC3 starts a two-byte sequence that is never completed, and one such element refuses the
    // whole list. Keys are held to the same rule, as the next line shows.
    EXPECT_FALSE(d.setStringList("l", {"ok", "\xC3"}).has_value());
    EXPECT_FALSE(d.setBool("\xFF", true).has_value());
    ASSERT_TRUE(d.setBool("ok", true)) << "later writes are unaffected";
}

}  // namespace
}  // namespace tavi
