/*
 * Wraps OpenCV's standard matrix allocator to make one chosen allocation throw, and repeats a call
 * with that failure moved further along each time. The constructor and destructor swap the
 * process-wide default, so instances must be destroyed in reverse order of creation. failAt() arms
 * a failure, allocate() counts up to it, and sweepAllocationFailures() reads failed() to learn
 * whether the call got that far.
 */
#include "tests/support/FailingMatAllocator.hpp"

#include <new>

namespace tavi::test {

FailingMatAllocator::FailingMatAllocator()
    : standard_(cv::Mat::getStdAllocator()), previous_(cv::Mat::getDefaultAllocator()) {
    cv::Mat::setDefaultAllocator(this);
}

FailingMatAllocator::~FailingMatAllocator() { cv::Mat::setDefaultAllocator(previous_); }

void FailingMatAllocator::failAt(std::size_t n, Failure failure) {
    failure_.store(failure);
    failed_.store(false);
    count_.store(0);
    failAt_.store(n);
}

cv::UMatData* FailingMatAllocator::allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                                            cv::AccessFlag flags, cv::UMatUsageFlags usageFlags) const {
    const std::size_t n = ++count_;
    // Tests equality after counting from 1, so the failure fires once, later allocations succeed,
    // and 0 never matches.
    if (n == failAt_.load()) {
        failed_.store(true);
        if (failure_.load() == Failure::badAlloc) throw std::bad_alloc();
        CV_Error(cv::Error::StsNoMem, "injected allocation failure");
    }
    // The block records the standard allocator as its owner, so it is freed there.
    return standard_->allocate(dims, sizes, type, data, step, flags, usageFlags);
}

bool FailingMatAllocator::allocate(cv::UMatData* data, cv::AccessFlag accessFlags,
                                   cv::UMatUsageFlags usageFlags) const {
    return standard_->allocate(data, accessFlags, usageFlags);
}

void FailingMatAllocator::deallocate(cv::UMatData* data) const { standard_->deallocate(data); }

std::size_t sweepAllocationFailures(const std::function<void()>& call, FailingMatAllocator::Failure failure,
                                    std::size_t stride, std::size_t limit) {
    FailingMatAllocator allocator;
    std::size_t injected = 0;
    std::size_t n = 1;
    for (std::size_t calls = 0; calls < limit; ++calls) {
        allocator.failAt(n, failure);
        call();
        if (!allocator.failed()) break;  // the call made fewer than n allocations
        ++injected;
        // Positions 1 to 40 are tried one by one, then with stride 7 come 47, 54 and so on; 300
        // calls reach 1860.
        n += n < 40 ? 1 : stride;
    }
    allocator.failAt(0);
    return injected;
}

}  // namespace tavi::test
