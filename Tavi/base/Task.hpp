#pragma once

// Coroutine tasks on the main executor.
//
//   Task<int> measure(std::weak_ptr<Model> weakModel, Duration wait) {
//       bool slept = co_await sleepFor(wait);
//       if (!slept) co_return 0;                            // cancelled early
//       int n = co_await runOnPool(pool, [](int k) { return heavy(k); }, 3);
//       auto model = weakModel.lock();                      // re-check after every await
//       if (!model) co_return 0;
//       co_return n;
//   }
//   TaskHandle handle = spawn(executor, run(weakSelf));    // fire and forget
//   handle.cancel();
//
// Rules:
// - A Task is lazy: it starts when awaited (`co_await std::move(task)`, which
//   runs it as part of the awaiting task and returns its value) or spawned.
// - A spawned task runs on the executor it was spawned on, and so does every
//   task it awaits. Only runOnPool() work leaves that executor, and the task
//   resumes on it afterwards.
// - Cancellation is cooperative: cancel() sets a flag that isCancelled() reads
//   and ends a sleep early (sleepFor() then returns false and the code goes
//   on). Nothing else is interrupted.
// - Never write co_await inside an if or while condition (`if (co_await x)`,
//   `if (!co_await x)`, `while (co_await x)`): g++ 12 miscompiles it (neither
//   branch runs; under the sanitizers the program dies). Await into a
//   variable first: `bool ok = co_await x; if (ok) ...`. scripts/check-co-await
//   refuses the pattern before every build of scripts/test.
// - Coroutine lambdas with captures dangle: the lambda object dies while the
//   coroutine still uses its captures. Write coroutines as functions and pass
//   what they need as parameters (by value).
// - Inside a coroutine, never write a lambda with captures within a co_await
//   expression: g++ 12 destroys its captures twice. runOnPool() therefore
//   takes a capture-less function plus arguments.
// - Long-lived objects are shared_ptr; tasks take a weak_ptr and lock it after
//   every co_await, doing nothing more when the owner is gone.
// - Exceptions: awaiting a task rethrows what escaped it. A TaskGroup's
//   join() rethrows the first exception of its children. An exception that
//   escapes a detached task (spawn()) is a bug: it is written to standard
//   error and the process terminates, rather than leaving a flow half done.
// - A task whose pending wake-up is destroyed (its executor or pool destroyed
//   with the work still queued) is destroyed where it waits: its frames
//   unwind through their destructors and the code after the await never runs.
// - An executor must outlive the pools its tasks use (destroy pools first).

#include <atomic>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Tavi/base/Executor.hpp"
#include "Tavi/base/TaskPool.hpp"

namespace tavi {

template <class T = void>
class Task;
class TaskHandle;
class TaskGroup;

namespace detail {

struct GroupState;
class Suspension;

// Shared state of one spawned task (and of every task it awaits directly).
class TaskState : public std::enable_shared_from_this<TaskState> {
public:
    TaskState(Executor& executor, std::shared_ptr<GroupState> group);

    Executor& executor() const { return *executor_; }
    const std::shared_ptr<ExecutorLink>& link() const { return link_; }

    void cancel();
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    bool isDone() const;

    // While a hook is set, cancel() runs it (once). False when the task is
    // already cancelled; the hook is then not stored.
    bool setCancelHook(std::move_only_function<void()> hook);
    void clearCancelHook();

    void addChild(const std::shared_ptr<TaskState>& child);
    // Whether this task is a running child of `group`.
    bool isRunningIn(const GroupState* group) const;
    // Wakes `joiner` when this task finishes; false if it already has.
    bool addJoiner(std::shared_ptr<Suspension> joiner);

