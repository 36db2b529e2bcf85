/*
 * Runs coroutine tasks on executors, with joining, sleeping, groups and cooperative cancellation.
 * Spawning creates a TaskState and a root coroutine whose first step is posted as a job; each
 * later wait is a Suspension that one waker can claim and that resumes the task. Destroying the
 * root frame, after a normal end or an abandonment, reports finished(), which wakes joiners and
 * the group. State is changed under a mutex, while hooks, wakes and frame destruction run after
 * its release because they can re-enter these objects.
 */
#include "Tavi/base/Task.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Tavi/base/ExceptionText.hpp"
#include "Tavi/base/Logger.hpp"

namespace tavi {
namespace detail {

namespace {

thread_local TaskState* currentState = nullptr;

void resumeTask(TaskState& state, std::coroutine_handle<> handle) {
    // The resumed code may finish the task and drop the last other reference to its state.
    auto keepAlive = state.shared_from_this();
    // Saved and restored because one task's resumption can happen inside another's.
    TaskState* previous = currentState;
    currentState = &state;
    handle.resume();
    currentState = previous;
}

// Destroys the task's frames when run, or when dropped unrun by a closed executor.
class AbandonJob {
public:
    explicit AbandonJob(std::shared_ptr<TaskState> state) : state_(std::move(state)) {}
    AbandonJob(AbandonJob&&) noexcept = default;
    AbandonJob& operator=(AbandonJob&&) noexcept = default;
    ~AbandonJob() {
        // Emptying state_ first means a job that has run, or has been moved from, does nothing
        // here.
        if (state_) std::exchange(state_, nullptr)->destroyRoot();
    }
    void operator()() { std::exchange(state_, nullptr)->destroyRoot(); }

private:
    std::shared_ptr<TaskState> state_;
};

// The outermost frame of a spawned task: owns the task's frames and reports
// the end (or destruction) of the task to its state.
struct RootCoroutine {
    struct promise_type {
        promise_type(std::shared_ptr<TaskState>& s, Task<void>&) : state(s) {}
        RootCoroutine get_return_object() noexcept {
            return {std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        // Not suspending at the end lets the frame destroy itself, which runs the promise
        // destructor and so finished().
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        // Runs before finished(), so a group has stored the error, and group_ is still set, before
        // the running count drops.
        void unhandled_exception() noexcept { state->failed(std::current_exception()); }
        ~promise_type() { state->finished(); }

        std::shared_ptr<TaskState> state;
    };
    std::coroutine_handle<promise_type> handle;
};

RootCoroutine runRoot([[maybe_unused]] std::shared_ptr<TaskState> state, Task<void> task) {
    // Moved into a local so the task's frames die before the promise reports the end.
    Task<void> body = std::move(task);
    co_await std::move(body);
}

void startRoot(const std::shared_ptr<TaskState>& state, Task<void> task) {
    RootCoroutine root = runRoot(state, std::move(task));
    // Must come before the wake: the posted job may start on another thread at once. If that job
    // is dropped unrun, ~Suspension posts an AbandonJob, which needs this handle to destroy the
    // frames.
    state->setRoot(root.handle);
    Suspension::wake(std::make_shared<Suspension>(*state, root.handle));
}

}  // namespace

TaskState* currentTaskState() { return currentState; }

TaskState& requireTaskState(const char* what) {
    if (!currentState) {
        std::fprintf(stderr, "tavi: %s used outside a task\n", what);
        std::abort();
    }
    return *currentState;
}

void terminateOnUncaught(std::exception_ptr error, const char* where) {
    std::fprintf(stderr, "tavi: uncaught exception in %s: %s\n", where, describeException(error).c_str());
    std::fflush(stderr);
    std::terminate();
}

TaskState::TaskState(Executor& executor, std::shared_ptr<GroupState> group)
    : executor_(&executor), link_(executor.link()), group_(std::move(group)) {}

// Sets the flag, runs the current hook and passes the cancellation on to children. The task is not
// stopped by force; it has to notice the flag or the woken wait. Repeated calls and calls after
// the end do nothing, so a hook is run at most once from here.
void TaskState::cancel() {
    std::move_only_function<void()> hook;
    std::vector<std::weak_ptr<TaskState>> children;
    {
        std::lock_guard lock(mutex_);
        if (done_ || cancelled_.load(std::memory_order_relaxed)) return;
        cancelled_.store(true, std::memory_order_release);
        hook = std::move(cancelHook_);
        cancelHook_ = nullptr;
        children = children_;
    }
    if (hook) hook();
    for (auto& weak : children) {
        if (auto child = weak.lock()) child->cancel();
    }
}

bool TaskState::isDone() const {
    std::lock_guard lock(mutex_);
    return done_;
}

bool TaskState::setCancelHook(std::move_only_function<void()> hook) {
    std::lock_guard lock(mutex_);
    // Checked under the mutex cancel() uses, so either cancel() finds the hook or the caller gets
    // false and must act on the cancellation itself.
    if (cancelled_.load(std::memory_order_relaxed)) return false;
    cancelHook_ = std::move(hook);
    return true;
}

void TaskState::clearCancelHook() {
    // Declared before the lock, so the hook's captures are destroyed after the mutex is released.
    std::move_only_function<void()> doomed;
    std::lock_guard lock(mutex_);
    doomed = std::move(cancelHook_);
    cancelHook_ = nullptr;
}

void TaskState::addChild(const std::shared_ptr<TaskState>& child) {
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_.load(std::memory_order_relaxed)) {
            std::erase_if(children_, [](const std::weak_ptr<TaskState>& w) {
                auto c = w.lock();
                return !c || c->isDone();
            });
            children_.push_back(child);
            return;
        }
    }
    // The parent was already cancelled, so the child starts out cancelled instead of being
    // recorded.
    child->cancel();
}

bool TaskState::isRunningIn(const GroupState* group) const {
    std::lock_guard lock(mutex_);
    return group_.get() == group;
}

bool TaskState::addJoiner(std::shared_ptr<Suspension> joiner) {
    std::lock_guard lock(mutex_);
    // finished() sets done_ and takes the joiners under this same mutex, so a joiner is either
    // woken there or refused here; none is left waiting.
    if (done_) return false;
    joiners_.push_back(std::move(joiner));
    return true;
}

void TaskState::setRoot(std::coroutine_handle<> root) {
    std::lock_guard lock(mutex_);
    root_ = root;
}

void TaskState::destroyRoot() {
    std::coroutine_handle<> root;
    std::move_only_function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        root = std::exchange(root_, {});
        hook = std::move(cancelHook_);
        cancelHook_ = nullptr;
    }
    // Done outside the lock because finished() takes mutex_ again. The exchange above makes a
    // second call harmless.
    if (root) root.destroy();  // the root promise reports finished()
}

void TaskState::finished() {
    std::vector<std::shared_ptr<Suspension>> joiners;
    std::move_only_function<void()> hook;
    std::shared_ptr<GroupState> group;
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        // The frame is already being destroyed, so a late AbandonJob must find no handle.
        root_ = {};
        joiners.swap(joiners_);
        hook = std::move(cancelHook_);
        cancelHook_ = nullptr;
        group = std::move(group_);
        children_.clear();
    }
    for (auto& joiner : joiners) Suspension::wake(joiner);
    if (group) group->childFinished();
}

