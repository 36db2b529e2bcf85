#pragma once

#include <cstddef>

#include "Tavi/base/Clock.hpp"
#include "Tavi/base/ManualScheduler.hpp"
#include "Tavi/base/TaskPool.hpp"

namespace tavi::test {

// The main executor and the task pool of a test, both manual: virtual time
// moves and pool work runs only when the test says. The pool is destroyed
// before the scheduler, as tasks need.
class TestEnvironment {
public:
    ManualScheduler& scheduler() { return scheduler_; }
    ManualTaskPool& pool() { return pool_; }
    MonoTime now() const { return scheduler_.now(); }

    // Runs the main executor's due jobs and the pool's jobs, in turn, until
    // neither has anything left at the current time. Returns how many ran.
    std::size_t runUntilIdle();
    // Moves virtual time forward by `d`, stopping at each timer on the way to
    // run what is due and pump the pool until quiet. Returns how many ran.
    std::size_t advance(Duration d);

private:
    ManualScheduler scheduler_;
    ManualTaskPool pool_;
};

}  // namespace tavi::test