    void setRoot(std::coroutine_handle<> root);
    // Destroys the task's frames (its pending wake-up was lost).
    void destroyRoot();
    // Called by the outermost frame when it ends or is destroyed.
    void finished();
    void failed(std::exception_ptr error);

private:
    Executor* executor_;
    std::shared_ptr<ExecutorLink> link_;
    std::shared_ptr<GroupState> group_;
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;
    bool done_ = false;
    std::coroutine_handle<> root_;
    std::move_only_function<void()> cancelHook_;
    std::vector<std::weak_ptr<TaskState>> children_;
    std::vector<std::shared_ptr<Suspension>> joiners_;
};

// The task running on this thread, or null.
TaskState* currentTaskState();
// Same, terminating with a message naming `what` when called outside a task.
TaskState& requireTaskState(const char* what);

// One pending wake-up of a suspended task. The first wake() schedules the
// resumption on the task's executor; later ones do nothing. Thread-safe.
// If it is destroyed without having resumed the task, the task is destroyed.
class Suspension {
public:
    Suspension(TaskState& state, std::coroutine_handle<> handle, bool* flag = nullptr)
        : state_(state.shared_from_this()), handle_(handle), flag_(flag) {}
    Suspension(const Suspension&) = delete;
    Suspension& operator=(const Suspension&) = delete;
    ~Suspension();

    // Schedules the resumption on the task's executor; `value` is written to
    // the awaiter's flag just before it resumes. Only the first wake counts.
    static bool wake(const std::shared_ptr<Suspension>& self, bool value = true);
    // Same, resuming inline: only from a job running on the task's executor.
    static bool wakeHere(const std::shared_ptr<Suspension>& self, bool value = true);
    // The awaiter decided not to suspend after all: dying is then harmless.
    void dismiss() { resumed_ = true; }

private:
    void resume();

    std::shared_ptr<TaskState> state_;
    std::coroutine_handle<> handle_;
    bool* flag_;
    bool value_ = true;
    std::atomic<bool> claimed_{false};
    bool resumed_ = false;
};

[[noreturn]] void terminateOnUncaught(std::exception_ptr error, const char* where);

class TaskPromiseBase {
public:
    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            auto& promise = h.promise();
            // Finished while the awaiter was still starting it: the awaiter
            // carries on by itself (see Task::operator co_await).
            if (promise.startingInline_) return std::noop_coroutine();
            return promise.continuation_ ? promise.continuation_ : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error_ = std::current_exception(); }

    std::coroutine_handle<> continuation_;
    bool startingInline_ = false;

protected:
    void rethrowIfFailed() {
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }

private:
    std::exception_ptr error_;
};

template <class T>
class TaskPromise : public TaskPromiseBase {
public:
    Task<T> get_return_object() noexcept;
    template <class U>
    void return_value(U&& value) {
        value_.emplace(std::forward<U>(value));
    }
    T takeResult() {
        rethrowIfFailed();
        return std::move(*value_);
    }

private:
    std::optional<T> value_;
};

template <>
class TaskPromise<void> : public TaskPromiseBase {
public:
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void takeResult() { rethrowIfFailed(); }
};

}  // namespace detail

// A lazily started coroutine producing a T. Move-only; owns its frame.
template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using value_type = T;

    Task() = default;
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Task() { reset(); }

    explicit operator bool() const { return static_cast<bool>(handle_); }

    // Runs the task as part of the awaiting one (same executor, same
    // cancellation) and returns its value or rethrows its exception.
    auto operator co_await() && noexcept {
        struct Awaiter {
            std::coroutine_handle<promise_type> handle;
            bool await_ready() const noexcept { return false; }
            // Starts the task here rather than by symmetric transfer: g++ 12
            // does not turn that transfer into a tail call under the
            // sanitizers, so a loop awaiting many tasks that finish at once
            // would grow the stack. A task is only ever resumed on its
            // executor's thread, so a plain flag suffices.
            bool await_suspend(std::coroutine_handle<> awaiting) {
                auto& promise = handle.promise();
                promise.continuation_ = awaiting;
                promise.startingInline_ = true;
                handle.resume();
                promise.startingInline_ = false;
                return !handle.done();
            }
            T await_resume() { return handle.promise().takeResult(); }
        };
        return Awaiter{handle_};
    }

private:
    friend promise_type;
    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    void reset() {
        if (handle_) std::exchange(handle_, {}).destroy();
    }

    std::coroutine_handle<promise_type> handle_;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

