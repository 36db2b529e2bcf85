#include "Tavi/base/Lifetime.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include "Tavi/base/ManualScheduler.hpp"

namespace tavi {
namespace {

// Records on which thread, and whether on the main executor, it was destroyed.
struct Tracked {
    explicit Tracked(Executor& main, int value) : main(main), value(value) {}
    ~Tracked() {
        if (destroyedOnMain) *destroyedOnMain = main.isCurrent();
    }
    Executor& main;
    int value;
    std::shared_ptr<std::optional<bool>> destroyedOnMain;
};

TEST(Lifetime, PostIfAliveRunsOnlyWhileTheObjectLives) {
    ManualScheduler main;
    auto object = std::make_shared<int>(1);
    int seen = 0;
    postIfAlive(main, std::weak_ptr<int>(object), [&](int& value) { seen = value; });
    EXPECT_EQ(seen, 0);                // posted, not run inline
    EXPECT_EQ(object.use_count(), 1);  // the pending job does not keep it alive
    main.runUntilIdle();
    EXPECT_EQ(seen, 1);

    postIfAlive(main, std::weak_ptr<int>(object), [&](int& value) { seen = value + 1; });
    object.reset();
    main.runUntilIdle();
    EXPECT_EQ(seen, 1);
}

TEST(Lifetime, MainSharedObjectIsDestroyedOnTheMainExecutor) {
    ManualScheduler main;
    auto destroyedOnMain = std::make_shared<std::optional<bool>>();
    auto object = makeMainShared<Tracked>(main, main, 7);
    EXPECT_EQ(object->value, 7);
    object->destroyedOnMain = destroyedOnMain;

    std::thread([o = std::move(object)]() mutable { o.reset(); }).join();
    EXPECT_FALSE(destroyedOnMain->has_value());  // handed over, not destroyed on the other thread
    main.runUntilIdle();
    EXPECT_EQ(*destroyedOnMain, std::optional<bool>(true));

    // Dropped on the main executor itself: destroyed at once.
    auto second = makeMainShared<Tracked>(main, main, 8);
    auto secondDestroyed = std::make_shared<std::optional<bool>>();
    second->destroyedOnMain = secondDestroyed;
    bool destroyedInJob = false;
    main.post([&, s = std::move(second)]() mutable {
        s.reset();
        destroyedInJob = secondDestroyed->has_value();
    });
    main.runUntilIdle();
    EXPECT_TRUE(destroyedInJob);
}

TEST(Lifetime, MainSharedObjectOutlivingItsExecutorIsStillDestroyed) {
    auto main = std::make_unique<ManualScheduler>();
    auto object = makeMainShared<int>(*main, 5);
    std::weak_ptr<int> watch = object;
    main.reset();
    std::thread([o = std::move(object)]() mutable { o.reset(); }).join();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tavi