void TaskState::failed(std::exception_ptr error) {
    if (group_) {
        group_->childFailed(std::move(error));
    } else {
        terminateOnUncaught(std::move(error), "detached task");
    }
}

Suspension::~Suspension() {
    // The last reference went without a resumption, so nothing can wake the task any more. Its
    // frames are destroyed by a job on its executor, not on whichever thread dropped the
    // reference.
    if (!resumed_) state_->link()->post(AbandonJob(state_));
}

bool Suspension::wake(const std::shared_ptr<Suspension>& self, bool value) {
    // The first claim wins. If a timer and a cancellation race, the loser returns false and
    // neither writes the value nor resumes the task a second time.
    if (self->claimed_.exchange(true, std::memory_order_acq_rel)) return false;
    self->value_ = value;
    self->state_->link()->post([self] { self->resume(); });
    return true;
}

bool Suspension::wakeHere(const std::shared_ptr<Suspension>& self, bool value) {
    if (self->claimed_.exchange(true, std::memory_order_acq_rel)) return false;
    self->value_ = value;
    // Resumes within the caller's stack, so the caller must already be on the task's executor.
    self->resume();
    return true;
}

void Suspension::resume() {
    resumed_ = true;
    // Checked before the flag is written, since the flag can live in the destroyed frame, as a
    // SleepAwaiter's does.
    if (state_->isDone()) return;  // its frames are already gone
    if (flag_) *flag_ = value_;
    resumeTask(*state_, handle_);
}

