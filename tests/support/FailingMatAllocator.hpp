#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <cstddef>
#include <functional>

namespace tavi::test {

// Makes the n-th OpenCV matrix allocation throw, to drive every place where a
// library call can fail through the code under test. Installed as OpenCV's
// default allocator for its lifetime (one at a time; not for tests running
// OpenCV on other threads meanwhile). Other allocations go to OpenCV's own.
class FailingMatAllocator final : public cv::MatAllocator {
public:
    enum class Failure { badAlloc, openCvError };

    FailingMatAllocator();
    ~FailingMatAllocator() override;
    FailingMatAllocator(const FailingMatAllocator&) = delete;
    FailingMatAllocator& operator=(const FailingMatAllocator&) = delete;

    // Counts allocations from zero again; the n-th from now (1-based) throws.
    // 0 fails none.
    void failAt(std::size_t n, Failure failure = Failure::badAlloc);
    // Allocations made since the last failAt().
    std::size_t allocations() const { return count_.load(); }
    bool failed() const { return failed_.load(); }

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag flags,
                           cv::UMatUsageFlags usageFlags) const override;
    bool allocate(cv::UMatData* data, cv::AccessFlag accessFlags, cv::UMatUsageFlags usageFlags) const override;
    void deallocate(cv::UMatData* data) const override;

private:
    cv::MatAllocator* standard_;
    cv::MatAllocator* previous_;
    mutable std::atomic<std::size_t> count_{0};
    std::atomic<std::size_t> failAt_{0};
    std::atomic<Failure> failure_{Failure::badAlloc};
    mutable std::atomic<bool> failed_{false};
};

// Calls `call` once with each of the first allocations failing in turn, then
// with every `stride`-th one, until a call makes fewer allocations than the
// one set to fail (or `limit` calls). `call` must not let anything escape;
// it checks its own result. Returns the number of calls in which a failure
// was injected.
std::size_t sweepAllocationFailures(const std::function<void()>& call, FailingMatAllocator::Failure failure,
                                    std::size_t stride = 7, std::size_t limit = 300);

}  // namespace tavi::test
