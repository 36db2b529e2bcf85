#include "Tavi/base/RunLoop.hpp"

#include <algorithm>

namespace tavi {

RunLoop::~RunLoop() {
    detachLink();
    std::vector<Job> doomed;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        doomed = queue_.drain();
    }
    // `doomed` is destroyed here, outside the lock.
}

void RunLoop::post(Job job) {
    Job doomed;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            doomed = std::move(job);  // destroyed after the lock is released
        } else {
            queue_.push(clock().now(), std::move(job));
            wake_.notify_one();
        }
    }
}

TimerHandle RunLoop::postAt(MonoTime when, Job job) {
    auto timer = std::make_shared<detail::TimerState>(std::move(job));
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            queue_.push(when, timer);
            wake_.notify_one();
            return TimerHandle(timer);
        }
    }
    timer->cancel();  // closed: the job is destroyed outside the lock
    return TimerHandle(timer);
}

void RunLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_one();
}

void RunLoop::run() {
    std::unique_lock lock(mutex_);
    while (!stopRequested_) {
        if (Job job = queue_.popDue(clock().now())) {
            lock.unlock();
            runJob(job);
            job = nullptr;  // its captures die before the lock is taken again
            lock.lock();
            continue;
        }
        MonoTime due;
        if (queue_.nextDue(&due)) {
            // The wait runs on a clock that stops during suspend while ours does
            // not: re-read ours at least every second so overdue timers fire.
            wake_.wait_for(lock, std::min<Duration>(due - clock().now(), std::chrono::seconds(1)));
        } else {
            wake_.wait(lock);
        }
    }
    stopRequested_ = false;
}

}  // namespace tavi
