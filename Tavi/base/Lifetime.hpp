#pragma once

#include <memory>
#include <utility>

#include "Tavi/base/Executor.hpp"

namespace tavi {

// Runs f(object) on `executor` later, but only if the object still lives
// then. Meanwhile only a weak reference is held, so pending work never keeps
// the object alive.
template <typename T, typename F>
void postIfAlive(Executor& executor, std::weak_ptr<T> object, F&& f) {
    executor.post([object = std::move(object), f = std::forward<F>(f)]() mutable {
        if (const std::shared_ptr<T> strong = object.lock()) f(*strong);
    });
}

// A shared object whose destruction always runs on `mainExecutor`: dropping the
// last reference on another thread hands the destruction over to it. The link
// outlives the executor; work posted after it is gone is destroyed unrun,
// which still deletes the object.
template <typename T, typename... Args>
std::shared_ptr<T> makeMainShared(Executor& mainExecutor, Args&&... args) {
    std::shared_ptr<detail::ExecutorLink> link = mainExecutor.link();
    Executor* main = &mainExecutor;
    auto made = std::make_unique<T>(std::forward<Args>(args)...);
    return std::shared_ptr<T>(made.release(), [link, main](T* object) {
        std::unique_ptr<T> owned(object);
        if (Executor::current() == main) return;
        link->post([owned = std::move(owned)]() mutable { owned.reset(); });
    });
}

}  // namespace tavi
