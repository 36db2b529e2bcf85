// Error traps taken on several threads at once, each on its own connection to
// the real X server of scripts/with-services.
#include "tests/support/X11Probe.hpp"

#include <gtest/gtest.h>

// After gtest: Xlib's macros (Bool, None) would break its headers.
#include "Tavi/platform/x11/linux/XErrorTrap.hpp"

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

namespace tavi::platform {
namespace {

constexpr auto runFor = std::chrono::seconds(2);

// What one thread does with its own connection while the others do theirs.
enum class Work {
    trappedFailing,  // traps requests on a window that does not exist
    trappedClean,    // traps requests that succeed
    untrapped,       // requests on a missing window with no trap of its own
};

struct Tally {
    int traps = 0;
    int wrongVerdicts = 0;    // a trap whose succeeded() said otherwise than its requests
    int untrappedErrors = 0;  // failing requests made with no trap
};

Tally runOn(Work work, std::latch& start, std::chrono::steady_clock::time_point& deadline) {
    Tally tally;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        start.arrive_and_wait();
        return tally;
    }
    const Window root = DefaultRootWindow(display);
    start.arrive_and_wait();
    while (std::chrono::steady_clock::now() < deadline) {
        // An id of our own range that names no window: like one that just went away.
        const Window missing = XAllocID(display);
        XWindowAttributes attributes{};
        if (work == Work::untrapped) {
            XGetWindowAttributes(display, missing, &attributes);
            ++tally.untrappedErrors;
            continue;
        }
        XErrorTrap trap(display);
        ++tally.traps;
        if (work == Work::trappedFailing) {
            XMapWindow(display, missing);
            XGetWindowAttributes(display, missing, &attributes);
        } else {
            XGetWindowAttributes(display, root, &attributes);
        }
        if (trap.succeeded() != (work == Work::trappedClean)) ++tally.wrongVerdicts;
    }
    XCloseDisplay(display);
    return tally;
}

std::vector<Tally> runSideBySide(const std::vector<Work>& works) {
    std::latch start(static_cast<std::ptrdiff_t>(works.size()) + 1);
    auto deadline = std::chrono::steady_clock::time_point::max();
    std::vector<Tally> tallies(works.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < works.size(); ++i) {
        threads.emplace_back([&, i] { tallies[i] = runOn(works[i], start, deadline); });
    }
    deadline = std::chrono::steady_clock::now() + runFor;
    start.arrive_and_wait();
    for (auto& thread : threads) thread.join();
    return tallies;
}

class XErrorTrapTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = test::x11Unavailable(false)) GTEST_SKIP() << *why;
    }
};

// Under Xlib's own handler, which ends the process on any error it is given.
TEST_F(XErrorTrapTest, TrapsOnSeveralThreadsEachReportOnlyTheirOwnRequests) {
    const std::vector<Work> works{Work::trappedFailing, Work::trappedFailing, Work::trappedFailing, Work::trappedClean,
                                  Work::trappedClean};
    const auto before = XSetErrorHandler(nullptr);
    const auto tallies = runSideBySide(works);
    XSetErrorHandler(before);
    for (std::size_t i = 0; i < works.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "thread " << i << (works[i] == Work::trappedClean ? " (clean)" : ""));
        EXPECT_GT(tallies[i].traps, 10);
        EXPECT_EQ(tallies[i].wrongVerdicts, 0) << "of " << tallies[i].traps << " traps";
    }
}

// Errors of a connection that has no trap meet the handler that was there
// before, every one of them, while traps on other threads come and go; the
// trapped ones never reach it.
std::atomic<int> gSeen{0};

int recordError(Display*, XErrorEvent*) {
    ++gSeen;
    return 0;
}

TEST_F(XErrorTrapTest, ErrorsOfOtherConnectionsGoToThePreviousHandler) {
    gSeen = 0;
    const auto before = XSetErrorHandler(recordError);
    const std::vector<Work> works{Work::trappedFailing, Work::trappedFailing, Work::trappedClean, Work::untrapped};
    const auto tallies = runSideBySide(works);
    XSetErrorHandler(before);

    const Tally& untrapped = tallies.back();
    EXPECT_GT(untrapped.untrappedErrors, 10);
    EXPECT_EQ(gSeen.load(), untrapped.untrappedErrors);
    for (std::size_t i = 0; i + 1 < works.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "thread " << i);
        EXPECT_GT(tallies[i].traps, 10);
        EXPECT_EQ(tallies[i].wrongVerdicts, 0) << "of " << tallies[i].traps << " traps";
    }
}

}  // namespace
}  // namespace tavi::platform
