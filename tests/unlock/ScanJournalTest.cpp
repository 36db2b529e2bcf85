/*
 * Checks the scan journal on disk and the step that completes its entries. Entries from faceless()
 * and matched() are turned into single JSON lines, read back, and appended through a journal in a
 * temporary folder, while captured log messages show whether a write failed. The last tests need
 * no disk: they follow PendingJournalLine, which holds a scan's entry or its unlock report until
 * the other half with the same scan number arrives. Its attach calls return the entries that are
 * ready to be written.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Tavi/base/Iso8601.hpp"
#include "Tavi/base/Logger.hpp"
#include "Tavi/unlock/ScanJournal.hpp"
#include "tests/support/TestSupport.hpp"

namespace tavi {
namespace {

using Entry = ScanJournal::Entry;

// A scan that ended without seeing a face: only the always-written keys.
Entry faceless() {
    Entry e;
    e.at = *parseIso8601("2026-12-16T03:36:22Z");
    e.trigger = "lock";
    e.outcome = "noResolution";
    e.decisionMs = 5012;
    e.threshold = 0.63f;
    e.liveness = "heavy";
    e.frames = 40;
    e.averageFrameMs = 31;
    e.maxFrameMs = 88;
    e.rejectedThisLock = 2;
    return e;
}

Entry matched() {
    Entry e = faceless();
    e.trigger = "wake";
    e.outcome = "matched";
    e.firstFrameMs = 120;
    e.firstFaceMs = 150;
    e.firstUsableMs = 180;
    e.firstMatchMs = 400;
    e.livenessMs = 900;
    e.decisionMs = 910;
    e.cameraFirstFrameMs = 95;
    e.bestFrameCentroid = 0.71f;
    e.bestFusedCentroid = 0.74f;
    e.bestFusedSample = 0.8f;
    e.framesWithFace = 20;
    e.framesUsable = 18;
    e.framesTooFar = 1;
    e.minFaceWidth = 0.21f;
    e.maxFaceWidth = 0.3f;
    e.extended = true;
    e.deviceChecks = 18;
    e.livenessConfirmedBy = "blink";
    e.textureFrames = 3;
    e.textureMedian = 0.9f;
    e.textureMin = 0.85f;
    e.textureMax = 1.0f;
    e.textureWouldConfirmMs = 700;
    e.swayParallaxMax = 0.12f;
    e.swayYawRangeMax = 4.5f;
    return e;
}

// A file that is missing or cannot be opened gives an empty vector, the same as an empty file. The
// final line feed adds no empty element, because getline stops at the end of the text. The check
// is an EXPECT since the ASSERT macros return without a value and need a void function.
std::vector<std::string> readLines(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the file must end with a line feed";
    std::vector<std::string> lines;
    std::string line;
    std::istringstream split(text);
    while (std::getline(split, line)) lines.push_back(line);
    return lines;
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Members are initialised in the order of declaration: folder needs dir, file needs folder and
// journal needs file, so they cannot be reordered freely. The folder is named but not created,
// which leaves that to the first append or to a test that wants it there beforehand.
class ScanJournalTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path folder = dir / "data/Tavi";
    std::filesystem::path file = folder / "scan-journal.jsonl";
    ScanJournal journal{file};
    ScopedLogCapture logs;
};

TEST_F(ScanJournalTest, LineIsCompactSortedAndLeavesAbsentFieldsOut) {
    // Keys are expected in byte order without spaces, so textureFrames comes before threshold. The
    // float 0.63f must print as 0.63 and not with the longer digits it has once widened to double.
    EXPECT_EQ(*ScanJournal::encodeLine(faceless()),
              R"({"at":"2026-12-16T03:36:22Z","averageFrameMs":31,"decisionMs":5012,"deviceChecks":0,)"
              R"("extended":false,"farFaceTaken":false,"frames":40,"framesTooFar":0,"framesUsable":0,)"
              R"("framesWithFace":0,"liveness":"heavy","maxFrameMs":88,"outcome":"noResolution",)"
              R"("rejectedThisLock":2,"textureFrames":0,"threshold":0.63,"trigger":"lock"})");

    Entry full = matched();
    full.unlockAfterReturnMs = 640;
    full.learning = "learned";
    EXPECT_EQ(*ScanJournal::encodeLine(full),
              R"({"at":"2026-12-16T03:36:22Z","averageFrameMs":31,"bestFrameCentroid":0.71,)"
              R"("bestFusedCentroid":0.74,"bestFusedSample":0.8,"cameraFirstFrameMs":95,"decisionMs":910,)"
              R"("deviceChecks":18,"extended":true,"farFaceTaken":false,"firstFaceMs":150,"firstFrameMs":120,)"
              R"("firstMatchMs":400,"firstUsableMs":180,"frames":40,"framesTooFar":1,"framesUsable":18,)"
              R"("framesWithFace":20,"learning":"learned","liveness":"heavy","livenessConfirmedBy":"blink",)"
              R"("livenessMs":900,"maxFaceWidth":0.3,"maxFrameMs":88,"minFaceWidth":0.21,"outcome":"matched",)"
              R"("rejectedThisLock":2,"swayParallaxMax":0.12,"swayYawRangeMax":4.5,"textureFrames":3,)"
              R"("textureMax":1,"textureMedian":0.9,"textureMin":0.85,"textureWouldConfirmMs":700,)"
              R"("threshold":0.63,"trigger":"wake","unlockAfterReturnMs":640})");
}

TEST_F(ScanJournalTest, DecodingReadsBackWhatWasWritten) {
    Entry full = matched();
    full.learning = "tooSoon";
    auto parsed = json::parse(*ScanJournal::encodeLine(full));
    ASSERT_TRUE(parsed);
    auto decoded = Entry::decode(*parsed);
    ASSERT_TRUE(decoded) << decoded.error().message;
    // Equality on whole entries means that the floats have to survive their short decimal form:
    // 0.71f is written as 0.71 and must read back as the same float.
    EXPECT_EQ(*decoded, full);

    auto object = *full.encode();
    object["unlockAfterReturnMs"] = nullptr;  // null reads as absent
    EXPECT_TRUE(Entry::decode(object));
    object.erase("decisionMs");
    EXPECT_FALSE(Entry::decode(object));
}

TEST_F(ScanJournalTest, SimilaritiesBelowMinusHalfMeanNeverScored) {
    Entry e = faceless();
    e.bestFrameCentroid = -1.0f;
    // The limit itself counts as a score: -0.5 is kept and -1 is left out. -0.5 is exact in
    // binary, so it compares with a double without rounding.
    e.bestFusedCentroid = -0.5f;
    auto object = *e.encode();
    EXPECT_FALSE(object.contains("bestFrameCentroid"));
    EXPECT_EQ(object["bestFusedCentroid"], -0.5);
}

TEST_F(ScanJournalTest, NonFiniteOptionalsAreLeftOutButTheLineIsKept) {
    Entry e = matched();
    // JSON has no notation for NaN or infinity, so such fields have to be dropped before the line
    // is written.
    e.textureMedian = NAN;
    e.swayYawRangeMax = INFINITY;
    e.bestFusedSample = -INFINITY;
    journal.append(e);
    const auto lines = readLines(file);
    ASSERT_EQ(lines.size(), 1u);
    auto object = *json::parse(lines[0]);
    EXPECT_FALSE(object.contains("textureMedian"));
    EXPECT_FALSE(object.contains("swayYawRangeMax"));
    EXPECT_FALSE(object.contains("bestFusedSample"));
    EXPECT_EQ(object["textureMin"], 0.85);
}

TEST_F(ScanJournalTest, NonFiniteThresholdLosesOnlyThatLine) {
    journal.append(faceless());
    Entry broken = faceless();
    // The threshold belongs to the keys that are written on each line and cannot be left out like
    // an optional, so NaN here makes the whole line fail. The line appended before it must
    // survive.
    broken.threshold = NAN;
    journal.append(broken);
    EXPECT_EQ(readLines(file).size(), 1u);
    const auto messages = logs.sink().messages("journal");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("journal write failed: ", 0), 0u) << messages[0];
    EXPECT_TRUE(logs.sink().contains(messages[0], LogLevel::error));
}

TEST_F(ScanJournalTest, FirstAppendMakesAPrivateFolderAndFile) {
    journal.append(faceless());
    EXPECT_EQ(readLines(file), std::vector<std::string>{*ScanJournal::encodeLine(faceless())});
    EXPECT_EQ(test::permissionsOf(folder), 0700u);
    EXPECT_EQ(test::permissionsOf(file), 0600u);
    EXPECT_TRUE(logs.sink().messages("journal").empty());
}

TEST_F(ScanJournalTest, ExistingFolderKeepsItsPermissionsAndTheFileIsAlways0600) {
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0750);
    writeText(file, "{\"old\":1}\n");
    ::chmod(file.c_str(), 0644);
    journal.append(faceless());
    EXPECT_EQ(test::permissionsOf(folder), 0750u);
    EXPECT_EQ(test::permissionsOf(file), 0600u);
    EXPECT_EQ(readLines(file).size(), 2u);
}

TEST_F(ScanJournalTest, KeepsTheLast500Lines) {
    std::filesystem::create_directories(folder);
    struct Case {
        int existing;
        std::size_t firstKept;
    };
    for (const Case& c : std::vector<Case>{{499, 0}, {500, 1}, {700, 201}}) {
        std::string text;
        for (int i = 0; i < c.existing; ++i) text += "{\"n\":" + std::to_string(i) + "}\n";
        writeText(file, text);
        journal.append(faceless());
        const auto lines = readLines(file);
        ASSERT_EQ(lines.size(), std::min<std::size_t>(c.existing + 1, 500)) << c.existing;
        EXPECT_EQ(lines.front(), "{\"n\":" + std::to_string(c.firstKept) + "}") << c.existing;
        EXPECT_EQ(lines.back(), *ScanJournal::encodeLine(faceless())) << c.existing;
    }
}

TEST_F(ScanJournalTest, DropsEmptyAndUnreadableLinesAndKeepsTheRest) {
    std::filesystem::create_directories(folder);
    // The two empty lines go, and so does the one with the bytes C3 28, which are not valid UTF-8
    // because C3 needs a continuation byte after it. Text that is merely not JSON stays. The last
    // line has no line feed, yet the new entry must start on a line of its own: three old lines
    // plus one make four.
    writeText(file, "{\"a\":1}\n\n\nnot json at all\n{\"bad\":\"\xC3\x28\"}\n{\"b\":2}");
    journal.append(faceless());
    const auto lines = readLines(file);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "{\"a\":1}");
    EXPECT_EQ(lines[1], "not json at all");
    EXPECT_EQ(lines[2], "{\"b\":2}");
}

TEST_F(ScanJournalTest, AFileThatCannotBeReadIsLeftAlone) {
    // A folder where the file should be cannot be read as a file.
    std::filesystem::create_directories(file);
    writeText(file / "keep", "x");
    journal.append(faceless());
    EXPECT_TRUE(std::filesystem::is_directory(file));
    EXPECT_TRUE(std::filesystem::exists(file / "keep"));
    const auto messages = logs.sink().messages("journal");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("journal write failed: ", 0), 0u) << messages[0];

    // Root can read files whatever their mode, so this part needs an ordinary user. Mode 0200
    // allows writing but not reading: an append that took the unreadable file for an empty one
    // would replace the old line. The mode is set back before the contents are compared.
    if (::geteuid() != 0) {
        std::filesystem::remove_all(file);
        writeText(file, "{\"a\":1}\n");
        ::chmod(file.c_str(), 0200);
        journal.append(faceless());
        ::chmod(file.c_str(), 0600);
        EXPECT_EQ(readLines(file), std::vector<std::string>{"{\"a\":1}"});
    }
}

// The second argument is the scan number that pairs both halves. The first half to arrive returns
// nothing, the second returns the completed entry, and the object then equals a new one, so
// nothing is left to be paired again.
TEST(PendingJournalLineTest, ReportAndEntryMeetInEitherOrder) {
    const PendingJournalLine::Result report{640, "learned"};
    Entry expected = matched();
    expected.unlockAfterReturnMs = 640;
    expected.learning = "learned";

    PendingJournalLine reportFirst;
    EXPECT_TRUE(reportFirst.attachResult(report, 3).empty());
    EXPECT_EQ(reportFirst.attachEntry(matched(), 3), std::vector<Entry>{expected});
    EXPECT_EQ(reportFirst, PendingJournalLine{});

    PendingJournalLine entryFirst;
    EXPECT_TRUE(entryFirst.attachEntry(matched(), 3).empty());
    EXPECT_EQ(entryFirst.attachResult(report, 3), std::vector<Entry>{expected});
    EXPECT_EQ(entryFirst, PendingJournalLine{});

    // An unlock that was not observed still completes the line.
    PendingJournalLine unobserved;
    unobserved.attachEntry(matched(), 4);
    auto done = unobserved.attachResult({std::nullopt, "notConfirmed"}, 4);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0].unlockAfterReturnMs);
    EXPECT_EQ(done[0].learning, "notConfirmed");
}

TEST(PendingJournalLineTest, ReportsPairOnlyWithTheirOwnScan) {
    Entry first = matched();
    first.decisionMs = 1;
    Entry second = matched();
    second.decisionMs = 2;

    // A second matched scan inside the first one's confirmation window: the
    // first entry is written without a report, the late report is dropped.
    PendingJournalLine line;
    EXPECT_TRUE(line.attachEntry(first, 5).empty());
    EXPECT_EQ(line.attachEntry(second, 7), std::vector<Entry>{first});
    EXPECT_TRUE(line.attachResult({640, "learned"}, 5).empty());
    auto done = line.attachResult({300, "tooSoon"}, 7);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].decisionMs, 2);
    EXPECT_EQ(done[0].unlockAfterReturnMs, 300);
    EXPECT_EQ(done[0].learning, "tooSoon");

    // A report that waits for a scan whose entry never came is not given to a later scan.
    PendingJournalLine orphan;
    orphan.attachResult({640, "learned"}, 5);
    EXPECT_TRUE(orphan.attachEntry(second, 7).empty());
    // The entry of scan 7 clears the report kept for scan 5 and then waits for its own.
    EXPECT_FALSE(orphan.result);
    auto own = orphan.attachResult({std::nullopt, "notConfirmed"}, 7);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].learning, "notConfirmed");

    // A report of a later scan than the waiting entry releases that entry bare.
    PendingJournalLine later;
    later.attachEntry(first, 5);
    EXPECT_EQ(later.attachResult({100, "learned"}, 7), std::vector<Entry>{first});
    // The report for scan 7 was kept while entry 5 was released, so entry 7 completes at once.
    // at(0) throws if nothing came back, which fails the test instead of reading past the end.
    EXPECT_EQ(later.attachEntry(second, 7).at(0).unlockAfterReturnMs, 100);
}

}  // namespace
}  // namespace tavi
