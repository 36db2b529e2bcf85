/*
 * Drives a manual scheduler and a manual task pool together, so work that one hands the other is
 * finished before virtual time moves on.
 */
#include "tests/support/TestEnvironment.hpp"

namespace tavi::test {

std::size_t TestEnvironment::runUntilIdle() {
    std::size_t total = 0;
    while (const std::size_t ran = scheduler_.runUntilIdle() + pool_.runAll()) total += ran;
    return total;
}

std::size_t TestEnvironment::advance(Duration d) {
    const MonoTime target = scheduler_.now() + d;
    std::size_t total = runUntilIdle();
    // Asks for the next timer afresh each round, as jobs just run may have added an earlier one.
    for (auto due = scheduler_.nextDue(); due && *due <= target; due = scheduler_.nextDue()) {
        total += scheduler_.advanceTo(*due);
        total += runUntilIdle();
    }
    total += scheduler_.advanceTo(target);
    return total + runUntilIdle();
}

}  // namespace tavi::test
