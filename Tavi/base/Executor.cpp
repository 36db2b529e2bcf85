/*
 * Keeps jobs in a heap ordered by due time and then by sequence number, and tracks which executor
 * is running a job on each thread. A timer's job lives in its TimerState, shared by the queue and
 * the handles, so whichever of cancel() and take() comes first gets the job. Cancelled entries
 * stay in the heap until they reach the top or the queue is drained.
 */
#include "Tavi/base/Executor.hpp"

#include <algorithm>

namespace tavi {

namespace {
thread_local Executor* currentExecutor = nullptr;
}

Executor* Executor::current() { return currentExecutor; }

void Executor::runJob(Job& job) {
    // Saved so that a job run from inside another executor's job gives the outer one back, even
    // when the job throws.
    Executor* previous = currentExecutor;
    currentExecutor = this;
    struct Restore {
        Executor* previous;
        ~Restore() { currentExecutor = previous; }
    } restore{previous};
    job();
}

namespace detail {

bool TimerState::cancel() {
    Job doomed;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return false;
        finished_ = true;
        doomed = std::move(job_);
    }
    // `doomed` dies here, outside the lock: its captures may post or cancel.
    return true;
}

Job TimerState::take() {
    std::lock_guard lock(mutex_);
    if (finished_) return {};
    finished_ = true;
    return std::move(job_);
}

bool TimerState::pending() const {
    std::lock_guard lock(mutex_);
    return !finished_;
}

void ExecutorLink::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        // The lock is held through the post, so detach() cannot return while a post is still using
        // the executor.
        if (executor_) {
            executor_->post(std::move(job));
            return;
        }
    }
    // The executor is gone: `job` is destroyed here, outside the lock.
}

void ExecutorLink::detach() {
    std::lock_guard lock(mutex_);
    executor_ = nullptr;
}

void JobQueue::pushEntry(Entry entry) {
    // A heap alone does not keep equal due times in order; the rising number does. Two jobs due at
    // the same time with seq 3 and 4 leave as 3, then 4.
    entry.seq = nextSeq_++;
    heap_.push_back(std::move(entry));
    std::push_heap(heap_.begin(), heap_.end(), Later{});
}

void JobQueue::push(MonoTime due, Job job) { pushEntry(Entry{due, 0, std::move(job), nullptr}); }

void JobQueue::push(MonoTime due, std::shared_ptr<TimerState> timer) {
    pushEntry(Entry{due, 0, Job{}, std::move(timer)});
}

void JobQueue::dropCancelledTop() {
    while (!heap_.empty() && heap_.front().timer && !heap_.front().timer->pending()) {
        std::pop_heap(heap_.begin(), heap_.end(), Later{});
        heap_.pop_back();
    }
}

Job JobQueue::popDue(MonoTime now, MonoTime* dueOut) {
    for (;;) {
        dropCancelledTop();
        if (heap_.empty() || heap_.front().due > now) return {};
        std::pop_heap(heap_.begin(), heap_.end(), Later{});
        Entry entry = std::move(heap_.back());
        heap_.pop_back();
        Job job = entry.timer ? entry.timer->take() : std::move(entry.job);
        if (!job) continue;  // cancelled between the check and the take
        if (dueOut) *dueOut = entry.due;
        return job;
    }
}

bool JobQueue::nextDue(MonoTime* due) {
    dropCancelledTop();
    if (heap_.empty()) return false;
    *due = heap_.front().due;
    return true;
}

std::size_t JobQueue::liveCount() const {
    return static_cast<std::size_t>(
        std::count_if(heap_.begin(), heap_.end(), [](const Entry& e) { return !e.timer || e.timer->pending(); }));
}

std::vector<Job> JobQueue::drain() {
    std::vector<Entry> entries;
    entries.swap(heap_);
    std::vector<Job> jobs;
    jobs.reserve(entries.size());
    for (auto& entry : entries) {
        if (entry.timer) {
            // take() also marks the timer finished, so a later cancel() through a handle returns
            // false.
            if (Job job = entry.timer->take()) jobs.push_back(std::move(job));
        } else {
            jobs.push_back(std::move(entry.job));
        }
    }
    return jobs;
}

}  // namespace detail
}  // namespace tavi
