#include "Tavi/kit/QtMainExecutor.hpp"

#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <vector>

namespace tavi {

QtMainExecutor::QtMainExecutor(const MonotonicClock& clock, Duration recheck)
    : clock_(clock), recheck_(recheck), context_(std::make_unique<QObject>()) {
    timer_ = new QTimer(context_.get());
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, context_.get(), [this] { runPass(); });
}

QtMainExecutor::~QtMainExecutor() {
    detachLink();
    std::vector<Job> doomed;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        doomed = queue_.drain();
    }
    // Deleting the context drops the passes still queued for it.
    context_.reset();
    // `doomed` is destroyed here, outside the lock: its captures may post.
}

void QtMainExecutor::requestPassLocked() {
    if (passQueued_) return;
    passQueued_ = true;
    // Thread-safe: posts an event to the context's thread. Done under the lock
    // so the destructor cannot delete the context in between.
    QMetaObject::invokeMethod(
        context_.get(), [this] { runPass(); }, Qt::QueuedConnection);
}

void QtMainExecutor::post(Job job) {
    Job doomed;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            doomed = std::move(job);
        } else {
            queue_.push(clock_.now(), std::move(job));
            requestPassLocked();
        }
    }
}

TimerHandle QtMainExecutor::postAt(MonoTime when, Job job) {
    auto timer = std::make_shared<detail::TimerState>(std::move(job));
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            queue_.push(when, timer);
            requestPassLocked();  // the pass re-arms the Qt timer on the loop's thread
            return TimerHandle(timer);
        }
    }
    timer->cancel();
    return TimerHandle(timer);
}

void QtMainExecutor::runPass() {
    std::unique_lock lock(mutex_);
    passQueued_ = false;
    const MonoTime passTime = clock_.now();
    while (!closed_) {
        Job job = queue_.popDue(passTime);
        if (!job) break;
        lock.unlock();
        runJob(job);
        job = nullptr;  // its captures die before the lock is taken again
        lock.lock();
    }
    if (closed_) return;
    MonoTime due;
    if (!queue_.nextDue(&due)) {
        timer_->stop();
        return;
    }
    const MonoTime now = clock_.now();
    if (due <= now) {
        requestPassLocked();  // posted during the pass: run it after Qt's own events
        return;
    }
    const Duration wait = std::min<Duration>(due - now, recheck_);
    // Round up so the timer never wakes before the job is due.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    timer_->start(static_cast<int>(std::max<long long>(ms, 0)));
}

}  // namespace tavi