bool JoinAwaiter::await_ready() const { return !target_ || target_->isDone(); }

namespace {
[[noreturn]] void stopOnSelfJoin(const char* what) {
    std::fprintf(stderr, "tavi: %s; it would wait for ever\n", what);
    std::fflush(stderr);
    std::abort();
}
}  // namespace

bool JoinAwaiter::await_suspend(std::coroutine_handle<> handle) {
    TaskState& self = requireTaskState("join");
    if (&self == target_.get()) stopOnSelfJoin("a task joined itself");
    auto wakeUp = std::make_shared<Suspension>(self, handle);
    if (target_->addJoiner(wakeUp)) return true;
    // The target ended after await_ready(), so the coroutine continues at once. This suspension
    // must not be destroyed as unresumed, which would abandon a running task.
    wakeUp->dismiss();
    return false;
}

bool SleepAwaiter::await_ready() {
    state_ = &requireTaskState("sleep");
    if (state_->isCancelled()) {
        completed_ = false;
        return true;
    }
    return deadline_ <= state_->executor().now();
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> handle) {
    suspended_ = true;
    auto wakeUp = std::make_shared<Suspension>(*state_, handle, &completed_);
    // The timer job holds the lasting strong reference and the cancel hook a weak one. A strong
    // one in the hook would form a cycle, since the state owns the hook and the suspension owns
    // the state.
    std::weak_ptr<Suspension> weak = wakeUp;
    // The timer job runs on the task's executor, so it resumes inline.
    TimerHandle timer =
        state_->executor().postAt(deadline_, [wakeUp = std::move(wakeUp)] { Suspension::wakeHere(wakeUp, true); });
    auto cancelSleep = [weak, timer] {
        // Waking comes before cancelling the timer: cancelling may destroy the job that holds the
        // last reference, and the task would then be abandoned instead of resumed with false.
        if (auto wakeUp = weak.lock()) Suspension::wake(wakeUp, false);
        timer.cancel();
    };
    if (!state_->setCancelHook(cancelSleep)) cancelSleep();  // cancelled meanwhile
}

bool SleepAwaiter::await_resume() {
    // No hook was installed when the sleep ended without suspending.
    if (suspended_) state_->clearCancelHook();
    return completed_;
}

void YieldAwaiter::await_suspend(std::coroutine_handle<> handle) {
    // Claims its own wake immediately, so the task continues as a newly posted job and the
    // executor can run others in between.
    Suspension::wake(std::make_shared<Suspension>(requireTaskState("yield"), handle));
}

void GroupState::childFailed(std::exception_ptr e) {
    {
        std::lock_guard lock(mutex);
        // The first error is kept for join() and later ones are dropped; the siblings are then
        // cancelled.
        if (!error) error = std::move(e);
    }
    cancelAll();
}