class JoinAwaiter {
public:
    explicit JoinAwaiter(std::shared_ptr<TaskState> target) : target_(std::move(target)) {}
    bool await_ready() const;
    bool await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}

private:
    std::shared_ptr<TaskState> target_;
};
}  // namespace detail

// Identity of a spawned task. Copyable; copies compare equal. Empty by default.
class TaskHandle {
public:
    TaskHandle() = default;

    // Thread-safe; also cancels the task's children. No effect once finished.
    void cancel() const {
        if (state_) state_->cancel();
    }
    bool isCancelled() const { return state_ && state_->isCancelled(); }
    // Returned, threw, or was destroyed while waiting.
    bool isDone() const { return !state_ || state_->isDone(); }
    explicit operator bool() const { return state_ != nullptr; }

    // co_await handle.join(): waits until the task is done. Awaiting does not
    // make the task run sooner, and a cancelled awaiter still waits. A task
    // joining itself would wait for ever: it stops the process with a message.
    [[nodiscard]] detail::JoinAwaiter join() const { return detail::JoinAwaiter(state_); }

    friend bool operator==(const TaskHandle& a, const TaskHandle& b) { return a.state_ == b.state_; }
    std::size_t hash() const { return std::hash<const void*>{}(state_.get()); }

private:
    friend TaskHandle spawn(Executor&, Task<void>);
    friend TaskHandle currentTask();
    friend class TaskGroup;
    explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::TaskState> state_;
};

// Starts `task` as a detached task on `executor` (from the next turn of the
// executor, never inline). Thread-safe. It is not a child of the calling task.
TaskHandle spawn(Executor& executor, Task<void> task);

// The task running on this thread; empty outside tasks.
TaskHandle currentTask();
// Whether the task running on this thread has been cancelled (false outside tasks).
bool isCancelled();

namespace detail {
class SleepAwaiter {
public:
    explicit SleepAwaiter(MonoTime deadline) : deadline_(deadline) {}
    bool await_ready();
    void await_suspend(std::coroutine_handle<> handle);
    bool await_resume();

private:
    MonoTime deadline_;
    bool completed_ = true;
    bool suspended_ = false;
    TaskState* state_ = nullptr;
};

class YieldAwaiter {
public:
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}
};
}  // namespace detail

// co_await sleepFor(d): true once the executor's clock has moved `d` on;
// false, earlier, when the task is cancelled (at once if it already was).
// A deadline already reached returns true without suspending. A deadline
// past the clock's range is held at its latest time (Duration::max() sleeps
// until cancelled).
[[nodiscard]] inline detail::SleepAwaiter sleepFor(Duration d);
[[nodiscard]] detail::SleepAwaiter sleepUntil(MonoTime deadline);
// co_await yield(): lets every job already queued on the executor run first.
[[nodiscard]] inline detail::YieldAwaiter yield() { return {}; }

namespace detail {
template <class R>
struct PoolResult {
    std::optional<R> value;
    std::exception_ptr error;
    R take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};
template <>
struct PoolResult<void> {
    std::exception_ptr error;
    void take() {
        if (error) std::rethrow_exception(error);
    }
};

template <class R, class F, class... Args>
class PoolAwaiter {
public:
    PoolAwaiter(TaskPool& pool, F fn, std::tuple<Args...> args)
        : pool_(pool), fn_(std::move(fn)), args_(std::move(args)) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        TaskState& state = requireTaskState("runOnPool");
        auto wakeUp = std::make_shared<Suspension>(state, handle);
        result_ = std::make_shared<PoolResult<R>>();
        pool_.submit(
            [fn = std::move(fn_), args = std::move(args_), result = result_, wakeUp = std::move(wakeUp)]() mutable {
                try {
                    if constexpr (std::is_void_v<R>) {
                        std::apply(fn, std::move(args));
                    } else {
                        result->value.emplace(std::apply(fn, std::move(args)));
                    }
                } catch (...) {
                    result->error = std::current_exception();
                }
                Suspension::wake(wakeUp);
            });
    }
    R await_resume() { return result_->take(); }

private:
    TaskPool& pool_;
    F fn_;
    std::tuple<Args...> args_;
    std::shared_ptr<PoolResult<R>> result_;
};
}  // namespace detail

