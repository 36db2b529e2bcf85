#pragma once

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Tavi/base/Clock.hpp"

namespace tavi {

// A unit of work. Move-only so jobs can own what they capture.
using Job = std::move_only_function<void()>;

class Executor;

namespace detail {

// A job scheduled for later. Cancelling frees the job (and what it captured)
// at once, not when its time comes.
class TimerState {
public:
    explicit TimerState(Job job) : job_(std::move(job)) {}
    // True when the job had not started yet; it will not run.
    bool cancel();
    // The job, unless it was cancelled or already taken.
    Job take();
    bool pending() const;

private:
    mutable std::mutex mutex_;
    Job job_;
    bool finished_ = false;
};

// Lets tasks that outlive their executor post safely: once the executor is
// gone, posted work is dropped (destroyed) instead of queued.
class ExecutorLink {
public:
    explicit ExecutorLink(Executor* executor) : executor_(executor) {}
    void post(Job job);
    void detach();

private:
    std::mutex mutex_;
    Executor* executor_;
};

// Jobs ordered by due time, FIFO among equal times. Not thread-safe: the
// executor that owns it locks around it. Plain posts carry the time they were
// posted, so a post runs after every timer already due at that moment.
class JobQueue {
public:
    void push(MonoTime due, Job job);
    void push(MonoTime due, std::shared_ptr<TimerState> timer);
    // The next job due at or before `now`, skipping cancelled timers; empty if none.
    Job popDue(MonoTime now, MonoTime* dueOut = nullptr);
    // Due time of the earliest live entry.
    bool nextDue(MonoTime* due);
    std::size_t size() const { return heap_.size(); }
    // Entries that would still run (cancelled timers not counted).
    std::size_t liveCount() const;
    bool empty() const { return heap_.empty(); }
    // Empties the queue, taking every live timer's job too, and hands the
    // jobs back for the owner to destroy outside its lock.
    std::vector<Job> drain();

private:
    struct Entry {
        MonoTime due;
        std::uint64_t seq;
        Job job;
        std::shared_ptr<TimerState> timer;
    };
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const { return a.due != b.due ? a.due > b.due : a.seq > b.seq; }
    };
    void pushEntry(Entry entry);
    void dropCancelledTop();

    std::vector<Entry> heap_;
    std::uint64_t nextSeq_ = 0;
};

}  // namespace detail

// Handle to a delayed job. Copyable; cancel() is thread-safe and idempotent.
// Destroying the handle does not cancel the job.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}

    // True when this call stopped the job from running.
    bool cancel() const { return state_ && state_->cancel(); }
    // Scheduled and neither run nor cancelled yet.
    bool isPending() const { return state_ && state_->pending(); }
    explicit operator bool() const { return state_ != nullptr; }

private:
    std::shared_ptr<detail::TimerState> state_;
};

// Where work runs. The main executor is the "main actor": every model and
// controller lives on it. post() and postAfter() are thread-safe; jobs due at
// the same time run in the order they were posted.
//
// Implementations: RunLoop (a real loop on one thread), ManualScheduler
// (virtual time for tests), and the application's event-loop executor.
// An implementation's destructor must call detachLink() first, then destroy
// its pending work (TimerState::cancel for timers) outside its locks.
class Executor {
public:
    Executor() : link_(std::make_shared<detail::ExecutorLink>(this)) {}
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;
    virtual ~Executor() = default;

    virtual void post(Job job) = 0;
    // Runs `job` once the clock reads `when` or later (at once if it already does).
    virtual TimerHandle postAt(MonoTime when, Job job) = 0;
    // A delay past the clock's range is held at its latest time: never due.
    TimerHandle postAfter(Duration delay, Job job) { return postAt(saturatingAdd(now(), delay), std::move(job)); }

    virtual const MonotonicClock& clock() const = 0;
    MonoTime now() const { return clock().now(); }

    // The executor running a job on this thread, if any.
    static Executor* current();
    bool isCurrent() const { return current() == this; }

    const std::shared_ptr<detail::ExecutorLink>& link() const { return link_; }

protected:
    // Runs `job` with this executor marked current on the calling thread.
    void runJob(Job& job);
    void detachLink() { link_->detach(); }

private:
    std::shared_ptr<detail::ExecutorLink> link_;
};

}  // namespace tavi
