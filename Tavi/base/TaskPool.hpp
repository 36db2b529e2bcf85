#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Tavi/base/Executor.hpp"

namespace tavi {

// Where heavy work (detection, embedding, model warm-up, blocking calls) runs,
// off the main executor. Tasks reach it with `co_await runOnPool(pool, fn)`.
class TaskPool {
public:
    TaskPool() = default;
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;
    virtual ~TaskPool() = default;

    // Thread-safe. Jobs never run on the submitting call's stack and must not
    // throw (runOnPool catches for its callers).
    virtual void submit(Job job) = 0;
};

// Real worker threads. Destruction waits for the jobs in progress, destroys
// the ones not started and joins the workers. Destroy a pool before the
// executor its tasks run on.
class ThreadTaskPool final : public TaskPool {
public:
    explicit ThreadTaskPool(std::size_t workers = defaultWorkerCount());
    ~ThreadTaskPool() override;

    void submit(Job job) override;
    std::size_t workerCount() const { return workers_.size(); }

    static std::size_t defaultWorkerCount();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// A pool for tests: submitted work runs only when the test pumps it, on the
// pumping thread.
class ManualTaskPool final : public TaskPool {
public:
    ManualTaskPool() = default;
    // Jobs never pumped are destroyed; tasks waiting on them are destroyed too.
    ~ManualTaskPool() override;

    void submit(Job job) override;
    // Runs the oldest pending job; false when there was none.
    bool runNext();
    // Runs pending jobs, including ones submitted meanwhile, until none is left.
    std::size_t runAll();
    std::size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    std::deque<Job> jobs_;
};

}  // namespace tavi