// co_await runOnPool(pool, fn, args...): runs fn(args...) on the pool and
// resumes on the task's executor with its result; an exception fn throws is
// rethrown here. Cancelling the task does not stop fn.
//
// fn must not capture: pass what it needs as arguments, which are copied (or
// moved) into the work. Two reasons: fn runs on another thread, so it must
// own copies rather than reach into main-thread state; and g++ 12 miscompiles
// a lambda with captures written inside a co_await expression (its captures
// are destroyed twice). The same holds for any awaitable taking a lambda.
//
//   auto faces = co_await runOnPool(pool, [](Image image, std::shared_ptr<Detector> d) {
//       return d->detect(image);
//   }, frame.image, detector);
template <class F, class... Args>
[[nodiscard]] auto runOnPool(TaskPool& pool, F fn, Args&&... args) {
    static_assert(std::is_empty_v<F> || std::is_function_v<std::remove_pointer_t<F>>,
                  "runOnPool: pass a function or a capture-less lambda and give it arguments");
    using R = std::invoke_result_t<F&, std::decay_t<Args>&&...>;
    return detail::PoolAwaiter<R, F, std::decay_t<Args>...>(
        pool, std::move(fn), std::tuple<std::decay_t<Args>...>(std::forward<Args>(args)...));
}

namespace detail {
struct GroupState {
    std::mutex mutex;
    std::size_t running = 0;
    std::exception_ptr error;
    std::vector<std::shared_ptr<Suspension>> waiters;
    std::vector<std::weak_ptr<TaskState>> children;

    void childFailed(std::exception_ptr e);
    void childFinished();
    void cancelAll();
    ~GroupState();
};

class GroupJoinAwaiter {
public:
    explicit GroupJoinAwaiter(std::shared_ptr<GroupState> group) : group_(std::move(group)) {}
    bool await_ready() const;
    bool await_suspend(std::coroutine_handle<> handle);
    void await_resume();

private:
    std::shared_ptr<GroupState> group_;
};
}  // namespace detail

// Child tasks awaited together. Created inside a task, its children run on
// that task's executor and are cancelled when it is. Children start like
// spawned tasks (not inline) and run concurrently with the parent.
//
//   TaskGroup group;
//   group.spawn(analyse(frame, weakSelf));
//   group.spawn(measure(frame, weakSelf));
//   co_await group.join();   // both done; rethrows the first failure
//
// When a child fails the others are cancelled. Destroying the group cancels
// children still running (they end on their own, unawaited); a failure never
// rethrown by join() is dropped with a fault-level log line ("tasks").
// A child must not join its own group: that would wait for ever, so it stops
// the process with a message instead.
class TaskGroup {
public:
    // Inside a task: children belong to the current task.
    TaskGroup();
    // Outside tasks: children are top-level tasks on `executor`.
    explicit TaskGroup(Executor& executor);
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup();

    TaskHandle spawn(Task<void> task);
    void cancelAll();
    std::size_t runningCount() const;

    // co_await group.join(): waits for every child spawned so far (and any
    // spawned meanwhile); rethrows the first exception a child let escape.
    [[nodiscard]] detail::GroupJoinAwaiter join() const { return detail::GroupJoinAwaiter(group_); }

private:
    Executor* executor_;
    std::shared_ptr<detail::TaskState> parent_;
    std::shared_ptr<detail::GroupState> group_;
};

inline detail::SleepAwaiter sleepFor(Duration d) {
    return sleepUntil(saturatingAdd(detail::requireTaskState("sleepFor").executor().now(), d));
}

}  // namespace tavi

template <>
struct std::hash<tavi::TaskHandle> {
    std::size_t operator()(const tavi::TaskHandle& h) const noexcept { return h.hash(); }
};
