/*
 * Queues jobs and runs them on worker threads or on the thread that pumps them. Both pools append
 * under the mutex and take from the front, so jobs start in submission order. Jobs run and die
 * with the mutex released, because either may call submit().
 */
#include "Tavi/base/TaskPool.hpp"

#include <algorithm>

namespace tavi {

std::size_t ThreadTaskPool::defaultWorkerCount() {
    // hardware_concurrency() may return 0 when the count is unknown, which gives 2; 16 gives 8.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

ThreadTaskPool::ThreadTaskPool(std::size_t workers) {
    workers = std::max<std::size_t>(workers, 1);
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

ThreadTaskPool::~ThreadTaskPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
    // Outlives the lock below, so a destructor that calls submit() can take mutex_.
    std::deque<Job> doomed;
    {
        std::lock_guard lock(mutex_);
        doomed.swap(jobs_);
    }
}

void ThreadTaskPool::submit(Job job) {
    Job doomed;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            doomed = std::move(job);
        } else {
            jobs_.push_back(std::move(job));
        }
    }
    wake_.notify_one();
}

void ThreadTaskPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Tested before the queue, so unstarted jobs are left for the destructor.
        if (stopping_) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        // Otherwise the captures would die at the end of the iteration, with mutex_ held.
        job = nullptr;
        lock.lock();
    }
}

ManualTaskPool::~ManualTaskPool() {
    // Destroying a job may submit another, so swap until nothing is left.
    for (;;) {
        std::deque<Job> doomed;
        {
            std::lock_guard lock(mutex_);
            doomed.swap(jobs_);
        }
        if (doomed.empty()) break;
    }
}

void ManualTaskPool::submit(Job job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
}

bool ManualTaskPool::runNext() {
    Job job;
    {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) return false;
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    job();
    return true;
}

std::size_t ManualTaskPool::runAll() {
    std::size_t count = 0;
    while (runNext()) ++count;
    return count;
}

std::size_t ManualTaskPool::pendingCount() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

}  // namespace tavi
