/*
 * Checks that log records reach the installed sinks intact, from plain messages to timed
 * intervals. The sink list is shared by all loggers and threads, so a test first swaps in its own
 * sinks, logs, and then inspects what arrived. ScopedLogCapture does the swap for the length of a
 * scope; tests that call setLogSinks directly save the old list and put it back themselves.
 */
#include "Tavi/base/Logger.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tavi {
namespace {

TEST(Logger, WritesMessagesAsGivenWithCategoryAndLevel) {
    ScopedLogCapture capture;
    Logger unlock("unlock");
    Logger storage("storage");
    unlock.error("injection failed: secure input is on");
    storage.notice("password blob migrated to the authenticated format");
    unlock.debug("d");
    unlock.info("i");
    unlock.fault("f");

    const auto records = capture.sink().records();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].category, "unlock");
    EXPECT_EQ(records[0].level, LogLevel::error);
    EXPECT_EQ(records[0].message, "injection failed: secure input is on");
    EXPECT_EQ(records[0].kind, LogKind::message);
    EXPECT_EQ(records[1].category, "storage");
    EXPECT_EQ(records[1].level, LogLevel::notice);
    EXPECT_EQ(records[2].level, LogLevel::debug);
    EXPECT_EQ(records[3].level, LogLevel::info);
    EXPECT_EQ(records[4].level, LogLevel::fault);

    // Passing a category filters the messages, so the unlock lines are left out.
    EXPECT_EQ(capture.sink().messages("storage"),
              std::vector<std::string>{"password blob migrated to the authenticated format"});
    EXPECT_TRUE(capture.sink().contains("injection failed: secure input is on", LogLevel::error));
    EXPECT_FALSE(capture.sink().contains("injection failed: secure input is on", LogLevel::notice));
    // The search compares whole messages, so a prefix does not match.
    EXPECT_FALSE(capture.sink().contains("injection failed"));
}

TEST(Logger, SignpostIntervalWritesOneBeginAndOneEnd) {
    ScopedLogCapture capture;
    Logger unlock("unlock");
    // Kept outside the block because the id is still needed after the interval object is gone.
    std::uint64_t firstId = 0;
    {
        auto outer = unlock.beginInterval("scan cycle");
        firstId = outer.id();
        auto inner = unlock.beginInterval("scan cycle");
        EXPECT_NE(inner.id(), outer.id());
        inner.end();
        inner.end();  // only once
        // Moving hands over the duty to write the end record. The emptied outer must stay silent
        // when destroyed, or the interval would end twice.
        SignpostInterval moved = std::move(outer);
        EXPECT_FALSE(outer.isOpen());  // NOLINT(bugprone-use-after-move)
        EXPECT_TRUE(moved.isOpen());
    }
    const auto records = capture.sink().records();
    // Two begins, the explicit end of inner, and the end written when moved leaves the block make
    // four. The second inner.end() and the destruction of inner and outer add nothing.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].kind, LogKind::intervalBegin);
    EXPECT_EQ(records[0].message, "scan cycle");
    EXPECT_EQ(records[0].intervalId, firstId);
    EXPECT_EQ(records[1].kind, LogKind::intervalBegin);
    EXPECT_EQ(records[2].kind, LogKind::intervalEnd);
    EXPECT_EQ(records[2].intervalId, records[1].intervalId);
    EXPECT_EQ(records[3].kind, LogKind::intervalEnd);
    EXPECT_EQ(records[3].intervalId, firstId);
    EXPECT_EQ(records[3].text(), "end scan cycle (interval " + std::to_string(firstId) + ")");
    EXPECT_TRUE(capture.sink().messages().empty()) << "interval lines are not plain messages";
}

TEST(Logger, CaptureRestoresPreviousSinksAndNests) {
    auto outerSink = std::make_shared<MemoryLogSink>();
    const auto original = logSinks();
    setLogSinks({outerSink});
    {
        // Leaving this block must bring back outerSink, not the sinks that were active when the
        // test began.
        ScopedLogCapture capture;
        Logger("settings").error("inner");
        EXPECT_TRUE(capture.sink().contains("inner"));
    }
    Logger("settings").error("outer");
    setLogSinks(original);
    // The message "inner" is missing here because the nested capture replaced outerSink instead of
    // adding to it.
    EXPECT_EQ(outerSink->messages(), std::vector<std::string>{"outer"});
}

TEST(Logger, ManyThreadsLoseNothing) {
    ScopedLogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Captures t by value, since the loop changes it while the threads are running.
        threads.emplace_back([t] {
            Logger log("journal");
            for (int i = 0; i < 200; ++i) {
                log.info(std::to_string(t));
                // The interval ends with the loop body, so an iteration yields one message, one
                // begin and one end.
                auto interval = log.beginInterval("work");
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(capture.sink().messages().size(), 8u * 200u);
    // 8 threads times 200 iterations times 3 records is 4800; a lost update in the shared sink
    // would lower the count.
    EXPECT_EQ(capture.sink().records().size(), 8u * 200u * 3u);
}

// The real sinks: a journal that may not be running, and standard error.
TEST(Logger, RealSinksAcceptEveryKindOfRecord) {
    auto journal = std::make_shared<JournalLogSink>();
    auto err = std::make_shared<StderrLogSink>(LogLevel::fault);  // keep the test output quiet
    const auto original = logSinks();
    setLogSinks({journal, err});
    Logger log("enrollment");
    log.notice("store loaded: 2 identities");
    log.fault("unexpected state");
    { auto i = log.beginInterval("scan cycle"); }
    // No scope guard is used here, so without this line later tests would go on logging to the
    // real sinks.
    setLogSinks(original);
    // There is nothing to read back: the test passes if the calls return without crashing or
    // throwing, even with no journal running.
    SUCCEED();
}

TEST(Logger, LevelNamesFollowThePlatform) {
    // The notice level prints as "default", not under its enumerator name.
    EXPECT_EQ(logLevelName(LogLevel::notice), "default");
    EXPECT_EQ(logLevelName(LogLevel::fault), "fault");
}

}  // namespace
}  // namespace tavi
