/*
 * Checks an in-process notification centre that calls observers by name, directly inside post. An
 * observer lives as long as its Subscription or, in the owner form, as long as a weakly held
 * object. Tests register callbacks that write to local state, post, and then compare that state at
 * once, which works because delivery has finished when post returns. The later tests change the
 * observer list during delivery and from several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Tavi/base/NotificationCenter.hpp"

namespace tavi {
namespace {

constexpr const char* kSessionDidChange = "SecureCredentialManager.sessionDidChange";
constexpr const char* kGuardDidChange = "MacPasswordGuard.didChange";

TEST(NotificationCenterTest, DeliversByNameSynchronouslyWithUserInfo) {
    NotificationCenter center;
    std::vector<std::string> log;
    // The Subscription has to be kept, since destroying it removes the observer. It is declared
    // after log and center, so it is destroyed before the state its callback refers to.
    Subscription first = center.addObserver(kSessionDidChange, [&](const Notification& n) {
        auto it = n.userInfo.find("state");
        log.push_back("first " + n.name + " " + (it == n.userInfo.end() ? "-" : it->second));
    });
    Subscription second = center.addObserver(kSessionDidChange, [&](const Notification&) { log.push_back("second"); });
    Subscription other = center.addObserver(kGuardDidChange, [&](const Notification&) { log.push_back("other"); });

    center.post(kSessionDidChange, {{"state", "unlocked"}});
    // Observers of one name run in the order they were added, and the observer of the other name
    // is not called.
    EXPECT_EQ(log, (std::vector<std::string>{"first " + std::string(kSessionDidChange) + " unlocked", "second"}));
    // Posting a name nobody observes does nothing; the log stays at two entries.
    center.post("Unobserved.name");
    EXPECT_EQ(log.size(), 2u);
}

TEST(NotificationCenterTest, ObserverGoesAwayWithItsSubscription) {
    NotificationCenter center;
    int calls = 0;
    {
        Subscription sub = center.addObserver(kGuardDidChange, [&](const Notification&) { ++calls; });
        center.post(kGuardDidChange);
    }
    center.post(kGuardDidChange);
    EXPECT_EQ(calls, 1);
    // The count shows that the entry itself was removed, not merely that its callback stopped
    // running.
    EXPECT_EQ(center.observerCount(kGuardDidChange), 0u);
}

struct StatusMenu {
    int refreshes = 0;
};

TEST(NotificationCenterTest, ObserverGoesAwayWithItsWeakOwner) {
    NotificationCenter center;
    auto menu = std::make_shared<StatusMenu>();
    // This form returns no Subscription to hold. The live owner is passed to the callback, so the
    // lambda need not capture it and cannot prolong its life.
    center.addObserver<StatusMenu>(kSessionDidChange, menu,
                                   [](StatusMenu& owner, const Notification&) { ++owner.refreshes; });
    center.post(kSessionDidChange);
    EXPECT_EQ(menu->refreshes, 1);

    std::weak_ptr<StatusMenu> weak = menu;
    menu.reset();
    EXPECT_TRUE(weak.expired());  // the centre does not keep its owner alive
    center.post(kSessionDidChange);
    // The count is read after a post, so a dead entry may be dropped as late as that delivery.
    EXPECT_EQ(center.observerCount(kSessionDidChange), 0u);
}

TEST(NotificationCenterTest, ObserverMayRemoveAnotherDuringDelivery) {
    NotificationCenter center;
    std::vector<std::string> log;
    // Declared empty before first so that the callback can refer to it; the real subscription is
    // assigned further down.
    Subscription second;
    Subscription first = center.addObserver(kGuardDidChange, [&](const Notification&) {
        log.push_back("first");
        // Runs while post is still delivering, so cancelling must not deadlock and must also take
        // effect for the current round. On the second post it hits a subscription already
        // cancelled, which has to be harmless.
        second.cancel();
    });
    second = center.addObserver(kGuardDidChange, [&](const Notification&) { log.push_back("second"); });
    center.post(kGuardDidChange);
    center.post(kGuardDidChange);
    // If post worked through a fixed copy without checking for cancellation, the log would read
    // first, second, first.
    EXPECT_EQ(log, (std::vector<std::string>{"first", "first"}));
}

TEST(NotificationCenterTest, DeliversOnThePostingThread) {
    NotificationCenter center;
    // Starts as the id of no thread, so a callback that never ran could not match poster.
    std::thread::id deliveredOn;
    Subscription sub =
        center.addObserver(kGuardDidChange, [&](const Notification&) { deliveredOn = std::this_thread::get_id(); });
    std::thread::id poster;
    std::thread([&] {
        poster = std::this_thread::get_id();
        center.post(kGuardDidChange);
    }).join();
    EXPECT_EQ(deliveredOn, poster);
}

TEST(NotificationCenterTest, RegistrationAndPostingFromSeveralThreads) {
    NotificationCenter center;
    // Atomic because the callback runs on whichever thread posts, and four of them post at once.
    std::atomic<int> delivered{0};
    Subscription counter = center.addObserver(kSessionDidChange, [&](const Notification&) { ++delivered; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                // Lives for one iteration, so the observer list grows and shrinks around each post
                // while other threads are delivering.
                Subscription transient = center.addObserver(kSessionDidChange, [](const Notification&) {});
                center.post(kSessionDidChange, {{"i", std::to_string(i)}});
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The counter stays registered throughout and must see all 4 * 500 posts, however the list
    // changes around it.
    EXPECT_EQ(delivered.load(), 2000);
    EXPECT_EQ(center.observerCount(kSessionDidChange), 1u);
}

}  // namespace
}  // namespace tavi
