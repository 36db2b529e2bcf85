#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Tavi/base/Task.hpp"

namespace tavi {

namespace detail {
template <class R>
struct TimedPoolResult {
    std::mutex mutex;
    std::optional<R> value;
    std::exception_ptr error;
};

template <class R, class F, class... Args>
class TimedPoolAwaiter {
public:
    TimedPoolAwaiter(TaskPool& pool, Duration timeout, F fn, std::tuple<Args...> args)
        : pool_(pool), timeout_(timeout), fn_(std::move(fn)), args_(std::move(args)) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        TaskState& state = requireTaskState("runOnPoolWithin");
        auto wakeUp = std::make_shared<Suspension>(state, handle);
        result_ = std::make_shared<TimedPoolResult<R>>();
        // Whichever comes first, the answer or the deadline, resumes the task.
        state.executor().postAfter(timeout_, [wakeUp] { Suspension::wake(wakeUp); });
        pool_.submit([fn = std::move(fn_), args = std::move(args_), result = result_, wakeUp]() mutable {
            try {
                R value = std::apply(fn, std::move(args));
                std::lock_guard lock(result->mutex);
                result->value.emplace(std::move(value));
            } catch (...) {
                std::lock_guard lock(result->mutex);
                result->error = std::current_exception();
            }
            Suspension::wake(wakeUp);
        });
    }
    std::optional<R> await_resume() {
        std::lock_guard lock(result_->mutex);
        if (result_->error) std::rethrow_exception(result_->error);
        return std::move(result_->value);
    }

private:
    TaskPool& pool_;
    Duration timeout_;
    F fn_;
    std::tuple<Args...> args_;
    std::shared_ptr<TimedPoolResult<R>> result_;
};
}  // namespace detail

// co_await runOnPoolWithin(pool, timeout, fn, args...): runOnPool() that gives
// up after `timeout` on the task's executor clock and then yields none. The
// work itself cannot be stopped: it runs on, and its answer is dropped. Same
// rules as runOnPool: fn captures nothing, arguments are copied.
template <class F, class... Args>
[[nodiscard]] auto runOnPoolWithin(TaskPool& pool, Duration timeout, F fn, Args&&... args) {
    static_assert(std::is_empty_v<F> || std::is_function_v<std::remove_pointer_t<F>>,
                  "runOnPoolWithin: pass a function or a capture-less lambda and give it arguments");
    using R = std::invoke_result_t<F&, std::decay_t<Args>&&...>;
    static_assert(!std::is_void_v<R>, "runOnPoolWithin needs a result to tell an answer from a timeout");
    return detail::TimedPoolAwaiter<R, F, std::decay_t<Args>...>(
        pool, timeout, std::move(fn), std::tuple<std::decay_t<Args>...>(std::forward<Args>(args)...));
}

}  // namespace tavi