void GroupState::childFinished() {
    std::vector<std::shared_ptr<Suspension>> waiters;
    {
        std::lock_guard lock(mutex);
        if (--running == 0) waiters.swap(this->waiters);
    }
    for (auto& waiter : waiters) Suspension::wake(waiter);
}

void GroupState::cancelAll() {
    std::vector<std::weak_ptr<TaskState>> copy;
    {
        std::lock_guard lock(mutex);
        // Copied because cancelling runs hooks and takes the children's mutexes, which should not
        // happen under the group's.
        copy = children;
    }
    for (auto& weak : copy) {
        if (auto child = weak.lock()) child->cancel();
    }
}

GroupState::~GroupState() {
    // Nobody joined: a scan gone stale returns before join(), and at shutdown
    // the joining task is destroyed while a sibling still waits. Neither is
    // worth ending the process for, but the failure must not pass unseen.
    if (error) {
        Logger("tasks").fault("task group destroyed without join; dropped a child's error: " +
                              describeException(error));
    }
}

bool GroupJoinAwaiter::await_ready() const {
    std::lock_guard lock(group_->mutex);
    return group_->running == 0;
}

bool GroupJoinAwaiter::await_suspend(std::coroutine_handle<> handle) {
    TaskState& self = requireTaskState("TaskGroup::join");
    if (self.isRunningIn(group_.get())) stopOnSelfJoin("a task joined its own task group");
    auto wakeUp = std::make_shared<Suspension>(self, handle);
    {
        std::lock_guard lock(group_->mutex);
        // childFinished() decrements under the same mutex, so the count cannot reach zero between
        // this check and adding the waiter.
        if (group_->running > 0) {
            group_->waiters.push_back(std::move(wakeUp));
            return true;
        }
    }
    wakeUp->dismiss();
    return false;
}

void GroupJoinAwaiter::await_resume() {
    std::exception_ptr error;
    {
        std::lock_guard lock(group_->mutex);
        // Taking the error out means a second join does not throw it again and ~GroupState does
        // not log it.
        error = std::exchange(group_->error, nullptr);
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace detail

TaskHandle spawn(Executor& executor, Task<void> task) {
    auto state = std::make_shared<detail::TaskState>(executor, nullptr);
    detail::startRoot(state, std::move(task));
    return TaskHandle(std::move(state));
}

TaskHandle currentTask() {
    auto* state = detail::currentTaskState();
    return state ? TaskHandle(state->shared_from_this()) : TaskHandle();
}

bool isCancelled() {
    auto* state = detail::currentTaskState();
    return state && state->isCancelled();
}

detail::SleepAwaiter sleepUntil(MonoTime deadline) { return detail::SleepAwaiter(deadline); }

TaskGroup::TaskGroup()
    : parent_(detail::requireTaskState("TaskGroup").shared_from_this()),
      group_(std::make_shared<detail::GroupState>()) {
    executor_ = &parent_->executor();
}

TaskGroup::TaskGroup(Executor& executor) : executor_(&executor), group_(std::make_shared<detail::GroupState>()) {}

// Cancels without waiting; unfinished children keep the group state alive through their own
// pointers.
TaskGroup::~TaskGroup() { group_->cancelAll(); }

TaskHandle TaskGroup::spawn(Task<void> task) {
    auto state = std::make_shared<detail::TaskState>(*executor_, group_);
    {
        std::lock_guard lock(group_->mutex);
        // Counted before the child starts, because it may finish on another thread before this
        // function returns.
        ++group_->running;
        std::erase_if(group_->children, [](const std::weak_ptr<detail::TaskState>& w) { return w.expired(); });
        group_->children.push_back(state);
    }
    if (parent_) parent_->addChild(state);
    detail::startRoot(state, std::move(task));
    return TaskHandle(std::move(state));
}

void TaskGroup::cancelAll() { group_->cancelAll(); }

std::size_t TaskGroup::runningCount() const {
    std::lock_guard lock(group_->mutex);
    return group_->running;
}

}  // namespace tavi
