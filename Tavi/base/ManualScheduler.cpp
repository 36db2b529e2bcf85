/*
 * Runs queued jobs on the calling thread under a virtual clock, which makes timer behaviour
 * repeatable. post and postAt put work in a queue guarded by a mutex; the run functions take due
 * jobs out one at a time through runOne, which moves the clock to each job's due time. Jobs run
 * and are destroyed with the mutex released, because they may post again.
 */
#include "Tavi/base/ManualScheduler.hpp"

#include <stdexcept>

namespace tavi {

WallTime ManualScheduler::FollowingWallClock::now() const {
    // With a start of 1000 s and the clock at 1060 s, this gives the default start plus 60 s.
    return ManualWallClock::defaultStart() + std::chrono::duration_cast<WallTime::duration>(mono_.now() - monoStart_);
}

// wallClock_ keeps a reference to clock_, so clock_ must stay declared before it.
ManualScheduler::ManualScheduler(MonoTime start) : clock_(start), wallClock_(clock_, start) {}

ManualScheduler::~ManualScheduler() {
    detachLink();
    // Destroying a job may destroy a task, whose clean-up may post again
    // (dropped once closed); loop until nothing is left.
    for (;;) {
        std::vector<Job> doomed;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            doomed = queue_.drain();
        }
        if (doomed.empty()) break;
    }
}

void ManualScheduler::post(Job job) {
    Job doomed;
    std::lock_guard lock(mutex_);
    if (closed_) {
        doomed = std::move(job);  // destroyed after the lock is released
        return;
    }
    queue_.push(clock_.now(), std::move(job));
}

TimerHandle ManualScheduler::postAt(MonoTime when, Job job) {
    auto timer = std::make_shared<detail::TimerState>(std::move(job));
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            queue_.push(when, timer);
            return TimerHandle(timer);
        }
    }
    timer->cancel();  // closed: the job is destroyed outside the lock
    return TimerHandle(timer);
}

// Refuses nested runs, which would move the clock beneath the job still running.
void ManualScheduler::enterRun() {
    if (running_) throw std::logic_error("ManualScheduler: run called from inside a job");
}

bool ManualScheduler::runOne(MonoTime limit) {
    Job job;
    {
        std::lock_guard lock(mutex_);
        MonoTime due;
        job = queue_.popDue(limit, &due);
        if (!job) return false;
        // An overdue job runs at the current time; the clock is not set back.
        if (due > clock_.now()) clock_.set(due);
    }
    running_ = true;
    // Clears the flag even when the job throws, so the scheduler can be run again.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{running_};
    runJob(job);
    return true;
}

std::size_t ManualScheduler::runUntilIdle() {
    enterRun();
    // The time does not move here, so a job that keeps reposting itself without delay would keep
    // this loop going.
    std::size_t count = 0;
    while (runOne(clock_.now())) ++count;
    return count;
}

std::size_t ManualScheduler::advance(Duration d) { return advanceTo(saturatingAdd(clock_.now(), d)); }

std::size_t ManualScheduler::advanceTo(MonoTime t) {
    enterRun();
    std::size_t count = 0;
    while (runOne(t)) ++count;
    // From 1000 s to 1005 s with a timer at 1003 s, the job sees 1003 s and only then does the
    // clock reach 1005 s. The second loop picks up work that other threads posted in between.
    if (clock_.now() < t) clock_.set(t);
    while (runOne(t)) ++count;
    return count;
}

bool ManualScheduler::advanceToNextTimer() {
    enterRun();
    MonoTime due;
    {
        std::lock_guard lock(mutex_);
        if (!queue_.nextDue(&due)) return false;
    }
    // For an entry already overdue, max keeps the target at the current time.
    advanceTo(std::max(due, clock_.now()));
    return true;
}

std::optional<MonoTime> ManualScheduler::nextDue() {
    std::lock_guard lock(mutex_);
    MonoTime due;
    if (!queue_.nextDue(&due)) return std::nullopt;
    return due;
}

std::size_t ManualScheduler::pendingCount() {
    std::lock_guard lock(mutex_);
    return queue_.liveCount();
}

}  // namespace tavi
